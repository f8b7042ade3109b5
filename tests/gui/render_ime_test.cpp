// A rendered frame read back as pixels, text shaping, and the input-method protocol.
#include <QGuiApplication>
#include <QInputMethod>
#include <QRectF>
#include <QVariant>

#include <set>

#include "fixture.hpp"

namespace {

using namespace gui;
using gui_test::any;
using gui_test::app;

// Tests of what a user sees and types: a frame read back pixel by pixel, a shaped line of mixed
// text, and text entry through an input method. The entry tests share Field, a small editor that
// its canvas registers with the window during painting, so a change of focus is followed by a
// drawn frame before input is sent. Simulated keys, preedits and commits then edit the field's
// UTF-16 text, and its ranges come back as caret rectangles. The last test looks from the other
// side, through Qt's own input method queries and signal.
bool dark(Rgba c) { return c.a > 0 && c.r < 128 && c.g < 128 && c.b < 128; }

// The sampled points follow from the layout: with 10 of padding the box covers x 10 to 130 and y
// 10 to 70, and its border takes the outer 4. So (70, 11) is on the top border, (70, 40) is in the
// fill, and after the gap of 10 the text starts at y = 80.
TEST(Render, FrameShowsAStyledBoxAndALineOfChineseText) {
    auto t = gui_test::open([](Window&) {
        return any(div().size_full().bg(white()).flex_col().gap(px(10)).p(px(10))
                       .child(div().w(px(120)).h(px(60)).bg(rgb(0x4D7396)).border(px(4)).border_color(rgb(0xDF8A72))
                                  .rounded(px(8)))
                       .child(div().text_size(px(24)).text_color(black()).whitespace_nowrap().child("澜禾中文课堂")));
    }, {300, 140});
    Image frame = t->window().render_to_image();
    // Stops here unless the image has one pixel per layout unit, since the coordinates below are
    // layout units used directly as pixels.
    ASSERT_EQ(frame.width(), 300);
    // inside the box: fill; on its border: border colour; outside: the white page
    EXPECT_EQ(frame.pixel(70, 40), rgb(0x4D7396).to_rgba());
    EXPECT_EQ(frame.pixel(70, 11), rgb(0xDF8A72).to_rgba());
    EXPECT_EQ(frame.pixel(200, 40), white().to_rgba());
    EXPECT_NE(frame.pixel(10, 10), rgb(0xDF8A72).to_rgba()) << "the rounded corner is cut";
    // the text line lies below the box (y 80 ..): six CJK glyphs leave dark pixels across it
    int dark_columns = 0;
    // Six full-width characters at 24 span about 144 units, from x = 10 to 154. A column counts
    // once however many dark pixels it has, so more than 60 means ink spread along the line, not
    // one dense blot.
    for (int x = 10; x < 170; ++x) {
        bool any_dark = false;
        for (int y = 80; y < 120; ++y) any_dark = any_dark || dark(frame.pixel(x, y));
        dark_columns += any_dark;
    }
    EXPECT_GT(dark_columns, 60) << "the Chinese text was not painted";
    int dark_right = 0;
    for (int x = 200; x < 300; ++x)
        for (int y = 80; y < 120; ++y) dark_right += dark(frame.pixel(x, y));
    EXPECT_EQ(dark_right, 0) << "six characters at 24px end well before x = 200";
}

TEST(Text, ProbeShapesRealLatinAndChineseGlyphs) {
    app();
    std::string probe = "Hello 中文";
    // The run's length is in bytes and covers the whole string: 6 for "Hello " and 3 for each
    // Chinese character, 12 in all.
    TextRun run{probe.size(), Font{".AppleSystemUIFont", 400, false}, rgb(0x29493E)};
    ShapedLine line = text_system::shape_line(probe, 18, std::span(&run, 1));
    auto ids = line.glyph_ids();
    std::set<std::uint32_t> distinct(ids.begin(), ids.end());
    EXPECT_GE(distinct.size(), 6u);  // H e l o, the two characters (the blank may share nothing)
    EXPECT_EQ(distinct.count(0), 0u) << "no missing-glyph boxes";
    EXPECT_GT(line.width(), 40);
    // caret stops are byte offsets: the Chinese characters start at 6 and 9
    EXPECT_LT(line.x_for_index(6), line.x_for_index(9));
    EXPECT_FLOAT_EQ(line.x_for_index(12), line.width());
    // One unit right of the stop at 9 is still nearer to 9 than to 12. The next two checks show
    // that positions beyond either end clamp to the first and last stop.
    EXPECT_EQ(line.closest_index_for_x(line.x_for_index(9) + 1), 9u);
    EXPECT_EQ(line.closest_index_for_x(-5), 0u);
    EXPECT_EQ(line.closest_index_for_x(1e6f), probe.size());
    EXPECT_GT(text_system::all_font_names().size(), 10u);
}

// A minimal text field that keeps its text as UTF-16 code units to test the protocol.
struct Field {
    std::u16string text;
    // The range of the composition in progress, in code units of the text; no value means that
    // nothing is being composed.
    std::optional<Utf16Range> marked;
    Utf16Range selection;
    // Logs the two replace methods, so a test can tell that no edit arrived at all, not merely
    // that the text is unchanged.
    std::vector<std::string> calls;
    FocusHandle focus = FocusHandle::create();

