// Quads painted through the cached corner tiles and whole-pixel rectangles match the
// vector rendering, also when a box's radius, size, border or colour changes between
// frames (a stale tile would show).
#include <cmath>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace {

using namespace gui;
using gui_test::any;

struct Diff {
    int max = 0;     // largest difference of a channel
    int pixels = 0;  // pixels that differ by more than the tolerance
    std::string first;
};

// A corner rasterised at the tile's origin rather than in place, and blended from a
// premultiplied tile, may round a few levels apart; anything misplaced is far more.
constexpr int TOLERANCE = 4;

Diff compare(const Image& a, const Image& b, int tolerance = TOLERANCE) {
    Diff d;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            Rgba p = a.pixel(x, y), q = b.pixel(x, y);
            int m = std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b), std::abs(p.a - q.a)});
            d.max = std::max(d.max, m);
            if (m > tolerance && d.pixels++ == 0) d.first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    return d;
}

Quad quad(Bounds b, float radius, Hsla bg, float border, Hsla border_color) {
    return Quad{b, {radius, radius, radius, radius}, bg, {border, border, border, border}, border_color};
}

// A window whose canvas paints `quads` (inside `clip` when given) through the painter.
struct QuadScene {
    std::vector<Quad> quads;
    std::optional<Bounds> clip;
    std::unique_ptr<gui_test::TestWindow> window;
    static constexpr Size SIZE{420, 240};

    QuadScene() {
        window = gui_test::open([this](Window&) {
            return any(div().size_full().child(canvas([this](Bounds, Window&, Painter& p) {
                                                          if (clip) p.push_mask(*clip);
                                                          for (const Quad& q : quads) p.paint_quad(q);
                                                          if (clip) p.pop_mask();
                                                      }).size_full()));
        }, SIZE);
    }
    // The first frame paints small boxes from corners, the next from whole tiles: both
    // must match.
    Diff frame_against_reference() {
        Image reference = detail::paint_quads(SIZE, quads, detail::QuadPainting::Reference, clip);
        Diff worst;
        for (int frame = 0; frame < 3; ++frame) {
            window->window().refresh();
            window->window().draw_now();
            Diff d = compare(window->window().render_to_image(), reference);
            if (d.pixels > worst.pixels || d.max > worst.max) worst = d;
        }
        return worst;
    }
};

struct BoxCase {
    const char* name;
    std::vector<Quad> quads;
};

std::vector<BoxCase> box_cases() {
    const Hsla fill = rgb(0x4D7396), line = rgb(0xDF8A72), glass = rgba(0x26374B80), wash = rgba(0xDF8A7240);
    return {
        {"square fill", {quad({{10, 10}, {50, 30}}, 0, fill, 0, {})}},
        {"square fill and border", {quad({{10, 10}, {50, 30}}, 0, fill, 2, line)}},
        {"card: rounded, thin border", {quad({{10, 10}, {310, 36}}, 6, white(), 1, rgb(0xDDE5EE))}},
        {"rounded fill only", {quad({{20, 60}, {64, 20}}, 4, rgb(0xEAF2F9), 0, {})}},
        {"translucent fill and border", {quad({{30, 30}, {120, 80}}, 10, glass, 3, wash)}},
        {"per-corner radii and borders",
         {Quad{{{40, 40}, {150, 90}}, {8, 0, 12, 3}, fill, {1, 2, 3, 4}, line}}},
        {"pill of odd height", {quad({{12, 100}, {140, 31}}, 1000, fill, 1, line)}},
        {"small circle", {quad({{200, 20}, {10, 10}}, 5, line, 0, {})}},
        {"border only", {quad({{200, 50}, {90, 40}}, 4, {}, 2, line)}},
        {"fractional radius", {quad({{200, 120}, {90, 40}}, 5.5f, fill, 1, line)}},
        {"border wider than the radius", {quad({{10, 150}, {100, 60}}, 2, fill, 4, line)}},
        {"half-pixel border", {quad({{130, 150}, {100, 60}}, 6, fill, 0.5f, line)}},
        {"large circle", {quad({{250, 30}, {160, 160}}, 80, fill, 2, line)}},
        {"on the window's edge", {quad({{380, 200}, {80, 80}}, 12, fill, 1, line)}},
    };
}

