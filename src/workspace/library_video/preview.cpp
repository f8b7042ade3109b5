/*
 * Plays a local video file and shows it as a run of still images. A loop started at creation polls
 * the player about 30 times a second; each poll of an open player refreshes the stored state,
 * takes over a new frame if there is one and asks for a redraw. The button handlers send an action
 * to the player and read the state back at once, while drawing uses just the stored state and
 * frame.
 */
#include "workspace/library_video/preview.hpp"

#include <chrono>
#include <cstdio>

#include "pdf/image.hpp"
#include "workspace/ui/buttons.hpp"

namespace workspace::library_video {

namespace {

gui::Task<> poll_loop(gui::WeakEntity<Preview> preview) {
    for (;;) {
        // The wait comes before the first update because make spawns this loop while the entity is
        // still being created. The loop ends at the first tick after the preview is gone.
        co_await gui::timer(std::chrono::milliseconds(33));
        if (!preview.update([](Preview& p, gui::Context<Preview>& cx) { p.poll(cx); })) co_return;
    }
}

}  // namespace

std::string position_line(double position, double duration) {
    char buffer[96];
    // 3.14 and 60 give "3.1 / 60.0 秒". A huge number is cut off at the buffer's end and still
    // terminated.
    std::snprintf(buffer, sizeof buffer, "%.1f / %.1f 秒", position, duration);
    return buffer;
}

Preview Preview::make(std::shared_ptr<const scene::video::CacheFile> file, std::string name,
                      gui::Context<Preview>& cx) {
    cx.on_release([](Preview& p, gui::App& app) { p.release_frame(app); });
    gui::spawn(poll_loop(cx.weak_entity())).detach();
    Preview p;
    p.name = std::move(name);
    p.file = std::move(file);
    // The path is read through p.file because the parameter has just been moved from; file must
    // not be null. On failure the player stays null, so poll returns early and never overwrites
    // the error stored here.
    auto opened = scene::video::open_local(p.file->path().string(), 0);
    if (opened) p.player = std::move(*opened);
    else p.state.error = opened.error();
    return p;
}

gui::Entity<Preview> Preview::create(gui::App& app, std::shared_ptr<const scene::video::CacheFile> file,
                                     std::string name) {
    return app.create<Preview>(
        [&](gui::Context<Preview>& cx) { return make(std::move(file), std::move(name), cx); });
}

void Preview::release_frame(gui::App& app) {
    // The exchange empties the slot, so a second call drops nothing.
    if (frame) app.drop_image(*std::exchange(frame, std::nullopt));
}

void Preview::poll(gui::Context<Preview>& cx) {
    if (!player) return;
    state = scene::video::state(*player);
    // Muting happens once per preview, so a later unmute by the user is not undone by the next
    // poll.
    if (state.ready && !muted_on_ready) {
        player->action(3, 1.0);
        muted_on_ready = true;
    }
    if (frame_buffer.size() < scene::video::FRAME_BUFFER_BYTES) frame_buffer.resize(scene::video::FRAME_BUFFER_BYTES);
    if (auto next = scene::video::copy_frame(*player, frame_buffer)) {
        gui::Image image = pdf::bgra_to_image(std::move(next->bytes), next->width, next->height);
        // The old image must be dropped while its handle is still here; otherwise each new frame
        // would leave one more behind in the renderer. With no new frame, the old one stays on
        // show.
        if (frame) cx.app().drop_image(*frame);
        frame = std::move(image);
    }
    cx.notify();
}

void Preview::toggle_play(bool shown_playing, gui::Context<Preview>& cx) {
    if (player) {
        player->action(shown_playing ? 0 : 1, 0.0);
        // Reading the state back now lets the redraw show the result without waiting for the next
        // poll.
        state = scene::video::state(*player);
    }
    cx.notify();
}

void Preview::rewind(gui::Context<Preview>& cx) {
    if (player) {
        player->action(2, 0.0);
        state = scene::video::state(*player);
    }
    cx.notify();
}

void Preview::toggle_mute(bool shown_muted, gui::Context<Preview>& cx) {
    if (player) {
        player->action(3, shown_muted ? 0.0 : 1.0);
        state = scene::video::state(*player);
    }
    cx.notify();
}

gui::Div Preview::render(gui::Window&, gui::Context<Preview>& cx) {
    using Cx = gui::Context<Preview>;
    gui::Div area = gui::div().w_full().h(gui::px(240)).bg(gui::rgb(0x17221D));
    if (frame) area.child(gui::img(*frame).size_full());
    // An error replaces the position text, so the two never show together.
    std::string line = state.error.empty() ? position_line(state.position, state.duration) : state.error;
    bool playing = state.playing, muted = state.muted;
    gui::Div buttons = ui::row().gap(gui::rems(0.5));
    buttons.child(controls.focusable(ui::pressed(ui::button("preview-play", playing ? "暂停" : "播放", true, ui::ACCENT, cx,
                                         [playing](Preview& p, gui::Window&, Cx& cx) { p.toggle_play(playing, cx); }),
                              true)));
    buttons.child(controls.focusable(ui::pressed(ui::button("preview-start", "回到开头", false, ui::ACCENT, cx,
                                         [](Preview& p, gui::Window&, Cx& cx) { p.rewind(cx); }),
                              false)));
    buttons.child(controls.focusable(ui::pressed(ui::button("preview-mute", muted ? "开启声音" : "静音", false, ui::ACCENT, cx,
                                         [muted](Preview& p, gui::Window&, Cx& cx) { p.toggle_mute(muted, cx); }),
                              false)));
    return gui::div()
        .flex()
        .flex_col()
        .gap(gui::rems(0.5))
        .p(gui::rems(0.75))
        .bg(gui::rgb(0xFFFFFF))
        .rounded(gui::rems(0.375))
        .child(ui::text(name, 13, ui::INK))
        .child(std::move(area))
        .child(ui::text(std::move(line), 12, ui::MUTED))
        .child(std::move(buttons));
}

}  // namespace workspace::library_video