    static std::string utf8(const std::u16string& s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            char32_t c = s[i];
            // A surrogate pair becomes one code point, and the ++i consumes its second unit: D83D
            // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The size check keeps that read
            // inside the string.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
            if (c < 0x80) out += char(c);
            else if (c < 0x800) out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
            else if (c < 0x10000) out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
            else out += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        }
        return out;
    }
    // The inverse of utf8. It expects well-formed UTF-8, because the sequence length is taken from
    // the lead byte alone.
    static std::u16string utf16(std::string_view s) {
        std::u16string out;
        for (std::size_t i = 0; i < s.size();) {
            unsigned char b = s[i];
            char32_t c;
            int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
            // Each continuation byte adds six bits, and the mask also drops the sign extension of
            // a plain char. E4 B8 AD goes 0x4, 0x138, 0x4E2D.
            for (int k = 1; k < n; ++k) c = (c << 6) | (s[i + k] & 0x3F);
            i += n;
            if (c >= 0x10000) {
                // Code points above the 16-bit range need two units: 0x1F600 leaves 0xF600, whose
                // upper bits give D83D and lower ten bits DE00.
                c -= 0x10000;
                out += char16_t(0xD800 + (c >> 10));
                out += char16_t(0xDC00 + (c & 0x3FF));
            } else out += char16_t(c);
        }
        return out;
    }

    std::optional<InputHandler::Selection> selected_text_range(Window&, Context<Field>&) { return InputHandler::Selection{selection, false}; }
    std::optional<Utf16Range> marked_text_range(Window&, Context<Field>&) { return marked; }
    // Only the end is clamped, and adjusted reports the range really returned: {2, 9} on five
    // units becomes {2, 5}. The start has to lie within the text already.
    std::optional<std::string> text_for_range(Utf16Range r, Utf16Range& adjusted, Window&, Context<Field>&) {
        r.end = std::min(r.end, text.size());
        adjusted = r;
        return utf8(text.substr(r.start, r.end - r.start));
    }
    void replace_text_in_range(std::optional<Utf16Range> r, std::string_view s, Window&, Context<Field>& cx) {
        calls.push_back("replace " + std::string(s));
        // An explicit range wins, then the composition, then the selection. This is why a commit
        // replaces the marked text: with "ab中" marked at {2, 3}, committing "中文" gives "ab中文" and
        // a caret at 4.
        Utf16Range target = r ? *r : marked ? *marked : selection;
        auto ins = utf16(s);
        text = text.substr(0, target.start) + ins + text.substr(target.end);
        selection = {target.start + ins.size(), target.start + ins.size()};
        // Cleared only after the target was taken from it; a commit ends the composition.
        marked.reset();
        cx.notify();
    }
    // Chooses its target as replace_text_in_range does, but leaves the inserted text marked, so
    // the next preedit replaces it. "zhong" after "ab" is marked {2, 7}.
    void replace_and_mark_text_in_range(std::optional<Utf16Range> r, std::string_view s, std::optional<Utf16Range> sel,
                                        Window&, Context<Field>& cx) {
        calls.push_back("mark " + std::string(s));
        Utf16Range target = r ? *r : marked ? *marked : selection;
        auto ins = utf16(s);
        text = text.substr(0, target.start) + ins + text.substr(target.end);
        // An empty insertion leaves no mark rather than an empty one, so a cancelled composition
        // is over.
        if (ins.empty()) marked.reset();
        else marked = Utf16Range{target.start, target.start + ins.size()};
        // The given selection counts from the start of the inserted text, so the target's start is
        // added: 5 within "zhong" at 2 puts the caret at 7. Without one, the caret goes to the end
        // of the insertion.
        selection = sel ? Utf16Range{target.start + sel->start, target.start + sel->end}
                        : Utf16Range{target.start + ins.size(), target.start + ins.size()};
        cx.notify();
    }
    void unmark_text(Window&, Context<Field>&) { marked.reset(); }
    // Every code unit is taken as 10 wide whatever its glyph, which makes caret positions exact in
    // the tests. An empty range has zero width.
    std::optional<Bounds> bounds_for_range(Utf16Range r, Bounds element, Window&, Context<Field>&) {
        return Bounds{{element.origin.x + 10.f * float(r.start), element.origin.y}, {10.f * float(r.end - r.start), element.size.height}};
    }
    std::optional<std::size_t> character_index_for_point(Point, Window&, Context<Field>&) { return 0; }

