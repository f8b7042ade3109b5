/*
 * Builds GStreamer launch descriptions by joining strings, and keeps no state. The source
 * functions return fragments with no link sign at either end; publisher() joins a picture and a
 * sound source into one description around webrtcbin, and remote_audio() appends the sink it is
 * given. Apart from the path check in camera_element(), texts passed in are inserted as they are,
 * so a mistake in one shows up when GStreamer parses the description.
 */
#include "rtc/pipelines.hpp"

#include <algorithm>

namespace rtc::pipelines {
namespace {

std::string framerate(std::uint32_t fps) { return "framerate=" + std::to_string(fps) + "/1"; }

// Ends with a comma because framerate() is appended directly to complete the caps.
std::string video_format() {
    return "format=I420,width=" + std::to_string(VIDEO_WIDTH) + ",height=" + std::to_string(VIDEO_HEIGHT) + ",";
}

}  // namespace

std::string custom_video_source(std::uint32_t fps) {
    // An I420 picture of 640 x 360 takes 640 * 360 * 3 / 2 = 345600 bytes, so max-bytes holds
    // about 11 of them. With block=false a push does not wait when that is reached.
    return "appsrc name=vsrc is-live=true format=time do-timestamp=true block=false "
           "max-bytes=4000000 caps=video/x-raw," +
           video_format() + framerate(fps);
}

std::string custom_audio_source() {
    return "appsrc name=asrc is-live=true format=time do-timestamp=true block=false "
           "caps=audio/x-raw,format=S16LE,layout=interleaved,rate=" +
           std::to_string(CUSTOM_AUDIO_RATE) + ",channels=" + std::to_string(CUSTOM_AUDIO_CHANNELS);
}

std::string device_video_source(const std::string& camera, std::uint32_t fps) {
    return (camera.empty() ? std::string("videotestsrc is-live=true pattern=black") : camera) +
           " ! videoconvert ! videoscale ! videorate ! video/x-raw," + video_format() + framerate(fps);
}

std::optional<std::string> camera_element(const std::string& device_path) {
    static constexpr std::string_view PREFIX = "/dev/video";
    if (device_path.rfind(PREFIX, 0) != 0) return std::nullopt;
    // Digits alone may follow the prefix, because the path is pasted into the description, where a
    // space or "!" would start another property or element: "/dev/video0 ! x" gives nullopt.
    if (!std::all_of(device_path.begin() + PREFIX.size(), device_path.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return "v4l2src device=" + device_path;
}

std::string microphone_source(bool sound_server) {
    // A source whose latency swings (Bluetooth, network, some virtual sources) hands
    // its sound over late and in bursts: a ring buffer of 2 s takes them whole where
    // the default 200 ms lost most of it. The leaky queue then bounds the delay,
    // dropping the oldest sound, and audiorate keeps the timestamps continuous.
    if (sound_server)
        return "pulsesrc buffer-time=2000000 latency-time=20000 ! "
               "queue leaky=downstream max-size-time=500000000 max-size-buffers=0 max-size-bytes=0 ! audiorate";
    return "audiotestsrc is-live=true wave=silence";
}

std::string playout_sink(bool sound_server) { return sound_server ? "pulsesink sync=true" : "fakesink sync=false"; }

std::string publisher(const Publisher& p) {
    const std::string video_ssrc = std::to_string(p.video_ssrc), audio_ssrc = std::to_string(p.audio_ssrc);
    const std::string video_pt = std::to_string(VIDEO_PT), audio_pt = std::to_string(AUDIO_PT);
    // The valve starts shut and the volume muted, so nothing flows until the engine opens them.
    // The tee comes after the valve, so a shut valve stops the preview too. Each branch has its
    // own leaky queue, which drops old pictures so that a slow branch does not hold up the other.
    // vp8enc takes bits per second: 600 kbps becomes 600000.
    return "webrtcbin name=webrtc " + p.video_source +
           " ! valve name=vvalve drop=true ! tee name=vt "
           "vt. ! queue leaky=downstream max-size-buffers=2 ! videoconvert ! video/x-raw,format=BGRA ! "
           "appsink name=preview sync=false max-buffers=1 drop=true "
           "vt. ! queue max-size-buffers=4 leaky=downstream ! "
           "vp8enc name=venc deadline=1 cpu-used=8 end-usage=cbr target-bitrate=" +
           std::to_string(p.bitrate_kbps * 1000) +
           " keyframe-max-dist=150 lag-in-frames=0 error-resilient=partitions threads=1 ! "
           "rtpvp8pay name=vpay pt=" + video_pt + " picture-id-mode=15-bit ssrc=" + video_ssrc + " ! "
           "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=" + video_pt +
           ",ssrc=(uint)" + video_ssrc + " ! webrtc. " + p.audio_source +
           " ! audioconvert ! audioresample ! volume name=avol mute=true ! opusenc bitrate=32000 ! "
           "rtpopuspay name=apay pt=" + audio_pt + " ssrc=" + audio_ssrc + " ! "
           "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,encoding-params=(string)2,payload=" +
           audio_pt + ",ssrc=(uint)" + audio_ssrc + " ! webrtc.";
}

std::string remote_video() {
    // The appsink drops its oldest picture once two are waiting, so a slow reader gets recent
    // ones.
    return "queue ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=BGRA ! "
           "appsink name=remote sync=false max-buffers=2 drop=true";
}

std::string remote_audio(const std::string& sink) {
    return "queue ! rtpopusdepay ! opusdec name=adec ! audioconvert ! audioresample ! volume name=playout ! " + sink;
}

std::string codec_round_trip() {
    return "appsrc name=in format=time caps=video/x-raw,format=I420,width=64,height=48,framerate=15/1 ! "
           "vp8enc name=enc deadline=1 ! vp8dec ! video/x-raw,format=I420 ! appsink name=out sync=false";
}

}  // namespace rtc::pipelines
