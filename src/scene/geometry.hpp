#pragma once
// Board units: f32 points and rectangles of the board's own coordinate space.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/uuid.hpp"

namespace scene {

using Id = core::Uuid;

struct Vec2 {
    float x = 0;
    float y = 0;
    bool operator==(const Vec2&) const = default;
};

struct Rect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    // Both edges included.
    bool contains(Vec2 p) const { return x <= p.x && p.x <= x + width && y <= p.y && p.y <= y + height; }
    // Each side lies strictly inside the far side of the other.
    bool overlaps(const Rect& o) const {
        return x < o.x + o.width && y < o.y + o.height && o.x < x + width && o.y < y + height;
    }
    bool operator==(const Rect&) const = default;
};

// Width and height of each page of a PDF, shared between the objects of one document.
using PageSizes = std::shared_ptr<const std::vector<std::pair<float, float>>>;

}  // namespace scene