TEST(QuadPainting, MatchesTheVectorRenderingForEveryKindOfBox) {
    const auto cases = box_cases();
    QuadScene scene;
    for (const auto& c : cases) {
        scene.quads = c.quads;
        Diff d = scene.frame_against_reference();
        EXPECT_EQ(d.pixels, 0) << c.name << ": first at " << d.first << ", largest difference " << d.max;
    }
    // All at once, overlapping: each corner blends over what lies below as a path would.
    scene.quads.clear();
    for (const auto& c : cases) scene.quads.insert(scene.quads.end(), c.quads.begin(), c.quads.end());
    Diff d = scene.frame_against_reference();
    EXPECT_EQ(d.pixels, 0) << "overlapping boxes: first at " << d.first;
}

TEST(QuadPainting, OnAHighDensityScreenMatchesTheVectorRenderingInDevicePixels) {
    const float scale = 2;
    // The reference flattens its curves before scaling them, the tiles after: edge pixels of
    // a corner differ a little more than at one device pixel per pixel.
    const int tolerance = 16;
    for (const auto& c : box_cases()) {
        Image reference = detail::paint_quads(QuadScene::SIZE, c.quads, detail::QuadPainting::Reference, std::nullopt, scale);
        // Twice: small boxes are painted whole from the second frame on.
        for (int frame = 0; frame < 2; ++frame) {
            Image painted = detail::paint_quads(QuadScene::SIZE, c.quads, detail::QuadPainting::Painter, std::nullopt, scale);
            ASSERT_EQ(painted.width(), 840);
            Diff d = compare(painted, reference, tolerance);
            EXPECT_EQ(d.pixels, 0) << c.name << ", frame " << frame << ": first at " << d.first << ", largest difference "
                                   << d.max;
        }
    }
    const std::vector<Quad> clipped = {quad({{10, 10}, {80, 40}}, 10, rgb(0x4D7396), 2, rgb(0xDF8A72))};
    const Bounds mask{{30, 30}, {100, 50}};
    Diff d = compare(detail::paint_quads(QuadScene::SIZE, clipped, detail::QuadPainting::Painter, mask, scale),
                     detail::paint_quads(QuadScene::SIZE, clipped, detail::QuadPainting::Reference, mask, scale), tolerance);
    EXPECT_EQ(d.pixels, 0) << "inside a mask: first at " << d.first;
}

TEST(QuadPainting, ABoxThatChangesBetweenFramesIsPaintedAsItIsNow) {
    QuadScene scene;
    // Each frame changes one thing the cached corners depend on.
    const std::vector<Quad> frames = {
        quad({{20, 20}, {120, 60}}, 4, rgb(0x4D7396), 1, rgb(0xDF8A72)),
        quad({{20, 20}, {120, 60}}, 12, rgb(0x4D7396), 1, rgb(0xDF8A72)),    // radius
        quad({{20, 20}, {120, 60}}, 11.3f, rgb(0x4D7396), 1, rgb(0xDF8A72)), // radius, corners as large
        quad({{20, 20}, {120, 20}}, 12, rgb(0x4D7396), 1, rgb(0xDF8A72)),    // height below twice the radius
        quad({{20, 20}, {120, 25}}, 12, rgb(0x4D7396), 1, rgb(0xDF8A72)),    // size
        quad({{20, 20}, {120, 25}}, 12, rgb(0x29493E), 1, rgb(0xDF8A72)),    // background
        quad({{20, 20}, {120, 25}}, 12, rgb(0x29493E), 3, rgb(0xDF8A72)),    // border width
        quad({{20, 20}, {120, 25}}, 12, rgb(0x29493E), 3, rgba(0xDF8A7280)),  // border colour
        quad({{20, 20}, {120, 25}}, 4, rgb(0x29493E), 3, rgba(0xDF8A7280)),   // radius back
    };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        scene.quads = {frames[i]};
        Diff d = scene.frame_against_reference();
        EXPECT_EQ(d.pixels, 0) << "frame " << i << ": first at " << d.first << ", largest difference " << d.max;
    }
}

