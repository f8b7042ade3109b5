// Partial frames: a layer's view that changes by itself is rendered, laid out and
// painted again alone; the rest of the window keeps what the last full frame drew.
#include "fixture.hpp"

namespace {

using namespace gui;
using namespace std::chrono_literals;
using gui_test::any;
using gui_test::app;

// The view inside the layer. renders counts calls of render, so the test can tell one partial
// frame from none or two, and clicks shows that input reaches the button.
struct Tile {
    std::uint32_t colour = 0x3E5E81;
    int renders = 0;
    int clicks = 0;
    Div render(Window&, Context<Tile>& cx) {
        ++renders;
        return div().size_full().bg(rgb(colour)).child(
            div().id("tile-button").w(px(20)).h(px(20)).bg(rgb(0x000000)).on_click(cx.listener(
                [](Tile& t, const ClickEvent&, Window&, Context<Tile>&) { ++t.clicks; })));
    }
};

// The view around the layer. It holds the same Tile entity that the test updates, and its own
// renders must stand still while only the tile changes.
struct Page {
    Entity<Tile> tile;
    int renders = 0;
    std::string caption = "老师";
    Div render(Window&, Context<Page>&) {
        ++renders;
        auto grid = div().flex().flex_wrap().gap(px(2)).w(px(200));
        // Each row takes ten boxes, 10 * 18 + 9 * 2 = 198 of the 200 available. The first box
        // covers (10, 10) to (28, 18), so the pixel at (15, 15) sampled below is box colour and
        // not page white.
        for (int i = 0; i < 200; ++i) grid.child(div().w(px(18)).h(px(8)).bg(rgb(0xDDE5EE)));
        return div().size_full().bg(rgb(0xFFFFFF)).flex().gap(px(10)).p(px(10))
            .child(std::move(grid))
            .child(div().relative_position().w(px(160)).h(px(90))
                       .child(layer(tile).size_full())
                       // over the tile, painted after it: kept over it by partial frames too
                       .child(div().id("caption").absolute().left(gui::px(100)).top(gui::px(60)).w(px(40)).h(px(20))
                                  .bg(rgb(0xDF8A72)).child(caption)));
    }
};

TEST(Layer, OnlyTheLayerIsRenderedAndPaintedAgainWhenOnlyItChanged) {
    auto tile = app().create<Tile>([](Context<Tile>&) { return Tile{}; });
    auto page = app().create<Page>([&](Context<Page>&) { return Page{tile}; });
    WindowOptions o;
    o.bounds = Bounds{{0, 0}, {400, 200}};
    auto handle = *app().open_window(o, [&](Window&, App&) { return AnyView(page); });
    Window& w = *handle.get();
    w.draw_now();
    app().run_for(20ms);
    // The counts are taken after the loop has run for a while, so that frames caused by opening
    // the window belong to the baseline.
    const int page_renders = page.read().renders, tile_renders = tile.read().renders;
    const auto full_frames = w.frame_count() - w.layer_frame_count();
    const Bounds tb = *w.element_bounds("tile-button");
    // 60 right and 40 down from the button's corner is past the 20 x 20 button and still left of
    // the caption, which starts at 100: plain tile background.
    const Point inside_tile{tb.origin.x + 60, tb.origin.y + 40};
    // 12 right of the centre is still 8 inside the caption's edge, and the sample there is
    // compared with its background colour, so it has to miss the glyphs.
    const Point on_caption = w.element_bounds("caption")->center() + Point{12, 0};
    auto pixel = [](const Image& f, Point p) { return f.pixel(int(p.x), int(p.y)); };

    struct Step {
        std::uint32_t colour;
    };
    // Each colour differs from the one before and from the tile's first one, so a frame that was
    // not repainted fails the pixel check.
    for (Step s : std::vector<Step>{{0x00AA00}, {0xAA0000}, {0x0000AA}}) {
        tile.update([&](Tile& t, Context<Tile>& cx) {
            t.colour = s.colour;
            // Only the tile is notified; the page learns nothing of the change, which is what
            // allows a partial frame.
            cx.notify();
        });
        app().run_for(20ms);
        Image shown = w.shown_image();
        ASSERT_FALSE(shown.is_null());
        EXPECT_EQ(pixel(shown, inside_tile), rgb(s.colour).to_rgba()) << std::hex << s.colour;
        EXPECT_EQ(pixel(shown, on_caption), rgb(0xDF8A72).to_rgba()) << "what lies over the layer is painted over it again";
        EXPECT_EQ(pixel(shown, {15, 15}), rgb(0xDDE5EE).to_rgba()) << "the rest of the frame is kept";
        // What a full frame would paint now is what the window shows.
        Image full = w.render_to_image();
        // One point each for the tile, the caption over it, a grid box, the page's far corner and
        // the button.
        for (Point p : {inside_tile, on_caption, Point{15, 15}, Point{395, 195}, tb.center()})
            EXPECT_EQ(pixel(shown, p), pixel(full, p)) << p.x << "," << p.y;
    }
    EXPECT_EQ(page.read().renders, page_renders) << "the page was not rendered again";
    // One render for each notify. render_to_image also ran three times in the loop, so these
    // counts require that it renders no view of its own.
    EXPECT_EQ(tile.read().renders, tile_renders + 3);
    EXPECT_EQ(w.frame_count() - w.layer_frame_count(), full_frames) << "three partial frames, no full one";

    // Input still reaches the layer's elements.
    w.simulate_click(tb.center());
    EXPECT_EQ(tile.read().clicks, 1);

    // Anything else that changes makes a full frame.
    page.update([](Page& p, Context<Page>& cx) {
        // The caption belongs to the page and not to the layer, so a partial frame could not show
        // the new text.
        p.caption = "学生";
        cx.notify();
    });
    app().run_for(20ms);
    // Greater rather than exactly one more: the test asks that the page was rendered again, not
    // how often.
    EXPECT_GT(page.read().renders, page_renders);
    w.close();
    app().run_for(1ms);
}

}  // namespace
