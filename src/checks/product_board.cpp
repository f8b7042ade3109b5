// The board phases of the product UI check and their sub-tests.
#include "checks/product_board.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "checks/board_drivers.hpp"
#include "checks/room_media_ink.hpp"
#include "checks/test_participants.hpp"
#include "core/text.hpp"
#include "core/wait_scale.hpp"

namespace checks::product_ui {

namespace {

using workspace::cloud_scene::BoardStroke;
using workspace::cloud_scene::CloudScene;
using workspace::product::ProductRoot;
using workspace::room::RoomView;
using RoomCx = gui::Context<RoomView>;

// Exact float equality is intended: the boards must hold the same values, not merely close ones.
// Any coordinate that is NaN makes a placement unequal even to itself.
bool same_placement(const model::Placement& a, const model::Placement& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.z_index == b.z_index;
}

// Compares by index, so the same objects in another order count as different. The size test comes
// first because the loop reads b[i] for every index of a. With `labels` false a label difference
// is ignored, while ids, placements, the live flag and source ids still have to match.
bool same_objects(const Layout& a, const Layout& b, bool labels) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || !same_placement(a[i].placement, b[i].placement) || a[i].live != b[i].live ||
            a[i].source_id != b[i].source_id || (labels && a[i].label != b[i].label))
            return false;
    return true;
}

// Shortest exact form, so that a difference in the last bit shows.
std::string float_text(float v) {
    // The shortest form of a float, sign and exponent included, stays well under 32 characters, so
    // the conversion does not run out of room. to_chars writes no terminating zero, which is why
    // the string is built from the range up to `end`.
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    return std::string(buffer, end);
}

std::string placement_text(const model::Placement& p) {
    return "x: " + float_text(p.x) + ", y: " + float_text(p.y) + ", width: " + float_text(p.width) +
           ", height: " + float_text(p.height) + ", z: " + std::to_string(p.z_index);
}

}  // namespace

// ---- comparisons ----

bool same_layout(const Layout& a, const Layout& b) { return same_objects(a, b, true); }

bool same_board_objects(const Layout& a, const Layout& b) { return same_objects(a, b, false); }

std::optional<std::string> saved_placement_difference(const Layout& teacher, const Layout& student) {
    // An empty side is reported as a difference of its own, and the test must stay first because
    // front() on an empty vector is undefined. Two empty boards therefore do not pass as restored.
    if (teacher.empty() || student.empty()) return "rejoined board holds no object";
    const auto& t = teacher.front().placement;
    const auto& s = student.front().placement;
    if (same_placement(t, s)) return std::nullopt;
    return "rejoined board did not restore saved placement (teacher " + placement_text(t) + "; student " +
           placement_text(s) + ")";
}

// Gives one line such as [{id x=0.5 y=2 width=3 height=4 zIndex=1 label="a"}], with further
// objects separated by a comma. An empty layout gives []. The numbers use the same form as
// float_text, so two layouts that compare unequal in a coordinate also print differently.
std::string layout_text(const Layout& layout) {
    const auto number = float_text;
    std::string text = "[";
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const auto& o = layout[i];
        const auto& p = o.placement;
        text += (i ? ", {" : "{") + o.id.to_string() + " x=" + number(p.x) + " y=" + number(p.y) +
                " width=" + number(p.width) + " height=" + number(p.height) +
                " zIndex=" + std::to_string(p.z_index) + " label=\"" + o.label + "\"}";
    }
    return text + "]";
}

// Equal sizes plus a student entry for each teacher id mean that both maps have the same keys, so
// the student's need no second loop. Two empty maps converge.
bool players_converged(const Players& teacher, const Players& student, double tolerance) {
    if (teacher.size() != student.size()) return false;
    for (const auto& [id, t] : teacher) {
        auto s = student.find(id);
        if (s == student.end()) return false;
        // A player that is seeking on either side is rejected whatever its position, so a poll
        // that lands in the middle of a seek just waits for the next one.
        if (t.seeking || s->second.seeking || t.playing != s->second.playing) return false;
        // The limit itself fails: with tolerance 0.5, positions 6.0 and 6.5 do not converge, while
        // 6.0 and 6.25 do. Written as a negated less-than, the test also rejects a NaN position,
        // which a plain greater-or-equal would let through.
        if (!(std::abs(t.position - s->second.position) < tolerance)) return false;
    }
    return true;
}

