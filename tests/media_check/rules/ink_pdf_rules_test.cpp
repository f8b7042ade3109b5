// When the ink on PDF pages check counts a stage as reached.
#include <gtest/gtest.h>

#include "checks/room_media_ink_pdf.hpp"

namespace {

using namespace checks::room_media;

// Takes saved strokes, open gesture and strokes shown, in that order; both counts have the same
// type, so a swapped pair still compiles and quietly tests something else.
InkSummary ink(std::uint64_t strokes, bool gesture, std::uint64_t visible) { return InkSummary{strokes, gesture, visible}; }

// Leaving out may_write means the student still has the right to write, so a row about a withdrawn
// right has to pass false explicitly.
InkPdfSeen seen(InkSummary s, std::optional<std::uint64_t> page, std::uint64_t previews, bool synced,
                bool may_write = true) {
    return InkPdfSeen{s, page, previews, synced, may_write};
}

TEST(InkPdf, TheStartNeedsTheTwoHandedOffStrokesShownAndNoGesture) {
    struct Case {
        const char* name;
        InkSummary summary;
        bool ok;
    };
    // The passing summary is 2, false, 2. Three strokes with all three shown still fail, so the
    // count of two is exact and not a minimum.
    const Case cases[] = {
        {"two strokes shown", ink(2, false, 2), true},
        {"a stroke left from before", ink(3, false, 3), false},
        {"a gesture still open", ink(2, true, 2), false},
        {"one stroke not shown", ink(2, false, 1), false},
        {"nothing saved yet", ink(0, false, 0), false},
    };
    for (const auto& c : cases) {
        const auto status = ink_pdf_start(c.summary);
        EXPECT_EQ(status.has_value(), c.ok) << c.name;
        // The failure text must carry all three values whichever one missed. Only the keys are
        // looked for, so the wording around them can change without breaking this test.
        if (!c.ok) {
            EXPECT_NE(status.error().find("gesture="), std::string::npos) << c.name;
            EXPECT_NE(status.error().find("strokes="), std::string::npos) << c.name;
            EXPECT_NE(status.error().find("visible="), std::string::npos) << c.name;
        }
    }
}

TEST(InkPdf, PageHiddenAndRestored) {
    struct Case {
        const char* name;
        InkPdfSeen seen;
        // Both questions are put to each row. Both false is the ordinary state while the board is
        // still settling, and no row expects both to be true.
        bool hidden, restored;
    };
    // Pages count from 0, so page 1 is the turned one and page 2 is one turn too many. Hidden also
    // wants no preview, while restored ignores previews: two of them on page 0 still pass. A page
    // that never turned looks just like one that came back, so restored alone does not prove that
    // a turn took place.
    const Case cases[] = {
        {"turned: four strokes closed and hidden", seen(ink(4, false, 0), 1, 0, true), true, false},
        {"the student's stroke still open", seen(ink(3, true, 0), 1, 0, true), false, false},
        {"hidden but a gesture runs", seen(ink(4, true, 0), 1, 0, true), false, false},
        {"a preview still shown", seen(ink(4, false, 0), 1, 1, true), false, false},
        {"not synced yet", seen(ink(4, false, 0), 1, 0, false), false, false},
        {"the page not turned", seen(ink(4, false, 4), 0, 0, true), false, true},
        {"turned two pages", seen(ink(4, false, 0), 2, 0, true), false, false},
        {"one stroke still shown", seen(ink(4, false, 1), 1, 0, true), false, false},
        {"back: all shown", seen(ink(4, false, 4), 0, 0, true), false, true},
        {"back, previews do not matter", seen(ink(4, false, 4), 0, 2, true), false, true},
        {"back but not synced", seen(ink(4, false, 4), 0, 0, false), false, false},
        {"back with three shown", seen(ink(4, false, 3), 0, 0, true), false, false},
        {"back with a gesture", seen(ink(4, true, 4), 0, 0, true), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ink_pdf_hidden(c.seen), c.hidden) << c.name;
        EXPECT_EQ(ink_pdf_restored(c.seen), c.restored) << c.name;
    }
}

TEST(InkPdf, PhasesConvergeOnTheirStrokeCount) {
    // The size is asserted before the indexed reads, since a shorter table would send them past
    // its end.
    ASSERT_EQ(INK_PDF_PHASES.size(), 3u);
    EXPECT_EQ(INK_PDF_PHASES[0].name, "moved");
    EXPECT_EQ(INK_PDF_PHASES[0].strokes, 5u);
    EXPECT_EQ(INK_PDF_PHASES[1].name, "deleted");
    EXPECT_EQ(INK_PDF_PHASES[1].strokes, 0u);
    EXPECT_EQ(INK_PDF_PHASES[2].name, "revoked");
    EXPECT_EQ(INK_PDF_PHASES[2].strokes, 0u);

    struct Case {
        const char* name;
        InkPdfSeen seen;
        // The stroke count and the phase word are separate arguments, so a row has to pair them as
        // the table above does: 5 with "moved", 0 with "deleted" and "revoked".
        std::uint64_t expected;
        const char* phase;
        bool teacher, converged;
    };
    // The deleted and revoked rows have no page at all and can still converge. The right to write
    // counts only in "revoked" and only on the student's side: the same empty board with the right
    // still present gives false for the student and true for the teacher. In "moved" a student who
    // may write converges.
    const Case cases[] = {
        {"moved: the student's stroke closed", seen(ink(5, false, 5), 0, 0, true), 5, "moved", false, true},
        {"moved: the stroke cancelled instead", seen(ink(4, false, 4), 0, 0, true), 5, "moved", true, false},
        {"moved: the stroke not shown", seen(ink(5, false, 4), 0, 0, true), 5, "moved", true, false},
        {"moved: still drawing", seen(ink(4, true, 4), 0, 0, true), 5, "moved", false, false},
        {"moved: a preview left", seen(ink(5, false, 5), 0, 1, true), 5, "moved", true, false},
        {"deleted: all gone", seen(ink(0, false, 0), std::nullopt, 0, true), 0, "deleted", true, true},
        {"deleted: not synced", seen(ink(0, false, 0), std::nullopt, 0, false), 0, "deleted", false, false},
        {"deleted: the open stroke kept", seen(ink(0, true, 0), std::nullopt, 0, true), 0, "deleted", false, false},
        {"revoked: the student may no longer write", seen(ink(0, false, 0), std::nullopt, 0, true, false), 0, "revoked", false, true},
        {"revoked: the student still may write", seen(ink(0, false, 0), std::nullopt, 0, true, true), 0, "revoked", false, false},
        {"revoked: the teacher does not look at the right", seen(ink(0, false, 0), std::nullopt, 0, true, true), 0, "revoked", true, true},
        {"revoked: a saved free stroke", seen(ink(1, false, 1), std::nullopt, 0, true, false), 0, "revoked", false, false},
        {"moved: the student's right does not matter", seen(ink(5, false, 5), 0, 0, true, true), 5, "moved", false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ink_pdf_converged(c.seen, c.expected, c.phase, c.teacher), c.converged) << c.name;
}

// A value of the wrong type reads as no right instead of being converted: the number 1 and the
// text "true" both give false, as do a missing key and an empty record.
TEST(InkPdf, OnlyJsonTrueWritesTheBoard) {
    struct Case {
        const char* name;
        Json participant;
        bool writes;
    };
    const Case cases[] = {
        {"true", Json{{"id", "p"}, {"canWriteBoard", true}}, true},
        {"false", Json{{"id", "p"}, {"canWriteBoard", false}}, false},
        {"missing key", Json{{"id", "p"}}, false},
        {"a text", Json{{"canWriteBoard", "true"}}, false},
        {"a number", Json{{"canWriteBoard", 1}}, false},
        {"no record", Json(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(writes_board(c.participant), c.writes) << c.name;
}

}  // namespace
