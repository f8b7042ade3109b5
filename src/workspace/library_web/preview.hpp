#pragma once
// The library's standalone preview of one web material: a native page laid over a
// canvas while the teacher operates it, otherwise the canvas shows its latest snapshot.
// Nothing done here reaches the class.
#include <memory>
#include <optional>
#include <string>

#include "gui/gui.hpp"
#include "workspace/ui/focus.hpp"
#include "scene/web.hpp"

namespace workspace::library_web {

class Preview {
public:
    std::string url;
    std::unique_ptr<scene::web::NativeWebView> web_view;
    scene::web::WebViewState state;
    std::string open_error;
    std::optional<gui::Image> snapshot;
    bool interacting = false;
    // Tab reaches the buttons.
    ui::ControlFocus controls;

    // Made inside the entity's creation; the native page waits for the first render,
    // which has a window.
    static Preview make(std::string url, gui::Context<Preview>& cx);
    static gui::Entity<Preview> create(gui::App& app, std::string url);

    gui::Div render(gui::Window& window, gui::Context<Preview>& cx);
    void toggle_interaction(gui::Context<Preview>& cx);
    void poll(gui::Context<Preview>& cx);
    void place_native_view(gui::Bounds bounds) const;
    // The canvas: the native page placed over it, white, then the snapshot the render saw.
    static void paint_canvas(const gui::WeakEntity<Preview>& self, const gui::Image& shown, gui::Bounds bounds,
                             gui::Painter& painter);
    // Release hook: the snapshot leaves every window's renderer with the preview.
    void release_snapshot(gui::App& app);

    // The preview counts as loaded once the page is ready without error and a
    // snapshot has arrived.
    bool loaded() const { return state.ready && state.error.empty() && snapshot.has_value(); }
};

}  // namespace workspace::library_web
