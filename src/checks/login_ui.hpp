#pragma once
// The sign-in page self-test ("--login-ui-smoke"): ten states of the signed-out
// workbench without a service, each changed and checked inside one update of the
// window, then the success line and a quit.
#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "gui/gui.hpp"
#include "workspace/product/product_root.hpp"

namespace checks {

namespace login_ui {
// The review account's address, another well-formed address, a placeholder challenge,
// six digits and a 20-byte password (three Chinese characters, one emoji outside the
// Basic Multilingual Plane, seven ASCII letters).
inline constexpr const char* REVIEW_EMAIL = "review@yalo.school";
inline constexpr const char* OTHER_EMAIL = "other@yalo.school";
inline constexpr const char* PLACEHOLDER_CHALLENGE = "test";
inline constexpr const char* CODE = "123456";
inline constexpr const char* TEST_PASSWORD = "密码字\xF0\x9F\x94\x91secretx";

inline constexpr std::uint32_t STATES = 10;
inline constexpr const char* SUCCESS_LINE =
    "LOGIN_UI_OK standalone=true states=10 validation=true password_privacy=true no_network=true";

// One state: its actions and checks on the workbench, a redraw and a forced draw of
// the window. A broken expectation is the failure text.
core::Status step(gui::Window& window, const gui::Entity<workspace::product::ProductRoot>& root, std::uint32_t state);
}  // namespace login_ui

// The name the driver uses for one state.
inline core::Status login_ui_step(gui::Window& window, const gui::Entity<workspace::product::ProductRoot>& root,
                                  std::uint32_t state) {
    return login_ui::step(window, root, state);
}

// The driver: the states 0 to 9, 120 ms apart, then the success line and a quit.
gui::Task<> login_ui_test(gui::WindowHandle window, gui::Entity<workspace::product::ProductRoot> root);

}  // namespace checks

namespace workspace::product {
// The workbench's hook for "--login-ui-smoke": starts the driver, detached.
void start_login_ui_smoke(gui::WindowHandle window, gui::Entity<ProductRoot> root);
}  // namespace workspace::product
