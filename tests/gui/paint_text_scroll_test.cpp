// Painting under transforms, the scaled-image cache, text with line breaks and wrapping,
// scrolling and long lists.
#include <QImage>
#include <QPainter>
#include <span>

#include "fixture.hpp"
#include "gui/qt_detail.hpp"

namespace {

using namespace gui;
using namespace std::chrono_literals;
using gui_test::any;
using gui_test::app;

// Ink means a pixel with some alpha and all three colour channels below 128; pure red or blue
// fails, as one channel is 255.
bool dark(Rgba c) { return c.a > 0 && c.r < 128 && c.g < 128 && c.b < 128; }

// Checks both the mask as reported in the current coordinates and the pixels it clips. A transform
// maps a point p to p * scale + offset, and a nested one is applied before the one around it.
TEST(Painter, MasksFollowTransformsAndTransformsNest) {
    std::vector<Bounds> masks;
    auto t = gui_test::open([&](Window&) {
        return any(canvas([&](Bounds, Window&, Painter& p) {
                       p.push_transform(Transform{2, {10, 10}});
                       p.push_mask({{0, 0}, {20, 20}});  // (10, 10) - (50, 50) in the window
                       masks.push_back(p.content_mask());
                       p.paint_quad(fill({{0, 0}, {100, 100}}, rgb(0xFF0000)));
                       p.pop_transform();
                       masks.push_back(p.content_mask());  // the same pixels, now in window coordinates
                       p.paint_quad(fill({{30, 0}, {100, 100}}, rgb(0x0000FF)));
                       p.pop_mask();
                       // A mask pushed before a transform stays where it was.
                       p.push_mask({{100, 100}, {50, 50}});
                       p.push_transform(Transform{0.5f, {100, 100}});
                       // The two transforms combine to 0.5 * (2 * p) + 100 = p + 100, so the
                       // window mask (100, 100) - (150, 150) reads here as (0, 0) with size 50 x
                       // 50.
                       p.push_transform(Transform{2, {0, 0}});  // nested: scale 1 again
                       masks.push_back(p.content_mask());
                       p.paint_quad(fill({{0, 0}, {400, 400}}, rgb(0x00FF00)));
                       p.pop_transform();
                       p.pop_transform();
                       p.pop_mask();
                   }).size_full());
    }, {200, 200});
    Image frame = t->window().render_to_image();
    // The canvas appends three masks each time it is painted, and it may be painted more than
    // once, hence at least three. The assert also keeps the indexing below in range.
    ASSERT_GE(masks.size(), 3u);
    EXPECT_EQ(masks[0], (Bounds{{0, 0}, {20, 20}}));
    EXPECT_EQ(masks[1], (Bounds{{10, 10}, {40, 40}}));
    EXPECT_EQ(masks[2], (Bounds{{0, 0}, {50, 50}}));
    struct Probe {
        int x, y;
        std::uint32_t rgb;
    };
    // The probes are window pixels: (20, 20) and (40, 40) lie in the first mask, (120, 120) in the
    // second. The white ones lie outside both, (95, 120) just 5 pixels left of the second.
    for (Probe p : std::vector<Probe>{{20, 20, 0xFF0000},
                                      {40, 40, 0x0000FF},
                                      {60, 60, 0xFFFFFF},
                                      {5, 5, 0xFFFFFF},
                                      {120, 120, 0x00FF00},
                                      {160, 160, 0xFFFFFF},
                                      {95, 120, 0xFFFFFF}})
        EXPECT_EQ(frame.pixel(p.x, p.y), rgb(p.rgb).to_rgba()) << p.x << "," << p.y;
}

// A line or picture that cannot be painted says why; one outside the mask is no failure.
TEST(Painter, LinesAndImagesThatCannotBePaintedSayWhy) {
    TextRun run;
    run.len = 4;
    run.color = rgb(0x000000);
    const ShapedLine line = text_system::shape_line("text", 16, std::span(&run, 1));
    std::vector<std::uint8_t> red;
    for (int i = 0; i < 8 * 8; ++i) red.insert(red.end(), {0, 0, 255, 255});
    const Image picture = Image::from_bgra(8, 8, std::move(red), true);
    // Paints straight on the given QImage instead of through a window, so the test can pass a
    // device that cannot be painted on. The four results come back as text, "ok" or the error.
    auto statuses = [&](QImage& device, Bounds mask) {
        QPainter qp(&device);
        detail::PainterImpl impl{&qp, {}, {}};
        Painter p(&impl);
        p.push_mask(mask);
        std::vector<std::string> out;
        // A braced list is evaluated from left to right, so the paints happen in the order written
        // and the picture covers the text.
        for (auto s : {p.paint_line(line, {2, 2}, 20), p.paint_line(ShapedLine(), {2, 2}, 20),
                       p.paint_image(picture, {{0, 0}, {20, 20}}), p.paint_image(Image(), {{0, 0}, {20, 20}})})
            out.push_back(s ? "ok" : s.error());
        p.pop_mask();
        return out;
    };
    QImage frame(60, 30, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::white);
    EXPECT_EQ(statuses(frame, {{0, 0}, {60, 30}}),
              (std::vector<std::string>{"ok", "the line was not shaped", "ok", "the image is empty"}));
    EXPECT_EQ(frame.pixelColor(10, 10), QColor(Qt::red)) << "the picture is drawn";
    EXPECT_EQ(statuses(frame, {{200, 200}, {5, 5}}),
              (std::vector<std::string>{"ok", "the line was not shaped", "ok", "the image is empty"}));
    // A QPainter cannot begin on a null QImage, so it stays inactive. The unshaped line and the
    // empty image still give their own errors, so a bad argument is reported ahead of the inactive
    // painter.
    QImage unallocated;
    EXPECT_EQ(statuses(unallocated, {{0, 0}, {60, 30}}),
              (std::vector<std::string>{"the painter is not active", "the line was not shaped",
                                        "the painter is not active", "the image is empty"}));
}

TEST(Painter, StrokesAreDrawnAlongTheirPointsAtEveryZoom) {
    // A zigzag of many points; zoomed out far, it is drawn as a thin line of its own.
    for (float zoom : {1.f, 0.3f}) {
        auto t = gui_test::open([&](Window&) {
            return any(canvas([&](Bounds, Window&, Painter& p) {
                           p.push_transform(Transform{zoom, {10, 50}});
                           Path zigzag;
                           zigzag.move_to({0, 0});
                           // Dividing x by the zoom cancels the scale: at both zooms the points
                           // fall 5 pixels apart, from 10 to 510 in the window. The height of 0.2
                           // stays under a pixel, so the ink keeps to the rows around 50.
                           for (int i = 1; i <= 100; ++i) zigzag.line_to({float(i) * 5 / zoom, float(i % 2) * 0.2f});
                           p.stroke_path(zigzag, 3, black());
                           p.pop_transform();
                       }).size_full());
        }, {600, 100});
        Image frame = t->window().render_to_image();
        int along = 0, away = 0;
        // Columns 12 to 504 in steps of 4 make 124 samples. The three rows are joined with ||, so
        // a column adds one at most and a total of 124 means no sampled column has a gap.
        for (int x = 12; x < 508; x += 4) along += dark(frame.pixel(x, 50)) || dark(frame.pixel(x, 51)) || dark(frame.pixel(x, 49));
        for (int x = 0; x < 600; x += 2) away += dark(frame.pixel(x, 20)) + dark(frame.pixel(x, 80));
        for (int x = 530; x < 600; x += 2) away += dark(frame.pixel(x, 50));
        EXPECT_EQ(along, 124) << "zoom " << zoom;
        EXPECT_EQ(away, 0) << "zoom " << zoom;
    }
}

Image checker() {
    // 2 x 2: black, white / white, black
    std::vector<std::uint8_t> px = {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255};
    return Image::from_bgra(2, 2, std::move(px));
}

TEST(Painter, ScaledImagesAreResampledOncePerSizeAndSmoothingIsPerImage) {
    Image image = checker();
    // The canvas captures these locals by reference, so changing one and asking for a new frame
    // changes what is painted in the same window.
    float size = 40;
    Smoothing smoothing = Smoothing::Nearest;
    float zoom = 1;
    // The counters may already hold work from earlier tests, so the checks compare with this
    // snapshot instead of with zero.
    auto before = detail::scaled_image_stats();
    auto t = gui_test::open([&](Window&) {
        return any(canvas([&](Bounds, Window&, Painter& p) {
                       p.push_transform(Transform{zoom, {0, 0}});
                       p.paint_image(image, {{0, 0}, {size, size}}, ObjectFit::Fill, {}, smoothing);
                       p.pop_transform();
                   }).size_full());
    }, {200, 200});
    Window& w = t->window();
    auto stats = [] { return detail::scaled_image_stats(); };
    Image nearest = w.render_to_image();
    w.render_to_image();
    EXPECT_EQ(stats().scalings, before.scalings + 1) << "three frames, one resampling";
    EXPECT_GE(stats().hits, before.hits + 2);
    // At 40 pixels each source pixel covers 20, so in the top half columns 0 - 19 are black and 20
    // - 39 white; these two probes touch the edge from either side.
    EXPECT_EQ(nearest.pixel(19, 10), black().to_rgba()) << "nearest keeps the hard edge";
    EXPECT_EQ(nearest.pixel(20, 10), white().to_rgba());

    smoothing = Smoothing::Smooth;
    Image smooth = w.render_to_image();  // draw again: a new frame
    t->scene.update([](auto&, auto& cx) { cx.notify(); });
    smooth = w.render_to_image();
    Rgba edge = smooth.pixel(19, 10);
    EXPECT_TRUE(edge.r > 20 && edge.r < 235) << "smoothing blends across the edge: " << int(edge.r);

    // The same image at another size on the device (a zoom) is another entry.
    auto mid = stats();
    // The square of 40 now covers 80 x 80 device pixels, and since the cache goes by device size
    // this costs exactly one more scaling.
    zoom = 2;
    t->scene.update([](auto&, auto& cx) { cx.notify(); });
    w.render_to_image();
    EXPECT_EQ(stats().scalings, mid.scalings + 1);

    // Within a budget: the least recently used go.
    detail::set_scaled_image_budget(std::size_t(4) * 4 * 64 * 64);  // a quarter-budget fits 32 x 32
    // At zoom 1 the device size equals s, and none of these sizes was painted earlier in this
    // test, so each pass asks for a new entry.
    for (float s : {8.f, 12.f, 16.f, 20.f, 24.f, 28.f, 32.f}) {
        size = s;
        zoom = 1;
        t->scene.update([](auto&, auto& cx) { cx.notify(); });
        w.render_to_image();
    }
    EXPECT_LE(stats().bytes, std::size_t(4) * 4 * 64 * 64);
    EXPECT_EQ(w.render_to_image().pixel(int(size) - 1, int(size) - 1).r, 0) << "still painted after evictions";
    detail::set_scaled_image_budget(std::size_t(96) << 20);

    // A released image takes its scaled copies with it.
    const auto held = stats().entries;
    ASSERT_GT(held, 0u);
    // The canvas refers to this same variable and holds no copy, so assigning an empty image drops
    // the handle that both of them use. No frame is drawn before the entries are counted.
    image = Image();
    EXPECT_LT(stats().entries, held);
    EXPECT_LE(stats().entries, before.entries) << "none of its sizes is left in the cache";
}

// Lines of text in a box, counted as bands of rows with dark pixels.
int text_bands(const Image& frame, int x0, int x1) {
    int bands = 0;
    bool in = false;
    for (int y = 0; y < frame.height(); ++y) {
        bool any_dark = false;
        for (int x = x0; x < x1 && !any_dark; ++x) any_dark = dark(frame.pixel(x, y));
        // A band begins where a dark row follows a clear one. Text whose strokes leave an empty
        // row between them, as a lone 二 does, would count as two lines.
        if (any_dark && !in) ++bands;
        in = any_dark;
    }
    return bands;
}

TEST(Text, LineBreaksAndWrappingAreMeasuredAndPainted) {
    struct Case {
        const char* name;
        std::string text;
        bool nowrap;
        float width;  // of the box, 0: as wide as the text
        int lines;    // laid out
        int painted;  // lines with ink (an empty line has none)
    };
    // With 20 pixel glyphs a two-character word is about 40 wide, so two words and a space fit
    // into 90 and a third does not: six words give three lines. In the case with \r\n the pair
    // counts as one break.
    std::vector<Case> cases = {
        {"one line", "第一行", false, 0, 1, 1},
        {"breaks", "第一行\n第二行\n第三行", false, 0, 3, 3},
        {"breaks without wrapping", "第一行\r\n第二行", true, 0, 2, 2},
        {"empty line kept", "上\n\n下", false, 0, 3, 2},
        {"wrapped", "白板 标注 课件 讨论 作业 点名", false, 90, 3, 3},
        {"wrapped and broken", "白板 标注 课件\n讨论", false, 90, 3, 3},
        {"no wrap keeps one line", "白板 标注 课件 讨论 作业 点名", true, 90, 1, 1},
    };
    for (const auto& c : cases) {
        auto t = gui_test::open([&](Window&) {
            auto box = div().id("box").text_size(px(20)).line_height(px(30)).text_color(black());
            if (c.width > 0) box = std::move(box).w(px(c.width));
            if (c.nowrap) box = std::move(box).whitespace_nowrap().overflow_hidden();
            // items_start keeps the box from being stretched across the column, so a box without a
            // width is as wide as its text.
            return any(div().size_full().bg(white()).flex_col().items_start().child(std::move(box).child(c.text)));
        }, {400, 300});
        Window& w = t->window();
        auto b = w.element_bounds("box");
        ASSERT_TRUE(b) << c.name;
        // The line height is fixed at 30, so the box height tells how many lines were laid out:
        // the case with an empty line measures 90 though two lines have ink.
        EXPECT_FLOAT_EQ(b->size.height, 30.f * float(c.lines)) << c.name;
        Image frame = w.render_to_image();
        EXPECT_EQ(text_bands(frame, 0, 400), c.painted) << c.name;
        if (c.width > 0) {
            int outside = 0;
            for (int y = 0; y < 300; ++y)
                for (int x = int(c.width) + 1; x < 400; ++x) outside += dark(frame.pixel(x, y));
            EXPECT_EQ(outside, 0) << c.name << ": nothing painted right of the box";
        }
    }
}

TEST(Scroll, OffsetsScrollIntoViewAndShiftWheel) {
    auto t = gui_test::open([&](Window&) {
        auto col = div().id("col").flex_col().w(px(100)).h(px(100)).overflow_y_scroll();
        // Twenty rows of 30 make 600 of content in a box of 100. Without flex_shrink_0 the layout
        // could squeeze the rows to fit, leaving nothing to scroll.
        for (int i = 0; i < 20; ++i) col.child(div().id(ElementId("row", i)).h(px(30)).flex_shrink_0());
        auto strip = div().id("strip").flex().w(px(100)).h(px(40)).overflow_x_scroll();
        for (int i = 0; i < 10; ++i) strip.child(div().id(ElementId("cell", i)).w(px(50)).h(px(40)).flex_shrink_0());
        return any(div().size_full().flex().gap(px(20)).child(std::move(col)).child(std::move(strip)));
    });
    Window& w = t->window();
    EXPECT_EQ(w.scroll_offset("col"), (Point{0, 0}));
    EXPECT_FALSE(w.scroll_offset("nothing").has_value());

    struct Case {
        const char* id;
        float row_top;  // where the row shows after scroll_into_view
    };
    // Down: the row's bottom meets the box's; up again: its top meets the box's top; in view: nothing moves.
    for (Case c : std::vector<Case>{{"row#10", 70}, {"row#2", 0}, {"row#3", 30}}) {
        // Each case starts from the offset the one before left. Row 10 spans 300 - 330, so the
        // offset becomes 230 and the row shows at 70. Row 2 starts at 60, so the offset drops to
        // 60, and row 3, at 90, already shows at 30.
        ASSERT_TRUE(w.scroll_into_view(c.id));
        w.draw_now();
        EXPECT_FLOAT_EQ(w.element_bounds(c.id)->origin.y, c.row_top) << c.id;
    }
    EXPECT_FALSE(w.scroll_into_view("row#99"));

    ASSERT_TRUE(w.set_scroll_offset("col", {0, 1e6f}));
    w.draw_now();
    EXPECT_EQ(w.scroll_offset("col"), (Point{0, 20 * 30 - 100})) << "held at the end";

    // Shift turns the wheel sideways: the strip moves, the column does not.
    const Point over_strip = w.element_bounds("strip")->center();
    // A negative delta scrolls forward, so with Shift a y of -60 becomes an x offset of +60, well
    // within the strip's range of 500 - 100 = 400.
    w.simulate_scroll(over_strip, ScrollDelta{false, {0, -60}}, Modifiers{.shift = true});
    w.draw_now();
    EXPECT_EQ(w.scroll_offset("strip"), (Point{60, 0}));
}

TEST(Scroll, ThinScrollbarShowsWhileHoveredOrJustScrolled) {
    auto t = gui_test::open([&](Window&) {
        auto col = div().id("col").flex_col().w(px(100)).h(px(100)).overflow_y_scroll().bg(white());
        for (int i = 0; i < 10; ++i) col.child(div().h(px(30)).flex_shrink_0());
        auto short_col = div().id("short").flex_col().w(px(100)).h(px(100)).overflow_y_scroll().bg(white());
        short_col.child(div().h(px(30)));
        return any(div().size_full().bg(white()).flex().gap(px(20)).child(std::move(col)).child(std::move(short_col)));
    });
    Window& w = t->window();
    // Counts pixels clearly darker than white in the last 10 columns of a box 100 wide that starts
    // at x0. The two boxes start at 0 and, after the gap of 20, at 120.
    auto bar_at = [&](int x0) {
        Image f = w.render_to_image();
        int grey = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = x0 + 90; x < x0 + 100; ++x) grey += f.pixel(x, y).r < 230;
        return grey;
    };
    EXPECT_EQ(bar_at(0), 0) << "no bar at rest";
    w.simulate_mouse_move({50, 50});
    w.draw_now();
    EXPECT_GT(bar_at(0), 100) << "a bar while hovered";
    w.simulate_mouse_move({170, 50});
    w.draw_now();
    EXPECT_EQ(bar_at(0), 0);
    EXPECT_EQ(bar_at(120), 0) << "content that fits has no bar";
    w.simulate_scroll({50, 50}, ScrollDelta{false, {0, -30}});
    // The pointer leaves the column again, so hovering cannot explain the bar that the next check
    // finds; the recent scroll must.
    w.simulate_mouse_move({170, 50});
    w.draw_now();
    EXPECT_GT(bar_at(0), 100) << "a bar just after scrolling";
    app().run_for(SCROLLBAR_SHOWS + 200ms);
    EXPECT_EQ(bar_at(0), 0) << "and gone a while after";
}

