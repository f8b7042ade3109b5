/*
 * Opens the workbench in a window and drives it the way a user would. The constructor makes the
 * root and then the window that shows it; the other methods draw before they look at an element
 * and again after a change, because bounds and clicks refer to the last drawn frame.
 */
#include "fixture.hpp"

#include <cstdlib>

#include "support/ui_app_end.hpp"

namespace demo_test {

gui::App& app() { return test_support::ui_app("test_demo"); }

Demo::Demo(float width, float height) {
    root = workspace::AppRoot::open(app());
    gui::WindowOptions options;
    options.bounds = gui::Bounds{{0, 0}, {width, height}};
    options.title = "demo";
    // The window's callback holds its own copy of the handle, independent of this object.
    auto r = root;
    handle = *app().open_window(options, [r](gui::Window&, gui::App&) { return gui::AnyView(r); });
    window().draw_now();
}

Demo::~Demo() {
    // The handle gives null when the window is already gone.
    if (auto* w = handle.get()) w->close();
    app().run_for(std::chrono::milliseconds(1));
}

void Demo::navigate(workspace::Route to) const {
    root.update([&](workspace::AppRoot& r, gui::Context<workspace::AppRoot>& cx) { r.navigate(to, cx); });
    window().draw_now();
}

bool Demo::shows(std::string_view id) const {
    window().draw_now();
    return window().element_bounds(id).has_value();
}

void Demo::click(std::string_view id) const {
    window().draw_now();
    EXPECT_TRUE(window().simulate_click(id)) << id;
    // Lets work started by the click run before the second draw.
    app().run_for(std::chrono::milliseconds(1));
    window().draw_now();
}

void Demo::save(const std::string& name) const {
    // Does nothing unless the variable is set.
    if (const char* dir = std::getenv("YALO_DEMO_SHOTS")) {
        window().draw_now();
        (void)window().render_to_image().save_png(std::string(dir) + "/" + name + ".png");
    }
}

}  // namespace demo_test
