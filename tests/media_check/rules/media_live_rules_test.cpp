// The decisions of the live PDF view and live ink checks, and the synthetic stroke's path.
#include <gtest/gtest.h>

#include <cmath>

#include "checks/room_media_live_rules.hpp"
#include "workspace/room/synthetic_stroke.hpp"

namespace {

using namespace checks::room_media;

// The three flags are, in order, holding control, showing the live view and showing the durable
// anchor. They stand side by side with one type, so a swapped pair compiles. Leaving out accepted
// means that nothing came over the live channel.
ReadingProbe reading(std::uint64_t epoch, std::uint64_t sequence, bool holds, bool live, bool durable,
                     std::uint64_t accepted = 0) {
    return ReadingProbe{epoch, sequence, holds, live, durable, accepted};
}

TEST(PdfView, HydratedOnlySyncedWithExactlyOnePdf) {
    EXPECT_TRUE(single_pdf_hydrated(true, 1));
    EXPECT_FALSE(single_pdf_hydrated(true, 2));  // two PDFs never hydrate
    EXPECT_FALSE(single_pdf_hydrated(true, 0));
    EXPECT_FALSE(single_pdf_hydrated(false, 1));
}

TEST(PdfView, ControlPassesOnTheTurnsEpochToTheControllerAloneWithTheDurableAnchorShown) {
    struct Case {
        const char* name;
        ReadingProbe probe;
        // Turns count from 1 here while PDF_TURNS is indexed from 0, so a turn of 0 would read
        // before the table.
        std::uint32_t turn;
        const char* role;
        bool transferred;
    };
    // The epoch must equal the turn's own: 3 fails in turn 2 just as 0 fails in turn 1. The
    // teacher is to hold control in turn 1 and the student in turn 2. "Student" with a capital
    // matches neither word, so it is expected to view: holding control fails and not holding it
    // passes.
    const Case cases[] = {
        {"teacher takes control in turn 1", reading(1, 0, true, false, true), 1, "teacher", true},
        {"the student views in turn 1", reading(1, 0, false, false, true), 1, "student", true},
        {"the student may not hold it in turn 1", reading(1, 0, true, false, true), 1, "student", false},
        {"the teacher still holds it in turn 2", reading(2, 0, true, false, true), 2, "teacher", false},
        {"the student holds it in turn 2", reading(2, 0, true, false, true), 2, "student", true},
        {"an extra grant (epoch 3) is not turn 2", reading(3, 0, true, false, true), 2, "student", false},
        {"turn 1 still at epoch 0", reading(0, 0, false, false, false), 1, "student", false},
        {"no own viewpoint: neither flag", reading(1, 0, true, false, false), 1, "teacher", false},
        {"a role other than the two never controls", reading(2, 0, true, false, true), 2, "Student", false},
        {"nor does it view as a holder", reading(2, 0, false, false, true), 2, "Student", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(control_transferred(c.probe, PDF_TURNS[c.turn - 1], c.role), c.transferred);
    }
}

TEST(PdfView, OnlyAViewerShowingAnAcceptedLiveViewBeforeAnyCommitSeesThePreview) {
    struct Case {
        const char* name;
        std::vector<ReadingProbe> probes;
        bool viewer;
        bool seen;
    };
    // A sequence of 0 means nothing is committed yet. In the first row the second probe shows a
    // live view at sequence 0 with 3 accepted, which settles it, and the later commit at sequence
    // 4 does not take that back. In the second row the live view appears only at sequence 2, which
    // is too late.
    const Case cases[] = {
        {"live view shown before the commit", {reading(1, 0, false, false, true, 0), reading(1, 0, false, true, false, 3),
                                               reading(1, 4, false, false, true, 5)}, true, true},
        {"shown only after the commit", {reading(1, 0, false, false, true, 0), reading(1, 2, false, true, false, 3)},
         true, false},
        {"nothing accepted from the live channel", {reading(1, 0, false, true, false, 0)}, true, false},
        {"accepted but not shown", {reading(1, 0, false, false, true, 6)}, true, false},
        {"the controller never sees its own", {reading(1, 0, true, true, false, 6)}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveScroll scroll(c.viewer);
        // The probes go in by time, because what counts is whether the live view came before the
        // commit.
        for (const ReadingProbe& p : c.probes) scroll.observe(p);
        EXPECT_EQ(scroll.seen(), c.seen);
        const auto verdict = scroll.verdict();
        // The controller passes without having seen a preview, so verdict() and seen() differ for
        // it. Only a viewer can fail here.
        EXPECT_EQ(verdict.has_value(), c.seen || !c.viewer);
        if (!verdict) {
            EXPECT_EQ(verdict.error(), "PDF did not render RTC preview before final commit");
        }
    }
}

TEST(PdfView, TheHandOffNeedsACommitTheDurableAnchorShownAndNoLiveView) {
    EXPECT_TRUE(reading_handed_off(reading(2, 3, false, false, true)));
    EXPECT_FALSE(reading_handed_off(reading(2, 0, false, false, true)));  // nothing committed
    EXPECT_FALSE(reading_handed_off(reading(2, 3, false, true, false)));  // the live view still leads
    EXPECT_FALSE(reading_handed_off(reading(2, 3, false, false, false)));  // the board shows neither
}

// The order is packets accepted, previews shown, paints and strokes saved. All four are plain
// counts, so nothing but the position tells them apart.
InkObservation ink(std::uint64_t accepted, std::uint64_t shown, std::uint64_t paints, std::uint64_t strokes) {
    return InkObservation{accepted, shown, paints, strokes};
}

TEST(LiveInk, APeersStrokeCountsAsPaintedLiveWithFourPacketsAPreviewShownFourPaintsAndNothingSaved) {
    struct Case {
        const char* name;
        std::vector<InkObservation> moves;
        bool painted;
    };
    // Forty-nine moves stay short with 2 packets and 2 paints, and the last one meets the limits
    // exactly with 4 and 4. One move that meets the conditions is enough, even the very last.
    std::vector<InkObservation> late(49, ink(2, 1, 2, 0));
    late.push_back(ink(4, 1, 4, 0));
    // In the failing rows one value misses its condition and the others are ample, so a failure
    // points to a single condition. The last row meets them with 4, 1, 4, 0 and then sees the
    // stroke saved; the result holds, since that is how a stroke normally ends.
    const Case cases[] = {
        {"met at move 50 only", late, true},
        {"3 accepted packets", {ink(3, 1, 9, 0)}, false},
        {"no preview shown", {ink(9, 0, 9, 0)}, false},
        {"3 paints", {ink(9, 1, 3, 0)}, false},
        {"the peer's stroke saved first", {ink(9, 1, 9, 1)}, false},
        {"met once, then saved", {ink(4, 1, 4, 0), ink(9, 0, 9, 1)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveStroke stroke;
        // The conditions have to be met together within one observation, and the object remembers
        // that this happened, so it must see the moves in order.
        for (const InkObservation& o : c.moves) stroke.observe(o);
        EXPECT_EQ(stroke.painted(), c.painted);
        const auto verdict = stroke.verdict();
        EXPECT_EQ(verdict.has_value(), c.painted);
        if (!verdict) {
            EXPECT_EQ(verdict.error(), "RTC ink not painted before mouse-up/persistence");
        }
    }
}

TEST(LiveInk, TheHandOffWantsExactlyTwoStrokesAndNoPreview) {
    EXPECT_TRUE(ink_handed_off(ink(30, 0, 40, 2)));
    EXPECT_FALSE(ink_handed_off(ink(30, 1, 40, 2)));
    EXPECT_FALSE(ink_handed_off(ink(30, 0, 40, 1)));
    EXPECT_FALSE(ink_handed_off(ink(30, 0, 40, 3)));  // a stroke left from before
    // The message puts the saved count first although the observation holds the shown count
    // earlier: 30, 0, 40, 3 becomes durable=3 preview=0. Accepted packets and paints are left out.
    EXPECT_EQ(ink_handoff_failure(ink(30, 0, 40, 3)), "ink persistence/handoff failed durable=3 preview=0");
    EXPECT_EQ(ink_handoff_failure(ink(30, 1, 40, 1)), "ink persistence/handoff failed durable=1 preview=1");
}

TEST(SyntheticStroke, StartsInsideTheFirstPdfOrAt60AndFollowsTheSineInSinglePrecision) {
    using workspace::room::synthetic_stroke_point;
    using workspace::room::synthetic_stroke_start;
    // With a PDF the start is its corner moved by 40 and 30: 60, 60 gives 100, 90 and -12.5, 7
    // gives 27.5, 37. The size of the rectangle plays no part.
    EXPECT_EQ(synthetic_stroke_start(std::nullopt), (scene::Vec2{60, 60}));
    EXPECT_EQ(synthetic_stroke_start(scene::Rect{60, 60, 420, 315}), (scene::Vec2{100, 90}));
    EXPECT_EQ(synthetic_stroke_start(scene::Rect{-12.5f, 7, 10, 10}), (scene::Vec2{27.5f, 37}));
    const scene::Vec2 start{100, 90};
    struct Case {
        std::uint64_t step;
        scene::Vec2 expected;
    };
    // A step moves x by 3 and adds a quarter to the angle, while y swings by 20 around the start.
    // Step 10 gives x = 100 + 30 = 130 and the sine of 2.5. The comparison is exact, so the
    // expected values have to be computed in float as well.
    const Case cases[] = {
        {1, {103, 90 + 20 * std::sin(0.25f)}},
        {10, {130, 90 + 20 * std::sin(2.5f)}},
        {50, {250, 90 + 20 * std::sin(12.5f)}},
    };
    for (const Case& c : cases) EXPECT_EQ(synthetic_stroke_point(start, c.step), c.expected) << c.step;
    // Single precision: the sine of the float quotient, not of the double one.
    EXPECT_EQ(synthetic_stroke_point(start, 3).y, 90.0f + 20.0f * std::sin(0.75f));
}

}  // namespace