TEST(List, BuildsOnlyTheRowsInViewWhateverTheCount) {
    struct Built {
        std::uint64_t first_frame, scrolled;
    };
    std::map<std::size_t, Built> built;
    for (std::size_t count : {50u, 10000u}) {
        ListState state(count);
        auto t = gui_test::open([&](Window&) {
            return any(div().size_full().flex_col().child(
                list("rows", state, [](std::size_t i, Window&) {
                    // Heights repeat as 40, 20, 20, so a row's place does not follow from its
                    // index and one fixed height.
                    return any(div().id(ElementId("row", i)).h(px(i % 3 == 0 ? 40 : 20)).child(std::to_string(i)));
                }).w(px(200)).h(px(300))));
        });
        Window& w = t->window();
        app().run_for(50ms);  // rows measured: a frame may follow
        const auto after_first = state.rows_built();
        w.simulate_scroll({100, 150}, ScrollDelta{false, {0, -500}});
        w.draw_now();
        built[count] = {after_first, state.rows_built() - after_first};
        auto [first, last] = state.built_range();
        // Three rows take 80 pixels, so about a dozen cover the 300 in view. The limit of 40
        // leaves room for rows beyond the edges but is still below the shorter list's 50.
        EXPECT_LT(last - first, 40u) << count;
        // The rows in view are there and laid out where the scroll puts them.
        auto row = w.element_bounds("row#" + std::to_string(first + 6));
        ASSERT_TRUE(row) << count;
        EXPECT_GE(row->origin.y, -40) << count;

        // Scrolling a far row into view: the list builds around it.
        state.scroll_to(count - 1);
        w.draw_now();
        app().run_for(50ms);  // placed again once the rows around it are measured
        auto end = w.element_bounds("row#" + std::to_string(count - 1));
        ASSERT_TRUE(end) << count;
        EXPECT_FLOAT_EQ(end->bottom(), 300) << count;
    }
    // Equal counts for 50 and 10000 rows show that the cost follows the view and not the length;
    // the limit of 60 also bounds the count itself.
    EXPECT_EQ(built[10000].first_frame, built[50].first_frame) << "a long list costs what its visible rows cost";
    EXPECT_LT(built[10000].first_frame, 60u);
    EXPECT_EQ(built[10000].scrolled, built[50].scrolled);
}

