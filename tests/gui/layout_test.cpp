// Flexbox results checked against what CSS flexbox gives for the same boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <string>

#include "gui/layout.hpp"

namespace {

using namespace gui;

// Builds a tree of boxes; styles live in a deque so that their addresses stay put.
struct Tree {
    LayoutEngine engine;
    std::deque<Style> styles;

    // Applies the refinement to a fresh default Style and gives the engine that style's address,
    // so the Tree must outlive every use of the engine. Children are passed by id, which means
    // trees are built from the leaves up.
    LayoutId box(const StyleRefinement& r, std::vector<LayoutId> children = {}) {
        styles.emplace_back();
        r.apply_to(styles.back());
        return engine.add(&styles.back(), std::move(children));
    }
    // A leaf like a line of text: `max` wide on one line, `min` wide at its narrowest
    // (longest word), `line` high per line, wrapping when given less than `max`.
    LayoutId text(const StyleRefinement& r, float min, float max, float line) {
        styles.emplace_back();
        r.apply_to(styles.back());
        // The lambda copies min, max and line because the engine calls it during compute, long
        // after this function has returned. The known height is ignored: this leaf's height
        // follows from its width alone.
        return engine.add_measured(&styles.back(), [=](std::optional<float> kw, std::optional<float>, AvailableSpace aw,
                                                       AvailableSpace) {
            // A known width wins, then a min-content query gives min, then a definite space is
            // clamped between min and max. A max-content query matches none of these and keeps
            // max.
            float w = max;
            if (kw) w = *kw;
            else if (aw.kind == AvailableSpace::Kind::MinContent) w = min;
            else if (aw.is_definite()) w = std::max(min, std::min(max, aw.value));
            // Text of 200 given 100 takes ceil(200 / 100) = 2 lines. The inner max keeps a width
            // of zero from dividing by zero.
            float lines = w >= max ? 1.f : std::ceil(max / std::max(w, 1.f));
            // The reported width never exceeds max: a known width of 150 for text of 40 gives 40
            // on one line.
            return Size{std::min(w, max), line * lines};
        });
    }
    // A leaf like a picture of `iw` x `ih`: a known side gives the other by its ratio.
    LayoutId picture(const StyleRefinement& r, float iw, float ih) {
        styles.emplace_back();
        r.apply_to(styles.back());
        return engine.add_measured(&styles.back(), [=](std::optional<float> kw, std::optional<float> kh, AvailableSpace,
                                                       AvailableSpace) {
            // The width is looked at first, so when both sides are known the height still comes
            // from the ratio and the known height is not used.
            if (kw) return Size{*kw, *kw * ih / iw};
            if (kh) return Size{*kh * iw / ih, *kh};
            return Size{iw, ih};
        });
    }
};

StyleRefinement s() { return StyleRefinement(); }

// One tree and the boxes expected from it. expected has one entry fewer than build returns, since
// the first id only says where to start the layout; a case that also checks its root lists it a
// second time.
struct Case {
    std::string name;
    std::function<std::vector<LayoutId>(Tree&)> build;  // root first, then the nodes checked
    Size viewport;
    std::vector<Bounds> expected;  // of the checked nodes, relative to their parent
};

TEST(Layout, MatchesCssFlexbox) {
    std::vector<Case> cases = {
        {"row with gap",
         [](Tree& t) {
             auto a = t.box(s().w(px(50)).h(px(10))), b = t.box(s().w(px(50)).h(px(10))), c = t.box(s().w(px(50)).h(px(10)));
             return std::vector{t.box(s().flex().w(px(300)).gap(px(10)), {a, b, c}), a, b, c};
         },
         {800, 600},
         {{{0, 0}, {50, 10}}, {{60, 0}, {50, 10}}, {{120, 0}, {50, 10}}}},
        {"column with gap, auto height, padding",
         [](Tree& t) {
             auto a = t.box(s().h(px(20))), b = t.box(s().h(px(30)));
             // Border 1 and padding 4 put the content at 5, and the height is 20 + 5 + 30 plus 10
             // for both sides, 65. items_start keeps the empty children from stretching, hence
             // their width of 0.
             auto root = t.box(s().flex_col().items_start().w(px(100)).gap(px(5)).p(px(4)).border(px(1)), {a, b});
             // The outer box makes the column an ordinary child, so that its automatic height is
             // checked on an item instead of on the layout root.
             auto outer = t.box(s().flex_col().items_start(), {root});
             return std::vector{outer, root, a, b};
         },
         {800, 600},
         {{{0, 0}, {100, 65}}, {{5, 5}, {0, 20}}, {{5, 30}, {0, 30}}}},
        {"grow shares free space by factor",
         [](Tree& t) {
             // The free space is 300 - 150 = 150, split 1 : 2 into 50 and 100 on top of the base
             // widths.
             auto a = t.box(s().w(px(50)).flex_grow(1)), b = t.box(s().w(px(100)).flex_grow(2));
             return std::vector{t.box(s().flex().w(px(300)).h(px(10)), {a, b}), a, b};
         },
         {800, 600},
         {{{0, 0}, {100, 10}}, {{100, 0}, {200, 10}}}},
        {"shrink weighs factor by base size",
         [](Tree& t) {
             // The items are 100 too wide. The weights are 150 * 1 and 150 * 3, so they give up 25
             // and 75.
             auto a = t.box(s().w(px(150)).flex_shrink(1)), b = t.box(s().w(px(150)).flex_shrink(3));
             return std::vector{t.box(s().flex().w(px(200)).h(px(10)), {a, b}), a, b};
         },
         {800, 600},
         {{{0, 0}, {125, 10}}, {{125, 0}, {75, 10}}}},
        {"flex-1 items split evenly regardless of content",
         [](Tree& t) {
             // The texts are 40 and 120 wide, but flex_1 starts both items from a base of zero, so
             // all 300 is free space and each gets 150.
             auto ta = t.text(s(), 10, 40, 10), tb = t.text(s(), 10, 120, 10);
             auto a = t.box(s().flex_1(), {ta}), b = t.box(s().flex_1(), {tb});
             return std::vector{t.box(s().flex().w(px(300)), {a, b}), a, b};
         },
         {800, 600},
         {{{0, 0}, {150, 10}}, {{150, 0}, {150, 10}}}},
        {"automatic minimum keeps unbreakable content",
         [](Tree& t) {
             // An item does not shrink below its min-content width unless told to, so it stays 300
             // wide and overflows the row of 200.
             auto txt = t.text(s().whitespace_nowrap(), 300, 300, 20);
             auto a = t.box(s().flex().flex_1(), {txt});
             return std::vector{t.box(s().flex().w(px(200)), {a}), a};
         },
         {800, 600},
         {{{0, 0}, {300, 20}}}},
        {"min-width 0 lets the item shrink",
         [](Tree& t) {
             auto txt = t.text(s().whitespace_nowrap(), 300, 300, 20);
             // Only the item gives way. The text inside keeps its own automatic minimum of 300 and
             // so its single line; wrapped at 200 it would be 40 high and not 20.
             auto a = t.box(s().flex().flex_1().min_w(px(0)), {txt});
             return std::vector{t.box(s().flex().w(px(200)), {a}), a};
         },
         {800, 600},
         {{{0, 0}, {200, 20}}}},
        {"overflow hidden also lets the item shrink",
         [](Tree& t) {
             auto txt = t.text(s(), 300, 300, 20);
             // A clipped item has an automatic minimum of zero, with the same result as min_w(0)
             // above.
             auto a = t.box(s().flex().flex_1().overflow_hidden(), {txt});
             return std::vector{t.box(s().flex().w(px(200)), {a}), a};
         },
         {800, 600},
         {{{0, 0}, {200, 20}}}},
        {"wrap breaks lines, row gap between lines",
         [](Tree& t) {
             std::vector<LayoutId> kids;
             for (int i = 0; i < 4; ++i) kids.push_back(t.box(s().w(px(100)).h(px(20))));
             // Two boxes and a gap take 210 of 250, and a third would need 320, so it wraps. The
             // height is 20 + 10 + 20 = 50, and content_start packs the lines at the top.
             auto root = t.box(s().flex().flex_wrap().w(px(250)).gap(px(10)).content_start(), kids);
             return std::vector{root, kids[0], kids[1], kids[2], kids[3], root};
         },
         {800, 600},
         {{{0, 0}, {100, 20}}, {{110, 0}, {100, 20}}, {{0, 30}, {100, 20}}, {{110, 30}, {100, 20}}, {{0, 0}, {250, 50}}}},
        {"align-self and stretch",
         [](Tree& t) {
             auto a = t.box(s().w(px(10)).h(px(20))), b = t.box(s().w(px(10)).h(px(20)).self_end());
             auto c = t.box(s().w(px(10)).h(px(20)).self_center()), d = t.box(s().w(px(10)).self_stretch());
             // items_start is the default that the children override: the end puts b at 100 - 20 =
             // 80, the centre puts c at 40, and d, which has no height, stretches to 100.
             auto root = t.box(s().flex().items_start().w(px(100)).h(px(100)), {a, b, c, d});
             return std::vector{root, a, b, c, d};
         },
         {800, 600},
         {{{0, 0}, {10, 20}}, {{10, 80}, {10, 20}}, {{20, 40}, {10, 20}}, {{30, 0}, {10, 100}}}},
        {"justify center and space-between",
         [](Tree& t) {
             auto a = t.box(s().w(px(20)).h(px(5))), b = t.box(s().w(px(20)).h(px(5)));
             auto c = t.box(s().w(px(20)).h(px(5))), d = t.box(s().w(px(20)).h(px(5))), e = t.box(s().w(px(20)).h(px(5)));
             auto r1 = t.box(s().flex().justify_center().w(px(100)), {a, b});
             // The three boxes leave 40, shared by two gaps of 20, so they start at 0, 40 and 80.
             // In the centred row above, 60 is left and half of it comes first. Both sets are
             // relative to their own row.
             auto r2 = t.box(s().flex().justify_between().w(px(100)), {c, d, e});
             return std::vector{t.box(s().flex_col(), {r1, r2}), a, b, c, d, e};
         },
         {800, 600},
         {{{30, 0}, {20, 5}}, {{50, 0}, {20, 5}}, {{0, 0}, {20, 5}}, {{40, 0}, {20, 5}}, {{80, 0}, {20, 5}}}},
        {"items centred on the cross axis",
         [](Tree& t) {
             auto a = t.box(s().w(px(20)).h(px(10))), b = t.box(s().w(px(20)).h(px(30)));
             // The row has no height, so the taller box sets it to 30 and the shorter one sits at
             // (30 - 10) / 2 = 10.
             return std::vector{t.box(s().flex().items_center().w(px(100)), {a, b}), a, b};
         },
         {800, 600},
         {{{0, 10}, {20, 10}}, {{20, 0}, {20, 30}}}},
        {"absolute children against the padding box",
         [](Tree& t) {
             // Insets count from inside the border of 2, not from the padding: x is 200 - 2 - 5 -
             // 20 = 173 and y is 2 + 5 = 7.
             auto a = t.box(s().absolute().top(px(5)).right(px(5)).w(px(20)).h(px(20)));
             auto b = t.box(s().absolute().inset(px(0)));
             // Without insets an absolute box stays where the flow would have put it, at border
             // plus padding, 12. It shares that spot with the box in flow because absolute
             // children take up no room.
             auto c = t.box(s().absolute().w(px(10)).h(px(10)));
             auto flow = t.box(s().w(px(30)).h(px(30)));
             auto root = t.box(s().flex().w(px(200)).h(px(100)).p(px(10)).border(px(2)), {a, b, flow, c});
             return std::vector{root, a, b, c, flow};
         },
         {800, 600},
         {{{173, 7}, {20, 20}}, {{2, 2}, {196, 96}}, {{12, 12}, {10, 10}}, {{12, 12}, {30, 30}}}},
        {"fractions of the parent",
         [](Tree& t) {
             auto a = t.box(s().w(percent(50)).h(relative(0.25f)));
             // The padding lies within the full size, so the box is still 400 x 200 and not larger
             // by its padding.
             auto b = t.box(s().size_full().p(percent(10)));
             auto inner = t.box(s().w(px(400)).h(px(200)), {a});
             auto inner2 = t.box(s().w(px(400)).h(px(200)), {b});
             return std::vector{t.box(s().flex_col(), {inner, inner2}), a, b};
         },
         {800, 600},
         {{{0, 0}, {200, 50}}, {{0, 0}, {400, 200}}}},
        {"rems are 16px",
         [](Tree& t) {
             auto a = t.box(s().w(rems(2)).h(rems(0.5f)).ml(rems(1)));
             return std::vector{t.box(s().flex(), {a}), a};
         },
         {800, 600},
         {{{16, 0}, {32, 8}}}},
        {"block children stack and fill the width",
         [](Tree& t) {
             // a has no width and fills 300 less the padding of 5 on each side, 290, while b keeps
             // its 40. The narrower viewport of 300 is the width the root itself takes.
             auto a = t.box(s().h(px(10))), b = t.box(s().h(px(15)).w(px(40)));
             auto root = t.box(s().p(px(5)), {a, b});
             return std::vector{root, a, b, root};
         },
         {300, 600},
         {{{5, 5}, {290, 10}}, {{5, 15}, {40, 15}}, {{0, 0}, {300, 35}}}},
        {"text wraps in a narrow column",
         [](Tree& t) {
             auto txt = t.text(s(), 30, 200, 10);
             // The column hands its width of 100 down to the text, which needs two lines of 10 for
             // its 200.
             auto col = t.box(s().flex_col().w(px(100)), {txt});
             return std::vector{t.box(s().flex(), {col}), txt};
         },
         {800, 600},
         {{{0, 0}, {100, 20}}}},
        {"max width caps growth, the rest goes to the other item",
         [](Tree& t) {
             // An even split would give 150 each. a stops at 50, and the 100 it cannot take is
             // handed to b, which ends at 250.
             auto a = t.box(s().flex_grow().max_w(px(50))), b = t.box(s().flex_grow());
             return std::vector{t.box(s().flex().w(px(300)).h(px(1)), {a, b}), a, b};
         },
         {800, 600},
         {{{0, 0}, {50, 1}}, {{50, 0}, {250, 1}}}},
        {"a picture of fixed height takes its width from its ratio",
         [](Tree& t) {
             // The known height gives a width of 20 * 40 / 10 = 80, and the next item has to start
             // after that width rather than after the picture's natural 40.
             auto a = t.picture(s().h(px(20)), 40, 10), b = t.box(s().w(px(10)).h(px(5)));
             return std::vector{t.box(s().flex().items_start().w(px(300)), {a, b}), a, b};
         },
         {800, 600},
         {{{0, 0}, {80, 20}}, {{80, 0}, {10, 5}}}},
        {"row reverse starts at the end",
         [](Tree& t) {
             // The first child ends at the right edge, at 100 - 20 = 80, and the second goes to
             // its left, at 80 - 30 = 50.
             auto a = t.box(s().w(px(20)).h(px(5))), b = t.box(s().w(px(30)).h(px(5)));
             return std::vector{t.box(s().flex_row_reverse().w(px(100)), {a, b}), a, b};
         },
         {800, 600},
         {{{80, 0}, {20, 5}}, {{50, 0}, {30, 5}}}},
    };
    for (const auto& c : cases) {
        // A new tree for each case, so that no boxes or styles carry over from the one before.
        Tree t;
        auto ids = c.build(t);
        t.engine.compute(ids[0], c.viewport);
        // Stops the test before expected is indexed below, because a case with too few entries
        // would be read past its end.
        ASSERT_EQ(ids.size() - 1, c.expected.size()) << c.name;
        // Starts at 1 to skip the root; expected[i - 1] belongs to ids[i].
        for (std::size_t i = 1; i < ids.size(); ++i) {
            Bounds got = t.engine.bounds(ids[i]), want = c.expected[i - 1];
            EXPECT_NEAR(got.origin.x, want.origin.x, 0.01) << c.name << " node " << i;
            EXPECT_NEAR(got.origin.y, want.origin.y, 0.01) << c.name << " node " << i;
            EXPECT_NEAR(got.size.width, want.size.width, 0.01) << c.name << " node " << i;
            EXPECT_NEAR(got.size.height, want.size.height, 0.01) << c.name << " node " << i;
        }
    }
}

// What the layout cannot compute is not offered, rather than silently laid out otherwise.
template <class R>
concept OffersBaseline = requires(R r) { std::move(r).items_baseline(); };
template <class R>
concept OffersAspectRatio = requires(R r) { std::move(r).aspect_ratio(1.f); };
// A call that does not compile makes its concept false instead of failing the build. If
// StyleRefinement gains one of these methods, this line stops the build and asks for layout tests
// of it.
static_assert(!OffersBaseline<StyleRefinement> && !OffersAspectRatio<StyleRefinement>);

TEST(Layout, DeepNestingStaysLinear) {
    // A chain of auto-sized boxes: measuring must not repeat itself level by level.
    constexpr int kDepth = 1000;
    Tree t;
    LayoutId leaf = t.text(s(), 10, 50, 10);
    LayoutId cur = leaf;
    // Rows and columns alternate so that both directions are measured at every depth. Each level
    // adds 1 of padding on each side.
    for (int i = 0; i < kDepth; ++i) cur = t.box(i % 2 ? s().flex().p(px(1)) : s().flex_col().p(px(1)), {cur});
    t.engine.compute(cur, {8000, 8000});
    // The text of 50 fits within 8000 even after 2000 of padding, so it stays one line: 10 + 2 *
    // 1000 = 2010.
    EXPECT_NEAR(t.engine.bounds(cur).size.height, 10 + 2 * kDepth, 0.01);
    // At most 20 calls a level on average. If each level measured its child just twice, the count
    // would double per level and be out of reach long before 1000.
    EXPECT_LT(t.engine.measure_calls(), 20u * kDepth);
}

}  // namespace
