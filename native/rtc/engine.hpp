#pragma once
// The real-time engine as the call host sees it: room entry and exit, local preview
// and audio, custom capture of test media, render callbacks for BGRA pictures,
// custom command messages, statistics and errors. Callbacks arrive on the engine's
// own threads; after remove_callback / a render callback reset returns, none is
// running or will run for the removed receiver.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtc {

inline constexpr std::int32_t PIXEL_FORMAT_UNKNOWN = 0;
inline constexpr std::int32_t PIXEL_FORMAT_I420 = 1;
inline constexpr std::int32_t PIXEL_FORMAT_BGRA32 = 3;
inline constexpr std::int32_t BUFFER_TYPE_UNKNOWN = 0;
inline constexpr std::int32_t BUFFER_TYPE_BUFFER = 1;
inline constexpr std::int32_t STREAM_MAIN = 0;
inline constexpr std::int32_t AUDIO_FORMAT_PCM = 1;
inline constexpr std::int32_t ROLE_ANCHOR = 20;
inline constexpr std::int32_t SCENE_VIDEO_CALL = 0;
inline constexpr std::int32_t RESOLUTION_640_360 = 108;
inline constexpr std::int32_t RESOLUTION_MODE_LANDSCAPE = 0;
inline constexpr std::int32_t AUDIO_QUALITY_SPEECH = 1;
inline constexpr std::int32_t DEVICE_TYPE_CAMERA = 2;
inline constexpr std::int32_t LOG_LEVEL_NONE = 6;

// Result codes of this engine (negative entry results and error codes).
inline constexpr std::int32_t ERR_RELAY_UNREACHABLE = -3301;
inline constexpr std::int32_t ERR_ENTER_REFUSED = -3302;
inline constexpr std::int32_t ERR_SIGNATURE_REFUSED = -3319;
inline constexpr std::int32_t ERR_ENTER_PARAMS = -3316;
inline constexpr std::int32_t ERR_RELAY_LOST = -3350;
inline constexpr std::int32_t ERR_CAMERA_NOT_AUTHORIZED = -1314;
inline constexpr std::int32_t ERR_MIC_NOT_AUTHORIZED = -1317;

// Exit reasons.
inline constexpr std::int32_t EXIT_BY_USER = 0;
inline constexpr std::int32_t EXIT_KICKED = 1;
inline constexpr std::int32_t EXIT_ROOM_DISMISSED = 2;
inline constexpr std::int32_t EXIT_CONNECTION_LOST = 3;

struct VideoFrame {
    std::int32_t pixel_format = PIXEL_FORMAT_UNKNOWN;
    std::int32_t buffer_type = BUFFER_TYPE_UNKNOWN;
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t timestamp = 0;  // ms, from generate_custom_pts or the sender's capture time
    std::int32_t rotation = 0;
};

struct AudioFrame {
    std::int32_t format = AUDIO_FORMAT_PCM;
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    std::uint64_t timestamp = 0;
};

struct LocalStatistics {
    std::uint32_t width = 0, height = 0, frame_rate = 0;
    std::uint32_t video_bitrate = 0;  // kbit/s
    std::uint32_t audio_bitrate = 0;  // kbit/s
};

struct RemoteStatistics {
    std::string user_id;
    std::uint32_t width = 0, height = 0;
    std::uint32_t frame_rate = 0;
    std::uint32_t video_bitrate = 0;
    std::uint32_t audio_bitrate = 0;
    std::uint32_t audio_frames = 0;  // audio frames received in the period
};

struct Statistics {
    std::uint32_t rtt = 0;        // ms
    std::uint32_t down_loss = 0;  // percent
    std::uint32_t up_loss = 0;
    std::vector<LocalStatistics> local;
    std::vector<RemoteStatistics> remote;
};

struct EnterParams {
    std::uint32_t sdk_app_id = 0;
    std::string user_id;
    std::string user_sig;
    std::uint32_t room_id = 0;
    std::string str_room_id;
    std::int32_t role = ROLE_ANCHOR;
    std::string private_map_key;
    // The classroom service the client is signed in to: its media side names the media
    // server and takes the room keys. Empty: the test override (see the engine).
    std::string service_url;
};

struct EncoderParam {
    std::int32_t resolution = RESOLUTION_640_360;
    std::int32_t resolution_mode = RESOLUTION_MODE_LANDSCAPE;
    std::uint32_t fps = 15;
    std::uint32_t bitrate_kbps = 500;
    std::uint32_t min_bitrate_kbps = 100;
    bool adjust_resolution = true;
};

