/*
 * Shows one web page either live, as a native view laid over a canvas, or as a snapshot painted on
 * that canvas. The first render creates the native view, and until then the polling loop has
 * nothing to do. Each later poll compares frame counts, fetches a snapshot when they differ and
 * requests a redraw. Painting then passes the canvas position and the interaction flag on to the
 * native view.
 */
#include "workspace/library_web/preview.hpp"

#include <chrono>

#include "pdf/image.hpp"
#include "workspace/ui/buttons.hpp"

namespace workspace::library_web {

namespace {

gui::Task<> poll_loop(gui::WeakEntity<Preview> preview) {
    for (;;) {
        co_await gui::timer(std::chrono::milliseconds(100));
        if (!preview.update([](Preview& p, gui::Context<Preview>& cx) { p.poll(cx); })) co_return;
    }
}

}  // namespace

Preview Preview::make(std::string url, gui::Context<Preview>& cx) {
    cx.on_release([](Preview& p, gui::App& app) { p.release_snapshot(app); });
    gui::spawn(poll_loop(cx.weak_entity())).detach();
    Preview p;
    p.url = std::move(url);
    return p;
}

gui::Entity<Preview> Preview::create(gui::App& app, std::string url) {
    return app.create<Preview>([&](gui::Context<Preview>& cx) { return make(std::move(url), cx); });
}

void Preview::poll(gui::Context<Preview>& cx) {
    if (!web_view) return;
    scene::web::WebViewState next = web_view->state();
    // Any difference counts, so a counter that starts again from a lower number also brings a new
    // snapshot.
    if (next.frames != state.frames) {
        // The buffer is made anew for each copy because its bytes are moved into the image. If the
        // copy returns 0 or less, the earlier snapshot stays on show.
        std::vector<std::uint8_t> buffer(scene::web::SNAPSHOT_BYTES, 0);
        if (web_view->copy_snapshot(buffer.data(), scene::web::SNAPSHOT_BYTES) > 0) {
            gui::Image image =
                pdf::bgra_to_image(std::move(buffer), scene::web::SNAPSHOT_WIDTH, scene::web::SNAPSHOT_HEIGHT);
            if (snapshot) cx.app().drop_image(*snapshot);
            snapshot = std::move(image);
        }
    }
    // Stored even when the copy failed, so the same count is not copied again.
    state = std::move(next);
    cx.notify();
}

void Preview::release_snapshot(gui::App& app) {
    if (snapshot) app.drop_image(*std::exchange(snapshot, std::nullopt));
}

void Preview::paint_canvas(const gui::WeakEntity<Preview>& self, const gui::Image& shown, gui::Bounds bounds,
                           gui::Painter& painter) {
    // The canvas bounds are known only at paint time, so the native view is placed from here. Once
    // the preview is gone, the upgrade fails and only the painting is done.
    if (auto p = self.upgrade()) p->read().place_native_view(bounds);
    painter.paint_quad(gui::fill(bounds, gui::rgb(0xFFFFFF)));
    if (!shown.is_null()) painter.paint_image(shown, bounds, gui::ObjectFit::Fill);
}

void Preview::place_native_view(gui::Bounds b) const {
    if (web_view) web_view->set_bounds(b.left(), b.top(), b.size.width, b.size.height, interacting);
}

void Preview::toggle_interaction(gui::Context<Preview>& cx) {
    // Starting needs no action call: the redraw repaints the canvas, and set_bounds then receives
    // the new flag.
    interacting = !interacting;
    // Ending: the page takes a snapshot, hides and pauses its media.
    if (!interacting && web_view) web_view->action(0);
    cx.notify();
}

gui::Div Preview::render(gui::Window& window, gui::Context<Preview>& cx) {
    // As long as creation fails, web_view stays null and the next render tries again.
    if (!web_view) {
        auto made = scene::web::NativeWebView::create(window.native_handle(), url);
        if (made) web_view = std::move(*made);
        else open_error = made.error();
    }
    std::string error = state.error.empty() ? open_error : state.error;
    gui::WeakEntity<Preview> self = cx.weak_entity();
    gui::Image shown = snapshot ? *snapshot : gui::Image();
    // The callback holds a weak handle, so it does not keep the preview alive, and its own copy of
    // the image, which a later poll cannot swap.
    auto paint = [self, shown](gui::Bounds bounds, gui::Window&, gui::Painter& painter) {
        paint_canvas(self, shown, bounds, painter);
    };
    gui::Div interact = controls.focusable(ui::pressed(
        ui::button("web-preview-interact", interacting ? "结束操作" : "操作网页", false, ui::ACCENT, cx,
                   [](Preview& p, gui::Window&, gui::Context<Preview>& cx) { p.toggle_interaction(cx); }),
        false));
    return gui::div()
        .flex()
        .flex_col()
        .gap(gui::rems(0.5))
        .child(ui::text("独立网页预览 · 登录与操作不会发送给其他人", 12, ui::MUTED))
        .child(ui::row().gap(gui::rems(0.5)).child(std::move(interact)))
        .child(ui::text(std::move(error), 12, 0xB34C42))
        .child(gui::canvas(std::move(paint)).w_full().h(gui::px(330)));
}

}  // namespace workspace::library_web
