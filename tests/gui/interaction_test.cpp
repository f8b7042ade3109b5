// Scrolling containers, drag and drop, tooltips, wheel deltas and next-frame callbacks.
#include "fixture.hpp"

namespace {

using namespace gui;
using namespace std::chrono_literals;
using gui_test::any;
using gui_test::app;

// What a drag carries. Drop targets are matched by this C++ type, and name is what the matching
// handler receives.
struct Material {
    std::string name;
};

// A small view used both as the drag preview and as the tooltip. Its id lets the drag test ask
// whether the preview has bounds of its own.
struct Hint {
    std::string text;
    Div render(Window&, Context<Hint>&) { return div().id("hint").p(px(4)).bg(rgb(0x1B2633)).text_color(white()).child(text); }
};

TEST(Interaction, WheelScrollsTheInnermostScrollingContainer) {
    std::vector<ScrollWheelEvent> seen;
    auto t = gui_test::open([&](Window&) {
        auto list = div().id("list").flex_col().w(px(100)).h(px(100)).overflow_y_scroll();
        // Ten rows of 30 make 300 of content in a list 100 high, which leaves 200 to scroll.
        // Without flex_shrink_0 the empty rows would shrink to fit and nothing would scroll.
        for (int i = 0; i < 10; ++i) list = std::move(list).child(div().id(ElementId("row", i)).h(px(30)).flex_shrink_0());
        return any(div().size_full().on_scroll_wheel([&](const ScrollWheelEvent& e, Window&, App&) { seen.push_back(e); })
                       .child(std::move(list)));
    });
    Window& w = t->window();
    EXPECT_FLOAT_EQ(w.element_bounds("row#0")->origin.y, 0);
    // The flag false means the delta is in pixels, so the rows move up by exactly 45.
    w.simulate_scroll({50, 50}, ScrollDelta{false, {0, -45}});
    w.draw_now();
    EXPECT_FLOAT_EQ(w.element_bounds("row#0")->origin.y, -45);
    w.simulate_scroll({50, 50}, ScrollDelta{true, {0, -100}});  // far past the end: held at the end
    w.draw_now();
    // The furthest offset is 300 - 100 = 200, so the last row starts at 270 - 200 = 70 and its
    // bottom edge meets the list's at 100.
    EXPECT_FLOAT_EQ(w.element_bounds("row#9")->origin.y + 30, 100);
    ASSERT_EQ(seen.size(), 2u) << "the outer listener sees the wheel in the bubble phase";
    EXPECT_TRUE(seen[1].delta.in_lines);
    // A delta in lines is turned into pixels by the line height passed in: -100 * 20 = -2000. The
    // event keeps the full delta although the list could move only 155 further.
    EXPECT_FLOAT_EQ(seen[1].delta.pixel_delta(20).y, -2000);
}

TEST(Interaction, TypedDragReachesOnlyMatchingDropTargets) {
    std::vector<std::string> dropped;
    auto t = gui_test::open([&](Window&) {
        return any(div().size_full().flex().gap(px(10))
                       .child(div().id("source").w(px(80)).h(px(80)).on_drag<Material>(Material{"page.pdf"},
                           [](const Material& m, Window&, App& app) {
                               return AnyView(app.create<Hint>([&](Context<Hint>&) { return Hint{m.name}; }));
                           }))
                       .child(div().id("wrong").w(px(80)).h(px(80)).on_drop<int>([&](const int&, Window&, App&) {
                           // Runs only if a Material were handed to a target for int, and would
                           // then show up in dropped.
                           dropped.push_back("int");
                       }))
                       .child(div().id("target").w(px(80)).h(px(80)).on_drop<Material>(
                           [&](const Material& m, Window&, App&) { dropped.push_back(m.name); })));
    });
    Window& w = t->window();
    // The centres are read once and serve both drags, since the drags do not change the layout.
    Point from = w.element_bounds("source")->center(), wrong = w.element_bounds("wrong")->center(),
          to = w.element_bounds("target")->center();
    w.simulate_mouse_down(from);
    w.simulate_mouse_move(wrong, MouseButton::Left);
    // Draws a frame with the drag under way, so that a preview registered like an ordinary element
    // would be found by the next check.
    w.draw_now();
    EXPECT_TRUE(w.element_bounds("hint").has_value() == false) << "the preview is not a hit target";
    // A release over a target of another type ends the drag without a drop, so the second attempt
    // starts again with its own press.
    w.simulate_mouse_up(wrong);
    EXPECT_TRUE(dropped.empty());
    w.simulate_mouse_down(from);
    w.simulate_mouse_move(to, MouseButton::Left);
    w.simulate_mouse_up(to);
    EXPECT_EQ(dropped, (std::vector<std::string>{"page.pdf"}));
}

TEST(Interaction, TooltipIsBuiltAnewEachTimeItShows) {
    int builds = 0;
    auto t = gui_test::open([&](Window&) {
        return any(div().size_full().child(div().id("button").w(px(40)).h(px(40)).tooltip([&](Window&, App& app) {
            ++builds;
            return AnyView(app.create<Hint>([](Context<Hint>&) { return Hint{"静音"}; }));
        })));
    });
    Window& w = t->window();
    w.simulate_mouse_move({20, 20});
    // The tooltip is not expected from the move itself: the event loop runs until the builder has
    // been called, for at most three seconds.
    ASSERT_TRUE(app().run_until([&] { return builds == 1; }, 3s));
    // The button covers 40 x 40 at the origin, so this leaves it, and the move back to (21, 21)
    // has to call the builder a second time instead of showing the first view again.
    w.simulate_mouse_move({200, 200});
    w.simulate_mouse_move({21, 21});
    ASSERT_TRUE(app().run_until([&] { return builds == 2; }, 3s));
}

TEST(Interaction, NextFrameCallbackSeesTheLaidOutFrame) {
    std::optional<Bounds> seen;
    auto t = gui_test::open([&](Window&) { return any(div().size_full().p(px(10)).child(div().id("board").size_full())); });
    Window& w = t->window();
    // seen stays empty until the callback has run, which is what the wait below looks for.
    w.on_next_frame([&](Window& w, App&) { seen = w.element_bounds("board"); });
    ASSERT_TRUE(app().run_until([&] { return seen.has_value(); }, 3s));
    // The padding of 10 on each side moves the board to (10, 10) and takes 20 from each dimension
    // of a 400 x 300 window.
    EXPECT_EQ(*seen, (Bounds{{10, 10}, {380, 280}}));
}

}  // namespace
