/*
 * Judges single readings of the PDF and ink counters, while `LiveScroll` and `LiveStroke` remember
 * whether any reading of a series met the condition and turn that into a status at the end.
 */
#include "checks/room_media_live_rules.hpp"

namespace checks::room_media {

bool single_pdf_hydrated(bool synced, std::size_t pdfs) { return synced && pdfs == 1; }

bool controls(std::string_view role, std::string_view controller) { return role == controller; }

// The epoch must equal the turn number, so control that has already moved on to a later epoch does
// not pass either.
bool control_transferred(const ReadingProbe& probe, const PdfTurn& turn, std::string_view role) {
    return probe.control_epoch == turn.turn && probe.holds_control == controls(role, turn.controller) &&
           probe.shows_durable_anchor;
}

// Sequence 0 means nothing is committed in this epoch; a live view first seen after the commit
// comes too late.
bool preview_seen(const ReadingProbe& probe, bool viewer) {
    return viewer && probe.accepted_live_views > 0 && probe.sequence == 0 && probe.shows_live_view;
}

bool reading_handed_off(const ReadingProbe& probe) {
    return probe.sequence != 0 && !probe.shows_live_view && probe.shows_durable_anchor;
}

core::Status LiveScroll::verdict() const {
    if (viewer_ && !seen_) return core::fail("PDF did not render RTC preview before final commit");
    return core::ok();
}

bool painted_live(const InkObservation& seen) {
    return seen.accepted >= 4 && seen.shown >= 1 && seen.paints >= 4 && seen.strokes == 0;
}

// The count is exact: 2 strokes with 1 preview still shown is not yet a hand-off.
bool ink_handed_off(const InkObservation& seen) { return seen.strokes == INK_STROKES_AFTER && seen.shown == 0; }

std::string ink_handoff_failure(const InkObservation& seen) {
    return "ink persistence/handoff failed durable=" + std::to_string(seen.strokes) +
           " preview=" + std::to_string(seen.shown);
}

core::Status LiveStroke::verdict() const {
    if (!painted_) return core::fail("RTC ink not painted before mouse-up/persistence");
    return core::ok();
}

}  // namespace checks::room_media