bool players_meet_phase(const Players& teacher, std::uint64_t phase) {
    for (const auto& [id, t] : teacher) {
        if (phase == 13 && !t.playing) return false;
        if (phase == 14 && !(t.playing && t.position >= 6.8)) return false;
        if (phase == 15 && !(!t.playing && t.position >= 6.8)) return false;
    }
    return true;
}

// Only the number of views is compared between the boards, not their ids. In every phase, not just
// 16 to 18, each view on both sides must have drawn at least one frame that is not blank.
bool web_views_meet_phase(const WebViews& teacher, const WebViews& student, std::uint64_t phase) {
    static constexpr std::string_view DONE = "网页交互完成";
    if (teacher.size() != student.size()) return false;
    for (const auto& [id, t] : teacher) {
        if (t.frames < 1 || !t.nonblank) return false;
        if (phase == 16 && !t.interactive) return false;
        if (phase == 17 && t.title != DONE) return false;
        // Phase 18 asks for a second frame and for interaction to be off again, so the single
        // frame that satisfied the general test above is not enough.
        if (phase == 18 && (t.frames < 2 || t.interactive)) return false;
    }
    // The student's views must render but must not carry the completion title, whatever the phase.
    // Finding it there would mean that the teacher's interaction had also taken place in the
    // student's own page.
    for (const auto& [id, s] : student)
        if (s.frames < 1 || !s.nonblank || s.title == DONE) return false;
    return true;
}

// In these phases start_phase sends the action to the student's room and then to the teacher's as
// well; in the others the teacher's room alone receives it.
bool student_acts_first(std::uint64_t phase) {
    return phase == 19 || phase == 21 || phase == 24 || phase == 26 || phase == 28;
}

namespace {

// ---- reading a room's shared board ----

const CloudScene& shared(const Room& room) { return room.read().cloud.read(); }
Players players(const Room& room) { return shared(room).board_players(); }
WebViews web_views(const Room& room) { return room.read().board.read().web_view_states(); }
const control::Json& own_record(const Room& room) { return room.read().state.participant; }

// A missing or non-boolean member matches neither expectation, so waiting for false needs an
// explicit false in the record. student_board_revoked is looser and takes a missing member as
// revoked.
bool own_flag(const Room& room, std::string_view key, bool expected) {
    const control::Json& v = control::room::member(own_record(room), key);
    return v.is_boolean() && v.get<bool>() == expected;
}

// ---- steps ----

void show_room(const gui::Entity<ProductRoot>& root, const Room& room) {
    root.update([&](ProductRoot& p, gui::Context<ProductRoot>& cx) { p.show_room_view(room, cx); });
}

// Shows the acting classroom and then the peer's, each drawn at once, so that both
// boards' render and paint code has run: a board settles only once its strokes and
// pages have textures, and those are made as it paints.
void draw_both(gui::Window& window, const gui::Entity<ProductRoot>& root, const Room& first, const Room& second) {
    // Each classroom needs its own refresh and draw before the next is shown, since one draw
    // covers only the view then on display. The second room stays on screen afterwards, so the
    // argument order decides what later single draws paint.
    show_room(root, first);
    window.refresh();
    window.draw_now();
    show_room(root, second);
    window.refresh();
    window.draw_now();
}

void room_action(const Room& room, std::uint64_t code) {
    room.update([&](RoomView& v, RoomCx& cx) { v.test_action(code, cx); });
}

// Goes straight to the cloud scene entity, whereas room_action enters through the room view. The
// two take separate step codes: a number given to one need not mean the same to the other.
void self_test_step(const Room& room, std::uint32_t step) {
    room.read().cloud.update(
        [&](CloudScene& c, gui::Context<CloudScene>& cx) { c.run_self_test_step(step, cx); });
}

}  // namespace

// ---- reading a room's shared board ----

std::uint64_t read_scene_revision(const Room& room) { return shared(room).core.replica.revision; }
std::vector<BoardStroke> read_board_strokes(const Room& room) { return shared(room).board_ink_strokes(); }
PdfViews read_pdf_views(const Room& room) { return shared(room).board_pdf_views(); }
Layout read_layout_objects(const Room& room) { return shared(room).objects(); }
// Callers read both parts inside one window update, so the revision belongs to exactly these
// objects and can serve as the starting point for a later comparison.
LayoutSnapshot read_layout(const Room& room) { return {read_layout_objects(room), read_scene_revision(room)}; }
control::Json read_participant_id(const Room& student) { return control::room::member(own_record(student), "id"); }

