#pragma once
// The live PDF view check of the classroom media check: reading control passes from
// nobody to the teacher and on to the student; in each turn the controller scrolls the
// shared PDF, the viewer must show the controller's live view before the final anchor
// is committed, and both end on the durable anchor with no live view left.
#include <string_view>

#include "checks/room_media.hpp"
#include "checks/room_media_live_rules.hpp"

namespace checks::room_media {

inline constexpr const char* PDF_VIEW_LINE =
    "CLASSROOM_PDF_VIEW_LIVE_OK both_directions=true render_before_commit=true durable_handoff=true capture=false";

// ---- steps (each inside one update of the workbench window) ----

// The shared board is synced with the room and holds exactly one PDF.
bool shared_pdf_hydrated(const View& view);
// Teacher: take reading control of the PDF (turn 1) or hand it to the student (turn 2).
void pdf_control_handover(const View& view, std::uint32_t turn);
ReadingProbe pdf_reading_lease(const View& view);
// The controller scrolls the board's first PDF by (0, -4) first; the viewer only reads.
ReadingProbe pdf_live_scroll(const View& view, std::string_view role, std::string_view controller);

// The driver of the check; its line on success.
gui::Task<> pdf_view_check(const gui::WindowHandle& window, const View& view);

}  // namespace checks::room_media
