// The key bindings, pointer handlers and input method on fields in an offscreen window.
#include "fixture.hpp"
#include "workspace/input/forms.hpp"

namespace {

using kit_test::app;
using kit_test::edit;
using workspace::input::Range;
using workspace::input::TextInput;

// A workbench-like root: the "Workbench" context with the focus moves, two fields.
struct Form {
    // The fields exist before the window, whose closure takes copies of their handles. They differ
    // in placeholder and in the `large` flag.
    gui::Entity<TextInput> first = TextInput::create(app(), "第一", "", false, false);
    gui::Entity<TextInput> second = TextInput::create(app(), "第二", "", false, true);
    gui::FocusHandle root_focus = gui::FocusHandle::create();
    std::unique_ptr<kit_test::TestWindow> window;

    Form() {
        auto a = first, b = second;
        auto root_focus_copy = root_focus;
        // The tree is rebuilt for each draw around the same two entities, so text and selection
        // survive. Tab and shift-tab act through the two action handlers of this root.
        window = kit_test::open([a, b, root_focus_copy](gui::Window&, gui::Context<kit_test::Scene>&) {
            return kit_test::any(
                gui::div()
                    .key_context("Workbench")
                    .track_focus(root_focus_copy)
                    .on_action<workbench::NextFocus>([](const auto&, gui::Window& w, gui::App&) { w.focus_next(); })
                    .on_action<workbench::PreviousFocus>([](const auto&, gui::Window& w, gui::App&) { w.focus_prev(); })
                    .size_full()
                    .flex_col()
                    .p(gui::px(10))
                    .gap(gui::px(10))
                    .child(gui::div().child(a))
                    .child(gui::div().child(b)));
        });
    }
    gui::Window& w() { return window->window(); }
    gui::Bounds field_bounds(int index) {
        auto& f = index == 0 ? first : second;
        // The bounds come from the last draw, so a field must have been drawn before this is
        // called.
        return *f.read().last_bounds;
    }
    // Clicks into a field at x within its line and draws, so the input method reaches it.
    void click(int index, float x, gui::Modifiers m = {}) {
        // `x` is a distance from the field's left edge, and the click lands at half its height.
        gui::Bounds b = field_bounds(index);
        w().simulate_click(gui::Point{b.left() + x, b.top() + b.size.height / 2}, m);
        w().draw_now();
    }
};

TEST(TextInputKeys, TypingSelectionAndClipboardRoundTrip) {
    Form form;
    form.click(0, 1);
    ASSERT_TRUE(form.first.read().focus_handle.is_focused(form.w()));
    form.w().simulate_keystrokes("h e l l o space w o r l d");
    EXPECT_EQ(form.first.read().value(), "hello world");
    // Five steps left from 11 give 6..11. The moving end is the left one, which is what
    // selection_reversed records.
    form.w().simulate_keystrokes("shift-left shift-left shift-left shift-left shift-left");
    EXPECT_EQ(form.first.read().selected_range, (Range{6, 11}));
    EXPECT_TRUE(form.first.read().selection_reversed);
    form.w().simulate_keystrokes("ctrl-c");
    EXPECT_EQ(app().read_from_clipboard()->text, "world");
    form.w().simulate_keystrokes("ctrl-x");
    EXPECT_EQ(form.first.read().value(), "hello ");
    // The paste goes in at 0, in front of "hello ", and leaves the caret after the five pasted
    // bytes.
    form.w().simulate_keystrokes("home ctrl-v");
    EXPECT_EQ(form.first.read().value(), "worldhello ");
    EXPECT_EQ(form.first.read().selected_range, (Range{5, 5}));
    form.w().simulate_keystrokes("ctrl-a backspace");
    EXPECT_EQ(form.first.read().value(), "");
    // From "abc" with the caret at 3, two steps left give 1, delete leaves "ac", end and backspace
    // leave "a". The last right is already at the end and stays at 1.
    form.w().simulate_keystrokes("a b c left left delete end backspace right");
    EXPECT_EQ(form.first.read().value(), "a");
    EXPECT_EQ(form.first.read().selected_range, (Range{1, 1}));
    // The shortcut contains the space key but must ask for the palette without typing a blank.
    form.w().simulate_keystrokes("ctrl-cmd-space");
    EXPECT_TRUE(form.w().character_palette_requested());
    EXPECT_EQ(form.first.read().value(), "a");
    // The other field was never touched.
    EXPECT_EQ(form.second.read().value(), "");
}

TEST(TextInputKeys, InputMethodComposesChinese) {
    Form form;
    form.click(0, 1);
    form.w().simulate_keystrokes("x");
    form.w().simulate_ime_preedit("zhong", 5);
    EXPECT_EQ(form.first.read().value(), "xzhong");
    // A new preedit replaces the previous one instead of adding to it. Its cursor counts
    // characters, so 1 means after the first.
    form.w().simulate_ime_preedit("中文", 1);
    EXPECT_EQ(form.first.read().value(), "x中文");
    ASSERT_TRUE(form.first.read().marked_range);
    // Ranges count bytes: "x" takes 1 and the two characters 3 each, so the marked part is 1..7
    // and the cursor after the first is 4.
    EXPECT_EQ(*form.first.read().marked_range, (Range{1, 7}));
    EXPECT_EQ(form.first.read().selected_range, (Range{4, 4})) << "the cursor after 中";
    // The input method asks where the caret is: inside the field's line.
    form.w().draw_now();
    auto caret = form.w().ime_cursor_rectangle();
    ASSERT_TRUE(caret);
    gui::Bounds line = form.field_bounds(0);
    // The caret stands behind "x" and the first character, so it must lie strictly to the right of
    // the line's start.
    EXPECT_GT(caret->left(), line.left());
    EXPECT_LT(caret->left(), line.right());
    form.w().simulate_ime_commit("中文");
    // The commit replaces the marked text. Adding to it would give the two characters twice.
    EXPECT_EQ(form.first.read().value(), "x中文");
    EXPECT_FALSE(form.first.read().marked_range);
    EXPECT_EQ(form.first.read().selected_range, (Range{7, 7}));
}

TEST(TextInputKeys, TabMovesFocusThroughTheWorkbench) {
    Form form;
    form.click(0, 1);
    form.w().simulate_keystrokes("tab");
    // The draw lets the newly focused field receive the keys that follow.
    form.w().draw_now();
    EXPECT_TRUE(form.second.read().focus_handle.is_focused(form.w()));
    form.w().simulate_keystrokes("q shift-tab");
    form.w().draw_now();
    EXPECT_TRUE(form.first.read().focus_handle.is_focused(form.w()));
    // The letter went to the second field before shift-tab moved back, and neither tab left a
    // character behind.
    EXPECT_EQ(form.second.read().value(), "q");
    EXPECT_EQ(form.first.read().value(), "");
}

TEST(TextInputKeys, BindingsDoNothingWithoutAFocusedField) {
    Form form;
    // Setting the text by code does not focus the field, but it puts the caret at 3, where it must
    // still be at the end.
    edit(form.first, [](TextInput& t, auto& cx) { t.set_text("abc", cx); });
    form.w().draw_now();
    // With focus these keys would select and delete everything, then type "z".
    form.w().simulate_keystrokes("ctrl-a backspace home z");
    EXPECT_EQ(form.first.read().value(), "abc");
    EXPECT_EQ(form.first.read().selected_range, (Range{3, 3}));
}

TEST(TextInputKeys, PointerPlacesExtendsAndDrags) {
    Form form;
    // The letters are one byte each, so a byte index is also a character position in the checks
    // below.
    edit(form.first, [](TextInput& t, auto& cx) { t.set_text("abcdefgh", cx); });
    form.w().draw_now();
    const auto& line = *form.first.read().last_layout;
    // Gives the pixel offset of a text index from the drawn line, so the clicks do not depend on
    // the font's widths.
    auto x = [&](std::size_t i) { return line.x_for_index(i); };
    form.click(0, x(5));
    EXPECT_EQ(form.first.read().selected_range, (Range{5, 5}));
    // Shift-click left of the anchor: click..anchor, reversed.
    form.click(0, x(2), gui::Modifiers{.shift = true});
    // The anchor stays at 5 from the first click, and the click at 2 becomes the moving end.
    EXPECT_EQ(form.first.read().selected_range, (Range{2, 5}));
    EXPECT_TRUE(form.first.read().selection_reversed);
    // A plain click collapses.
    form.click(0, x(3));
    EXPECT_EQ(form.first.read().selected_range, (Range{3, 3}));

    // Drag from 1 to 6, out of the field, release outside; later moves change nothing.
    gui::Bounds b = form.field_bounds(0);
    float y = b.top() + b.size.height / 2;
    auto& w = form.w();
    // The pointer is moved over the field before the button goes down, as a real pointer would be.
    w.simulate_mouse_move({b.left() + x(1), y});
    w.simulate_mouse_down({b.left() + x(1), y});
    // The held button is passed with the move, which makes it a drag from the anchor at 1.
    w.simulate_mouse_move({b.left() + x(6), y}, gui::MouseButton::Left);
    EXPECT_EQ(form.first.read().selected_range, (Range{1, 6}));
    EXPECT_TRUE(form.first.read().is_selecting);
    // The default window is 300 high, so y = 290 is near its bottom edge and below the fields.
    w.simulate_mouse_move({b.left() + x(4), 290}, gui::MouseButton::Left);
    EXPECT_EQ(form.first.read().selected_range, (Range{1, 6})) << "outside the frame the selection stays";
    w.simulate_mouse_up({b.left() + x(4), 290});
    // The release counts although it happens outside the field. Otherwise the next move over it
    // would go on selecting.
    EXPECT_FALSE(form.first.read().is_selecting);
    w.simulate_mouse_move({b.left() + x(2), y});
    EXPECT_EQ(form.first.read().selected_range, (Range{1, 6}));
}

TEST(TextInputKeys, DisabledFieldTakesFocusButNoText) {
    Form form;
    TextInput::set_enabled(form.first, false);
    // The click helper reads the drawn bounds, so the field is drawn once before it.
    form.w().draw_now();
    form.click(0, 1);
    EXPECT_TRUE(form.first.read().focus_handle.is_focused(form.w()));
    form.w().simulate_keystrokes("a b");
    // Typed keys and the input method are separate ways for text to come in, and a disabled field
    // has to refuse both.
    form.w().simulate_ime_preedit("中", 1);
    EXPECT_EQ(form.first.read().value(), "");
    EXPECT_FALSE(form.first.read().marked_range);
}

}  // namespace