// ---- steps ----

bool layout_step_converged(gui::Window& window, const Room& acting, const Room& peer, std::uint64_t before) {
    // Draws whichever classroom is on display and does not switch rooms, unlike the ink step. The
    // caller chooses the visible one beforehand.
    window.refresh();
    window.draw_now();
    const auto ra = read_scene_revision(acting);
    // The revision must have passed `before`, or two boards that have not yet seen the action
    // would agree and pass at once. With before at 7, both at 7 or the pair 8 and 7 keep waiting;
    // both at 8 go on to the layout comparison.
    if (ra != read_scene_revision(peer) || !(before < ra)) return false;
    if (!same_layout(read_layout_objects(acting), read_layout_objects(peer))) return false;
    return acting.read().test_assert_scene_synced() && peer.read().test_assert_scene_synced();
}

bool ink_step_converged(gui::Window& window, const gui::Entity<ProductRoot>& root, const Room& acting, const Room& peer,
                        std::uint64_t before, const std::vector<BoardStroke>& baseline, bool removed) {
    draw_both(window, root, acting, peer);
    const auto ra = read_scene_revision(acting);
    if (ra != read_scene_revision(peer) || !(before < ra)) return false;
    if (!acting.read().test_assert_scene_synced() || !peer.read().test_assert_scene_synced()) return false;
    const auto a = read_board_strokes(acting);
    if (a != read_board_strokes(peer)) return false;
    // The expected count is relative to the start of the series: with a baseline of one stroke, a
    // removing step must leave none and the others one. The subtraction is unsigned and needs a
    // baseline that is not empty, which ink_history_run checks before its first step.
    return a.size() == (removed ? baseline.size() - 1 : baseline.size());
}

// The permission is set under the key "materials" but arrives in the student's record as
// "canEditMaterials", the member that material_permission_converged reads.
void grant_materials(const Room& teacher, const control::Json& participant) {
    teacher.update([&](RoomView& v, RoomCx& cx) { v.set_permissions(participant, "materials", true, cx); });
}

void revoke_materials(const Room& teacher, const control::Json& participant) {
    teacher.update([&](RoomView& v, RoomCx& cx) { v.set_permissions(participant, "materials", false, cx); });
}

// The student's drag is left open while the teacher revokes; finishing it must not
// replay the refused move.
void start_revoked_drag(const Room& student) { self_test_step(student, 31); }

void finish_revoked_drag(const Room& student) {
    // Both steps run back to back in the caller's one window update, so no poll or wait falls
    // between them.
    self_test_step(student, 32);
    self_test_step(student, 6);
}

bool material_permission_converged(const Room& teacher, const Room& student, bool expected) {
    // The flag is read from the student's own record, so the change must have reached that room.
    // Without this test, boards that were already alike would end the wait before the permission
    // had arrived.
    if (!own_flag(student, "canEditMaterials", expected)) return false;
    if (!teacher.read().test_assert_scene_synced() || !student.read().test_assert_scene_synced()) return false;
    if (!same_layout(read_layout_objects(teacher), read_layout_objects(student))) return false;
    return players_converged(players(teacher), players(student), PERMISSION_PLAYER_TOLERANCE);
}

bool student_ink_synced(gui::Window& window, const gui::Entity<ProductRoot>& root, const Room& teacher,
                        const Room& student) {
    // Both painted: the teacher's board makes the texture of the student's new stroke
    // only as it paints, and does not settle without it.
    draw_both(window, root, teacher, student);
    if (!teacher.read().test_assert_scene_synced() || !student.read().test_assert_scene_synced()) return false;
    const auto ts = read_board_strokes(teacher);
    // Exactly two strokes are required after each of the student's ink actions, so a lost stroke
    // and a duplicate both keep the check waiting, even when the two boards agree.
    return ts.size() == 2 && ts == read_board_strokes(student);
}

void revoke_student_board(const Room& teacher) {
    teacher.update([](RoomView& v, RoomCx& cx) { v.test_set_student_permission(false, cx); });
}

// Anything but an explicit true counts as revoked, including a record in which the member is
// absent.
bool student_board_revoked(const Room& student) {
    const control::Json& v = control::room::member(own_record(student), "canWriteBoard");
    return !(v.is_boolean() && v.get<bool>());
}

