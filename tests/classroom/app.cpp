/*
 * Draws around lookups and input for the window tests: element ids resolve against a fresh frame,
 * and what a click or key changed is drawn before the test goes on.
 */
#include "app.hpp"

#include <gtest/gtest.h>

#include "support/ui_app_end.hpp"

namespace classroom_test {

gui::App& app() { return test_support::ui_app("test_classroom"); }

bool shows(gui::Window& window, std::string_view id) {
    window.draw_now();
    return window.element_bounds(id).has_value();
}

void click(gui::Window& window, std::string_view id) {
    window.draw_now();
    EXPECT_TRUE(window.simulate_click(id)) << id;
    window.draw_now();
}

void keys_on(gui::Window& window, const gui::FocusHandle* focus, std::string_view keys) {
    // ASSERT_TRUE returns from this helper only: without a focus handle no keys are typed, but the
    // calling test runs on.
    ASSERT_TRUE(focus);
    window.focus(*focus);
    window.simulate_keystrokes(keys);
    window.draw_now();
}

}  // namespace classroom_test
