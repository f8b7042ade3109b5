#pragma once
// The logic of the media session, free of the UI framework: one live call of a
// window, polled every 16 ms. The entity `MediaSession` wraps it and turns its
// pending events into the framework's events and redraws.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "media_diagnostics/log.hpp"
#include "rtc_auth/credentials.hpp"
#include "scene/media/call_host.hpp"
#include "scene/media/camera_health.hpp"

namespace scene::media {

inline constexpr const char* DEFAULT_TEST_ROOM = "nz-cn-test";

// What the UI draws of a frame; the wrapper's own image type derives from it.
class FrameImage {
public:
    virtual ~FrameImage() = default;
};
using Image = std::shared_ptr<FrameImage>;
using MediaKey = std::pair<std::string, std::string>;  // (room name, user id)

class MediaSessionCore {
public:
    using Json = nlohmann::ordered_json;
    using Clock = std::chrono::steady_clock;

    struct Ports {
        std::function<std::shared_ptr<CallHost>()> make_host;        // for the session's window
        std::function<Image(RtcFrame&&)> to_image;                   // null: a plain holder
        std::function<void(const Image&)> release_image;             // null: nothing to release
        std::function<void(std::string_view, Json)> diagnostics;     // null: the process log
        std::function<Clock::time_point()> now;                      // null: the steady clock
        std::function<core::Result<RtcCredentials>()> load_credentials;  // null: rtc_auth
        std::function<std::optional<std::string>()> test_room;       // null: YALO_RTC_TEST_ROOM
    };

    explicit MediaSessionCore(Ports ports);
    ~MediaSessionCore();
    MediaSessionCore(const MediaSessionCore&) = delete;
    MediaSessionCore& operator=(const MediaSessionCore&) = delete;

    void poll();
    std::uint64_t phase() const;
    // The window handle is taken through Ports::make_host.
    core::Status join_native(std::string room_key, const RtcCredentials& credentials, bool synthetic,
                             bool audio_allowed, bool video_allowed);
    core::Status join_test_room(std::string room_key, bool synthetic);
    // The grant's appId, providerRoomId, vendorUserId and privateMapKey.
    core::Status renew_grant(const std::string& room_key, std::string_view app_id, const std::string& provider_room_id,
                             const std::string& vendor_user_id, const std::string& private_map_key);
    void apply_permissions(const std::string& room_key, bool audio_allowed, bool video_allowed);
    void restart_camera();
    void hang_up();
    // Lets the host go (ending any call it holds, its threads with it): the application
    // is ending. A later operation makes a new host.
    void end_host();
    std::vector<MediaKey> video_users() const;
    Image video_frame(const MediaKey& key) const;
    // The highest sequence number among the cached frames of other users; 0 when none.
    std::uint64_t newest_remote_frame() const;
    void release_frames();
    void adopt_host_room_name();

    // Events raised since the last call: (session changed with a redraw, frames changed).
    std::pair<bool, bool> take_events() {
        auto out = std::make_pair(session_changed_, frames_changed_);
        session_changed_ = frames_changed_ = false;
        return out;
    }

    // Fields the views and self-tests read.
    const std::string& room_name() const { return room_name_; }
    void set_room_name(std::string name) { room_name_ = std::move(name); }
    const std::string& own_user_id() const { return own_user_id_; }
    const std::optional<std::string>& room_key() const { return room_key_; }
    const Json& status() const { return status_; }
    CameraHealth camera_health() const { return camera_health_.health(); }
    const std::shared_ptr<CallHost>& host() const { return host_; }
    std::uint64_t frames_received() const { return frames_received_; }
    std::size_t cached_frames() const { return frames_.size(); }
    bool mic_on() const { return mic_on_; }
    bool camera_on() const { return camera_on_; }
    bool audio_allowed() const { return audio_allowed_; }
    bool video_allowed() const { return video_allowed_; }
    void set_mic_on(bool on) { mic_on_ = on; }
    void set_camera_on(bool on) { camera_on_ = on; }

private:
    void event(std::string_view name, Json data);
    void drop_image(const Image& image);
    std::uint64_t fresh_phase();

    Ports ports_;
    std::string room_name_;
    std::string own_user_id_;
    std::uint32_t sdk_app_id_ = 0;  // of the current or last call
    std::vector<std::uint8_t> frame_buffer_;
    std::optional<std::string> room_key_;
    Json status_ = nullptr;
    // The host's change count when status_ was last read from it.
    std::optional<std::uint64_t> status_changes_;
    media_diagnostics::MediaDiagnosticState media_record_;
    CameraHealthTracker camera_health_;
    std::map<MediaKey, std::pair<std::uint64_t, Image>> frames_;
    std::shared_ptr<CallHost> host_;
    std::uint64_t frames_received_ = 0;
    bool mic_on_ = true;
    bool camera_on_ = true;
    bool audio_allowed_ = true;
    bool video_allowed_ = true;
    bool session_changed_ = false;
    bool frames_changed_ = false;
};

// The phase of a host state: a non-negative integer "phase", else 0.
std::uint64_t phase_of(const nlohmann::ordered_json& status);

}  // namespace scene::media
