/*
 * Drives the workbench window as a user would, through simulated scrolls, clicks and typing,
 * against a service that each Bench starts for itself. State and element positions are read from
 * the root entity and the last drawn frame, so the helpers draw before they look and again after
 * they act. Actions that start a request are followed by wait_idle before their result is read.
 */
#include "fixture.hpp"

#include <cstdlib>
#include <ctime>

#include "control/auth/platform.hpp"
#include "support/product_app.hpp"
#include "support/ui_app_end.hpp"
#include "shell/embedded_assets.hpp"
#include "yalo_credential.h"
#include "workspace/input/actions.hpp"

namespace workbench_test {

namespace {
struct AppEnvironment : ::testing::Environment {
    void SetUp() override { app(); }
};
// Registered during static initialization, before the tests run; GoogleTest takes ownership and
// deletes it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);
}  // namespace

gui::App& app() { return test_support::product_app("test_workbench"); }

// service is the first member, so it is already listening when the window is given its url, and it
// is destroyed last, after the window has closed.
Bench::Bench(std::vector<std::string> args, gui::Size size) : service(std::move(args)) {
    auto opened = test_support::open_product_window(app(), service.url(), size, "workbench");
    root = opened.root;
    EXPECT_TRUE(opened.handle.has_value());
    handle = opened.handle.value_or(gui::WindowHandle{});
    wait_idle();
}

Bench::~Bench() {
    if (auto* w = handle.get()) w->close();
    app().run_for(std::chrono::milliseconds(1));
}

void Bench::wait_idle() {
    app().run_for(std::chrono::milliseconds(1));
    // A timeout is recorded as a failure but does not stop the test.
    EXPECT_TRUE(app().run_until([&] { return !root.read().busy; }, std::chrono::seconds(20)));
    window().draw_now();
}

void Bench::reveal(std::string_view id) {
    // As a user would: the wheel over the scrolling area until the element is inside it.
    for (int i = 0; i < 60; ++i) {
        window().draw_now();
        auto element = window().element_bounds(id);
        if (!element) {
            // A list that draws only what is in view: further down, a page at a time.
            auto list = window().element_bounds("schedule-list");
            if (!list) return;
            // Each step is 0.8 of the list's height: 400 for a list 500 high, so successive pages
            // overlap and no row is jumped over.
            window().simulate_scroll(list->center(), gui::ScrollDelta{false, {0, -list->size.height * 0.8f}});
            continue;
        }
        bool moved = false;
        for (const char* area_id : {"member-list", "schedule-list", "workbench-scroll"}) {
            auto area = window().element_bounds(area_id);
            // Only an area whose width spans the element's center can hold it; the page's own
            // scroll area is tried last.
            if (!area || element->center().x < area->left() || element->center().x > area->right()) continue;
            float dy = 0;
            // An element ending at 940 in an area ending at 900 gives -48: the 40 hidden plus a
            // margin of 8. Negative moves further down.
            if (element->bottom() > area->bottom()) dy = -(element->bottom() - area->bottom() + 8);
            else if (element->top() < area->top()) dy = area->top() - element->top() + 8;
            if (dy == 0) return;
            window().simulate_scroll(area->center(), gui::ScrollDelta{false, {0, dy}});
            moved = true;
            break;
        }
        if (!moved) return;
    }
}

void Bench::click(std::string_view id) {
    reveal(id);
    window().draw_now();
    EXPECT_TRUE(window().simulate_click(id)) << id;
    window().draw_now();
}

bool Bench::shows(std::string_view id) {
    window().draw_now();
    return window().element_bounds(id).has_value();
}

void Bench::type(const gui::Entity<workspace::input::TextInput>& field, const std::string& text) {
    window().draw_now();
    window().focus(field.read().focus_handle);
    window().draw_now();
    window().simulate_keystrokes("ctrl-a backspace");
    window().draw_now();
    // The text is committed in one piece, as an input method does; an empty text just leaves the
    // field cleared.
    if (!text.empty()) window().simulate_ime_commit(text);
    window().draw_now();
    EXPECT_EQ(field.read().value(), text);
}

void Bench::sign_in(const char* role) {
    root.update([&](workspace::product::ProductRoot& p, gui::Context<workspace::product::ProductRoot>& cx) {
        p.sign_in(std::string(role), cx);
    });
    wait_idle();
    // ASSERT leaves only this function, so the calling test still goes on after a failed sign-in.
    ASSERT_TRUE(state().overview.has_value()) << state().status;
}

void Bench::save(const std::string& name) {
    // Does nothing unless the variable names a directory.
    if (const char* dir = std::getenv("YALO_WORKBENCH_SHOTS")) {
        window().draw_now();
        (void)window().render_to_image().save_png(std::string(dir) + "/" + name + ".png");
    }
}

}  // namespace workbench_test
