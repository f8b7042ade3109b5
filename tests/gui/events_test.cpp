// Event dispatch: capture and bubble order, stop-propagation, clicks, focus, key
// contexts and bindings.
#include "fixture.hpp"

// GUI_ACTION makes each action a type and also lets build_action find it by its qualified name,
// such as "test_input::SelectAll", which the Keys test relies on. Nowhere is bound below to a
// context that Bench gives to none of its elements.
GUI_ACTION(test_input, SelectAll)
GUI_ACTION(test_workbench, NextFocus)
GUI_ACTION(test_workbench, PreviousFocus)
GUI_ACTION(test_other, Nowhere)

namespace {

using namespace gui;
using gui_test::any;
using gui_test::app;

// Each row is parsed and both halves are compared: the set of modifiers and the key that follows
// them.
TEST(Keystroke, ParsesTheNotation) {
    struct Case {
        const char* text;
        Modifiers mods;
        const char* key;
    };
    // Dashes separate the parts, but "ctrl--" shows that a final dash can be the key itself:
    // control plus "-". Modifiers may stack, as in "alt-shift-f4".
    std::vector<Case> cases = {
        {"shift-left", {.shift = true}, "left"},
        {"ctrl-a", {.control = true}, "a"},
        {"ctrl-cmd-space", {.control = true, .platform = true}, "space"},
        {"shift-tab", {.shift = true}, "tab"},
        {"backspace", {}, "backspace"},
        {"ctrl--", {.control = true}, "-"},
        {"alt-shift-f4", {.alt = true, .shift = true}, "f4"},
    };
    for (const auto& c : cases) {
        auto k = Keystroke::parse(c.text);
        // ASSERT rather than EXPECT: it leaves the test when parsing failed, so the lines below
        // don't read a keystroke that isn't there.
        ASSERT_TRUE(k) << c.text << ": " << k.error();
        EXPECT_EQ(k->modifiers, c.mods) << c.text;
        EXPECT_EQ(k->key, c.key) << c.text;
    }
    // Parsing and writing back must give the same text, including the order of the modifiers.
    EXPECT_EQ(Keystroke::parse("ctrl-cmd-space")->unparse(), "ctrl-cmd-space");
    // Four ways to be rejected: no text at all, an unknown modifier, a modifier with no key after
    // it, and a key in upper case.
    for (const char* bad : {"", "hyper-a", "ctrl-", "ctrl-A"}) EXPECT_FALSE(Keystroke::parse(bad)) << bad;
}

// outer > middle > inner, each logging its listeners.
struct Nest {
    // Names in the order the listeners ran, so comparing the whole vector checks order as well as
    // presence.
    std::vector<std::string> log;
    // Left unset it equals none of the names given in build, so nothing is stopped.
    std::string stop_at;  // a listener name that stops propagation
    // Made once per Nest and not inside build, so a rebuilt tree still tracks the handle that the
    // test focused.
    FocusHandle inner_focus = FocusHandle::create();

