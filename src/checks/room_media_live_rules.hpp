#pragma once
// The decisions of the live PDF view and live ink checks over what they read of the
// room view: when reading control has passed, when a viewer saw the controller's live
// view before the commit, when the live view handed off to the durable anchor, when a
// stroke was painted from live previews before the pen went up and when both strokes
// were saved. Apart from the views, so tables can drive them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace checks::room_media {

// ---- live PDF view ----------------------------------------------------------------

// What the shared board reports of its PDF's reading, with the room view's count of
// live views it accepted from the live channel.
struct ReadingProbe {
    std::uint64_t control_epoch = 0;
    std::uint64_t sequence = 0;  // of the durable anchor in the current control epoch
    bool holds_control = false;
    bool shows_live_view = false;
    bool shows_durable_anchor = false;
    std::uint64_t accepted_live_views = 0;
};

struct PdfTurn {
    std::uint32_t turn;
    std::string_view controller;  // the role that reads for both in this turn
};
inline constexpr std::array<PdfTurn, 2> PDF_TURNS{{{1, "teacher"}, {2, "student"}}};
inline constexpr std::uint32_t PDF_SCROLLS = 60;
inline constexpr float PDF_SCROLL_STEP = -4.0f;

// The shared board is synced with the room and holds exactly one PDF.
bool single_pdf_hydrated(bool synced, std::size_t pdfs);

// The role text controls when it is the controller's, byte for byte.
bool controls(std::string_view role, std::string_view controller);
// Control passed for this turn: its epoch is the turn number, this side holds control
// exactly when it controls, and the board shows the durable anchor.
bool control_transferred(const ReadingProbe& probe, const PdfTurn& turn, std::string_view role);
// A viewer's live view seen before any commit.
bool preview_seen(const ReadingProbe& probe, bool viewer);
// Committed, shown, and no live view left.
bool reading_handed_off(const ReadingProbe& probe);

// The live scrolling of one turn: the viewer must have seen a live view before the
// commit by the end; the controller passes whatever it saw.
class LiveScroll {
public:
    explicit LiveScroll(bool viewer) : viewer_(viewer) {}
    void observe(const ReadingProbe& probe) { seen_ = seen_ || preview_seen(probe, viewer_); }
    bool seen() const { return seen_; }
    core::Status verdict() const;

private:
    bool viewer_;
    bool seen_ = false;
};

// ---- live ink ---------------------------------------------------------------------

// Four counters of the room view read in one update.
struct InkObservation {
    std::uint64_t accepted = 0;  // ink previews the live channel accepted
    std::uint64_t shown = 0;     // live previews the board shows now
    std::uint64_t paints = 0;    // paints of previews whose stroke is not a board object
    std::uint64_t strokes = 0;   // ink objects on the board
    bool operator==(const InkObservation&) const = default;
};

inline constexpr std::uint64_t INK_MOVES = 50;
inline constexpr std::uint64_t INK_STROKES_AFTER = 2;

// The other side's stroke painted from live previews while nothing was saved yet.
bool painted_live(const InkObservation& seen);
// Both strokes saved on this board, no preview left.
bool ink_handed_off(const InkObservation& seen);
std::string ink_handoff_failure(const InkObservation& seen);

// The 50 moves of the stroke: painted before mouse-up once any observation met the
// live-paint condition.
class LiveStroke {
public:
    void observe(const InkObservation& seen) { painted_ = painted_ || painted_live(seen); }
    bool painted() const { return painted_; }
    core::Status verdict() const;

private:
    bool painted_ = false;
};

}  // namespace checks::room_media
