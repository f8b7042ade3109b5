#pragma once
// The board part of the product UI check: the phases of the shared board's self-test on
// the teacher's and the student's boards, their comparisons, and the sub-tests tied to
// phases (re-join, layout history and front, material permission, ink).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "checks/product_ui.hpp"
#include "scene/video.hpp"
#include "scene/web.hpp"
#include "workspace/cloud_scene/cloud_scene.hpp"

namespace checks::product_ui {

// ---- comparisons (exact: floats by ==, labels byte for byte) ----
using Layout = std::vector<workspace::cloud_scene::ReplicaObject>;
bool same_layout(const Layout& a, const Layout& b);
using Players = std::map<core::Uuid, scene::video::VideoPlayerState>;
// Same objects, none seeking, same playing flag, positions less than `tolerance` s apart.
inline constexpr double PHASE_PLAYER_TOLERANCE = 0.5;
inline constexpr double PERMISSION_PLAYER_TOLERANCE = 0.35;
inline constexpr double REJOIN_PLAYER_TOLERANCE = 0.2;
bool players_converged(const Players& teacher, const Players& student, double tolerance);
// What phases 13 to 15 require of the teacher's players (none: every board passes).
bool players_meet_phase(const Players& teacher, std::uint64_t phase);
// What phases 16 to 18 require of the web views of both boards.
using WebViews = std::vector<std::pair<core::Uuid, scene::web::WebViewState>>;
bool web_views_meet_phase(const WebViews& teacher, const WebViews& student, std::uint64_t phase);
// Phases whose action is on the student's board first.
bool student_acts_first(std::uint64_t phase);

// The action series of the sub-tests.
struct InkAction {
    std::uint64_t code;
    bool removed;
};
inline constexpr InkAction INK_HISTORY[] = {{37, true},  {38, false}, {39, false}, {37, false}, {38, false},
                                            {40, true},  {37, false}, {38, true},  {37, false}, {37, false}};
inline constexpr std::uint64_t LAYOUT_HISTORY[] = {33, 34, 3, 33, 34, 33};
inline constexpr std::uint64_t LAYOUT_FRONT[] = {36, 33, 34, 33};
inline constexpr std::chrono::seconds STEP_LIMIT{15};

// Runs the phase list on both boards with the sub-tests; `student` is replaced by the
// re-join of phase 4.
gui::Task<> board_phases(gui::WindowHandle window, gui::Entity<workspace::product::ProductRoot> root,
                         ClassroomContext context, std::string device, Configuration config,
                         std::shared_ptr<gui::Entity<workspace::room::RoomView>> student);

}  // namespace checks::product_ui