TEST(List, AChatFollowsItsEndAsMessagesArrive) {
    std::vector<std::string> messages;
    // Every seventh message has two lines, so heights are mixed: 20 + 2 * 4 = 28 for one line and
    // 48 for two.
    for (int i = 0; i < 500; ++i) messages.push_back(i % 7 == 0 ? "第 " + std::to_string(i) + " 条\n第二行" : "第 " + std::to_string(i) + " 条");
    ListState state(messages.size());
    auto t = gui_test::open([&](Window&) {
        return any(div().size_full().flex_col().child(
            list("chat", state, [&](std::size_t i, Window&) {
                return any(div().id(ElementId("msg", i)).py(px(4)).line_height(px(20)).child(messages[i]));
            }).w(px(300)).h(px(200))));
    });
    Window& w = t->window();
    state.scroll_to_end();
    w.draw_now();
    app().run_for(50ms);
    auto last = w.element_bounds("msg#499");
    ASSERT_TRUE(last);
    EXPECT_FLOAT_EQ(last->bottom(), 200);
    auto [first, end] = state.built_range();
    EXPECT_EQ(end, 500u);
    EXPECT_LT(end - first, 30u) << "only the rows near the end were built";

    // A new message with a line break arrives: the list follows it to the end.
    messages.push_back("新消息\n两行");
    // The row builder reads messages by reference, so the message is added before the count goes
    // up. The other way round, building the new row too early would index past the end of the
    // vector.
    state.set_count(messages.size());
    state.scroll_to_end();
    t->scene.update([](auto&, auto& cx) { cx.notify(); });
    app().run_for(50ms);
    auto added = w.element_bounds("msg#500");
    ASSERT_TRUE(added);
    EXPECT_FLOAT_EQ(added->bottom(), 200);
    EXPECT_FLOAT_EQ(added->size.height, 48) << "two lines of 20 and the padding";
}

}  // namespace
