/*
 * Takes both sides of a lesson through drawing on a PDF whose page, position, existence and write
 * permission change under the open strokes. Plain decision functions judge a snapshot of the room
 * view, step functions read or change that view, and the coroutine at the end runs the steps
 * inside window updates and polls until the decisions hold. Each stage ends in a meeting through
 * barrier files, so neither side moves on while the other still waits for the current state.
 * Stroke counts carry over from one stage to the next, so the order of the stages is part of the
 * check.
 */
#include "checks/room_media_ink_pdf.hpp"

#include <chrono>
#include <functional>
#include <string>

#include "checks/board_drivers.hpp"
#include "checks/media_barrier.hpp"
#include "checks/room_media_flow.hpp"
#include "checks/room_media_ink.hpp"

namespace checks::room_media {

namespace {

using namespace std::chrono_literals;
using workspace::room::RoomView;
using RoomCx = gui::Context<RoomView>;

constexpr std::chrono::milliseconds PERIOD = 50ms;

// Takes all values from one read of the view, so a decision never mixes two moments. Only the
// summary can make it fail; a board without a PDF just leaves `first_page` empty, and callers that
// need the PDF must test for that.
core::Result<InkPdfSeen> seen_of(const View& view) {
    const RoomView& v = view.read();
    auto summary = v.test_ink_summary();
    if (!summary) return core::fail(summary.error());
    InkPdfSeen seen;
    seen.summary = *summary;
    const auto pages = v.cloud.read().board_pdf_pages();
    if (!pages.empty()) seen.first_page = pages.front().second;
    seen.previews = v.board.read().ink_previews.size();
    seen.synced = v.test_assert_scene_synced();
    seen.may_write = writes_board(v.state.participant);
    return seen;
}

// An open gesture fails this whatever the counts are, so each decision built on it also demands
// that the stroke on this side has been closed.
bool same_summary(const InkSummary& s, std::uint64_t strokes, std::uint64_t visible) {
    return !s.gesture && s.strokes == strokes && s.visible == visible;
}

// The meeting point `point` of both sides, its files holding "ready" and named by the
// fixed words of the two sides.
gui::Task<> meet_at(const BarrierFolder& barrier, std::string_view point, std::string_view word,
                    std::string_view failure) {
    // The lambda refers to this local copy, which lives in the coroutine's frame and so outlasts
    // each suspension of the meeting below.
    const std::string where(point);
    const std::function<std::string(std::string_view)> name = [&](std::string_view side) {
        return ink_pdf_file(where, side);
    };
    const std::string message(failure);
    co_await meet_pair(barrier, name, word, "ready", message);
}

// Polls a step every 50 ms until it holds; fails with `failure` at the limit.
gui::Task<> until_holds(const gui::WindowHandle& window, const std::function<bool()>& check, std::int64_t limit,
                        std::string_view failure) {
    // Every poll runs the check in a window update of its own, so a check passed in here reads the
    // view directly and does not call `step` itself.
    const std::function<bool()> in_update = [&] {
        return step(window, [&](gui::Window&, gui::App&) { return check(); });
    };
    const std::string text(failure);
    const std::function<std::string()> message = [&] { return text; };
    co_await poll_until(in_update, PERIOD, limit, message);
}

}  // namespace

// ---- decisions ----

bool writes_board(const Json& participant) {
    if (!participant.is_object()) return false;
    const auto write = participant.find("canWriteBoard");
    // The type is tested before the conversion: a number 1 or the text "true" counts as no.
    return write != participant.end() && write->is_boolean() && write->get<bool>();
}

// The later counts of 4 and 5 build on these two strokes, so another start is refused here, with
// all three found values in the message.
core::Status ink_pdf_start(const InkSummary& s) {
    if (same_summary(s, 2, 2)) return core::ok();
    return core::fail("ink on PDF pages needs the live ink hand-off's strokes: expected gesture=false strokes=2 "
                      "visible=2, found gesture=" +
                      std::string(s.gesture ? "true" : "false") + " strokes=" + std::to_string(s.strokes) +
                      " visible=" + std::to_string(s.visible));
}

// The 4 are the two strokes from the start plus one from each side, closed and saved by the page
// turn. All of them lie on the page that was left, hence 0 visible.
bool ink_pdf_hidden(const InkPdfSeen& seen) {
    return same_summary(seen.summary, 4, 0) && seen.first_page == std::optional<std::uint64_t>(1) &&
           seen.previews == 0 && seen.synced;
}

// Previews and page index are not looked at; the visible count going from 0 back to 4 tells this
// state from the hidden one.
bool ink_pdf_restored(const InkPdfSeen& seen) { return same_summary(seen.summary, 4, 4) && seen.synced; }

// The expected count serves for both stored and visible strokes: after "moved" that is 5 and 5,
// the 4 restored ones plus the student's new one.
bool ink_pdf_converged(const InkPdfSeen& seen, std::uint64_t expected, std::string_view phase, bool teacher) {
    if (!same_summary(seen.summary, expected, expected) || seen.previews != 0 || !seen.synced) return false;
    // Only the student in "revoked" gets as far as the last term; for the teacher or another phase
    // the permission does not matter.
    return teacher || phase != "revoked" || !seen.may_write;
}

// ---- steps ----

core::Result<InkSummary> ink_summary(const View& view) { return view.read().test_ink_summary(); }

// Nothing here lifts the pen. The page turn or the teacher's edit that follows has to close the
// stroke, and the decisions notice through `gesture` if it did not.
void ink_pdf_start_stroke(const View& view) {
    view.update([](RoomView& v, RoomCx&) {
        v.run_synthetic_stroke_step(0);
        v.run_synthetic_stroke_step(10);
    });
}

// The view's numbered steps used here are 0 for the next page, 1 for the previous one, and further
// down 2 to move the PDF and 3 to delete it.
core::Status ink_pdf_next_page(const View& view) {
    return view.update([](RoomView& v, RoomCx&) { return v.run_ink_live_step(0); });
}

core::Status ink_pdf_previous_page(const View& view) {
    return view.update([](RoomView& v, RoomCx&) { return v.run_ink_live_step(1); });
}

// A missing PDF is an error and not a plain false, so the poll stops at once with this reason and
// does not run to its time limit.
core::Result<bool> ink_pdf_page_hidden(const View& view) {
    auto seen = seen_of(view);
    if (!seen) return core::fail(seen.error());
    if (!seen->first_page) return core::fail("the shared board lists no PDF");
    return ink_pdf_hidden(*seen);
}

core::Result<bool> ink_pdf_page_restored(const View& view) {
    auto seen = seen_of(view);
    if (!seen) return core::fail(seen.error());
    return ink_pdf_restored(*seen);
}

bool ink_pdf_live_preview_seen(const View& view) { return !view.read().board.read().ink_previews.empty(); }

// Any name other than "moved" and "deleted" withdraws the student's permission. That call reports
// no status, so this branch always returns ok.
core::Status ink_pdf_edit_under_stroke(const View& view, std::string_view phase) {
    if (phase == "moved" || phase == "deleted")
        return view.update([&](RoomView& v, RoomCx&) { return v.run_ink_live_step(phase == "moved" ? 2 : 3); });
    view.update([](RoomView& v, RoomCx& cx) { v.test_set_student_permission(false, cx); });
    return core::ok();
}

core::Result<bool> ink_pdf_edit_converged(const View& view, std::uint64_t expected, std::string_view phase,
                                          bool teacher) {
    auto seen = seen_of(view);
    if (!seen) return core::fail(seen.error());
    return ink_pdf_converged(*seen, expected, phase, teacher);
}

// ---- the check ----

gui::Task<> ink_pdf_check(const gui::WindowHandle& window, const View& view) {
    const Role role = must(role_from_env());
    const bool teacher = role.teacher;
    const std::string_view word = own_word(teacher);
    const BarrierFolder barrier = must(BarrierFolder::from_env());

    step(window, [&](gui::Window&, gui::App&) { must(ink_pdf_start(must(ink_summary(view)))); });
    co_await meet_at(barrier, "initial", word, "peer did not finish initial ink handoff");

    // Both sides leave a stroke open on the PDF; each must see the other's preview.
    step(window, [&](gui::Window&, gui::App&) { ink_pdf_start_stroke(view); });
    const std::function<bool()> peer_open = [&] { return ink_observe(view).shown != 0; };
    co_await until_holds(window, peer_open, 10, "attached live PDF preview missing");
    co_await meet_at(barrier, "drawing", word, "peer did not start PDF ink");

    // The teacher turns the page under both open strokes.
    if (teacher) step(window, [&](gui::Window&, gui::App&) { must(ink_pdf_next_page(view)); });
    // Both sides poll although only the teacher turned the page: the student has to reach the same
    // state through the shared board.
    const std::function<bool()> hidden = [&] { return must(ink_pdf_page_hidden(view)); };
    co_await until_holds(window, hidden, 15, "page turn did not close/hide original-page ink");
    co_await meet_at(barrier, "hidden", word, "peer did not hide old-page ink");

    if (teacher) step(window, [&](gui::Window&, gui::App&) { must(ink_pdf_previous_page(view)); });
    const std::function<bool()> restored = [&] { return must(ink_pdf_page_restored(view)); };
    co_await until_holds(window, restored, 15, "original-page strokes did not restore");
    co_await meet_at(barrier, "restored", word, "peer did not restore strokes");

    // The order matters: "deleted" takes the PDF and its 5 strokes away, so "revoked" starts from
    // an empty board and its 0 means that the student's new stroke was not kept.
    for (const InkPdfPhase& phase : INK_PDF_PHASES) {
        const std::string name(phase.name);
        if (!teacher) {
            step(window, [&](gui::Window&, gui::App&) { ink_pdf_start_stroke(view); });
        } else {
            // The teacher edits only once the student's preview has arrived; otherwise the edit
            // could come before the stroke it is meant to interrupt.
            const std::function<bool()> preview = [&] { return ink_pdf_live_preview_seen(view); };
            const std::string missing = "student preview missing before " + name;
            co_await until_holds(window, preview, 10, missing);
            step(window, [&](gui::Window&, gui::App&) { must(ink_pdf_edit_under_stroke(view, name)); });
        }
        // In "revoked" the counts are 0 even before the edit. What holds this back until then is
        // the student's open gesture and permission, and on the teacher's side the preview just
        // seen.
        const std::function<bool()> converged = [&] {
            return must(ink_pdf_edit_converged(view, phase.strokes, name, teacher));
        };
        const std::string unsettled = "PDF live ink did not converge after " + name;
        co_await until_holds(window, converged, 15, unsettled);
        const std::string late = "peer did not finish " + name;
        co_await meet_at(barrier, name, word, late);
    }
    say(INK_PDF_LINE);
}

}  // namespace checks::room_media
