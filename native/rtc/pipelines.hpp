#pragma once
// The GStreamer pipeline descriptions of a call, as plain text: what the engine launches
// for its published picture and sound, what it decodes a member's streams with, and the
// runtime probe's codec round trip. The engine finds elements by the names given here.
#include <cstdint>
#include <optional>
#include <string>

namespace rtc::pipelines {

// RTP payload types of the published streams, named in the payloader and its caps alike.
inline constexpr int VIDEO_PT = 96;
inline constexpr int AUDIO_PT = 111;
// The published picture and the custom sound's format.
inline constexpr std::uint32_t VIDEO_WIDTH = 640;
inline constexpr std::uint32_t VIDEO_HEIGHT = 360;
inline constexpr std::uint32_t CUSTOM_AUDIO_RATE = 16000;
inline constexpr std::uint32_t CUSTOM_AUDIO_CHANNELS = 1;

// Sources the application pushes pictures (I420) and sound (S16LE) into.
std::string custom_video_source(std::uint32_t fps);
std::string custom_audio_source();
// The camera's source, or a black picture where there is none (nothing passes the valve
// then), scaled to the published picture.
std::string device_video_source(const std::string& camera, std::uint32_t fps);
// "v4l2src device=/dev/videoN" for a device path of that form only.
std::optional<std::string> camera_element(const std::string& device_path);
// The desktop's sound server's microphone, or a silent source without one.
std::string microphone_source(bool sound_server);
// The speakers through the desktop's sound server, or nothing without one.
std::string playout_sink(bool sound_server);

struct Publisher {
    std::string video_source, audio_source;
    std::uint32_t bitrate_kbps = 0;
    // Fixed in the caps, so that the offer names both streams before any picture is sent.
    std::uint32_t video_ssrc = 0, audio_ssrc = 0;
};
// webrtcbin "webrtc" with the picture (valve "vvalve", preview sink "preview", encoder
// "venc", payloader "vpay") and the sound (volume "avol", payloader "apay").
std::string publisher(const Publisher& p);

// Decoders of a member's incoming streams: BGRA pictures to appsink "remote"; sound
// through decoder "adec" and volume "playout" to `sink`.
std::string remote_video();
std::string remote_audio(const std::string& sink);

// One small I420 picture from appsrc "in" through encoder "enc" and back to appsink "out".
std::string codec_round_trip();

}  // namespace rtc::pipelines
