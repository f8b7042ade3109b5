// The teaching canvas model: gestures, history, stress content and the view mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/canvas.hpp"

using model::CanvasModel;
using model::CanvasTool;
using model::Vec2;

namespace {

// NaN compares unequal even to itself, so a row or a position holding it can be checked only
// through its effect, such as a miss, a dropped point or a recorded change.
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

// One row of the hit table: the cards in stacking order, the probed page point and the expected
// index into those cards, with nullopt for a miss.
struct HitCase {
    std::string name;
    std::vector<model::Card> cards;
    Vec2 at;
    std::optional<std::size_t> hit;
};

TEST(CanvasModel, HitTest) {
    // A card is a position and a size, so a covers 0 to 100 and b covers 50 to 150 on both axes;
    // (75, 75) lies in both and must give index 1.
    const model::Card a{{0, 0}, {100, 100}};
    const model::Card b{{50, 50}, {100, 100}};
    const std::vector<HitCase> cases = {
        {"overlap goes to the later card", {a, b}, {75, 75}, 1},
        {"only the earlier card", {a, b}, {10, 10}, 0},
        {"left-top edge is inside", {a, b}, {0, 0}, 0},
        {"right-bottom edge is inside", {a}, {100, 100}, 0},
        {"just beyond the edge", {a}, {100.01F, 50}, std::nullopt},
        {"NaN hits nothing", {a}, {NaN, 10}, std::nullopt},
        {"no cards", {}, {1, 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        CanvasModel m;
        // The assignment replaces the default cards of the current page, so the expected index
        // counts the row's cards alone.
        m.doc().cards = c.cards;
        EXPECT_EQ(m.hit(c.at), c.hit) << c.name;
    }
}

TEST(CanvasModel, DefaultsAndPageSizes) {
    CanvasModel m;
    ASSERT_EQ(m.pages.size(), 3U);
    for (const auto& p : m.pages) {
        // Asserted, not expected, because the next lines index cards 0 to 2.
        ASSERT_EQ(p.cards.size(), 3U);
        EXPECT_EQ(p.cards[0], (model::Card{{50, 38}, {465, 510}}));
        EXPECT_EQ(p.cards[1], (model::Card{{560, 95}, {235, 170}}));
        EXPECT_EQ(p.cards[2], (model::Card{{560, 315}, {235, 160}}));
        EXPECT_EQ(p.revision, 0U);
    }
    EXPECT_EQ(m.color, 0xD36555U);
    EXPECT_EQ(m.width, 3.0F);
    EXPECT_EQ(m.zoom, 1.0F);
    EXPECT_EQ(m.tool, CanvasTool::Pen);

    // Each size becomes one page with a single card of that size, placed at the same (50, 38) as
    // the first demo card.
    auto pdf = CanvasModel::with_page_sizes({{612, 792}, {400, 300}});
    ASSERT_EQ(pdf.pages.size(), 2U);
    EXPECT_EQ(pdf.pages[0].cards, (std::vector<model::Card>{{{50, 38}, {612, 792}}}));
    EXPECT_EQ(pdf.pages[1].cards, (std::vector<model::Card>{{{50, 38}, {400, 300}}}));
    EXPECT_EQ(pdf.page, 0U);
    EXPECT_EQ(pdf.color, 0xD36555U);
    EXPECT_TRUE(std::holds_alternative<model::gesture::Idle>(pdf.gesture));
    // The death test runs the call in a child process, so the abort on an empty list doesn't end
    // this test run; the text is matched against the child's standard error.
    EXPECT_DEATH(CanvasModel::with_page_sizes({}), "at least one page");
}

TEST(CanvasModel, ViewMapping) {
    CanvasModel m;
    m.zoom = 2;
    m.view_origin = {10, 10};
    // The origin is in screen units and comes off before the division by the zoom: (110 - 10) / 2
    // = 50 and (50 - 10) / 2 = 20. Dividing first would give 45 and 15.
    EXPECT_EQ(m.to_page(110, 50), (Vec2{50, 20}));
}

TEST(CanvasModel, PenStrokes) {
    // On card 0 (50, 38): first point relative to the card; a drag of the card moves it.
    CanvasModel m;
    // The press at (60, 48) less the card's corner (50, 38) is stored as (10, 10).
    m.pointer_down(60, 48);
    m.pointer_move(70, 58);
    m.pointer_move(70, 58);  // same point: stored once
    // One non-finite coordinate is enough to drop the whole point, so this move and the next leave
    // the stroke at two points.
    m.pointer_move(Inf, 1);
    m.pointer_move(1, NaN);
    m.finish_gesture();
    ASSERT_EQ(m.doc().strokes.size(), 1U);
    const auto& s = m.doc().strokes[0];
    EXPECT_EQ(s.card, 0U);
    EXPECT_EQ(s.points, (std::vector<Vec2>{{10, 10}, {20, 20}}));
    EXPECT_EQ(s.color, 0xD36555U);
    EXPECT_EQ(s.width, 3.0F);
    // The revision rises once for the committed stroke, not for each point.
    EXPECT_EQ(m.doc().revision, 1U);

    // Beside every card: a free stroke in page space; a tap commits one point.
    m.pointer_down(20, 10);
    m.pointer_down(530, 20);  // the press commits the running gesture first
    m.finish_gesture();
    ASSERT_EQ(m.doc().strokes.size(), 3U);
    // (20, 10) is left of and above card 0, so the stroke has no card and its points stay in page
    // coordinates.
    EXPECT_EQ(m.doc().strokes[1].card, std::nullopt);
    EXPECT_EQ(m.doc().strokes[1].points, (std::vector<Vec2>{{20, 10}}));
    EXPECT_EQ(m.doc().strokes[2].points, (std::vector<Vec2>{{530, 20}}));
    EXPECT_EQ(m.doc().undo.size(), 3U);
}

TEST(CanvasModel, SelectAndMove) {
    CanvasModel m;
    m.tool = CanvasTool::Select;
    m.pointer_down(600, 100);  // card 1 at (560, 95)
    EXPECT_EQ(m.selected, 1U);
    m.finish_gesture();
    EXPECT_TRUE(m.doc().undo.empty()) << "a press without a move records nothing";

    m.pointer_down(600, 100);
    m.pointer_move(650, 150);
    // The card follows the pointer during the gesture, before any commit: a delta of (50, 50)
    // takes (560, 95) to (610, 145).
    EXPECT_EQ(m.doc().cards[1].position, (Vec2{610, 145}));
    m.pointer_move(600, 100);  // back to the start
    m.finish_gesture();
    EXPECT_TRUE(m.doc().undo.empty()) << "moved away and back leaves no entry";
    EXPECT_EQ(m.doc().revision, 2U) << "but each move counts";

    m.pointer_down(600, 100);
    m.pointer_move(620, 130);
    m.finish_gesture();
    ASSERT_EQ(m.doc().undo.size(), 1U);
    // The entry keeps the position at the press and the one at the finish, so undo and redo can
    // each set the card directly.
    EXPECT_EQ(std::get<model::CardMoved>(m.doc().undo[0]), (model::CardMoved{1, {560, 95}, {580, 125}}));
    // Two from the earlier moves, one for this move and one for its recorded entry.
    EXPECT_EQ(m.doc().revision, 4U);
    m.doc().undo_step();
    EXPECT_EQ(m.doc().cards[1].position, (Vec2{560, 95}));
    m.doc().redo_step();
    EXPECT_EQ(m.doc().cards[1].position, (Vec2{580, 125}));

    // NaN position counts as a change.
    m.pointer_down(600, 140);
    // The card now stands at (580, 125), so (600, 140) grabs it; without a running gesture the
    // finish below would have nothing to compare.
    ASSERT_TRUE(std::holds_alternative<model::gesture::MovingCard>(m.gesture));
    // Written past pointer_move, so the new entry can come only from comparing start and end
    // positions at the finish.
    m.doc().cards[1].position.x = NaN;
    m.finish_gesture();
    EXPECT_EQ(m.doc().undo.size(), 2U);

    // A press on empty page space drops the selection left by the last press and starts no
    // gesture.
    m.pointer_down(5, 5);
    EXPECT_EQ(m.selected, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<model::gesture::Idle>(m.gesture));

    // A stroke attached to a card follows it.
    CanvasModel n;
    n.pointer_down(60, 48);
    n.finish_gesture();
    n.tool = CanvasTool::Select;
    n.pointer_down(100, 100);
    n.pointer_move(110, 120);
    n.finish_gesture();
    // Only the card's position changed, by (10, 20); the stored point below stays (10, 10), and
    // the sum of both places the stroke on the page.
    EXPECT_EQ(n.doc().offset_of(n.doc().strokes[0]), (Vec2{60, 58}));
    EXPECT_EQ(n.doc().strokes[0].points[0], (Vec2{10, 10}));
}

TEST(CanvasModel, Pan) {
    CanvasModel m;
    m.tool = CanvasTool::Pan;
    m.zoom = 2;
    m.view_origin = {5, 5};
    m.pointer_down(100, 100);
    m.pointer_move(130, 90);
    // The origin takes the screen delta (30, -10) as it is, not divided by the zoom of 2, so the
    // page keeps up with the pointer.
    EXPECT_EQ(m.view_origin, (Vec2{35, -5}));
    m.finish_gesture();
    EXPECT_EQ(m.doc().revision, 0U);
    EXPECT_EQ(m.selected, std::nullopt);
}

TEST(CanvasModel, History) {
    CanvasModel m;
    auto& d = m.doc();
    // The colour serves as the stroke's identity in the comparisons below.
    auto stroke = [](std::uint32_t color) { return model::Stroke{std::nullopt, {{1, 2}, {3, 4}}, color, 2}; };
    d.push_stroke(stroke(1));
    d.push_stroke(stroke(2));
    d.undo_step();
    EXPECT_EQ(d.strokes.size(), 1U);
    d.redo_step();
    ASSERT_EQ(d.strokes.size(), 2U);
    EXPECT_EQ(d.strokes[1], stroke(2));
    d.undo_step();
    d.push_stroke(stroke(3));
    EXPECT_TRUE(d.redo.empty()) << "a new stroke empties redo";
    // Three pushes, two undos and one redo each count once.
    EXPECT_EQ(d.revision, 6U);

    // Clearing is a single history entry that brings back the whole list in order; stroke 2 isn't
    // in it, since it was undone before stroke 3 went in.
    d.clear_strokes();
    EXPECT_TRUE(d.strokes.empty());
    d.undo_step();
    EXPECT_EQ(d.strokes, (std::vector<model::Stroke>{stroke(1), stroke(3)}));
    d.redo_step();
    EXPECT_TRUE(d.strokes.empty());
    const auto rev = d.revision;
    const auto entries = d.undo.size();
    // On a page already empty, clearing must add neither a revision nor an entry, or undo would
    // have a step without effect.
    d.clear_strokes();
    EXPECT_EQ(d.revision, rev);
    EXPECT_EQ(d.undo.size(), entries);

    model::CanvasDoc empty;
    empty.undo_step();
    empty.redo_step();
    EXPECT_EQ(empty.revision, 0U);

    // Pages keep their own history.
    m.page = 1;
    // The reference d still names page 0, while doc() now answers for page 1.
    EXPECT_TRUE(m.doc().undo.empty());
}

TEST(CanvasModel, StressStrokes) {
    CanvasModel m;
    // A planted entry, so the later check that redo is empty shows that adding the strokes
    // discards it.
    m.doc().redo.push_back(model::StrokesCleared{});
    m.add_stress_strokes();
    const auto& d = m.doc();
    ASSERT_EQ(d.strokes.size(), 100U);
    std::size_t points = 0;
    for (const auto& s : d.strokes) {
        points += s.points.size();
        EXPECT_EQ(s.card, 0U);
        EXPECT_EQ(s.width, 1.3F);
        // Points are relative to card 0, which measures 465 by 510, so these ranges keep the
        // strokes on it.
        for (auto p : s.points) {
            EXPECT_GE(p.x, 24);
            EXPECT_LE(p.x, 419);
            EXPECT_GE(p.y, 72);
            EXPECT_LE(p.y, 439);
        }
    }
    EXPECT_EQ(points, 8000U);
    EXPECT_EQ(d.undo.size(), 100U);
    EXPECT_TRUE(d.redo.empty());
    EXPECT_EQ(d.revision, 100U);
    EXPECT_EQ(d.strokes[0].points[0], (Vec2{24, 80}));
    EXPECT_EQ(d.strokes[0].color, 0x648C77U);
    EXPECT_EQ(d.strokes[1].color, 0x6D90B0U);
    EXPECT_EQ(d.strokes[2].color, 0xC7A36CU);
    EXPECT_EQ(d.strokes[40].points[0].y, 80.0F + 8.0F * std::sin(40.0F * 0.35F));
    EXPECT_EQ(d.strokes[1].points[3].y, 89.0F + 8.0F * std::sin(3.0F * 0.18F + 0.35F));
}

}  // namespace
