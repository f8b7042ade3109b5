#include "scene/media/media_session.hpp"

#include <limits>

#include "gui/app.hpp"
#include "gui/window.hpp"
#include "pdf/image.hpp"
#include "scene/media/native_host.hpp"

namespace scene::media {
namespace {

// The poll loop holds the session weakly: once the entity is gone the update fails
// and the loop ends (the session also cancels it when dropped).
gui::Task<> poll_loop(gui::WeakEntity<MediaSession> session) {
    for (;;) {
        co_await gui::timer(MediaSession::POLL_INTERVAL);
        auto again = session.update(MediaSession::poll_closure());
        if (!again.value_or(false)) co_return;
    }
}

// Host frames are opaque BGRA, so they count as premultiplied as they are.
Image frame_to_image(RtcFrame&& frame) {
    const std::uint64_t needed = std::uint64_t(frame.width) * frame.height * 4;
    constexpr auto int_max = std::uint32_t(std::numeric_limits<int>::max());
    if (needed == 0 || frame.width > int_max || frame.height > int_max || frame.pixels.size() < needed)
        return nullptr;
    return std::make_shared<CallFrameImage>(pdf::bgra_to_image(std::move(frame.pixels), frame.width, frame.height));
}

std::shared_ptr<CallHost> native_host_for(gui::Window& window) {
    return NativeHost::create(reinterpret_cast<void*>(window.native_handle()));
}

}  // namespace

MediaSession MediaSession::create(gui::Context<MediaSession>& cx) { return create(cx, {}, {}); }

MediaSession MediaSession::create(gui::Context<MediaSession>& cx, HostFactory make_host,
                                  MediaSessionCore::Ports ports) {
    // A call still on when the application quits ends then: its pipelines' threads would
    // otherwise still stream while the process exits.
    cx.app().on_quit([weak = cx.weak_entity()](gui::App&) {
        weak.update([](MediaSession& m, gui::Context<MediaSession>& cx) {
            m.core_->end_host();
            m.flush(cx);
        });
    });
    MediaSession session;
    session.slot_ = std::make_shared<HostSlot>();
    session.slot_->make = make_host ? std::move(make_host) : HostFactory(native_host_for);
    ports.make_host = [slot = session.slot_]() -> std::shared_ptr<CallHost> {
        if (!slot->window) core::fatal("call host wanted without a window");
        return slot->make(*slot->window);
    };
    ports.to_image = frame_to_image;
    ports.release_image = [told = std::move(ports.release_image)](const Image& image) {
        // The last share of a session can go after the application has ended.
        if (auto* frame = dynamic_cast<const CallFrameImage*>(image.get()))
            if (gui::App* app = gui::detail::current_app()) app->drop_image(frame->image);
        if (told) told(image);
    };
    session.core_ = std::make_unique<MediaSessionCore>(std::move(ports));
    return session;
}

void MediaSession::flush(gui::Context<MediaSession>& cx) {
    // Nothing changes without a host, nor with one out of a call: the loop runs from an
    // operation on a host until the call is over, so a window without a call never wakes.
    if (!polling_ && core_->host()) {
        polling_ = true;
        poll_task_ = gui::spawn(poll_loop(cx.weak_entity()));
    }
    const auto [changed, frames_changed] = core_->take_events();
    if (changed) {
        cx.emit(MediaSessionChanged{});
        cx.notify();
    }
    if (frames_changed) cx.emit(MediaFramesChanged{});
}

template <class F>
decltype(auto) MediaSession::with_window(gui::Window& window, F&& f) {
    struct Reset {
        HostSlot& slot;
        ~Reset() { slot.window = nullptr; }
    } reset{*slot_};
    slot_->window = &window;
    return f();
}

void MediaSession::poll(gui::Context<MediaSession>& cx) {
    core_->poll();
    flush(cx);
}

bool MediaSession::keep_polling() {
    // Out of a call the host's state stays as it is until the next operation, which
    // starts the loop again.
    polling_ = core_->phase() != 0;
    return polling_;
}

core::Status MediaSession::join_native(std::string room_key, const RtcCredentials& credentials, bool synthetic,
                                       bool audio_allowed, bool video_allowed, gui::Window& window,
                                       gui::Context<MediaSession>& cx) {
    auto result = with_window(window, [&] {
        return core_->join_native(std::move(room_key), credentials, synthetic, audio_allowed, video_allowed);
    });
    flush(cx);
    return result;
}

core::Status MediaSession::join_test_room(std::string room_key, bool synthetic, gui::Window& window,
                                          gui::Context<MediaSession>& cx) {
    auto result = with_window(window, [&] { return core_->join_test_room(std::move(room_key), synthetic); });
    flush(cx);
    return result;
}

core::Status MediaSession::renew_grant(const std::string& room_key, const control::Grant& grant,
                                       gui::Context<MediaSession>& cx) {
    auto result = core_->renew_grant(room_key, grant.app_id, grant.provider_room_id, grant.vendor_user_id,
                                     grant.private_map_key);
    flush(cx);
    return result;
}

void MediaSession::apply_permissions(const std::string& room_key, bool audio_allowed, bool video_allowed,
                                     gui::Context<MediaSession>& cx) {
    core_->apply_permissions(room_key, audio_allowed, video_allowed);
    flush(cx);
}

void MediaSession::restart_camera(gui::Context<MediaSession>& cx) {
    core_->restart_camera();
    flush(cx);
}

void MediaSession::hang_up(gui::Context<MediaSession>& cx) {
    core_->hang_up();
    flush(cx);
}

void MediaSession::toggle_mic(bool shown_on, gui::Context<MediaSession>& cx) {
    const bool on = !shown_on;
    if (core_->phase() != 2 || (on && !core_->audio_allowed())) return;
    core_->set_mic_on(on);
    if (core_->host()) core_->host()->set_mic(on);
    poll(cx);
}

void MediaSession::toggle_camera(bool shown_on, gui::Context<MediaSession>& cx) {
    const bool on = !shown_on;
    if (core_->phase() != 2 || (on && !core_->video_allowed())) return;
    core_->set_camera_on(on);
    if (core_->host()) core_->host()->set_camera(on);
    poll(cx);
}

std::optional<gui::Image> MediaSession::video_frame(const MediaKey& key) const {
    Image image = core_->video_frame(key);
    auto* frame = dynamic_cast<const CallFrameImage*>(image.get());
    if (!frame) return std::nullopt;
    return frame->image;
}

void MediaSession::release_frames(gui::Context<MediaSession>& cx) {
    core_->release_frames();
    flush(cx);
}

void MediaSession::adopt_host_room_name(gui::Window& window, gui::Context<MediaSession>& cx) {
    with_window(window, [&] { core_->adopt_host_room_name(); });
    flush(cx);
}

}  // namespace scene::media