TEST(QuadPainting, CornersAndEdgesStayInsideTheMask) {
    QuadScene scene;
    scene.clip = Bounds{{30, 30}, {100, 50}};
    scene.quads = {quad({{10, 10}, {80, 40}}, 10, rgb(0x4D7396), 2, rgb(0xDF8A72)),
                   quad({{100, 60}, {80, 60}}, 16, rgb(0xDF8A72), 1, rgb(0x29493E)),
                   quad({{200, 60}, {80, 60}}, 16, rgb(0xDF8A72), 1, rgb(0x29493E))};  // wholly outside
    Diff d = scene.frame_against_reference();
    EXPECT_EQ(d.pixels, 0) << "first at " << d.first;
}

TEST(QuadPainting, BoxesOffTheWholePixelsSnapToThem) {
    QuadScene scene;
    // Edges round to the nearest pixel; neighbours sharing an edge still meet without a gap.
    scene.quads = {quad({{10.4f, 20.6f}, {50.2f, 30.3f}}, 6, rgb(0x4D7396), 1, rgb(0xDF8A72)),
                   quad({{60.6f, 20.6f}, {40, 30.3f}}, 0, rgb(0x29493E), 0, {})};
    scene.window->window().refresh();
    scene.window->window().draw_now();
    Image frame = scene.window->window().render_to_image();
    Image snapped = detail::paint_quads(QuadScene::SIZE,
                                        {quad({{10, 21}, {51, 30}}, 6, rgb(0x4D7396), 1, rgb(0xDF8A72)),
                                         quad({{61, 21}, {40, 30}}, 0, rgb(0x29493E), 0, {})},
                                        detail::QuadPainting::Reference);
    Diff d = compare(frame, snapped);
    EXPECT_EQ(d.pixels, 0) << "first at " << d.first;
    EXPECT_EQ(frame.pixel(60, 35), rgb(0xDF8A72).to_rgba()) << "the first box's right border";
    EXPECT_EQ(frame.pixel(61, 35), rgb(0x29493E).to_rgba()) << "the second box starts on the next pixel";
}

}  // namespace

namespace {

TEST(PagePainting, ThePageIsWhiteWhereTheRootDoesNotCoverItOpaquely) {
    using namespace gui;
    struct Case {
        const char* name;
        std::function<Div()> root;
        Rgba inside, outside;  // at (10, 10) and at (200, 100)
    } cases[] = {
        {"opaque, whole window", [] { return div().size_full().bg(rgb(0x29493E)); }, rgb(0x29493E).to_rgba(),
         rgb(0x29493E).to_rgba()},
        {"translucent, whole window", [] { return div().size_full().bg(rgba(0x00000080)); }, Rgba{127, 127, 127, 255},
         Rgba{127, 127, 127, 255}},
        {"opaque, part of the window", [] { return div().w(px(100)).h(px(50)).bg(rgb(0x29493E)); },
         rgb(0x29493E).to_rgba(), white().to_rgba()},
        {"opaque, faded", [] { return div().size_full().bg(rgb(0x000000)).opacity(0.5f); }, Rgba{127, 127, 127, 255},
         Rgba{127, 127, 127, 255}},
    };
    for (const auto& c : cases) {
        auto t = gui_test::open([&c](Window&) { return any(c.root()); }, {300, 200});
        Image frame = t->window().render_to_image();
        auto near = [](Rgba a, Rgba b) {
            return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1 && a.a == b.a;
        };
        Rgba in = frame.pixel(10, 10), out = frame.pixel(200, 100);
        EXPECT_TRUE(near(in, c.inside)) << c.name << ": " << int(in.r) << "," << int(in.g) << "," << int(in.b);
        EXPECT_TRUE(near(out, c.outside)) << c.name << ": " << int(out.r) << "," << int(out.g) << "," << int(out.b);
    }
}

}  // namespace