namespace {

// A password field tells the input method that its text is a secret (no learning, no
// suggestions), also while revealed; an ordinary field does not.
TEST(TextInputKeys, InputMethodIsToldToKeepPasswordsSecret) {
    // The two fields differ in the masked flag alone.
    auto plain = TextInput::create(app(), "", "", false, false);
    auto password = TextInput::create(app(), "", "", true, false);
    auto window = kit_test::open([plain, password](gui::Window&, gui::Context<kit_test::Scene>&) {
        return kit_test::any(gui::div().size_full().flex_col().child(gui::div().child(plain)).child(gui::div().child(password)));
    });
    gui::Window& w = window->window();
    w.draw_now();
    // Without a focused field there is no text to protect, so the answer is false.
    EXPECT_FALSE(w.ime_hides_text()) << "nothing focused";
    w.focus(plain.read().focus_handle);
    // Each focus change is followed by a draw before the window is asked, so that the answer is
    // for the newly focused field.
    w.draw_now();
    EXPECT_FALSE(w.ime_hides_text());
    w.focus(password.read().focus_handle);
    w.draw_now();
    EXPECT_TRUE(w.ime_hides_text());
    edit(password, [](TextInput& t, auto& cx) { t.toggle_revealed(cx); });
    w.draw_now();
    // Revealing changes what the screen shows. The answer to the input method follows the masked
    // flag, which stays set.
    EXPECT_TRUE(w.ime_hides_text()) << "revealed";
}

}  // namespace
