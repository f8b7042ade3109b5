// A rendered form read back at a few pixels: the field's frame, caret and selection,
// the buttons at rest, hovered and pressed.
#include <cstdlib>
#include <functional>
#include <vector>

#include "fixture.hpp"
#include "workspace/input/forms.hpp"
#include "workspace/ui/buttons.hpp"

namespace {

using kit_test::app;
using kit_test::edit;
using kit_test::rgb_at;
using workspace::input::TextInput;
using namespace workspace::ui;

// The entity holds only what the button callbacks change and the focus handle; its own view is
// empty, as the form is built by the window's scene.
struct Owner {
    int runs = 0;
    gui::FocusHandle button_focus = gui::FocusHandle::create();
    gui::Div render(gui::Window&, gui::Context<Owner>&) { return gui::div(); }
};

::testing::AssertionResult near(std::uint32_t got, std::uint32_t want, int tolerance = 3) {
    // Each colour channel is compared by itself, with the tolerance included: a channel of 0xDA
    // passes for 0xDD, 0xD9 doesn't. Comparing the whole numbers would let a small step in red
    // outweigh everything else.
    for (int shift : {16, 8, 0}) {
        int a = int((got >> shift) & 0xFF), b = int((want >> shift) & 0xFF);
        if (std::abs(a - b) > tolerance) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "got #%06X, want #%06X", got, want);
            return ::testing::AssertionFailure() << buf;
        }
    }
    return ::testing::AssertionSuccess();
}

// The window is the last member, so it is destroyed first, while the entities its scene draws
// still exist.
struct FormWindow {
    gui::Entity<Owner> owner = app().create<Owner>([](gui::Context<Owner>&) { return Owner{}; });
    gui::Entity<TextInput> name = TextInput::create(app(), "姓名", "", false, false);
    gui::Entity<TextInput> email = TextInput::create(app(), "邮箱", "", false, true);
    std::unique_ptr<kit_test::TestWindow> window;

    FormWindow() {
        // The scene captures these copies of the handles and not the object itself, so it doesn't
        // depend on the address of this struct.
        auto o = owner;
        auto n = name, e = email;
        window = kit_test::open(
            [o, n, e](gui::Window&, gui::Context<kit_test::Scene>&) {
                // The buttons are built inside an update of the owner because their callbacks need
                // its context: that is how a click on any of them reaches the shared counter.
                auto buttons = o.update([](Owner& owner, gui::Context<Owner>& cx) {
                    auto bump = [](Owner& v, gui::Window&, gui::Context<Owner>&) { ++v.runs; };
                    return gui::div()
                        .flex()
                        .gap(gui::px(8))
                        .child(action_button("save", "保存", true, cx, bump))
                        .child(pressed(button("cancel", "取消", false, ACCENT, cx, bump), false))
                        .child(pressed(button("focusable", "确定", false, ACCENT, cx, bump), false)
                                   .track_focus(owner.button_focus))
                        .child(icon_button("members", "people", "课堂成员", true, false, cx, bump));
                });
                return kit_test::any(gui::div()
                                         .size_full()
                                         .bg(gui::rgb(0xF4F6F8))
                                         .text_color(INK)
                                         .flex_col()
                                         .gap(gui::px(12))
                                         .p(gui::px(20))
                                         .child(gui::div().w(gui::px(300)).child(n))
                                         .child(gui::div().w(gui::px(300)).child(e))
                                         .child(std::move(buttons)));
            },
            {400, 300});
    }
    gui::Window& w() { return window->window(); }
};

