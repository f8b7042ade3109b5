// The buttons and small widgets: their styles, listeners and key handling.
#include "fixture.hpp"
#include "workspace/ui/buttons.hpp"

namespace {

using kit_test::app;
using namespace workspace::ui;

// An owning view that counts its handler runs and its notifies.
struct Owner {
    // Both fields are written by count_handler: `runs` counts its calls and `captured` lists their
    // values in call order.
    int runs = 0;
    std::vector<std::string> captured;
    // The owner has nothing to draw. The tests use it for its context and place the buttons built
    // with it in other views.
    gui::Div render(gui::Window&, gui::Context<Owner>&) { return gui::div(); }
};

// The returned handle is a strong one, so the owner lives as long as the test or a closure keeps a
// copy.
gui::Entity<Owner> make_owner() {
    return app().create<Owner>([](gui::Context<Owner>&) { return Owner{}; });
}

// Builds an element with the owner's context.
template <class F>
gui::Div with_owner(const gui::Entity<Owner>& owner, F build) {
    // The context exists only during the update, so the element is built inside it and handed out.
    // Its handlers reach the owner later, when an event arrives.
    return owner.update([&](Owner&, gui::Context<Owner>& cx) { return build(cx); });
}

// The value is copied into the handler, which makes each handler independent of the variable it
// was built from.
auto count_handler(std::string value = "") {
    return [value](Owner& o, gui::Window&, gui::Context<Owner>&) {
        ++o.runs;
        o.captured.push_back(value);
    };
}

// Lengths are compared in pixels at 16 px to the rem, so 0.5 rem and 8 px both pass as 8. No
// parent size is given.
float rem_px(gui::Length l) { return l.resolve_or_zero(16, std::nullopt); }

// The edges come in the order top, right, bottom, left. `what` tells apart the several calls
// within one test.
void expect_edges(const gui::Edges<gui::Length>& e, float top, float right, float bottom, float left, const char* what) {
    EXPECT_FLOAT_EQ(rem_px(e.top), top) << what;
    EXPECT_FLOAT_EQ(rem_px(e.right), right) << what;
    EXPECT_FLOAT_EQ(rem_px(e.bottom), bottom) << what;
    EXPECT_FLOAT_EQ(rem_px(e.left), left) << what;
}

// The label decides the shape and the selected flag the fill. A labelled button is a centred flex
// row of fixed height, an unlabelled one a block that takes its height from its content.
TEST(Buttons, StandardButtonStyles) {
    auto owner = make_owner();
    gui::Div primary = with_owner(owner, [](auto& cx) { return button("save", "保存", true, ACCENT, cx, count_handler()); });
    const gui::Style& p = primary.style();
    EXPECT_EQ(p.cursor, gui::Cursor::Pointer);
    expect_edges(p.padding, 0, 10, 0, 10, "labelled padding");
    expect_edges(p.border, 1, 1, 1, 1, "border");
    EXPECT_EQ(p.radius.top_left, gui::rems(0.375));
    EXPECT_EQ(p.radius.bottom_right, gui::rems(0.375));
    EXPECT_EQ(p.border_color, gui::rgb(0x4D7396));
    EXPECT_EQ(p.background, gui::rgb(0x4D7396));
    EXPECT_EQ(p.text.color, gui::rgb(0xFFFFFF));
    EXPECT_EQ(p.text.font_size, gui::px(12));
    EXPECT_EQ(p.shrink, 0);
    EXPECT_EQ(p.display, gui::Display::Flex);
    EXPECT_EQ(p.align_items, gui::Align::Center);
    EXPECT_EQ(p.align_self, gui::Align::Start);
    EXPECT_EQ(p.justify_content, gui::Justify::Center);
    EXPECT_EQ(p.height, gui::px(30));
    EXPECT_EQ(p.text.white_space, gui::WhiteSpace::NoWrap);
    // The focus ring shows on the accent fill too.
    EXPECT_EQ(primary.focused_style().border_color, gui::rgb(0x26374B));

    // An empty label and an unselected state are tested together: wider padding and automatic
    // height come with the first, transparent fill and border with the second.
    gui::Div plain = with_owner(owner, [](auto& cx) { return button("blank", "", false, ACCENT, cx, count_handler()); });
    const gui::Style& s = plain.style();
    expect_edges(s.padding, 8, 16, 8, 16, "unlabelled padding");
    EXPECT_EQ(s.background, gui::transparent_black());
    EXPECT_EQ(s.border_color, gui::transparent_black());
    EXPECT_EQ(s.text.color, gui::rgb(0x26374B));
    EXPECT_TRUE(s.height.is_auto());
    // An unfilled button shows focus in the accent colour. The filled one above already has an
    // accent border at rest, so its ring needs the darker colour to be seen.
    EXPECT_EQ(plain.focused_style().border_color, gui::rgb(0x4D7396));
    EXPECT_EQ(s.display, gui::Display::Block);
    // align_self is optional and stays unset here, which leaves the alignment to the parent. The
    // labelled button above sets Start for itself.
    EXPECT_FALSE(s.align_self);
}

TEST(Buttons, DarkIconAndSwitchRowStyles) {
    auto owner = make_owner();
    // Unlike the standard button, the dark one leaves align_self unset even with a label, and its
    // border stays transparent when it is selected.
    gui::Div dark = with_owner(owner, [](auto& cx) { return dark_button("start", "开始上课", true, cx, count_handler()); });
    EXPECT_FALSE(dark.style().align_self) << "follows the parent's alignment";
    EXPECT_EQ(dark.style().background, gui::rgb(0x354C61));
    EXPECT_EQ(dark.style().border_color, gui::transparent_black());
    EXPECT_EQ(dark.style().text.color, gui::rgb(0xC5D4E3));
    EXPECT_EQ(dark.style().text.font_size, gui::px(11));
    EXPECT_EQ(dark.style().height, gui::px(30));
    // The id has a name and an index, so that several buttons of one group can be told apart. The
    // text colour is the same as in the selected state; only the fill differs.
    gui::Div idle = with_owner(owner, [](auto& cx) { return dark_button(gui::ElementId("color", 3), "", false, cx, count_handler()); });
    EXPECT_EQ(idle.style().background, gui::transparent_black());
    EXPECT_EQ(idle.style().text.color, gui::rgb(0xC5D4E3));
    expect_edges(idle.style().padding, 8, 16, 8, 16, "empty label keeps the standard padding");

    // One row for each tested pair of flags, with the tint and fill they should give.
    struct IconCase {
        bool selected, dark;
        std::uint32_t tint;
        std::optional<gui::Hsla> background;
    };
    // Selection brings the fill. Without it the fill is transparent and the tint follows `dark`: a
    // light tint for dark surroundings, a dark one otherwise.
    for (const IconCase& c : {IconCase{true, true, 0xF2F7FC, gui::rgb(0x4D7396)}, IconCase{false, true, 0xAFBFD0, gui::transparent_black()},
                              IconCase{false, false, 0x26374B, gui::transparent_black()}}) {
        gui::Div b = with_owner(owner, [&](auto& cx) {
            return icon_button("members", "people", "课堂成员", c.selected, c.dark, cx, count_handler());
        });
        EXPECT_EQ(b.style().width, gui::px(34));
        EXPECT_EQ(b.style().height, gui::px(34));
        expect_edges(b.style().padding, 0, 0, 0, 0, "icon padding");
        EXPECT_EQ(b.style().border_color, gui::transparent_black());
        EXPECT_EQ(b.style().background, c.background);
        EXPECT_EQ(b.style().text.color, gui::rgb(c.tint));
        // icon_tint must give the same colour as the button's text, or code that asks for the tint
        // by itself would drift from the button.
        EXPECT_EQ(icon_tint(c.selected, c.dark), Rgb(c.tint));
    }

    gui::Div row_on = with_owner(owner, [](auto& cx) { return toggle_row(gui::ElementId("perm", 0), "麦克风", true, cx, count_handler()); });
    const gui::Style& r = row_on.style();
    EXPECT_EQ(r.width, gui::relative(1));
    EXPECT_EQ(r.height, gui::px(28));
    expect_edges(r.padding, 0, 8, 0, 8, "row padding");
    // SpaceBetween puts the free width of the full-width row between its children, which pushes
    // the first and the last to opposite edges.
    EXPECT_EQ(r.justify_content, gui::Justify::SpaceBetween);
    EXPECT_EQ(r.align_items, gui::Align::Center);
}

TEST(Widgets, SmallWidgetStyles) {
    gui::Div t = text("你好", 13, MUTED);
    EXPECT_EQ(t.style().text.font_size, gui::px(13));
    EXPECT_EQ(t.style().text.color, gui::rgb(0x718195));
    // An unset weight is inherited from the parent, so a plain text does not force a weight of its
    // own.
    EXPECT_FALSE(t.style().text.font_weight);
    expect_edges(t.style().padding, 0, 0, 0, 0, "text");

    // An empty pill keeps its colours and padding, since its style does not depend on the text.
    gui::Div p = pill("");
    EXPECT_EQ(p.style().text.font_size, gui::px(11));
    EXPECT_EQ(p.style().text.color, gui::rgb(0x4D7396));
    EXPECT_EQ(p.style().background, gui::rgb(0xEAF2F9));
    expect_edges(p.style().padding, 4, 8, 4, 8, "pill");

    gui::Div h = heading("课程");
    EXPECT_EQ(h.style().text.font_size, gui::px(24));
    EXPECT_EQ(h.style().text.font_weight, 600);

    gui::Div hint = hint_box("提示");
    EXPECT_EQ(hint.style().border_color, gui::rgb(0xDDE5EE));
    // The background is unset here, not set to transparent as it is on an unselected button.
    EXPECT_FALSE(hint.style().background);
    expect_edges(hint.style().padding, 8, 12, 8, 12, "hint");
    expect_edges(hint.style().border, 1, 1, 1, 1, "hint border");

    // The two variants differ in colour alone; the size and the left margin hold for both.
    for (bool dark : {true, false}) {
        gui::Div d = divider(dark);
        EXPECT_EQ(d.style().width, gui::px(1));
        EXPECT_EQ(d.style().height, gui::px(18));
        EXPECT_EQ(d.style().margin.left, gui::rems(0.25));
        EXPECT_EQ(d.style().background, gui::rgb(dark ? 0x485052 : 0xDDE5EE));
    }

    auto hint_view = ControlHint::create("关闭");
    // Rendering the hint needs a window to pass along. This one shows an empty element and merely
    // lends itself to the call below.
    auto window = kit_test::open([](gui::Window&, gui::Context<kit_test::Scene>&) { return kit_test::any(gui::div()); });
    // The view's render is called directly, so the style can be read from the returned element
    // without drawing the hint.
    gui::Div bubble = hint_view.update([&](ControlHint& h, auto& cx) { return h.render(window->window(), cx); });
    EXPECT_EQ(bubble.style().background, gui::rgb(0x1B2633));
    EXPECT_EQ(bubble.style().text.color, gui::rgb(0xFFFFFF));
    EXPECT_EQ(bubble.style().text.font_size, gui::px(12));
    expect_edges(bubble.style().padding, 8, 12, 8, 12, "bubble");

    gui::Div brand = brand_mark();
    EXPECT_EQ(brand.style().display, gui::Display::Flex);
    EXPECT_EQ(brand.style().gap_x, gui::rems(0.75));
    EXPECT_EQ(brand.style().gap_y, gui::rems(0.75));
}

// True gives the verb for forbidding and false the one for allowing. The name follows without a
// space, and an empty name leaves the bare verb.
TEST(Widgets, PermissionHintAndSharedText) {
    EXPECT_EQ(permission_hint_text(true, "麦克风"), "禁止麦克风");
    EXPECT_EQ(permission_hint_text(false, "课件操作"), "允许课件操作");
    EXPECT_EQ(permission_hint_text(true, ""), "禁止");
    EXPECT_EQ(permission_hint_text(false, ""), "允许");
    SharedText owned(std::string("房间：abc"));
    auto hint = ControlHint::create(owned);
    // The two users are `owned` and the hint's own field. A copy of the characters would leave the
    // count at 1.
    EXPECT_EQ(owned.use_count(), 2) << "the hint shares the owned text";
    EXPECT_TRUE(SharedText::from_static("静态").is_static());
    {
        // A character pointer may be a temporary's: the text keeps its own copy.
        std::string temporary = "临时文字";
        SharedText copied(temporary.c_str());
        // The new content is 40 bytes long and the old one 12, four characters of three bytes
        // each. A text that still pointed into this string would no longer read as before.
        temporary.assign("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
        EXPECT_FALSE(copied.is_static());
        EXPECT_EQ(copied.view(), "临时文字");
    }
    EXPECT_EQ(hint.read().text.view(), "房间：abc");
}

// A window whose root counts the keys and clicks that reach it and holds one button
// around a focused child, so that key events pass through the button.
struct ButtonHarness {
    // Members are initialised in this order, before the constructor's body uses them, and
    // destroyed in reverse. The window comes last and so goes first, while the owner and the
    // shared counters still exist.
    gui::Entity<Owner> owner = make_owner();
    gui::FocusHandle inner = gui::FocusHandle::create();
    // The counters are shared pointers so that the window's closures hold their own share and do
    // not depend on the address of the harness.
    std::shared_ptr<std::vector<std::string>> root_keys = std::make_shared<std::vector<std::string>>();
    // The value -1 means that no key has reached the capture handler yet, which sets it apart from
    // a real count of 0.
    std::shared_ptr<int> capture_runs_seen = std::make_shared<int>(-1);
    std::shared_ptr<int> root_clicks = std::make_shared<int>(0);
    std::unique_ptr<kit_test::TestWindow> window;

    ButtonHarness() {
        // The closures get a weak handle. A strong one would keep the owner alive after a test
        // drops `owner`, and its release could not be tested.
        gui::WeakEntity<Owner> weak = owner.downgrade();
        auto focus = inner;
        auto keys = root_keys;
        auto seen = capture_runs_seen;
        auto clicks = root_clicks;
        // This function builds the whole tree anew for each draw, so the button and its handlers
        // are fresh each time while the counters carry on.
        window = kit_test::open([weak, focus, keys, seen, clicks](gui::Window&, gui::Context<kit_test::Scene>&) {
            gui::Div root = gui::div()
                                .size_full()
                                .on_click([clicks](const gui::ClickEvent&, gui::Window&, gui::App&) { ++*clicks; })
                                .on_key_down([keys](const gui::KeyDownEvent& e, gui::Window&, gui::App&) {
                                    keys->push_back(e.keystroke.unparse());
                                })
                                .capture_key_down([weak, seen](const gui::KeyDownEvent&, gui::Window&, gui::App&) {
                                    // Capture runs from the root inwards, before the button acts,
                                    // so the number stored is the count without the current key.
                                    if (auto o = weak.upgrade()) *seen = o->read().runs;
                                });
            auto o = weak.upgrade();
            // Once the owner is released, a new draw gives the bare root, which still counts
            // clicks and keys.
            if (!o) return kit_test::any(std::move(root));
            gui::Div b = with_owner(*o, [&](auto& cx) { return button("go", "前往", true, ACCENT, cx, count_handler("go")); });
            // Focus sits on a small child inside the button. A key therefore bubbles from the
            // child through the button to the root, and the root sees it only if the button lets
            // it pass.
            return kit_test::any(std::move(root).child(std::move(b).child(gui::div().track_focus(focus).size(gui::px(4)))));
        });
    }
    gui::Window& w() { return window->window(); }
};

TEST(Buttons, ClickAndEnterSpaceInTheBubblePhase) {
    ButtonHarness h;
    int notified = 0;
    // The watcher is a second entity whose observer counts the owner's notifies. Its handle is
    // kept in a local because the observation belongs to that entity, and detach lets it go on
    // without a subscription object.
    auto watcher = app().create<Owner>([&](gui::Context<Owner>& cx) {
        cx.observe(h.owner, [&notified](Owner&, const gui::Entity<Owner>&, gui::Context<Owner>&) { ++notified; }).detach();
        return Owner{};
    });
    ASSERT_TRUE(h.w().simulate_click("go"));
    EXPECT_EQ(h.owner.read().runs, 1);
    EXPECT_EQ(notified, 1) << "the handler's run is followed by a notify of the owner";
    EXPECT_EQ(*h.root_clicks, 1) << "the click goes on to the parents";

    h.w().focus(h.inner);
    // The draw after the focus change puts the focused child on the path that the following keys
    // take.
    h.w().draw_now();
    h.w().simulate_keystrokes("enter shift-enter ctrl-space space");
    // One click and four keys make 5, so the modifiers shift and ctrl do not stop the activation.
    EXPECT_EQ(h.owner.read().runs, 5);
    EXPECT_TRUE(h.root_keys->empty()) << "enter and space stop at the button";
    // At the fourth key the capture handler saw one click and three earlier keys, which is 4. A
    // value of 5 would mean that the button ran first.
    EXPECT_EQ(*h.capture_runs_seen, 4) << "the capture phase reaches the root before the button runs";
    h.w().simulate_keystrokes("tab escape a");
    EXPECT_EQ(h.owner.read().runs, 5);
    // Other keys leave the button alone and reach the root in the order typed. The list holds just
    // these three, since the four before were stopped.
    EXPECT_EQ(*h.root_keys, (std::vector<std::string>{"tab", "escape", "a"}));

    // An auto-repeated space activates once more.
    h.w().dispatch_key_down({gui::Keystroke{{}, "space", " "}, true});
    EXPECT_EQ(h.owner.read().runs, 6);
}

TEST(Buttons, ReleasedOwnerIgnoresEvents) {
    ButtonHarness h;
    h.w().focus(h.inner);
    h.w().draw_now();
    // The button's place is read while the owner lives, because any later draw leaves the button
    // out and its id could no longer be looked up.
    auto bounds = h.w().element_bounds("go");
    ASSERT_TRUE(bounds);
    h.owner = {};  // the last strong handle: the owning view is released
    // The click goes to a position, not to an id, so it works whether or not the button is still
    // in the tree.
    h.w().simulate_click(bounds->center());
    EXPECT_EQ(*h.root_clicks, 1) << "the click goes on when the owner is gone";
    h.w().dispatch_key_down({gui::Keystroke{{}, "enter", ""}, false});
    EXPECT_EQ(*h.root_keys, (std::vector<std::string>{"enter"})) << "the key goes on when the owner is gone";
}

TEST(Buttons, HandlerKeepsValuesCapturedAtRender) {
    auto owner = make_owner();
    // This closure holds the owner strongly, unlike the harness, because here the button must work
    // for the whole test.
    auto window = kit_test::open([owner](gui::Window&, gui::Context<kit_test::Scene>&) {
        gui::Div list = gui::div().flex_col();
        // `i` is turned into a string while the button is built, so each handler keeps its own
        // number after the loop has moved on.
        for (std::size_t i = 0; i < 3; ++i)
            list = gui::Div(std::move(list).child(with_owner(owner, [&](auto& cx) {
                return action_button(gui::ElementId("remove", i), "删除", false, cx, count_handler(std::to_string(i)));
            })));
        return kit_test::any(std::move(list));
    });
    auto ids = window->window().element_ids();
    // An indexed id reads as name, "#" and index. The indexes keep three otherwise equal buttons
    // separately clickable.
    EXPECT_EQ(ids, (std::vector<std::string>{"remove#0", "remove#1", "remove#2"}));
    ASSERT_TRUE(window->window().simulate_click("remove#1"));
    ASSERT_TRUE(window->window().simulate_click("remove#2"));
    // The values match the clicked rows. Handlers that shared the loop variable would have
    // recorded the same value twice.
    EXPECT_EQ(owner.read().captured, (std::vector<std::string>{"1", "2"}));
}

}  // namespace
