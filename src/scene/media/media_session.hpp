#pragma once
// The UI-thread entity of a window's live call. It owns a `MediaSessionCore` (all the
// logic), polls it every 16 ms on the UI executor while a call is on, turns call
// frames into drawable images, makes the call host for the window it is given, and
// turns the core's pending events into entity events:
//   MediaSessionChanged  status, camera health, permissions or room name changed; the
//                        session's observers are notified (redraw) as well;
//   MediaFramesChanged   the frame map changed; no redraw, subscribers decide.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/records/grant.hpp"
#include "core/result.hpp"
#include "gui/entity.hpp"
#include "gui/image.hpp"
#include "gui/task.hpp"
#include "scene/media/call_host.hpp"
#include "scene/media/camera_health.hpp"
#include "scene/media/session_core.hpp"

namespace gui {
class Window;
}

namespace scene::media {

struct MediaSessionChanged {};
struct MediaFramesChanged {};

// A call frame as the UI framework draws it.
struct CallFrameImage final : FrameImage {
    explicit CallFrameImage(gui::Image i) : image(std::move(i)) {}
    gui::Image image;
};

class MediaSession {
public:
    using Json = nlohmann::ordered_json;
    // Makes the call host for a window; the default one is the native host of the
    // window's native handle.
    using HostFactory = std::function<std::shared_ptr<CallHost>(gui::Window&)>;
    static constexpr std::chrono::milliseconds POLL_INTERVAL{16};

    // `MediaSession::new`: a session without a call; it polls itself while a call is on.
    //   auto media = app.create<MediaSession>([](auto& cx) { return MediaSession::create(cx); });
    static MediaSession create(gui::Context<MediaSession>& cx);
    // The same with another host factory and core ports (tests, self-tests). The ports'
    // make_host and to_image are the session's own; a given release_image is told of
    // every image after the framework has released it.
    static MediaSession create(gui::Context<MediaSession>& cx, HostFactory make_host, MediaSessionCore::Ports ports);

    MediaSession(MediaSession&&) noexcept = default;
    MediaSession& operator=(MediaSession&&) noexcept = default;
    ~MediaSession() = default;

    void poll(gui::Context<MediaSession>& cx);
    // The poll loop's question after a poll: whether it goes on (a call is on). A loop
    // that ends is started again by the next operation on the host.
    bool keep_polling();
    std::uint64_t phase() const { return core_->phase(); }
    core::Status join_native(std::string room_key, const RtcCredentials& credentials, bool synthetic,
                             bool audio_allowed, bool video_allowed, gui::Window& window,
                             gui::Context<MediaSession>& cx);
    core::Status join_test_room(std::string room_key, bool synthetic, gui::Window& window,
                                gui::Context<MediaSession>& cx);
    core::Status renew_grant(const std::string& room_key, const control::Grant& grant,
                             gui::Context<MediaSession>& cx);
    void apply_permissions(const std::string& room_key, bool audio_allowed, bool video_allowed,
                           gui::Context<MediaSession>& cx);
    void restart_camera(gui::Context<MediaSession>& cx);
    void hang_up(gui::Context<MediaSession>& cx);
    // For `media.update(MediaSession::hang_up_closure())`.
    static auto hang_up_closure() {
        return [](MediaSession& session, gui::Context<MediaSession>& cx) { session.hang_up(cx); };
    }
    // The poll loop's update: one poll, then whether the loop goes on.
    static auto poll_closure() {
        return [](MediaSession& session, gui::Context<MediaSession>& cx) {
            session.poll(cx);
            return session.keep_polling();
        };
    }
    // The call strip's switches, given whether the device shows as on now: only in the
    // room; switching on only while the teacher allows it.
    void toggle_mic(bool shown_on, gui::Context<MediaSession>& cx);
    void toggle_camera(bool shown_on, gui::Context<MediaSession>& cx);
    std::vector<MediaKey> video_users() const { return core_->video_users(); }
    // The newest picture of the key; the own preview is withheld while the camera fails.
    std::optional<gui::Image> video_frame(const MediaKey& key) const;
    std::uint64_t newest_remote_frame() const { return core_->newest_remote_frame(); }
    void release_frames(gui::Context<MediaSession>& cx);
    void adopt_host_room_name(gui::Window& window, gui::Context<MediaSession>& cx);

    // What the views and self-tests read.
    const std::string& room_name() const { return core_->room_name(); }
    // The grant's provider room becomes the call's room before a join.
    void set_room_name(std::string name) { core_->set_room_name(std::move(name)); }
    const std::string& own_user_id() const { return core_->own_user_id(); }
    const std::optional<std::string>& room_key() const { return core_->room_key(); }
    const Json& status() const { return core_->status(); }
    CameraHealth camera_health() const { return core_->camera_health(); }
    const std::shared_ptr<CallHost>& host() const { return core_->host(); }
    std::uint64_t frames_received() const { return core_->frames_received(); }
    std::size_t cached_frames() const { return core_->cached_frames(); }
    bool mic_on() const { return core_->mic_on(); }
    bool camera_on() const { return core_->camera_on(); }
    bool audio_allowed() const { return core_->audio_allowed(); }
    bool video_allowed() const { return core_->video_allowed(); }

private:
    struct HostSlot {
        HostFactory make;
        gui::Window* window = nullptr;  // set only while an operation that may make the host runs
    };
    MediaSession() = default;
    // Emits what the core raised since the last call; starts the poll loop for a host.
    void flush(gui::Context<MediaSession>& cx);
    template <class F>
    decltype(auto) with_window(gui::Window& window, F&& f);

    std::shared_ptr<HostSlot> slot_;
    std::unique_ptr<MediaSessionCore> core_;
    gui::JoinHandle<> poll_task_;  // dropped with the session: the loop stops at once
    bool polling_ = false;
};

}  // namespace scene::media
