/*
 * Checks live ink by drawing one synthetic stroke on each side while counting what the board
 * receives and paints. The teacher first grants writing, and both roles then draw and observe in
 * the same way. Evidence is gathered while the pen is down, and after its release the driver polls
 * until the preview has been handed over to saved ink.
 */
#include "checks/room_media_ink.hpp"

#include <algorithm>
#include <cstdlib>

#include "checks/room_media_flow.hpp"
#include "checks/room_media_ink_pdf.hpp"
#include "checks/room_media_reading.hpp"
#include "core/text.hpp"
#include "workspace/room/synthetic_stroke.hpp"

namespace checks::room_media {

namespace {

using namespace std::chrono_literals;
using workspace::room::RoomView;
using RoomCx = gui::Context<RoomView>;

}  // namespace

void grant_student_board_writing(const View& view) {
    view.update([](RoomView& v, RoomCx& cx) { v.test_set_student_permission(true, cx); });
}

bool board_writing_granted(const View& view) { return writes_board(view.read().state.participant); }

void ink_pen_down(const View& view) {
    view.update([](RoomView& v, RoomCx&) { v.run_synthetic_stroke_step(0); });
}

// Moving and observing share one step, so the sample is taken before anything else can run between
// them.
InkObservation ink_stroke_move_observe(const View& view, std::uint64_t step) {
    view.update([step](RoomView& v, RoomCx&) { v.run_synthetic_stroke_step(step); });
    return ink_observe(view);
}

// Step 0 is pen down and the moves follow from 1, so the release takes the number after the last
// move: with 20 moves it would be 21.
void ink_pen_up(const View& view) {
    view.update([](RoomView& v, RoomCx&) { v.run_synthetic_stroke_step(workspace::room::SYNTHETIC_STROKE_MOVES + 1); });
}

// Previews and paints concern the stroke in progress, while the count of Ink objects in the
// document shows what has been saved.
InkObservation ink_observe(const View& view) {
    const RoomView& v = view.read();
    const scene::Board& b = v.board.read();
    const auto& objects = b.model.doc.objects;
    const auto strokes = std::count_if(objects.begin(), objects.end(),
                                       [](const scene::BoardObject& o) { return o.content.is<scene::Content::Ink>(); });
    return InkObservation{v.accepted_ink_previews(), b.ink_previews.size(), b.preview_paints,
                          static_cast<std::uint64_t>(strokes)};
}

gui::Task<> ink_live_check(const gui::WindowHandle& window, const View& view) {
    const Role role = must(role_from_env());
    if (role.teacher) step(window, [&](gui::Window&, gui::App&) { grant_student_board_writing(view); });
    const std::function<bool()> granted = [&] {
        return step(window, [&](gui::Window&, gui::App&) { return board_writing_granted(view); });
    };
    const std::function<std::string()> not_granted = [] { return std::string("student ink grant did not arrive"); };
    // Both roles poll their own participant, so the teacher also waits here after granting.
    co_await poll_until(granted, 100ms, 10, not_granted);

    const bool on_pdf = core::env("YALO_MEDIA_INK_PDF").has_value();
    if (on_pdf) {
        const std::function<bool()> hydrated = [&] {
            return step(window, [&](gui::Window&, gui::App&) { return shared_pdf_hydrated(view); });
        };
        const std::function<std::string()> not_hydrated = [] { return std::string("shared PDF not hydrated"); };
        co_await poll_until(hydrated, 50ms, 15, not_hydrated);
    }

    step(window, [&](gui::Window&, gui::App&) { ink_pen_down(view); });
    LiveStroke stroke;
    for (std::uint64_t move = 1; move <= INK_MOVES; ++move) {
        co_await gui::timer(50ms);
        stroke.observe(step(window, [&](gui::Window&, gui::App&) { return ink_stroke_move_observe(view, move); }));
    }
    // Judged before the pen is lifted, since release starts the handover from preview to saved
    // object.
    must(stroke.verdict());
    step(window, [&](gui::Window&, gui::App&) { ink_pen_up(view); });

    // Holds the newest observation, so a timeout can report the counts that fell short.
    InkObservation last;
    const std::function<bool()> handed_off = [&] {
        last = step(window, [&](gui::Window&, gui::App&) { return ink_observe(view); });
        return ink_handed_off(last);
    };
    const std::function<std::string()> not_handed_off = [&] { return ink_handoff_failure(last); };
    co_await poll_until(handed_off, 100ms, 15, not_handed_off);

    // The ink on PDF pages check runs here, on the two strokes just saved, and prints
    // its line before this one.
    if (on_pdf) co_await ink_pdf_check(window, view);
    say(INK_LIVE_LINE);
}

}  // namespace checks::room_media