    // The listeners keep a pointer to this Nest, so it must outlive the window. The tests declare
    // the Nest before the window, which is then destroyed first.
    AnyElement build(Window&) {
        // Makes one logging listener per name. The name is captured by value because the listener
        // runs after build has returned, and the generic event parameter lets one lambda serve
        // key, mouse and click events.
        auto l = [this](std::string name) {
            return [this, name](const auto&, Window& w, App&) {
                // Logged before the stop, so the listener that stops the walk is itself the last
                // entry of that walk.
                log.push_back(name);
                if (name == stop_at) w.stop_propagation();
            };
        };
        return any(div().id("outer").size_full()
                       .capture_key_down(l("outer capture"))
                       .on_key_down(l("outer bubble"))
                       .capture_mouse_down(l("outer capture down"))
                       .on_mouse_down(MouseButton::Left, l("outer down"))
                       .on_click(l("outer click"))
                       .child(div().id("middle").p(px(20)).size_full()
                                  .capture_key_down(l("middle capture"))
                                  .on_key_down(l("middle bubble"))
                                  .on_mouse_down(MouseButton::Left, l("middle down"))
                                  .child(div().id("inner").w(px(50)).h(px(50)).track_focus(inner_focus)
                                             .capture_key_down(l("inner capture"))
                                             .on_key_down(l("inner bubble"))
                                             .on_mouse_down(MouseButton::Left, l("inner down"))
                                             .on_mouse_up(MouseButton::Left, l("inner up"))
                                             .on_click(l("inner click")))
                                  .child(div().id("aside").w(px(50)).h(px(50))
                                             .on_mouse_up_out(MouseButton::Left, l("aside up out")))));
    }
};

TEST(Dispatch, CaptureRunsOutsideInThenBubbleInsideOut) {
    Nest nest;
    auto t = gui_test::open([&](Window& w) { return nest.build(w); });
    Window& w = t->window();
    // Keys travel along the path to the focused element, so focus on inner is what brings all
    // three levels into the walk.
    w.focus(nest.inner_focus);
    w.draw_now();
    w.simulate_keystrokes("x");
    EXPECT_EQ(nest.log, (std::vector<std::string>{"outer capture", "middle capture", "inner capture", "inner bubble",
                                                  "middle bubble", "outer bubble"}));

    // Drops the key entries so that the next comparison sees the click alone.
    nest.log.clear();
    auto inner = w.element_bounds("inner");
    ASSERT_TRUE(inner);
    w.simulate_click(inner->center());
    // Only outer has a capture listener for mouse-down, so one capture entry comes before the
    // three bubbling ones. On release, aside reports first because the pointer is outside it, then
    // inner gets the mouse-up, and the click follows from inner to outer.
    EXPECT_EQ(nest.log, (std::vector<std::string>{"outer capture down", "inner down", "middle down", "outer down",
                                                  "aside up out", "inner up", "inner click", "outer click"}));
}

TEST(Dispatch, StopPropagationEndsTheWalk) {
    struct Case {
        std::string stop_at;
        std::vector<std::string> keys_expected;
    };
    // Stopping in the capture phase also cancels the bubble phase: after "middle capture" neither
    // inner nor any bubble listener runs. Stopping at "inner bubble" leaves the three capture
    // entries in place and drops middle and outer.
    std::vector<Case> cases = {
        {"middle capture", {"outer capture", "middle capture"}},
        {"inner bubble", {"outer capture", "middle capture", "inner capture", "inner bubble"}},
        {"middle bubble", {"outer capture", "middle capture", "inner capture", "inner bubble", "middle bubble"}},
    };
    for (const auto& c : cases) {
        // A fresh Nest and window per case, so no log entries or focus carry over from the case
        // before.
        Nest nest;
        nest.stop_at = c.stop_at;
        auto t = gui_test::open([&](Window& w) { return nest.build(w); });
        t->window().focus(nest.inner_focus);
        t->window().draw_now();
        t->window().simulate_keystrokes("enter");
        EXPECT_EQ(nest.log, c.keys_expected) << c.stop_at;
    }
    // A stopped mouse-down keeps the outer listeners from seeing it.
    Nest nest;
    nest.stop_at = "inner down";
    auto t = gui_test::open([&](Window& w) { return nest.build(w); });
    t->window().simulate_mouse_down(t->window().element_bounds("inner")->center());
    // The outer capture listener has already run when inner stops the event, so it stays in the
    // log, while "middle down" and "outer down" are missing.
    EXPECT_EQ(nest.log, (std::vector<std::string>{"outer capture down", "inner down"}));
    // Ends the press before the window goes away. The log has been checked by now, so what the
    // release adds to it doesn't matter.
    t->window().simulate_mouse_up(t->window().element_bounds("inner")->center());
}

// Presses on inner and releases on its sibling aside. Entries are counted instead of comparing the
// whole log, because only the presence of these three matters here.
TEST(Dispatch, ClickNeedsPressAndReleaseOnTheSameElement) {
    Nest nest;
    auto t = gui_test::open([&](Window& w) { return nest.build(w); });
    Window& w = t->window();
    w.simulate_mouse_down(w.element_bounds("inner")->center());
    w.simulate_mouse_up(w.element_bounds("aside")->center());
    EXPECT_EQ(std::count(nest.log.begin(), nest.log.end(), "inner click"), 0);
    // A click goes to elements that contain both ends of the gesture. Inner saw only the press,
    // but outer encloses both points and gets exactly one click.
    EXPECT_EQ(std::count(nest.log.begin(), nest.log.end(), "outer click"), 1) << "press and release both on outer";
    // The release landed inside aside, so its listener for releases outside must stay silent.
    EXPECT_EQ(std::count(nest.log.begin(), nest.log.end(), "aside up out"), 0);
}

// Covers three things besides plain order: an element with tab_stop(false) is passed over, a stop
// may sit deeper in the tree (the child of "b"), and both directions wrap at the ends.
TEST(Focus, TabOrderFollowsPaintOrderAndWraps) {
    std::vector<FocusHandle> handles{FocusHandle::create(), FocusHandle::create(), FocusHandle::create()};
    FocusHandle skipped = FocusHandle::create();
    auto t = gui_test::open([&](Window&) {
        return any(div().flex_col()
                       .child(div().id("a").h(px(10)).track_focus(handles[0]))
                       .child(div().id("skip").h(px(10)).track_focus(skipped).tab_stop(false))
                       .child(div().id("b").h(px(10)).child(div().h(px(5)).track_focus(handles[1])))
                       .child(div().id("c").h(px(10)).track_focus(handles[2])));
    });
    Window& w = t->window();
    std::vector<std::uint64_t> order;
    // Four steps over three stops: with no focus at the start the first step lands on "a", and the
    // fourth wraps from "c" back to "a".
    for (int i = 0; i < 4; ++i) {
        w.focus_next();
        order.push_back(*w.focused_id());
    }
    EXPECT_EQ(order, (std::vector<std::uint64_t>{handles[0].id(), handles[1].id(), handles[2].id(), handles[0].id()}));
    // Focus is on the first stop now, so going back must wrap to the last one, handles[2].
    w.focus_prev();
    EXPECT_TRUE(w.is_focused(handles[2]));
}

// A root and a page inside it that track the same handle: one stop, and Tab leaves it.
TEST(Focus, AHandleTrackedTwiceIsOneStop) {
    FocusHandle root = FocusHandle::create(), button = FocusHandle::create();
    auto t = gui_test::open([&](Window&) {
        return any(div().track_focus(root).child(
            div().id("page").track_focus(root).child(div().id("button").h(px(10)).track_focus(button))));
    });
    Window& w = t->window();
    // Two elements track root, yet the list has a single entry for it, under the id of the inner
    // one, "page".
    EXPECT_EQ(w.tab_order_ids(), (std::vector<std::string>{"page", "button"}));
    w.focus(root);
    // With a second stop for the same handle, this step would land on root again and Tab would
    // seem stuck. It has to reach the button.
    w.focus_next();
    EXPECT_TRUE(w.is_focused(button));
    EXPECT_EQ(w.focused_element_id(), std::optional<std::string>("button"));
    // There are just two stops, so the next step wraps from the button to root.
    w.focus_next();
    EXPECT_TRUE(w.is_focused(root));
}

// A "Workbench" root with a focused "TextInput" field inside, as the product builds them.
struct Bench {
    // The root and the field both listen for SelectAll under different names, so the log tells
    // which of them handled it.
    std::vector<std::string> log;
    FocusHandle field = FocusHandle::create();
    FocusHandle other = FocusHandle::create();
    // The root carries the "Workbench" context and the field adds "TextInput". "other" has no
    // context of its own, so only the root's bindings can match there.
    AnyElement build(Window&) {
        return any(div().key_context("Workbench").size_full().flex_col()
                       .on_action<test_workbench::NextFocus>([this](const auto&, Window& w, App&) {
                           log.push_back("next");
                           w.focus_next();
                       })
                       .on_action<test_workbench::PreviousFocus>([this](const auto&, Window& w, App&) {
                           log.push_back("previous");
                           w.focus_prev();
                       })
                       .on_action<test_input::SelectAll>([this](const auto&, Window&, App&) { log.push_back("outer select all"); })
                       .child(div().id("field").key_context("TextInput").track_focus(field).h(px(40))
                                  .on_action<test_input::SelectAll>([this](const auto&, Window&, App&) {
                                      log.push_back("field select all");
                                  }))
                       .child(div().id("other").track_focus(other).h(px(40))));
    }
};

TEST(Keys, BindingsMatchContextsOnTheFocusPath) {
    // The bindings go into the one App shared by the whole run. The flag keeps them from being
    // added again if this test body runs more than once in the process.
    static bool bound = false;
    if (!bound) {
        app().bind_keys({KeyBinding::make<test_input::SelectAll>("ctrl-a", "TextInput"),
                         KeyBinding::make<test_other::Nowhere>("ctrl-b", "Nowhere"),
                         KeyBinding::make<test_workbench::NextFocus>("tab", "Workbench"),
                         KeyBinding::make<test_workbench::PreviousFocus>("shift-tab", "Workbench")});
        bound = true;
    }
    Bench bench;
    auto t = gui_test::open([&](Window& w) { return bench.build(w); });
    Window& w = t->window();

    // Nothing has been focused yet, so the "TextInput" binding has no context to match.
    w.simulate_keystrokes("ctrl-a");
    EXPECT_TRUE(bench.log.empty()) << "no TextInput on the focus path";

    w.focus(bench.field);
    w.draw_now();
    w.simulate_keystrokes("ctrl-a");
    // The root listens for SelectAll too, but "outer select all" must not show up: the action ends
    // at the field.
    EXPECT_EQ(bench.log, (std::vector<std::string>{"field select all"})) << "the nearest listener handles it";

    bench.log.clear();
    w.simulate_keystrokes("tab");  // the outer Workbench context also matches inside the field
    w.draw_now();
    EXPECT_EQ(bench.log, (std::vector<std::string>{"next"}));
    EXPECT_TRUE(w.is_focused(bench.other));
    // Focus is on "other", whose path has only the root's context, and that is enough for
    // shift-tab to go back to the field.
    w.simulate_keystrokes("shift-tab");
    w.draw_now();
    EXPECT_TRUE(w.is_focused(bench.field));

    bench.log.clear();
    // Two keystrokes separated by a space: ctrl-b has a binding whose context is absent here, and
    // plain "a" has none among these bindings.
    w.simulate_keystrokes("ctrl-b a");
    EXPECT_TRUE(bench.log.empty()) << "a binding whose context is not on the path does nothing";

    EXPECT_EQ(build_action("test_input::SelectAll")->name(), "test_input::SelectAll");
    // An action built from its name must equal one made from its type. An unknown name gives an
    // empty result, as the next line checks.
    EXPECT_TRUE(*build_action("test_input::SelectAll") == AnyAction::of<test_input::SelectAll>());
    EXPECT_FALSE(build_action("test_input::Missing").has_value());
}

TEST(Styles, HoverAndPressedRefinementsApplyWhileTheirStateHolds) {
    // Three distinct colours, so a single pixel is enough to tell which state is drawn.
    const Hsla base = rgb(0x102030), hovered = rgb(0x4D7396), pressed = rgb(0x37434F);
    auto t = gui_test::open([&](Window&) {
        return any(div().size_full().child(div().id("button").w(px(100)).h(px(40)).bg(base)
                                               .hover(StyleRefinement().bg(rgb(0xFF0000)))
                                               .hover(StyleRefinement().bg(hovered))  // replaces the first
                                               .pressed(StyleRefinement().bg(pressed))));
    });
    Window& w = t->window();
    // Renders the window and reads the middle of the 100 by 40 button. The channels are packed
    // again, 0x10, 0x20, 0x30 becoming 0x102030, so that both sides of each comparison go through
    // the same rgb() and to_rgba() conversion.
    auto colour = [&] {
        Rgba c = w.render_to_image().pixel(50, 20);
        return rgb((std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b).to_rgba();
    };
    EXPECT_EQ(colour(), base.to_rgba());
    w.simulate_mouse_move({50, 20});
    w.draw_now();
    // The second hover() replaced the first, so red (0xFF0000) must not appear.
    EXPECT_EQ(colour(), hovered.to_rgba());
    w.simulate_mouse_down({50, 20});
    w.draw_now();
    // The pointer is still over the button, so both states hold, and pressed wins.
    EXPECT_EQ(colour(), pressed.to_rgba());
    w.simulate_mouse_up({50, 20});
    w.draw_now();
    // The release ends only the pressed state. The pointer hasn't moved, so the hover colour
    // returns.
    EXPECT_EQ(colour(), hovered.to_rgba());
    // Inside the 400 by 300 window but outside the button, which ends the hover.
    w.simulate_mouse_move({300, 200});
    w.draw_now();
    EXPECT_EQ(colour(), base.to_rgba());
}

}  // namespace
