// SVG pictures: an icon drawn in currentColor takes the element's tint; a picture in
// colours of its own keeps them and its proportions (tinted, it was one flat block).
#include <set>
#include <tuple>

#include "fixture.hpp"

namespace {

using namespace gui;

std::set<std::tuple<int, int, int>> opaque_colours(const Image& image) {
    std::set<std::tuple<int, int, int>> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const Rgba p = image.pixel(x, y); p.a == 255) colours.insert({p.r, p.g, p.b});
    return colours;
}

TEST(Svg, IconsTakeTheTintAndPicturesKeepTheirColoursAndProportions) {
    auto t = gui_test::open([](Window&) { return gui_test::any(div().size_full()); });
    Window& w = t->window();

    const auto icon = w.svg_image("test-icon.svg", 20, 20, rgb(0xAA2211));
    ASSERT_TRUE(icon);
    EXPECT_EQ(opaque_colours(*icon), (std::set<std::tuple<int, int, int>>{{0xAA, 0x22, 0x11}}));
    EXPECT_EQ(icon->pixel(0, 0).a, 0) << "the icon's strokes only";

    // A 2:1 scene in a square: both of its colours, centred, the band above and below empty.
    const auto scene = w.svg_image("test-scene.svg", 40, 40, rgb(0xAA2211));
    ASSERT_TRUE(scene);
    EXPECT_EQ(opaque_colours(*scene), (std::set<std::tuple<int, int, int>>{{0x33, 0x66, 0x99}, {0xCC, 0x33, 0x00}}));
    const int h = scene->height(), wd = scene->width();
    EXPECT_EQ(scene->pixel(wd / 4, h / 8).a, 0) << "above the scene";
    EXPECT_EQ(scene->pixel(wd / 4, h - 1 - h / 8).a, 0) << "below the scene";
    EXPECT_EQ(scene->pixel(wd / 4, h / 2), (Rgba{0x33, 0x66, 0x99, 255}));
    EXPECT_EQ(scene->pixel(wd * 3 / 4, h / 2), (Rgba{0xCC, 0x33, 0x00, 255}));

    EXPECT_FALSE(w.svg_image("no-such.svg", 20, 20, rgb(0)));
}

}  // namespace
