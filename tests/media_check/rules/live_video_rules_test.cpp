// The live video check's layout decisions over plain data: what counts as converged,
// what waits, what ends the run at once, and the text both processes compare.
#include <gtest/gtest.h>

#include <functional>

#include "checks/media_barrier.hpp"
#include "checks/room_media_video.hpp"

namespace {

using namespace std::chrono_literals;
using namespace checks::room_media;
using workspace::cloud_scene::BoardStroke;
using workspace::cloud_scene::ReplicaObject;

// The ids are all different, so a stroke's parent cannot be confused with the stroke itself or
// with the user shown in the tile.
const core::Uuid FIRST = core::Uuid::parse("00000000-0000-4000-8000-000000000001").value();
const core::Uuid SECOND = core::Uuid::parse("00000000-0000-4000-8000-000000000002").value();
const core::Uuid STROKE = core::Uuid::parse("00000000-0000-4000-8000-000000000003").value();
const core::Uuid STUDENT = core::Uuid::parse("00000000-0000-4000-8000-000000000004").value();

// The top stays at 80 and the height follows the width at 16:9, so a width of 320 gives 180 and
// 384 gives 216. A row that changes the width therefore changes the height as well.
ReplicaObject tile(const core::Uuid& id, float x, float width, std::int32_t z) {
    return ReplicaObject{id, model::Placement{x, 80, width, width * 9 / 16, z}, true, STUDENT, "通话画面"};
}

// Two pixels of four bytes make the 8 bytes. Two calls give images with equal pixels that are
// still separate, which the case about copied textures depends on.
gui::Image frame() { return gui::Image::from_bgra(2, 1, std::vector<std::uint8_t>(8, 0x40)); }

// What a converged board shows after each step: the views, the stroke on the first,
// the call in the room, one cached image for every tile, the tiles painted.
LiveLayoutSeen converged(std::uint32_t step) {
    LiveLayoutSeen seen;
    // Steps 2 and 3 show the first view after its transform, at x 150 and 384 wide; before that it
    // stands at 40 and is 320 wide.
    const float x = step == 2 || step == 3 ? 150 : 40;
    const float width = step == 2 || step == 3 ? 384 : 320;
    // Both views stay through step 3, steps 4 and 5 keep only the second, and at step 6 the list
    // remains empty. This has to agree with live_expected_views, or the unchanged cases below
    // would wait.
    if (step <= 3) seen.views = {tile(FIRST, x, width, 0), tile(SECOND, 430, 320, 1)};
    else if (step <= 5) seen.views = {tile(SECOND, 430, 320, 1)};
    // The stroke hangs on the first view, so it is present only at steps 1 to 3 and goes when that
    // view does at step 4.
    if (step >= 1 && step <= 3) seen.strokes = {BoardStroke{STROKE, {26.5f, 26.5f, 67, 27}, FIRST, std::nullopt}};
    seen.phase = 2;
    // One image is copied into the slot of each view, and such copies must count as the same
    // texture. Calling frame() once for each slot would end the run as a copied texture.
    const gui::Image shared = frame();
    seen.frames.assign(seen.views.size(), shared);
    // The frame list and this count are sized from the views, so the views have to be filled in
    // first.
    seen.painted = seen.views.size();
    return seen;
}

TEST(LiveVideo, EachStepExpectsItsViewsAndStrokes) {
    const std::uint64_t views[] = {2, 2, 2, 2, 1, 1, 0};
    const std::size_t strokes[] = {0, 1, 1, 1, 0, 0, 0};
    // The two arrays hold seven entries, for steps 0 to 6. A larger LIVE_VIDEO_STEPS needs more
    // entries here, or the loop reads past their end.
    for (std::uint32_t s = 0; s < LIVE_VIDEO_STEPS; ++s) {
        EXPECT_EQ(live_expected_views(s), views[s]) << s;
        EXPECT_EQ(live_expected_strokes(s), strokes[s]) << s;
    }
}

TEST(LiveVideo, TheLayoutWaitsEndsTheRunOrGivesItsText) {
    // The decision has two layers: an outer error ends the run, an outer value without an inner
    // one means wait, and an inner value is the text of the converged layout.
    enum class Out { Text, Waits, Fails };
    struct Case {
        const char* name;
        std::uint32_t step;
        // Edits a layout that has already converged for the step, so a row states only how it
        // departs from that.
        std::function<void(LiveLayoutSeen&)> change;
        Out out;
        // Compared only when the outcome is Fails; the other rows leave it empty.
        std::string failure = {};
    };
    // The rows also fix the order of the checks. Counts that are still off wait even with a wrong
    // phase, and a wrong phase ends the run even when frames are missing. The transform has a
    // tolerance at steps 2 and 3: 150.05 with 383.95 passes, while 150.1 or 384.1 waits.
    const Case cases[] = {
        {"each converged step gives its text", 0, [](LiveLayoutSeen&) {}, Out::Text},
        {"step 1 with the stroke on the first view", 1, [](LiveLayoutSeen&) {}, Out::Text},
        {"step 5 after the rebuild", 5, [](LiveLayoutSeen&) {}, Out::Text},
        {"a view short of the count waits", 0, [](LiveLayoutSeen& s) { s.views.pop_back(); }, Out::Waits},
        {"150.05 and 383.95 count as transformed", 2,
         [](LiveLayoutSeen& s) { s.views[0] = tile(FIRST, 150.05f, 383.95f, 0); }, Out::Text},
        {"150.1 does not", 2, [](LiveLayoutSeen& s) { s.views[0] = tile(FIRST, 150.1f, 384, 0); }, Out::Waits},
        {"nor a width of 384.1", 3, [](LiveLayoutSeen& s) { s.views[0] = tile(FIRST, 150, 384.1f, 0); }, Out::Waits},
        {"the second view transformed counts too", 2,
         [](LiveLayoutSeen& s) {
             // The first view goes back to its untransformed place and the second takes the target
             // values. That still gives the text, so either view may be the one that was
             // transformed.
             s.views[0] = tile(FIRST, 40, 320, 0);
             s.views[1] = tile(SECOND, 150, 384, 1);
         },
         Out::Text},
        {"step 0 needs no transform", 0, [](LiveLayoutSeen& s) { s.views[0] = tile(FIRST, 90, 320, 0); }, Out::Text},
        {"the deleted view's stroke still shown at step 4 waits", 4,
         [](LiveLayoutSeen& s) { s.strokes = {BoardStroke{STROKE, {26.5f, 26.5f, 67, 27}, FIRST, std::nullopt}}; },
         Out::Waits},
        {"no stroke yet at step 1 waits", 1, [](LiveLayoutSeen& s) { s.strokes.clear(); }, Out::Waits},
        {"a stroke on the second view ends the run", 1,
         [](LiveLayoutSeen& s) { s.strokes[0].parent = SECOND; }, Out::Fails,
         "assertion failed: left == right (left: " + SECOND.to_string() + ", right: " + FIRST.to_string() + ")"},
        {"a free stroke ends the run", 3, [](LiveLayoutSeen& s) { s.strokes[0].parent.reset(); }, Out::Fails,
         "assertion failed: left == right (left: none, right: " + FIRST.to_string() + ")"},
        {"a call out of the room ends the run while the counts match", 0,
         [](LiveLayoutSeen& s) { s.phase = 1; }, Out::Fails, "layout operation stopped RTC"},
        {"so does a call without a phase", 4, [](LiveLayoutSeen& s) { s.phase = nullptr; }, Out::Fails,
         "layout operation stopped RTC"},
        {"and a phase that is not the number 2", 4, [](LiveLayoutSeen& s) { s.phase = "2"; }, Out::Fails,
         "layout operation stopped RTC"},
        {"the phase is checked even without frames", 1,
         [](LiveLayoutSeen& s) {
             // Missing frames alone would only wait. With the phase wrong too the run ends, which
             // shows that the phase is looked at before the frames.
             s.phase = 3;
             s.frames.clear();
         },
         Out::Fails, "layout operation stopped RTC"},
        {"counts still off come before the phase", 4,
         [](LiveLayoutSeen& s) {
             // The reverse precedence: step 4 expects one view and there is none, so the result is
             // a wait and phase 0 is not reported.
             s.views.clear();
             s.phase = 0;
         },
         Out::Waits},
        {"a tile whose user has no cached frame waits", 0, [](LiveLayoutSeen& s) { s.frames.pop_back(); }, Out::Waits},
        {"two tiles painting equal but separate images end the run", 0,
         [](LiveLayoutSeen& s) { s.frames = {frame(), frame()}; }, Out::Fails, "duplicate views copied the texture"},
        {"nothing painted with a frame yet waits", 2, [](LiveLayoutSeen& s) { s.painted = 0; }, Out::Waits},
        {"no view at step 6 needs no frame and no paint", 6,
         [](LiveLayoutSeen& s) {
             // With no views there is nothing to paint, so a painted count of 0 does not wait
             // here, although it does at step 2 above.
             s.frames.clear();
             s.painted = 0;
         },
         Out::Text},
        {"but still the call in the room", 6, [](LiveLayoutSeen& s) { s.phase = 0; }, Out::Fails,
         "layout operation stopped RTC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new layout for each row keeps one row's change from leaking into the next.
        LiveLayoutSeen seen = converged(c.step);
        c.change(seen);
        auto decided = live_layout_decision(seen, live_expected_views(c.step), c.step);
        switch (c.out) {
        case Out::Text:
            // The outer layer is asserted before the inner one is touched, so an unexpected
            // failure prints its message instead of reading a value that is not there.
            ASSERT_TRUE(decided.has_value()) << decided.error();
            ASSERT_TRUE(decided->has_value());
            // The expected text is computed from the changed layout. This shows only that the
            // decision hands on live_layout_text's result; what that text contains is checked in a
            // later test.
            EXPECT_EQ(**decided, live_layout_text(seen.views, seen.strokes));
            break;
        case Out::Waits:
            ASSERT_TRUE(decided.has_value()) << decided.error();
            EXPECT_FALSE(decided->has_value());
            break;
        case Out::Fails:
            ASSERT_FALSE(decided.has_value());
            EXPECT_EQ(decided.error(), c.failure);
            break;
        }
    }
}

TEST(LiveVideo, AWaitingLayoutFailsAtFifteenWholeSeconds) {
    const Clock::time_point t0 = Clock::time_point(1000h);
    const Wait wait{t0, LIVE_LAYOUT_SECONDS};
    // Elapsed time is cut down to whole seconds: 14999 ms counts as 14 and still waits, and 15 s
    // reaches the limit.
    EXPECT_EQ(wait.check(false, t0 + 14999ms), WaitState::Waiting);
    EXPECT_EQ(wait.check(false, t0 + 15s), WaitState::Failed);
    EXPECT_EQ(wait.check(true, t0 + 14999ms), WaitState::Done);
}

TEST(LiveVideo, TheTextNamesEveryViewAndStrokeAndOnlyTheSameLayoutGivesTheSameText) {
    const LiveLayoutSeen seen = converged(1);
    const std::string text = live_layout_text(seen.views, seen.strokes);
    for (const core::Uuid& id : {FIRST, SECOND, STROKE, STUDENT})
        EXPECT_NE(text.find(id.to_string()), std::string::npos) << id.to_string();
    EXPECT_NE(text.find("通话画面"), std::string::npos);
    // Two layouts built separately give equal text, so the text depends on values alone and not on
    // addresses or on anything that changes between calls. Two processes could not compare their
    // texts otherwise.
    EXPECT_EQ(text, live_layout_text(converged(1).views, converged(1).strokes));

    struct Case {
        const char* name;
        std::function<void(LiveLayoutSeen&)> change;
    };
    // Step 1 is the base because it has both views and a stroke to change. The float next to 40
    // lies about 0.000004 above it, so the text must print coordinates with enough digits to tell
    // neighbouring floats apart. Swapping the two views counts as a difference too, so the order
    // in the list matters.
    const Case differ[] = {
        {"x by a float step", [](LiveLayoutSeen& s) { s.views[0].placement.x = std::nextafter(40.0f, 41.0f); }},
        {"height", [](LiveLayoutSeen& s) { s.views[1].placement.height += 1; }},
        {"z-order", [](LiveLayoutSeen& s) { s.views[1].placement.z_index = 5; }},
        {"label", [](LiveLayoutSeen& s) { s.views[0].label = "课堂素材"; }},
        {"kind", [](LiveLayoutSeen& s) { s.views[0].live = false; }},
        {"view order", [](LiveLayoutSeen& s) { std::swap(s.views[0], s.views[1]); }},
        {"stroke parent", [](LiveLayoutSeen& s) { s.strokes[0].parent = SECOND; }},
        {"stroke page", [](LiveLayoutSeen& s) { s.strokes[0].page = 0; }},
        {"stroke frame", [](LiveLayoutSeen& s) { s.strokes[0].frame.width = 68; }},
        {"the stroke taken for a view", [](LiveLayoutSeen& s) { s.strokes.clear(); }},
    };
    for (const Case& c : differ) {
        SCOPED_TRACE(c.name);
        LiveLayoutSeen changed = converged(1);
        c.change(changed);
        EXPECT_NE(live_layout_text(changed.views, changed.strokes), text);
    }
}

TEST(LiveVideo, APeerTextMustBeTheSameByteForByte) {
    const LiveLayoutSeen seen = converged(2);
    const std::string text = live_layout_text(seen.views, seen.strokes);
    EXPECT_TRUE(live_compare(text, text).has_value());
    // A single trailing newline is a mismatch, so neither text may be trimmed before the
    // comparison.
    auto newline = live_compare(text, text + "\n");
    ASSERT_FALSE(newline.has_value());
    // Finding the phrase at position 0 makes this a test of how the message begins; the next check
    // wants the layout text somewhere in it.
    EXPECT_EQ(newline.error().rfind("different shared layouts", 0), 0u);
    EXPECT_NE(newline.error().find(text), std::string::npos);
    // An empty peer text is a mismatch like any other and not a sign to keep waiting.
    EXPECT_FALSE(live_compare(text, "").has_value());
}

}  // namespace