TEST(KitRendering, FormWithTextInputAndButtons) {
    FormWindow f;
    // The order matters: text and focus are set first, then the draw records the bounds and the
    // layout that the checks read, and the image is taken last.
    edit(f.name, [](TextInput& t, auto& cx) { t.set_text("你好 world", cx); });
    // Without the focus there would be no caret to find in the image.
    f.name.read().focus_handle.focus(f.w());
    f.w().draw_now();
    gui::Image img = f.w().render_to_image();

    // Normal field: 40px tall frame with a #DDE5EE border and a white inner box.
    auto frame = *f.name.read().last_bounds;  // the text element
    auto fields = f.w().element_bounds("text-field");
    ASSERT_TRUE(fields);
    // The two heights belong to different boxes: 40 is the whole frame and 26 the text element
    // inside it.
    EXPECT_FLOAT_EQ(fields->size.height, 40);
    EXPECT_FLOAT_EQ(frame.size.height, 26);
    float mid = fields->center().y;
    EXPECT_TRUE(near(rgb_at(img, fields->left(), mid), 0xDDE5EE));
    // Two pixels in lies past the border, so this reads the fill and not the edge.
    EXPECT_TRUE(near(rgb_at(img, fields->left() + 2, mid), 0xFFFFFF));
    // The caret after the text, pure blue, 2px wide, over the element's height.
    float caret_x = frame.left() + f.name.read().last_layout->width();
    // One pixel in hits the middle of the caret near its top and again near its bottom; four
    // pixels in is already past it and has to be white.
    EXPECT_TRUE(near(rgb_at(img, caret_x + 1, frame.top() + 2), 0x0000FF));
    EXPECT_TRUE(near(rgb_at(img, caret_x + 1, frame.bottom() - 2), 0x0000FF));
    EXPECT_TRUE(near(rgb_at(img, caret_x + 4, frame.top() + 2), 0xFFFFFF));

    // Large field: 47px tall, no visible border at rest.
    auto large = *f.email.read().last_bounds;
    // Going up 10px from the text element reaches the top of the frame, which must lie exactly one
    // column gap of 12px below the first field.
    EXPECT_FLOAT_EQ(large.top() - 9 - 1, fields->bottom() + 12);
    // At rest this pixel of the frame has the page's colour, which is why no border can be seen.
    EXPECT_TRUE(near(rgb_at(img, large.left() - 13, large.center().y), 0xF4F6F8));
    // Its placeholder is painted in #929BA7 somewhere in the line.
    bool placeholder = false;
    // Where the strokes fall depends on the font, so no single pixel can be named. The search
    // stops at the first match and allows a wider tolerance for smoothed glyph edges.
    for (float x = large.left(); x < large.left() + 40 && !placeholder; x += 1)
        for (float y = large.top(); y < large.bottom() && !placeholder; y += 1)
            placeholder = near(rgb_at(img, x, y), 0x929BA7, 6);
    EXPECT_TRUE(placeholder);

    // The buttons at rest: primary filled with the accent, icon button selected.
    auto save = *f.w().element_bounds("save");
    EXPECT_FLOAT_EQ(save.size.height, 30);
    // The sample is taken 4px from the left, inside the border but before the label, so that no
    // glyph colours it.
    EXPECT_TRUE(near(rgb_at(img, save.left() + 4, save.center().y), 0x4D7396));
    auto cancel = *f.w().element_bounds("cancel");
    EXPECT_TRUE(near(rgb_at(img, cancel.left() + 4, cancel.center().y), 0xF4F6F8));
    auto members = *f.w().element_bounds("members");
    EXPECT_FLOAT_EQ(members.size.width, 34);
    EXPECT_TRUE(near(rgb_at(img, members.left() + 4, members.top() + 17), 0x4D7396));
}

