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
// A layout as a failure shows it: per object its id, x, y, width, height, zIndex and
// label, numbers in their shortest exact form.
std::string layout_text(const Layout& layout);
// The phase check's comparison: as `same_layout`, but the display labels may differ.
bool same_board_objects(const Layout& a, const Layout& b);
// Why the re-joined student's first object is not where the teacher's is (both
// placements in the text), or none when x, y, size and z order are exactly equal.
std::optional<std::string> saved_placement_difference(const Layout& teacher, const Layout& student);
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

// ---- steps on the rooms (each inside one update of the window) ----
using Room = gui::Entity<workspace::room::RoomView>;
using Root = gui::Entity<workspace::product::ProductRoot>;
using PdfViews = std::vector<std::pair<core::Uuid, scene::pdf_view::PdfViewPosition>>;
using Strokes = std::vector<workspace::cloud_scene::BoardStroke>;
struct LayoutSnapshot {
    Layout objects;
    std::uint64_t revision = 0;
};

// What a room's shared board holds; these only read.
std::uint64_t read_scene_revision(const Room& room);
Strokes read_board_strokes(const Room& room);
PdfViews read_pdf_views(const Room& room);
Layout read_layout_objects(const Room& room);
LayoutSnapshot read_layout(const Room& room);
// The "id" of the student room's own participant record.
control::Json read_participant_id(const Room& student);

// Convergence after one action: each draws first (the ink and student ink steps show
// both classrooms in turn), then compares the two boards. `before` is the acting
// board's revision read before the action.
bool layout_step_converged(gui::Window& window, const Room& acting, const Room& peer, std::uint64_t before);
bool ink_step_converged(gui::Window& window, const Root& root, const Room& acting, const Room& peer,
                        std::uint64_t before, const Strokes& baseline, bool removed);
bool student_ink_synced(gui::Window& window, const Root& root, const Room& teacher, const Room& student);
bool material_permission_converged(const Room& teacher, const Room& student, bool expected);

// The material permission of one participant, from the teacher's room.
void grant_materials(const Room& teacher, const control::Json& participant);
void revoke_materials(const Room& teacher, const control::Json& participant);
// A student's drag of the first object, left open across the revocation, then ended.
void start_revoked_drag(const Room& student);
void finish_revoked_drag(const Room& student);

// The teacher takes the board-write permission from the present student.
void revoke_student_board(const Room& teacher);
bool student_board_revoked(const Room& student);

// The re-join: the student's room connection stops and the teacher's classroom is
// shown; the new room view; its first object placed as the teacher's (else the run
// ends); both boards alike again once the student's classroom is drawn.
void drop_student_connection(const Room& student, const Root& root, const Room& teacher);
Room reopen_student_room(gui::App& app, control::room::RoomHandle room, const std::string& course_id,
                         const gui::Entity<scene::media::MediaSession>& media);
void check_saved_placement(const Room& teacher, const Room& student);
bool rejoin_converged(gui::Window& window, const Root& root, const Room& student, const Room& teacher);

// Shows and draws the teacher's classroom, then starts the phase on both boards.
void start_phase(gui::Window& window, const Root& root, const Room& teacher, std::uint64_t phase, const Room& student);
// Follow-ups of phases 1 and 20 on the student's board.
void check_student_edit_refused(const Room& student);
void check_student_reader_detached(const Room& student);

// Runs the phase list on both boards with the sub-tests; `student` is replaced by the
// re-join of phase 4.
gui::Task<> board_phases(gui::WindowHandle window, gui::Entity<workspace::product::ProductRoot> root,
                         ClassroomContext context, std::string device, Configuration config,
                         std::shared_ptr<gui::Entity<workspace::room::RoomView>> student);

}  // namespace checks::product_ui

namespace checks {
// One layout history action on the acting board, awaited until the peer's board agrees.
gui::Task<> layout_history_step(gui::WindowHandle window, product_ui::Room acting, product_ui::Room peer,
                                std::uint64_t code);
// The history series; the acting board must end exactly where it started.
gui::Task<> layout_history_test(gui::WindowHandle window, product_ui::Room acting, product_ui::Room peer);
// Awaited until the student's material permission is `expected` and both boards agree.
gui::Task<> material_permission_step(gui::WindowHandle window, product_ui::Room teacher, product_ui::Room student,
                                     bool expected);

// The name the layout history check uses for the board's object list.
inline product_ui::Layout board_layout_snapshot(const product_ui::Room& room) {
    return product_ui::read_layout_objects(room);
}
}  // namespace checks
