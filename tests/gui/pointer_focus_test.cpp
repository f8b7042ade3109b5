// Presses and double clicks, the pointer leaving, tooltips ending, focus moving in and
// out, and drags ending.
#include "fixture.hpp"

namespace {

using namespace gui;
using namespace std::chrono_literals;
using gui_test::any;
using gui_test::app;

// Serves as both the tooltip and the drag preview in these tests. Its background is the colour
// that shows_hint searches for, so the two must change together, and no other element may use that
// colour.
struct Hint {
    // The padding of 4 leaves a plain band of background around the text, wide enough for a search
    // that looks at every second pixel.
    Div render(Window&, Context<Hint>&) { return div().id("tip").p(px(4)).bg(rgb(0x1B2633)).child("提示"); }
};

// Tooltips and drag previews are painted over the frame, not hit targets: look for their colour.
bool shows_hint(Window& w) {
    // Searches a freshly rendered frame and not the element tree. The colour must match exactly,
    // so a blended or translucent hint would not be found.
    Image frame = w.render_to_image();
    for (int y = 0; y < frame.height(); y += 2)
        for (int x = 0; x < frame.width(); x += 2)
            if (frame.pixel(x, y) == rgb(0x1B2633).to_rgba()) return true;
    return false;
}

TEST(Pointer, DoubleClickGivesOneDownPerPressWithItsCount) {
    // Each handler logs its click count, so the vectors show both how many events arrived and
    // which count each carried.
    std::vector<int> downs, ups, clicks;
    auto t = gui_test::open([&](Window&) {
        return any(div().id("board").size_full()
                       .on_mouse_down(MouseButton::Left, [&](const MouseDownEvent& e, Window&, App&) { downs.push_back(e.click_count); })
                       .on_mouse_up(MouseButton::Left, [&](const MouseUpEvent& e, Window&, App&) { ups.push_back(e.click_count); })
                       .on_click([&](const ClickEvent& e, Window&, App&) { clicks.push_back(e.down.click_count); }));
    });
    Window& w = t->window();
    // What the platform sends for a double click: press, release, press, double-click, release.
    w.simulate_double_click({50, 50});
    EXPECT_EQ(downs, (std::vector<int>{1, 2}));
    EXPECT_EQ(ups, (std::vector<int>{1, 2}));
    EXPECT_EQ(clicks, (std::vector<int>{1, 2}));
    // A third quick press counts on; a press elsewhere starts again.
    w.simulate_click({50, 50});
    // This press is 150 pixels away from the last one in both directions, so its count starts
    // again at 1 instead of reaching 4.
    w.simulate_click({200, 200});
    EXPECT_EQ(downs, (std::vector<int>{1, 2, 3, 1}));
}

TEST(Pointer, LeavingTheWindowEndsHoverCursorAndTooltip) {
    std::vector<std::string> hover;
    auto t = gui_test::open([&](Window&) {
        return any(div().size_full().bg(white()).child(
            div().id("button").w(px(60)).h(px(40)).bg(rgb(0xFFFFFF)).cursor_pointer()
                .hover(StyleRefinement().bg(rgb(0x3E5E81)))
                .on_hover([&](bool on, Window&, App&) { hover.push_back(on ? "in" : "out"); })
                .tooltip([](Window&, App& a) { return AnyView(a.create<Hint>([](Context<Hint>&) { return Hint{}; })); })));
    });
    Window& w = t->window();
    w.simulate_mouse_move({30, 20});
    // The tooltip does not come at once, so the event loop runs until its colour appears, for 3
    // seconds at most. The assert stops here because the checks on its ending mean nothing if it
    // was not shown.
    ASSERT_TRUE(app().run_until([&] { return shows_hint(w); }, 3s)) << "the tooltip shows";
    // (5, 5) is inside the 60 x 40 button but away from the pointer at (30, 20), so it shows the
    // button's own background.
    EXPECT_EQ(w.render_to_image().pixel(5, 5), rgb(0x3E5E81).to_rgba());
    EXPECT_EQ(w.cursor(), Cursor::Pointer);

    w.simulate_pointer_leave();
    w.draw_now();
    // Exactly one pair: the drawing and the waiting while the pointer rested on the button must
    // not report the hover again.
    EXPECT_EQ(hover, (std::vector<std::string>{"in", "out"}));
    EXPECT_FALSE(shows_hint(w));
    EXPECT_EQ(w.render_to_image().pixel(5, 5), rgb(0xFFFFFF).to_rgba()) << "the hover look ended";
    EXPECT_EQ(w.cursor(), Cursor::Default);
    // Waits so that a tooltip still pending from before the pointer left would have time to
    // appear.
    app().run_for(700ms);
    EXPECT_FALSE(shows_hint(w)) << "no tooltip comes back while the pointer is away";
}

TEST(Pointer, TooltipEndsOnClickAndOnScrollAndStaysAwayOverTheSameElement) {
    struct Case {
        const char* name;
        std::function<void(Window&)> act;
    };
    // The button has no click handler and nothing here scrolls, so the press or the wheel event
    // itself has to end the tooltip, not some effect of it.
    std::vector<Case> cases = {
        {"click", [](Window& w) { w.simulate_click({30, 20}); }},
        {"scroll", [](Window& w) { w.simulate_scroll({30, 20}, ScrollDelta{false, {0, -10}}); }},
    };
    // Each case opens its own window, so a tooltip ended in one case cannot hold back the tooltip
    // of the next.
    for (const auto& c : cases) {
        auto t = gui_test::open([&](Window&) {
            return any(div().size_full().child(div().id("button").w(px(60)).h(px(40)).tooltip(
                [](Window&, App& a) { return AnyView(a.create<Hint>([](Context<Hint>&) { return Hint{}; })); })));
        });
        Window& w = t->window();
        w.simulate_mouse_move({30, 20});
        ASSERT_TRUE(app().run_until([&] { return shows_hint(w); }, 3s)) << c.name;
        c.act(w);
        w.draw_now();
        EXPECT_FALSE(shows_hint(w)) << c.name;
        // (31, 21) is still inside the 60 x 40 button, so the pointer has not left the element
        // since the tooltip ended.
        w.simulate_mouse_move({31, 21});
        app().run_for(700ms);
        EXPECT_FALSE(shows_hint(w)) << c.name << ": moving within the element brings no new one";
    }
}

TEST(Focus, FocusOutAndInAndAPressOnEmptySpaceTakesTheFocus) {
    FocusHandle a = FocusHandle::create(), b = FocusHandle::create();
    std::vector<std::string> log;
    auto t = gui_test::open([&](Window&) {
        // The handlers run after this lambda has returned, so they copy the id and the focus
        // handle; just the log, which belongs to the test, is captured by reference.
        auto field = [&](const char* id, const FocusHandle& h) {
            return div().id(id).w(px(100)).h(px(30)).track_focus(h)
                .on_focus_in([&log, id](Window&, App&) { log.push_back(std::string(id) + " in"); })
                .on_focus_out([&log, id](Window&, App&) { log.push_back(std::string(id) + " out"); })
                .on_mouse_down(MouseButton::Left, [h](const MouseDownEvent&, Window& w, App&) { h.focus(w); });
        };
        return any(div().size_full().flex_col().gap(px(10))
                       .on_key_down([](const KeyDownEvent& e, Window& w, App&) {
                           if (e.keystroke.key == "tab") w.focus_next();
                       })
                       .child(field("a", a)).child(field("b", b)));
    });
    Window& w = t->window();
    w.simulate_click(w.element_bounds("a")->center());
    w.draw_now();
    EXPECT_TRUE(a.is_focused(w));
    w.simulate_keystrokes("tab");
    w.draw_now();
    EXPECT_TRUE(b.is_focused(w));
    w.simulate_click({300, 250});  // nothing there takes the focus
    w.draw_now();
    EXPECT_FALSE(w.focused_id().has_value());
    // The field that loses the focus reports before the one that gains it, and the press on empty
    // space adds a last "b out" with no "in" after it.
    EXPECT_EQ(log, (std::vector<std::string>{"a in", "a out", "b in", "b out"}));
    // A press on the field that has the focus keeps it, without a focus-out.
    w.simulate_click(w.element_bounds("a")->center());
    // The second press lands 5 pixels to the right, still inside the field. An extra focus-out
    // would leave "a out" in the log, or a second "a in" after it, and the last check looks at the
    // end of the log.
    w.simulate_click(w.element_bounds("a")->center() + Point{5, 0});
    EXPECT_TRUE(a.is_focused(w));
    EXPECT_EQ(log.back(), "a in");
}

// The payload of a drag. Source and target both name this type, and the name it carries shows that
// the dragged value itself arrived.
struct Card {
    std::string name;
};

TEST(Drag, EscapeCancelsTheDragAndTheSourceLearnsHowItEnded) {
    std::vector<std::string> ends, drops, clicks;
    auto t = gui_test::open([&](Window&) {
        return any(div().size_full().flex().gap(px(10))
                       .child(div().id("source").w(px(80)).h(px(80))
                                  .on_drag<Card>(Card{"p1"}, [](const Card&, Window&, App& a) {
                                      return AnyView(a.create<Hint>([](Context<Hint>&) { return Hint{}; }));
                                  })
                                  .on_drag_end([&](DragEnd how, Window&, App&) {
                                      ends.push_back(how == DragEnd::Dropped ? "dropped" : "cancelled");
                                  })
                                  .on_click([&](const ClickEvent&, Window&, App&) { clicks.push_back("source"); }))
                       .child(div().id("target").w(px(80)).h(px(80))
                                  .on_drop<Card>([&](const Card& c, Window&, App&) { drops.push_back(c.name); })
                                  .on_click([&](const ClickEvent&, Window&, App&) { clicks.push_back("target"); })));
    });
    Window& w = t->window();
    const Point from = w.element_bounds("source")->center(), to = w.element_bounds("target")->center();
    // Presses and moves with the button held but does not release, so each caller decides how the
    // drag ends: Escape, a release on the target or a release elsewhere.
    auto drag_to_target = [&] {
        w.simulate_mouse_down(from);
        w.simulate_mouse_move(to, MouseButton::Left);
        w.draw_now();
    };
    drag_to_target();
    EXPECT_TRUE(shows_hint(w)) << "the preview follows the pointer";
    w.simulate_keystrokes("escape");
    w.draw_now();
    EXPECT_FALSE(shows_hint(w));
    EXPECT_EQ(ends, (std::vector<std::string>{"cancelled"}));
    // The pointer is still over the target, so a drag that Escape had not really ended would drop
    // its card here.
    w.simulate_mouse_up(to);
    EXPECT_TRUE(drops.empty()) << "the release after Escape drops nothing";
    EXPECT_TRUE(clicks.empty());

    drag_to_target();
    w.simulate_mouse_up(to);
    EXPECT_EQ(drops, (std::vector<std::string>{"p1"}));
    // The log keeps growing through the test, so each check also shows that the earlier drags
    // reported their end just once.
    EXPECT_EQ(ends, (std::vector<std::string>{"cancelled", "dropped"}));

    drag_to_target();
    w.simulate_mouse_up({300, 250});  // over nothing that takes a card
    EXPECT_EQ(ends, (std::vector<std::string>{"cancelled", "dropped", "cancelled"}));
    // None of the three drags, whichever way it ended, may count as a click on the source or the
    // target.
    EXPECT_TRUE(clicks.empty());
}

// In a row of draggable cards that scrolls sideways, a press on the scrollbar band
// scrolls the row: no card is dragged or clicked; a press on a card still drags it.
TEST(Drag, APressOnAScrollbarScrollsAndDragsNoCard) {
    std::vector<std::string> ends, clicks;
    auto t = gui_test::open([&](Window&) {
        // Six cards of 100 make 600 of content in a row of 200. The cards are as tall as the row,
        // so the scrollbar band lies over them and a press there could be taken for a press on a
        // card.
        auto row = div().id("row").flex().w(px(200)).h(px(90)).overflow_x_scroll();
        for (int i = 0; i < 6; ++i)
            row.child(div().id(ElementId("card", i)).w(px(100)).h(px(90)).flex_shrink_0()
                          .on_drag<Card>(Card{"c" + std::to_string(i)}, [](const Card&, Window&, App& a) {
                              return AnyView(a.create<Hint>([](Context<Hint>&) { return Hint{}; }));
                          })
                          .on_drag_end([&](DragEnd, Window&, App&) { ends.push_back("card"); })
                          .on_click([&](const ClickEvent&, Window&, App&) { clicks.push_back("card"); }));
        return any(div().size_full().p(px(10)).child(std::move(row)));
    });
    Window& w = t->window();
    w.draw_now();
    const Bounds row = *w.element_bounds("row");
    // The thumb starts at the left end of the bar along the row's bottom edge.
    const Point thumb{row.left() + 10, row.bottom() - 5};
    w.simulate_mouse_down(thumb);
    // The move goes in two steps with the button held, far enough that a card under the pointer
    // would have started to drag.
    w.simulate_mouse_move(thumb + Point{40, 0}, MouseButton::Left);
    w.simulate_mouse_move(thumb + Point{80, 0}, MouseButton::Left);
    w.draw_now();
    EXPECT_FALSE(shows_hint(w)) << "no card follows the pointer";
    w.simulate_mouse_up(thumb + Point{80, 0});
    w.draw_now();
    EXPECT_GT(w.scroll_offset("row")->x, 100.f) << "the thumb moved the row along";
    EXPECT_TRUE(ends.empty());
    EXPECT_TRUE(clicks.empty());

    // A press on the track beside the thumb scrolls there too.
    w.simulate_mouse_down({row.right() - 6, row.bottom() - 5});
    w.simulate_mouse_up({row.right() - 6, row.bottom() - 5});
    w.draw_now();
    // The press is 6 pixels from the right end, so the row goes to its largest offset, content
    // less box: 600 - 200 = 400.
    EXPECT_FLOAT_EQ(w.scroll_offset("row")->x, 6 * 100 - 200) << "at the end";
    EXPECT_TRUE(clicks.empty());

    // Above the bar, a card is still dragged.
    const Point card = {row.left() + 50, row.top() + 30};
    w.simulate_mouse_down(card);
    // The card is pulled downwards, across the direction in which the row scrolls.
    w.simulate_mouse_move(card + Point{0, 60}, MouseButton::Left);
    w.draw_now();
    EXPECT_TRUE(shows_hint(w));
    w.simulate_mouse_up(card + Point{0, 60});
    // A single entry proves two things: this drag ended once, and neither press on the scrollbar
    // had started one.
    EXPECT_EQ(ends, (std::vector<std::string>{"card"}));
}

}  // namespace