    Div render(Window&, Context<Field>& cx) {
        auto self = cx.entity();
        // The canvas fills the 200 by 30 box, so the bounds handed to the input handler are those
        // of the field. The handler is registered anew at each paint, under the same focus handle
        // the box tracks.
        return div().id("field").track_focus(focus).w(px(200)).h(px(30)).child(
            canvas([self, focus = focus](Bounds b, Window& w, Painter&) {
                w.handle_input(focus, std::make_unique<ElementInputHandler<Field>>(self, b, w));
            }).size_full());
    }
};

TEST(InputMethod, CompositionCommitAndTypingReachTheFocusedElement) {
    auto field = app().create<Field>([](Context<Field>&) { return Field{}; });
    auto t = gui_test::open([&](Window&) { return any(div().p(px(5)).child(field)); });
    Window& w = t->window();
    w.simulate_ime_commit("x");
    EXPECT_TRUE(field.read().calls.empty()) << "nothing focused, nothing reaches the field";

    w.focus(field.read().focus);
    w.draw_now();
    // The space separates two keystrokes and is not typed itself.
    w.simulate_keystrokes("a b");
    EXPECT_EQ(Field::utf8(field.read().text), "ab");

    w.simulate_ime_preedit("zhong", 5);
    EXPECT_EQ(Field::utf8(field.read().text), "abzhong");
    EXPECT_EQ(field.read().marked, (Utf16Range{2, 7}));
    w.simulate_ime_preedit("中", 1);  // the composition is replaced, not appended
    EXPECT_EQ(Field::utf8(field.read().text), "ab中");
    EXPECT_EQ(field.read().marked, (Utf16Range{2, 3}));
    EXPECT_EQ(field.read().selection, (Utf16Range{3, 3}));
    w.simulate_ime_commit("中文");
    EXPECT_EQ(Field::utf8(field.read().text), "ab中文");
    EXPECT_FALSE(field.read().marked.has_value());

    // a cancelled composition removes the marked text
    w.simulate_ime_preedit("wen", 3);
    // The empty preedit replaces the marked range {4, 7} with nothing, leaving the committed text
    // as it was.
    w.simulate_ime_preedit("", 0);
    EXPECT_EQ(Field::utf8(field.read().text), "ab中文");
    EXPECT_FALSE(field.read().marked.has_value());

    // the cursor rectangle comes from the element's bounds
    w.draw_now();
    auto rect = w.ime_cursor_rectangle();
    auto fb = w.element_bounds("field");
    ASSERT_TRUE(rect && fb);
    // The caret stands after four code units, at 4 * 10 from the field's left edge.
    EXPECT_FLOAT_EQ(rect->origin.x, fb->origin.x + 40);
    EXPECT_FLOAT_EQ(rect->size.height, 30);

    // with the focus elsewhere the handler is not consulted any more
    w.blur();
    w.draw_now();
    w.simulate_keystrokes("c");
    EXPECT_EQ(Field::utf8(field.read().text), "ab中文");
}

// What the platform input method sees: each time the window asks it to look again
// (a cursor-rectangle update), whether the focused object takes input and where the caret is.
struct InputMethodWatch {
    std::vector<std::pair<bool, QRectF>> seen;
    // The state is queried inside the signal, so each entry shows what the input method would find
    // at that moment. The lambda holds this, so the object must stay where it was built until its
    // destructor disconnects.
    QMetaObject::Connection c = QObject::connect(QGuiApplication::inputMethod(), &QInputMethod::cursorRectangleChanged, [this] {
        seen.emplace_back(QInputMethod::queryFocusObject(Qt::ImEnabled, QVariant()).toBool(),
                          QGuiApplication::inputMethod()->cursorRectangle());
    });
    ~InputMethodWatch() { QObject::disconnect(c); }
};

