#pragma once
// Rasterising a stroked polyline into premultiplied BGRA, safe off the UI thread:
// anti-aliased, round caps and joins, miter limit 4, source-over, scaled by `scale`
// on both axes (the line width scales with it).
#include <cstdint>
#include <optional>
#include <vector>

#include "gui/geometry.hpp"
#include "gui/image_decode.hpp"

namespace gui {

// A single point is drawn as a dot (a line to x + 0.01). None when the bitmap cannot
// be allocated.
std::optional<BgraPixels> rasterize_stroke(const std::vector<Point>& points, float width, std::uint32_t rgb, float scale,
                                           std::uint32_t bitmap_width, std::uint32_t bitmap_height);

}  // namespace gui