TEST(KitRendering, SelectionHoverAndPressedLooks) {
    FormWindow f;
    // The selection is set without giving the field the focus, so what is painted here can't
    // depend on it.
    edit(f.name, [](TextInput& t, auto& cx) {
        t.set_text("abcdef", cx);
        t.selected_range = {0, 6};
    });
    f.w().draw_now();
    auto line = *f.name.read().last_bounds;
    gui::Image img = f.w().render_to_image();
    // The selection: the accent at alpha 48 over white, even without the focus.
    EXPECT_TRUE(near(rgb_at(img, line.left() + 2, line.top() + 1), 0xDDE4EB, 3));

    // Hovering the large field shows the accent border.
    auto large = *f.email.read().last_bounds;
    // Moving the pointer doesn't alter the image already taken, so the form is drawn and read
    // again after each change.
    f.w().simulate_mouse_move(large.center());
    f.w().draw_now();
    img = f.w().render_to_image();
    EXPECT_TRUE(near(rgb_at(img, large.left() - 13, large.center().y), 0x4D7396));

    // Standard and action buttons: the accent border while the pointer is over them, the
    // fill as at rest, and the pressed fill while held down.
    struct Case {
        const char* id;
        std::uint32_t rest_fill, pressed_fill;
    };
    for (Case c : std::vector<Case>{{"cancel", 0xF4F6F8, 0xEAF2F9}, {"save", 0x4D7396, 0x3E5E81}}) {
        auto b = *f.w().element_bounds(c.id);
        const gui::Point at{b.left() + 3, b.center().y};
        // The fill is read 4px in and the edge at the very left, both from one fresh frame, so the
        // pair belongs to the same state.
        auto look = [&] {
            f.w().draw_now();
            gui::Image i = f.w().render_to_image();
            return std::pair{rgb_at(i, b.left() + 4, b.center().y), rgb_at(i, b.left(), b.center().y)};
        };
        // The pointer is parked 40px below the button, which also takes it off the button of the
        // round before.
        f.w().simulate_mouse_move({b.center().x, b.bottom() + 40});
        auto [rest, rest_edge] = look();
        EXPECT_TRUE(near(rest, c.rest_fill)) << c.id << " at rest";
        EXPECT_TRUE(near(rest_edge, c.rest_fill)) << c.id << " at rest: the border has the fill's colour";
        f.w().simulate_mouse_move(at);
        auto [fill, edge] = look();
        EXPECT_TRUE(near(fill, c.rest_fill)) << c.id << " hovered: the fill stays";
        EXPECT_TRUE(near(edge, 0x4D7396)) << c.id << " hovered: the accent border";
        f.w().simulate_mouse_down(at);
        EXPECT_TRUE(near(look().first, c.pressed_fill)) << c.id << " held down";
        // Releasing over the same point completes the click and ends the held state before the
        // next button is tried.
        f.w().simulate_mouse_up(at);
    }
    // One full click on each of the two buttons, both counted by the same owner.
    EXPECT_EQ(f.owner.read().runs, 2);

    // The accent border while a focusable button holds the focus, and only then.
    auto fb = *f.w().element_bounds("focusable");
    // Hovering paints the same accent border, so the pointer has to be away or the focus would
    // prove nothing.
    f.w().simulate_mouse_move({fb.center().x, fb.bottom() + 40});
    auto edge = [&] {
        f.w().draw_now();
        return rgb_at(f.w().render_to_image(), fb.left(), fb.center().y);
    };
    EXPECT_TRUE(near(edge(), 0xF4F6F8));
    // This is the handle the button was given to track, so focusing it focuses the button.
    f.owner.read().button_focus.focus(f.w());
    EXPECT_TRUE(near(edge(), 0x4D7396)) << "focused";
    f.w().blur();
    EXPECT_TRUE(near(edge(), 0xF4F6F8));
}

