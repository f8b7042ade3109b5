// Which items of a uniform list are in view, and where the offset stops.
#include <gtest/gtest.h>

#include "gui/uniform_list.hpp"

namespace {

TEST(UniformList, VisibleRange) {
    struct Case {
        float offset;
        std::size_t count;
        float viewport;
        std::size_t first, end;
        float kept_offset;
    } cases[] = {
        {0, 100, 500, 0, 5, 0},          // 4 whole items and the one cut at the foot
        {150, 100, 500, 1, 6, 150},
        {149, 100, 500, 0, 6, 149},
        {-40, 100, 500, 0, 5, 0},        // not above the top
        {1e9f, 100, 500, 96, 100, 14500},  // not below the end: 100 x 150 - 500
        {0, 2, 500, 0, 2, 0},            // shorter than the view
        {300, 2, 500, 0, 2, 0},
        {0, 0, 500, 0, 0, 0},
    };
    for (const auto& c : cases) {
        gui::ListScroll scroll{c.offset};
        auto range = gui::visible_range(scroll, c.count, 150, c.viewport);
        EXPECT_EQ(range.first, c.first) << c.offset << " " << c.count;
        EXPECT_EQ(range.end, c.end) << c.offset << " " << c.count;
        EXPECT_EQ(scroll.offset, c.kept_offset) << c.offset << " " << c.count;
    }
}

}  // namespace
