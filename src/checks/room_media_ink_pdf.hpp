#pragma once
// Ink on PDF pages, inside the classroom media check's live ink sub-test: both sides
// leave a stroke open on the lesson's PDF while the teacher turns its page, and the
// student draws while the teacher drags the PDF, deletes it and revokes the student's
// board writing. Every stroke must stay on the page it was drawn on (or go with its
// PDF, or never be saved); the sides meet through barrier files after every stage.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "checks/room_media.hpp"
#include "core/result.hpp"
#include "workspace/room/media_probe.hpp"

namespace checks::room_media {

inline constexpr const char* INK_PDF_LINE =
    "CLASSROOM_INK_PDF_OK attached_preview=true page_turn_while_drawing=true stable_page=true restored=true "
    "move_while_drawing=true delete_cancels=true revoke_cancels=true";

using InkSummary = workspace::room::InkSummary;

// The teacher's edit under the student's open stroke, and the strokes expected after it.
struct InkPdfPhase {
    std::string_view name;
    std::uint64_t strokes = 0;
};
inline constexpr std::array<InkPdfPhase, 3> INK_PDF_PHASES{{{"moved", 5}, {"deleted", 0}, {"revoked", 0}}};

// What a stage's check reads of the room view in one update.
struct InkPdfSeen {
    InkSummary summary;
    std::optional<std::uint64_t> first_page;  // of the shared board's first PDF entry
    std::uint64_t previews = 0;               // live ink previews the board shows
    bool synced = false;                      // `RoomView::test_assert_scene_synced`
    bool may_write = false;                   // own "canWriteBoard" is JSON true
};

// ---- decisions ----
// The participant record's "canWriteBoard" is JSON true (missing or anything else: no).
bool writes_board(const Json& participant);
// The start: the two strokes of the live ink hand-off, both shown, no gesture.
core::Status ink_pdf_start(const InkSummary& summary);
// After the page turn: 4 strokes, none shown, no gesture, page index 1, no preview, synced.
bool ink_pdf_hidden(const InkPdfSeen& seen);
// After the turn back: 4 strokes, all shown, no gesture, synced.
bool ink_pdf_restored(const InkPdfSeen& seen);
// After a phase: its stroke count, all shown, no gesture, no preview, synced; the
// student in "revoked" also no longer may write.
bool ink_pdf_converged(const InkPdfSeen& seen, std::uint64_t expected, std::string_view phase, bool teacher);

// ---- steps (each inside one update of the workbench window) ----
core::Result<InkSummary> ink_summary(const View& view);
// Pen down at the stroke's start point and one move (synthetic stroke steps 0 and 10);
// the stroke stays open.
void ink_pdf_start_stroke(const View& view);
core::Status ink_pdf_next_page(const View& view);
core::Status ink_pdf_previous_page(const View& view);
// Fails when the shared board lists no PDF.
core::Result<bool> ink_pdf_page_hidden(const View& view);
core::Result<bool> ink_pdf_page_restored(const View& view);
bool ink_pdf_live_preview_seen(const View& view);
core::Status ink_pdf_edit_under_stroke(const View& view, std::string_view phase);
core::Result<bool> ink_pdf_edit_converged(const View& view, std::uint64_t expected, std::string_view phase,
                                          bool teacher);

// The whole check; prints its line when it passed (the live ink line comes after it).
gui::Task<> ink_pdf_check(const gui::WindowHandle& window, const View& view);

}  // namespace checks::room_media
