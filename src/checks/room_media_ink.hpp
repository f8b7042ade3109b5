#pragma once
// The live ink check of the classroom media check: once the teacher let the student
// write on the board, both draw one stroke at the same time; each side must paint the
// other's stroke from live previews before its own pen is lifted and before anything
// is saved, and end with both strokes saved and no preview left.
#include <cstdint>

#include "checks/room_media.hpp"
#include "checks/room_media_live_rules.hpp"

namespace checks::room_media {

inline constexpr const char* INK_LIVE_LINE =
    "CLASSROOM_INK_LIVE_OK rtc_packets=true painted_before_mouse_up=true both_roles=true durable_handoff=true";

// ---- steps (each inside one update of the workbench window) ----

// Teacher: board writing for the first present student; none is a failure.
void grant_student_board_writing(const View& view);
// The own participant record's "canWriteBoard" is JSON true.
bool board_writing_granted(const View& view);
// The synthetic stroke: pen down, a move with the observation after it, pen up.
void ink_pen_down(const View& view);
InkObservation ink_stroke_move_observe(const View& view, std::uint64_t step);
void ink_pen_up(const View& view);
// The live channel's accepted previews, the previews shown and painted, the strokes.
InkObservation ink_observe(const View& view);

// The driver of the check (with the ink on PDF pages check when `YALO_MEDIA_INK_PDF` is
// present); its line on success.
gui::Task<> ink_live_check(const gui::WindowHandle& window, const View& view);

}  // namespace checks::room_media