// The connection is stopped before the teacher's classroom is shown. The old room view still
// exists at this point; rejoin replaces it once the new connection is ready.
void drop_student_connection(const Room& student, const gui::Entity<ProductRoot>& root, const Room& teacher) {
    student.read().room->stop();
    show_room(root, teacher);
}

Room reopen_student_room(gui::App& app, control::room::RoomHandle room, const std::string& course_id,
                         const gui::Entity<scene::media::MediaSession>& media) {
    // The new view takes over the room handle but works with the media session that the caller
    // passes in, so the re-join creates a new room and not a new session here.
    return open_student_room(app, std::move(room), course_id, media, REJOINED_TITLE);
}

void check_saved_placement(const Room& teacher, const Room& student) {
    if (auto difference = saved_placement_difference(read_layout_objects(teacher), read_layout_objects(student)))
        fail_run(*difference);
}

// Shows and draws only the student's classroom, since its newly built board is the one that has to
// catch up. Revisions are not compared; players, document views, pages and strokes are, with the
// players under the tightest of the three tolerances.
bool rejoin_converged(gui::Window& window, const gui::Entity<ProductRoot>& root, const Room& student,
                      const Room& teacher) {
    show_room(root, student);
    window.refresh();
    window.draw_now();
    if (!players_converged(players(teacher), players(student), REJOIN_PLAYER_TOLERANCE)) return false;
    if (!student.read().test_assert_scene_synced()) return false;
    if (read_pdf_views(student) != read_pdf_views(teacher)) return false;
    if (shared(student).board_pdf_pages() != shared(teacher).board_pdf_pages()) return false;
    return read_board_strokes(student) == read_board_strokes(teacher);
}

void start_phase(gui::Window& window, const gui::Entity<ProductRoot>& root, const Room& teacher, std::uint64_t phase,
                 const Room& student) {
    // The teacher's board is drawn once before it receives the action, so its render code has
    // already run when the phase begins.
    show_room(root, teacher);
    window.refresh();
    window.draw_now();
    // The student's action has to come before the teacher's in these phases, because the teacher's
    // then meets a board on which the student has already acted.
    if (student_acts_first(phase)) room_action(student, phase);
    room_action(teacher, phase);
    // An extra step for the teacher's scene in phase 3, run only when the environment variable is
    // set. It follows the phase action in the same update, so convergence is judged on the result
    // of both.
    if (phase == 3 && core::env("YALO_PDF_SCENE_TEST")) self_test_step(teacher, 7);
}

void check_student_edit_refused(const Room& student) { room_action(student, 6); }

void check_student_reader_detached(const Room& student) { room_action(student, 20); }

namespace {

// Every 50 ms until `check` holds; 15 whole seconds after the start (scaled for the
// instrumented builds) it fails.
gui::Task<> wait_seconds(gui::WindowHandle window, std::string message, WindowCheck check) {
    // The steady clock keeps the limit independent of changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        co_await gui::timer(CHECK_PERIOD);
        // A false result means not yet and leads to another poll, while an error ends the run at
        // once with its own text. The dereference after the error branch relies on fail_run not
        // returning.
        if (in_window(window, [&](gui::Window& w, gui::App&) {
                auto held = check(w);
                if (!held) fail_run(held.error());
                return *held;
            }))
            co_return;
        // The time is tested after the check, so a condition that holds on the last poll still
        // succeeds even when that poll falls just past the limit. At least one check is made
        // however slow the machine is.
        if (std::chrono::steady_clock::now() - start >= core::scaled_wait(STEP_LIMIT)) fail_run(message);
    }
}

// State shared by the sub-tests and by the checks that poll between suspensions; each holds the
// shared pointer, which keeps it alive. The student's room sits behind a pointer of its own
// because the re-join assigns a new room in place. Code that runs across phase 4 must read it
// again through `student`, as a copy taken earlier still refers to the stopped room.
struct Run {
    gui::WindowHandle window;
    gui::Entity<ProductRoot> root;
    ClassroomContext context;
    std::string device;
    Configuration config;
    std::shared_ptr<Room> student;
    Room& teacher() { return context.teacher_room; }
};

}  // namespace
}  // namespace checks::product_ui