class EngineCallback {
public:
    virtual ~EngineCallback() = default;
    virtual void on_error(std::int32_t /*code*/, const char* /*message*/) {}
    virtual void on_warning(std::int32_t /*code*/, const char* /*message*/) {}
    virtual void on_enter_room(std::int64_t /*result*/) {}
    virtual void on_exit_room(std::int32_t /*reason*/) {}
    virtual void on_remote_user_enter_room(const char* /*user_id*/) {}
    virtual void on_remote_user_leave_room(const char* /*user_id*/, std::int32_t /*reason*/) {}
    virtual void on_user_video_available(const char* /*user_id*/, bool /*available*/) {}
    virtual void on_user_audio_available(const char* /*user_id*/, bool /*available*/) {}
    virtual void on_first_video_frame(const char* /*user_id*/, std::int32_t /*stream*/, std::uint32_t /*w*/,
                                      std::uint32_t /*h*/) {}
    virtual void on_first_audio_frame(const char* /*user_id*/) {}
    virtual void on_statistics(const Statistics& /*statistics*/) {}
    virtual void on_camera_did_ready() {}
    virtual void on_mic_did_ready() {}
    virtual void on_recv_custom_cmd_msg(const char* /*user_id*/, std::int32_t /*cmd_id*/, std::uint32_t /*seq*/,
                                        const std::uint8_t* /*message*/, std::uint32_t /*size*/) {}
    // The media side accepted a room key handed over by "updatePrivateMapKey".
    virtual void on_private_map_key_accepted() {}
};

class VideoRenderCallback {
public:
    virtual ~VideoRenderCallback() = default;
    // user_id null or empty: the local preview.
    virtual void on_render_video_frame(const char* user_id, std::int32_t stream_type, const VideoFrame* frame) = 0;
};

class Engine {
public:
    virtual ~Engine() = default;

    virtual const char* version() = 0;
    virtual void set_console_enabled(bool enabled) = 0;
    virtual void set_log_level(std::int32_t level) = 0;
    virtual void add_callback(EngineCallback* callback) = 0;
    virtual void remove_callback(EngineCallback* callback) = 0;

    virtual void enter_room(const EnterParams& params, std::int32_t scene) = 0;
    virtual void exit_room() = 0;

    virtual void set_local_video_render_callback(std::int32_t format, std::int32_t buffer_type,
                                                 VideoRenderCallback* callback) = 0;
    virtual void set_remote_video_render_callback(const char* user_id, std::int32_t format, std::int32_t buffer_type,
                                                  VideoRenderCallback* callback) = 0;
    virtual void set_video_encoder_param(const EncoderParam& param) = 0;
    virtual void enable_custom_video_capture(std::int32_t stream, bool enable) = 0;
    virtual void enable_custom_audio_capture(bool enable) = 0;
    virtual void send_custom_video_data(std::int32_t stream, const VideoFrame& frame) = 0;
    virtual void send_custom_audio_data(const AudioFrame& frame) = 0;
    virtual std::uint64_t generate_custom_pts() = 0;

    virtual void mute_all_remote_audio(bool mute) = 0;
    virtual void set_audio_playout_volume(std::int32_t volume) = 0;
    virtual void start_local_preview() = 0;
    virtual void stop_local_preview() = 0;
    virtual void start_remote_view(const char* user_id, std::int32_t stream) = 0;
    virtual void stop_remote_view(const char* user_id, std::int32_t stream) = 0;
    virtual void stop_all_remote_view() = 0;
    virtual void start_local_audio(std::int32_t quality) = 0;
    virtual void stop_local_audio() = 0;
    virtual void mute_local_audio(bool mute) = 0;

    // The device manager's list of devices of a type: its count, or none when no
    // list can be had.
    virtual std::optional<std::uint32_t> device_count(std::int32_t device_type) = 0;

    virtual bool send_custom_cmd_msg(std::uint32_t cmd_id, const std::uint8_t* data, std::uint32_t length,
                                     bool reliable, bool ordered) = 0;
    virtual void call_experimental_api(const char* json) = 0;
};

// Hands out engine instances: the host takes one at its first entry (and the probe
// briefly) and gives it back when it is destroyed.
class EngineProvider {
public:
    virtual ~EngineProvider() = default;
    virtual Engine* acquire() = 0;
    virtual void release(Engine* engine) = 0;
};

// Tries for real what the engine needs at run time (the runtime self-test's probe).
// `broken` names a part to fail on purpose, for tests of the failure path: "elements"
// (the GStreamer elements the engine is built from), "codec" (a picture through the
// VP8 encoder and decoder) and "network" (the ICE agent gathering a loopback candidate).
bool check_runtime(std::string_view broken);

}  // namespace rtc
