#pragma once
// The demo workbench self-test ("--ui-smoke"): thirteen routes 150 ms apart, a lesson
// preparation edit, a stroke that the classroom board keeps, the test video paused by
// leaving its classroom, the free board painted; then the success line and a quit.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "gui/gui.hpp"
#include "workspace/app_root.hpp"

namespace checks {

namespace demo_ui {

using workspace::AppRoot;
using workspace::Route;

// The routes in the order the driver walks them.
extern const std::array<Route, 13> ROUTES;

inline constexpr std::string_view VIDEO_LINE = "UI_VIDEO_NAV_OK returning_home_pauses=true";
inline constexpr std::string_view SUCCESS_LINE = "UI_SMOKE_OK routes=13 draft_isolated=true board_retained=true";

// Each step runs inside an update of the demo window; a broken expectation is its
// failure text.
// Navigates, draws, checks the route and the render count, runs the extra test of the
// step and writes "UI_ROUTE_OK " with the route.
core::Status route_step(gui::Window& window, const gui::Entity<AppRoot>& root, const Route& route, std::uint64_t step);
// Classroom 1, and the video at `path` put on its board.
core::Status open_test_video(const gui::Entity<AppRoot>& root, const std::string& path);
// False while the video is not ready; then plays it muted, goes Home (which must pause
// it), goes on to the free board and writes the video line.
core::Result<bool> video_nav_step(gui::Window& window, const gui::Entity<AppRoot>& root);
// The free board has been painted.
core::Status free_board_step(gui::Window& window, const gui::Entity<AppRoot>& root);

// The end of a run: a failure while the process log holds Error records, else the
// success line. Nothing is written for a failed run.
core::Result<std::string> closing_line(std::uint64_t error_records);

}  // namespace demo_ui

// The names the driver uses for the steps.
inline core::Status demo_ui_route_step(gui::Window& window, const gui::Entity<workspace::AppRoot>& root,
                                       const workspace::Route& route, std::uint64_t step) {
    return demo_ui::route_step(window, root, route, step);
}
inline core::Status demo_ui_open_test_video(const gui::Entity<workspace::AppRoot>& root, const std::string& path) {
    return demo_ui::open_test_video(root, path);
}
inline core::Result<bool> demo_ui_video_navigation_step(gui::Window& window,
                                                        const gui::Entity<workspace::AppRoot>& root) {
    return demo_ui::video_nav_step(window, root);
}
inline core::Status demo_ui_free_board_check(gui::Window& window, const gui::Entity<workspace::AppRoot>& root) {
    return demo_ui::free_board_step(window, root);
}

// The driver, started detached by the window's start-up.
gui::Task<> demo_ui_smoke(gui::WindowHandle window, gui::Entity<workspace::AppRoot> root);

}  // namespace checks