TEST(InputMethod, AskedAgainOnceTheFocusedFieldTakesInputAndAfterTheCaretMoves) {
    auto field = app().create<Field>([](Context<Field>&) { return Field{}; });
    FocusHandle other = FocusHandle::create();
    auto t = gui_test::open([&](Window&) {
        FocusHandle f = field.read().focus;
        return any(div().size_full().flex_col().gap(px(10)).p(px(5))
                       .on_key_down([](const KeyDownEvent& e, Window& w, App&) {
                           // Tab moves the focus only through this handler, which the tab case
                           // below relies on.
                           if (e.keystroke.key == "tab") w.focus_next();
                       })
                       .child(div().id("other").w(px(100)).h(px(30)).track_focus(other)
                                  .on_mouse_down(MouseButton::Left, [other](const MouseDownEvent&, Window& w, App&) { other.focus(w); }))
                       .child(div().capture_mouse_down([f](const MouseDownEvent&, Window& w, App&) { f.focus(w); }).child(field)));
    });
    Window& w = t->window();
    // The platform makes the new window the focus window a moment after it opens.
    ASSERT_TRUE(app().run_until([] { return QGuiApplication::focusObject() != nullptr; }, std::chrono::seconds(3)));
    auto query_enabled = [] { return QInputMethod::queryFocusObject(Qt::ImEnabled, QVariant()).toBool(); };
    struct Case {
        const char* how;
        std::function<void()> focus;
    };
    std::vector<Case> cases = {
        {"click", [&] { w.simulate_click(w.element_bounds("field")->center()); }},
        {"tab", [&] { w.simulate_keystrokes("tab"); }},
        {"programmatic", [&] { w.focus(field.read().focus); }},
    };
    for (const auto& c : cases) {
        // Every case starts from the other box, so each one has to bring about the change of focus
        // itself.
        w.simulate_click(w.element_bounds("other")->center());
        w.draw_now();
        EXPECT_FALSE(query_enabled()) << c.how << ": a box without a text handler takes no input";
        // Made after the starting state is settled, so it records only what this way of focusing
        // causes.
        InputMethodWatch watch;
        c.focus();
        ASSERT_TRUE(field.read().focus.is_focused(w)) << c.how;
        app().run_for(std::chrono::milliseconds(20));  // the frame that follows
        EXPECT_TRUE(query_enabled()) << c.how;
        ASSERT_FALSE(watch.seen.empty()) << c.how << ": the input method was asked again";
        // Only the last notice has to report input enabled; an earlier one may come before the
        // field's handler is painted in.
        EXPECT_TRUE(watch.seen.back().first) << c.how << ": and then the field said it takes input " << watch.seen.size() << " " << watch.seen.front().first;
    }

    // The caret moves: the input method hears of the new rectangle after the frame.
    InputMethodWatch watch;
    // Nothing has been typed yet, so the caret is at index 0; "a b" moves it to 2, which is 20
    // further right.
    const float before = float(QGuiApplication::inputMethod()->cursorRectangle().x());
    w.simulate_keystrokes("a b");
    app().run_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(watch.seen.empty());
    EXPECT_FLOAT_EQ(float(watch.seen.back().second.x()), before + 20) << "two characters of 10px further";
    EXPECT_EQ(QGuiApplication::inputMethod()->cursorRectangle().height(), 30);

    // The rectangle the input method asks for places its candidate window: a caret of
    // some width inside the field, never an empty one (read as the screen's corner).
    const QRectF asked = QInputMethod::queryFocusObject(Qt::ImCursorRectangle, QVariant()).toRectF();
    const auto fb = w.element_bounds("field");
    ASSERT_TRUE(fb);
    EXPECT_FALSE(asked.isEmpty()) << asked.width() << "x" << asked.height();
    const QRectF field_rect(fb->origin.x, fb->origin.y, fb->size.width, fb->size.height);
    EXPECT_TRUE(field_rect.contains(asked)) << asked.x() << "," << asked.y() << " " << asked.width() << "x" << asked.height();
}

}  // namespace