namespace checks {

using namespace product_ui;

// ---- layout history ----

gui::Task<> layout_history_step(gui::WindowHandle window, Room acting, Room peer, std::uint64_t code) {
    // Layout and revision must be read before the action is sent. Read afterwards, the revision
    // could already include the change, and the wait for a higher one would then run until it
    // fails.
    auto [before, r0] = in_window(window, [&](gui::Window&, gui::App&) { return read_layout(acting); });
    in_window(window, [&](gui::Window&, gui::App&) { room_action(acting, code); });
    std::string message = "layout history step " + std::to_string(code) + " did not converge";
    WindowCheck converged = [acting, peer, r0 = r0](gui::Window& w) -> core::Result<bool> {
        return layout_step_converged(w, acting, peer, r0);
    };
    co_await wait_seconds(window, std::move(message), std::move(converged));
    auto after = in_window(window, [&](gui::Window&, gui::App&) { return read_layout_objects(acting); });
    // A higher revision and two equal boards do not prove that anything visible happened, so the
    // step also demands a layout that differs from the one before. An action that commits without
    // changing the layout fails here.
    if (same_layout(before, after))
        fail_run("history did not change geometry/order: " + layout_text(before) + " == " + layout_text(after));
}

// The series has two rules that pull against each other: each of its six actions must change the
// layout, yet the last must bring back the starting one, ids, order and labels included. Any edit
// to LAYOUT_HISTORY has to keep both. Either board may act, and the material test runs it with the
// student acting.
gui::Task<> layout_history_test(gui::WindowHandle window, Room acting, Room peer) {
    auto start = in_window(window, [&](gui::Window&, gui::App&) { return read_layout_objects(acting); });
    for (std::uint64_t code : LAYOUT_HISTORY) co_await layout_history_step(window, acting, peer, code);
    auto end = in_window(window, [&](gui::Window&, gui::App&) { return read_layout_objects(acting); });
    if (!same_layout(start, end))
        fail_run("undo/redo roundtrip drifted or changed object identity: " + layout_text(start) +
                 " != " + layout_text(end));
    print_line("LAYOUT_HISTORY_UI_OK board_event=true move=true resize=true repeat_undo_redo=true peer_converged=true");
}

// ---- material permission ----

gui::Task<> material_permission_step(gui::WindowHandle window, Room teacher, Room student, bool expected) {
    // Takes no earlier revision, so it waits for the expected flag and for agreement between the
    // boards. That lets it serve after a permission change, which need not alter the layout.
    std::string message = "material permission or student edit did not converge";
    // Each poll draws the window first, as the layout steps do, so that both boards
    // show what they hold before they are compared.
    WindowCheck converged = [teacher, student, expected](gui::Window& w) -> core::Result<bool> {
        w.refresh();
        w.draw_now();
        return material_permission_converged(teacher, student, expected);
    };
    co_await wait_seconds(window, std::move(message), std::move(converged));
}

}  // namespace checks