// Each pressed operation installs one fill for the held-down state, and a later one
// replaces an earlier one; the same for the hover border.
TEST(KitRendering, PressedAndHoverLooksOfTheStyleOperations) {
    // Each look takes a plain white box and adds one operation, so any colour other than white
    // while held comes from that operation.
    struct Case {
        const char* id;
        std::function<gui::Div(gui::Div)> look;
        std::uint32_t held;  // the fill while the mouse button is down
    };
    const std::uint32_t page = 0xF4F6F8;  // shows through a transparent fill
    // The argument decides the fill: a busy primary link keeps 0x4D7396, a ready one darkens to
    // 0x3E5E81. A selected icon gets that same dark accent although the dark theme is passed too.
    // The last row applies two operations and must end with the colour of the row "dark".
    const std::vector<Case> cases = {
        {"plain", [](gui::Div d) { return pressed(std::move(d), false); }, 0xEAF2F9},
        {"primary", [](gui::Div d) { return pressed(std::move(d), true); }, 0x3E5E81},
        {"link", [](gui::Div d) { return link_pressed(std::move(d), false, true); }, page},
        {"link-busy", [](gui::Div d) { return link_pressed(std::move(d), false, false); }, page},
        {"link-primary", [](gui::Div d) { return link_pressed(std::move(d), true, true); }, 0x3E5E81},
        {"link-primary-busy", [](gui::Div d) { return link_pressed(std::move(d), true, false); }, 0x4D7396},
        {"studio", [](gui::Div d) { return studio_pressed(std::move(d), STUDIO_TOOL_PRESSED); }, 0xE7EEE5},
        {"dark", [](gui::Div d) { return dark_pressed(std::move(d)); }, 0x37434F},
        {"icon-selected", [](gui::Div d) { return icon_pressed(std::move(d), true, true); }, 0x3E5E81},
        {"icon-dark", [](gui::Div d) { return icon_pressed(std::move(d), false, true); }, 0x41494B},
        {"icon-light", [](gui::Div d) { return icon_pressed(std::move(d), false, false); }, 0xEAF2F9},
        {"replaced", [](gui::Div d) { return dark_pressed(pressed(std::move(d), true)); }, 0x37434F},
    };
    // The scene refers to the table and the page colour by reference, so both are declared before
    // the window and outlive it.
    auto window = kit_test::open(
        [&](gui::Window&, gui::Context<kit_test::Scene>&) {
            gui::Div row = gui::div().size_full().bg(gui::rgb(page)).flex().flex_wrap().gap(gui::px(4)).p(gui::px(8));
            for (const Case& c : cases)
                row.child(c.look(gui::div().id(c.id).size(gui::px(24)).bg(gui::white())));
            // Two hover looks are put on one box, the dark one first and the field's accent
            // second, to see which of them remains.
            row.child(field_hover(hover_border(
                gui::div().id("hover").size(gui::px(24)).bg(gui::white()).border(gui::px(2)).border_color(LINE),
                DARK_ACTIVE)));
            return kit_test::any(std::move(row));
        },
        {400, 120});
    gui::Window& w = window->window();
    w.draw_now();
    for (const Case& c : cases) {
        auto b = w.element_bounds(c.id);
        ASSERT_TRUE(b) << c.id;
        // The corner at 390, 110 is clear of the boxes, so the hover and press of the previous
        // round can't leak into the check at rest.
        w.simulate_mouse_move({390, 110});
        w.draw_now();
        EXPECT_TRUE(near(rgb_at(w.render_to_image(), b->center().x, b->center().y), 0xFFFFFF)) << c.id << " at rest";
        w.simulate_mouse_down(b->center());
        w.draw_now();
        EXPECT_TRUE(near(rgb_at(w.render_to_image(), b->center().x, b->center().y), c.held)) << c.id << " held down";
        // The button is released before the next round, which would otherwise begin with the mouse
        // still held down.
        w.simulate_mouse_up(b->center());
    }
    auto h = *w.element_bounds("hover");
    w.simulate_mouse_move({390, 110});
    w.draw_now();
    // Half a pixel in lies well within the 2px border, so the border colour is read and not the
    // white fill.
    EXPECT_TRUE(near(rgb_at(w.render_to_image(), h.left() + 0.5f, h.center().y), 0xDDE5EE));
    w.simulate_mouse_move(h.center());
    w.draw_now();
    EXPECT_TRUE(near(rgb_at(w.render_to_image(), h.left() + 0.5f, h.center().y), 0x4D7396))
        << "the later hover look replaces the earlier one";
}

}  // namespace