namespace checks::product_ui {
namespace {

gui::Task<> layout_front_test(std::shared_ptr<Run> run) {
    Room t = run->teacher();
    Room s = *run->student;
    auto [first, r0] = in_window(run->window, [&](gui::Window&, gui::App&) { return read_layout(t); });
    // The test is about the order of two objects, so any other count ends the run before an action
    // is sent.
    if (first.size() != 2) fail_run("layout front: " + std::to_string(first.size()) + " objects, expected 2");
    for (std::uint64_t code : LAYOUT_FRONT) co_await layout_history_step(run->window, t, s, code);
    auto [second, r1] = in_window(run->window, [&](gui::Window&, gui::App&) { return read_layout(t); });
    if (!same_layout(first, second)) fail_run("z-order did not restore both objects exactly");
    // Four actions may raise the revision by exactly four: from 10 it must reach 14. A result of
    // 15 would mean that one action was committed in more than one piece. The 4 is the length of
    // LAYOUT_FRONT and must change along with it.
    if (r1 != r0 + 4) fail_run("one front/undo/redo emitted multiple object commits");
    print_line("LAYOUT_FRONT_UI_OK two_objects=true one_commit=true unchanged_neighbour=true repeat_undo_redo=true");
}

gui::Task<> material_permission_test(std::shared_ptr<Run> run) {
    const Room t = run->teacher();
    const Room s = *run->student;
    // The student's classroom is put on display first because the following steps draw only what
    // is shown, and here the student's board is the one that acts.
    in_window(run->window, [&](gui::Window&, gui::App&) { show_room(run->root, s); });
    auto participant = in_window(run->window, [&](gui::Window&, gui::App&) { return read_participant_id(s); });
    in_window(run->window, [&](gui::Window&, gui::App&) { grant_materials(t, participant); });
    // The grant must have arrived before the student's first action; sent earlier, that action
    // could be judged under the old permission.
    co_await material_permission_step(run->window, t, s, true);
    for (std::uint64_t code : material_actions(run->config)) {
        in_window(run->window, [&](gui::Window&, gui::App&) { room_action(s, code); });
        co_await material_permission_step(run->window, t, s, true);
        // The history series now runs with the roles swapped, student acting and teacher as peer.
        // It starts only once both boards agree on the action just made, as its first reading is
        // the layout it must return to.
        if (code == 3) co_await layout_history_test(run->window, s, t);
    }
    in_window(run->window, [&](gui::Window&, gui::App& app) { RoomView::run_shared_board_check(t, app); });
    // The order of the next four steps is the test itself: the drag begins while the student may
    // still edit, the permission is withdrawn, the wait confirms that the student's record says
    // false, and only then does the drag end. Ending it before that wait could still count as a
    // permitted move.
    in_window(run->window, [&](gui::Window&, gui::App&) { start_revoked_drag(s); });
    in_window(run->window, [&](gui::Window&, gui::App&) { revoke_materials(t, participant); });
    co_await material_permission_step(run->window, t, s, false);
    in_window(run->window, [&](gui::Window&, gui::App&) { finish_revoked_drag(s); });
    print_line("MATERIAL_PERMISSION_UI_OK student_immediate_drag=true resize=true shared_state=true "
               "revoke_during_drag=true no_replay=true");
    // Puts the teacher's classroom back on display, undoing the switch made at the start of this
    // test.
    in_window(run->window, [&](gui::Window&, gui::App&) { show_room(run->root, t); });
}

// ---- ink ----

gui::Task<> ink_history_run(std::shared_ptr<Run> run, Room acting, Room peer) {
    // The strokes at the start serve twice: their number sets the count expected after each step,
    // and the final comparison demands the very same strokes back. With one stroke the ten steps
    // must leave 0, 1, 1, 1, 1, 0, 1, 0, 1, 1.
    auto baseline = in_window(run->window, [&](gui::Window&, gui::App&) { return read_board_strokes(acting); });
    if (baseline.empty()) fail_run("ink history: the acting board holds no stroke");
    for (const InkAction action : INK_HISTORY) {
        // Read anew for each action, since every step raises the revision and a value from the
        // start of the series would let later steps pass without any change.
        const auto r0 = in_window(run->window, [&](gui::Window&, gui::App&) { return read_scene_revision(acting); });
        in_window(run->window, [&](gui::Window&, gui::App&) { room_action(acting, action.code); });
        std::string message = "ink history step " + std::to_string(action.code) + " did not converge";
        // The expected outcome comes from the table and not from the code, because the same code
        // can remove a stroke at one place in the series and not at another: 37 does so first and
        // leaves the full count later.
        WindowCheck converged = [run, acting, peer, r0, action, baseline](gui::Window& w) -> core::Result<bool> {
            return ink_step_converged(w, run->root, acting, peer, r0, baseline, action.removed);
        };
        co_await wait_seconds(run->window, std::move(message), std::move(converged));
        print_line("INK_HISTORY_STEP_OK " + std::to_string(action.code) + " removed=" + (action.removed ? "true" : "false"));
    }
    auto end = in_window(run->window, [&](gui::Window&, gui::App&) { return read_board_strokes(acting); });
    if (end != baseline) fail_run("stroke identity, attachment or geometry drifted");
    print_line("INK_HISTORY_UI_OK create=true resize=true delete=true undo_redo=true stable_identity=true peer_bitmap=true");
}

gui::Task<> ink_test(std::shared_ptr<Run> run) {
    const Room t = run->teacher();
    // The teacher's series runs before the student is allowed to write. It ends on its starting
    // strokes, so the count of two that is checked later is not disturbed by it.
    co_await ink_history_run(run, t, *run->student);
    in_window(run->window, [&](gui::Window&, gui::App&) { room_media::grant_student_board_writing(t); });
    std::string missing = "student permission event missing";
    WindowCheck granted = [run](gui::Window&) -> core::Result<bool> {
        return room_media::board_writing_granted(*run->student);
    };
    // The student must not draw until its room has seen the grant; the wait separates a late
    // permission from a stroke that failed to sync, each with its own message.
    co_await wait_in_window(run->window, SHORT_CHECKS, std::move(missing), std::move(granted));
    static constexpr std::uint64_t STUDENT_INK[] = {11, 12};
    for (std::uint64_t code : STUDENT_INK) {
        in_window(run->window, [&](gui::Window&, gui::App&) { room_action(*run->student, code); });
        std::string unsynced = "student ink phase " + std::to_string(code) + " did not sync";
        WindowCheck synced = [run](gui::Window& w) -> core::Result<bool> {
            return student_ink_synced(w, run->root, run->teacher(), *run->student);
        };
        co_await wait_in_window(run->window, PHASE_CHECKS, std::move(unsynced), std::move(synced));
        // The student repeats the history series after its first action only. As the series
        // restores its baseline, the second action again starts from two strokes, which the same
        // check then expects.
        if (code == 11) co_await ink_history_run(run, *run->student, t);
    }
    in_window(run->window, [&](gui::Window&, gui::App&) { revoke_student_board(t); });
    std::string kept = "student board revocation missing";
    WindowCheck revoked = [run](gui::Window&) -> core::Result<bool> { return student_board_revoked(*run->student); };
    co_await wait_in_window(run->window, SHORT_CHECKS, std::move(kept), std::move(revoked));
    print_line("INK_UI_OK immediate=true teacher_student=true ownership=true resize=true revoke=true");
}

// ---- the re-join ----

gui::Task<> rejoin(std::shared_ptr<Run> run) {
    // The old connection is stopped before the same device joins again, so the new room is not
    // opened beside a live one.
    in_window(run->window, [&](gui::Window&, gui::App&) { drop_student_connection(*run->student, run->root, run->teacher()); });
    // The job holds its own copies of the tenant, lesson and device and so touches neither the run
    // nor a room while the join is in progress.
    std::function<JoinedRoom()> job = [t = run->context.tenant, lesson = run->context.lesson_id, device = run->device]() {
        return join_student(t, lesson, device);
    };
    auto again = co_await await_join(std::move(job));
    if (!again) fail_run(again.error());
    // Assigning through the shared pointer replaces the student's room for the run and for the
    // caller of board_phases alike. The checks that follow read it through the pointer and so see
    // the new room.
    in_window(run->window, [&](gui::Window&, gui::App& app) {
        *run->student = reopen_student_room(app, std::move(*again), run->context.course_id, run->context.media);
    });
    // Checked straight after opening, with no wait and no draw in between: the saved placement
    // must be there from the start, not arrive with a later update.
    in_window(run->window, [&](gui::Window&, gui::App&) { check_saved_placement(run->teacher(), *run->student); });
    std::string unrendered = "rejoined page was not rendered";
    WindowCheck converged = [run](gui::Window& w) -> core::Result<bool> {
        return rejoin_converged(w, run->root, *run->student, run->teacher());
    };
    co_await wait_in_window(run->window, SHORT_CHECKS, std::move(unrendered), std::move(converged));
    print_line("CLOUD_BOARD_REJOIN_OK new_entity=true saved_placement=true");
}

// ---- one phase ----

bool phase_converged(gui::Window& w, Run& run, std::uint64_t phase, std::optional<std::uint64_t> hint) {
    const Room t = run.teacher();
    const Room s = *run.student;
    // Both drawn, the student's last: the teacher's pages and strokes get their textures
    // only as its board paints, and a document installed after the phase start's frame
    // would otherwise never be painted there (the phase then never converged, now and
    // then on a busy machine).
    draw_both(w, run.root, t, s);
    // One reading of the players serves both the phase rule and the later comparison, so the two
    // judge the same positions although playback may be moving on.
    const auto tp = players(t);
    const auto sp = players(s);
    if (!players_meet_phase(tp, phase)) return false;
    if (!web_views_meet_phase(web_views(t), web_views(s), phase)) return false;
    if (phase >= 22 && phase <= 30) {
        const auto tv = read_pdf_views(t);
        const bool equal = tv == read_pdf_views(s);
        // In phases 24 and 25 the student reads on its own, so equal views mean that it has not
        // detached yet. In the others from 22 to 30 the views must match and exist: in phase 23
        // two empty lists are equal but still fail.
        if (phase == 24 || phase == 25 ? equal : (!equal || tv.empty())) return false;
    }
    // Set only for phase 30. If the revision stood at 40 when it was read, 40 keeps waiting and 41
    // passes, so equal but idle boards are not enough.
    if (hint && !(read_scene_revision(t) > *hint)) return false;
    if (read_scene_revision(t) != read_scene_revision(s) || !players_converged(tp, sp, PHASE_PLAYER_TOLERANCE)) return false;
    if (!t.read().test_assert_scene_synced() || !s.read().test_assert_scene_synced()) return false;
    if (!same_board_objects(read_layout_objects(t), read_layout_objects(s))) return false;
    if (shared(t).board_pdf_pages() != shared(s).board_pdf_pages()) return false;
    // Matching data alone does not show that the student's board was ever painted, so at least one
    // draw is required.
    if (s.read().board.read().draws == 0) return false;
    return read_board_strokes(t) == read_board_strokes(s);
}

gui::Task<> run_phase(std::shared_ptr<Run> run, std::uint64_t phase,
                      std::optional<PdfViews>& saved_views) {
    // The re-join comes before the start of phase 4, so that its action and its comparison already
    // work with the new room.
    if (phase == 4) co_await rejoin(run);
    in_window(run->window, [&](gui::Window& w, gui::App&) { start_phase(w, run->root, run->teacher(), phase, *run->student); });
    std::optional<std::uint64_t> hint;
    if (phase == 30) {
        // Read after the phase has started, so what the start itself committed at once is already
        // included. The revision must grow beyond this value, during the 20 seconds or in the
        // polling after them.
        const auto before = in_window(run->window, [&](gui::Window&, gui::App&) { return read_scene_revision(run->teacher()); });
        co_await gui::timer(std::chrono::seconds(20));
        hint = before;
    }
    std::string message = "cloud scene UI phase " + std::to_string(phase) + " did not converge";
    WindowCheck converged = [run, phase, hint](gui::Window& w) -> core::Result<bool> {
        return phase_converged(w, *run, phase, hint);
    };
    co_await wait_in_window(run->window, PHASE_CHECKS, std::move(message), std::move(converged));

    // The sub-tests come after convergence because they take the current board as their baseline;
    // begun on boards that still differ, their first comparison would mix in leftovers of the
    // phase.
    if (phase == 8) {
        co_await layout_front_test(run);
    } else if (phase == 2) {
        Room t = run->teacher();
        Room s = *run->student;
        co_await layout_history_test(run->window, t, s);
    } else if (phase == 3) {
        if (run->config != Configuration::Web) co_await material_permission_test(run);
    } else if (phase == 24) {
        // Kept for phase 25, which must come later in the list. The value lives in board_phases,
        // since each phase is a separate coroutine whose locals end with it.
        saved_views = in_window(run->window, [&](gui::Window&, gui::App&) { return read_pdf_views(*run->student); });
    } else if (phase == 25) {
        auto now = in_window(run->window, [&](gui::Window&, gui::App&) { return read_pdf_views(*run->student); });
        // The student's views must be exactly as they were at the end of phase 24, although the
        // teacher has acted since. Without a saved value the run also ends here.
        if (!saved_views || now != *saved_views) fail_run("teacher scroll moved detached reader");
    } else if (phase == 1) {
        in_window(run->window, [&](gui::Window&, gui::App&) { check_student_edit_refused(*run->student); });
    } else if (phase == 20) {
        in_window(run->window, [&](gui::Window&, gui::App&) { check_student_reader_detached(*run->student); });
    } else if (phase == 10) {
        co_await ink_test(run);
    }
}

}  // namespace

gui::Task<> board_phases(gui::WindowHandle window, gui::Entity<ProductRoot> root, ClassroomContext context,
                         std::string device, Configuration config, std::shared_ptr<Room> student) {
    // The caller's pointer is stored, not a copy of the room, so after phase 4 the caller finds
    // the re-joined room in it.
    auto run = std::make_shared<Run>(Run{window, root, std::move(context), std::move(device), config, student});
    std::optional<PdfViews> saved_views;
    for (std::uint64_t phase : phase_list(config)) {
        // Phases run strictly one after another and build on what earlier ones left on the boards,
        // so their order matters. The success line follows the phase's sub-test as well as its
        // convergence.
        co_await run_phase(run, phase, saved_views);
        print_line("CLOUD_BOARD_UI_STEP_OK " + std::to_string(phase));
    }
}

}  // namespace checks::product_ui
