#pragma once
// Points, sizes, rectangles and lengths, all in logical pixels of a window.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace gui {

struct Point {
    float x = 0;
    float y = 0;
    Point operator+(Point o) const { return {x + o.x, y + o.y}; }
    Point operator-(Point o) const { return {x - o.x, y - o.y}; }
    Point operator*(float f) const { return {x * f, y * f}; }
    bool operator==(const Point&) const = default;
};

struct Size {
    float width = 0;
    float height = 0;
    bool operator==(const Size&) const = default;
};

struct Bounds {
    Point origin;
    Size size;

    float left() const { return origin.x; }
    float top() const { return origin.y; }
    float right() const { return origin.x + size.width; }
    float bottom() const { return origin.y + size.height; }
    Point center() const { return {origin.x + size.width / 2, origin.y + size.height / 2}; }
    // Edges count as inside.
    bool contains(Point p) const { return p.x >= left() && p.x <= right() && p.y >= top() && p.y <= bottom(); }
    bool intersects(const Bounds& o) const {
        return right() >= o.left() && o.right() >= left() && bottom() >= o.top() && o.bottom() >= top();
    }
    Bounds intersect(const Bounds& o) const {
        float l = std::max(left(), o.left()), t = std::max(top(), o.top());
        float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
        return {{l, t}, {std::max(0.f, r - l), std::max(0.f, b - t)}};
    }
    static Bounds union_of(const Bounds& a, const Bounds& b) {
        float l = std::min(a.left(), b.left()), t = std::min(a.top(), b.top());
        float r = std::max(a.right(), b.right()), bo = std::max(a.bottom(), b.bottom());
        return {{l, t}, {r - l, bo - t}};
    }
    // The smallest box of whole pixels around this one.
    Bounds whole_pixels() const {
        float l = std::floor(left()), t = std::floor(top());
        return {{l, t}, {std::ceil(right()) - l, std::ceil(bottom()) - t}};
    }
    Bounds inset(float d) const { return {{origin.x + d, origin.y + d}, {size.width - 2 * d, size.height - 2 * d}}; }
    bool operator==(const Bounds&) const = default;
};

template <class T>
struct Edges {
    T top{}, right{}, bottom{}, left{};
    bool operator==(const Edges&) const = default;
};

template <class T>
struct Corners {
    T top_left{}, top_right{}, bottom_right{}, bottom_left{};
    bool operator==(const Corners&) const = default;
};

// A length as the style builder takes it: automatic, pixels, rems (1rem = the window's
// rem size, 16px) or a fraction of the parent's content box.
struct Length {
    enum class Kind : std::uint8_t { Auto, Px, Rem, Fraction };
    Kind kind = Kind::Auto;
    float value = 0;

    static Length automatic() { return {}; }
    bool is_auto() const { return kind == Kind::Auto; }
    // Pixels, when the length is definite here; `parent` is the basis of fractions.
    std::optional<float> resolve(float rem, std::optional<float> parent) const {
        switch (kind) {
            case Kind::Px: return value;
            case Kind::Rem: return value * rem;
            case Kind::Fraction:
                if (parent) return value * *parent;
                return std::nullopt;
            case Kind::Auto: break;
        }
        return std::nullopt;
    }
    // For paddings, margins, borders and radii: auto and unresolvable count as 0.
    float resolve_or_zero(float rem, std::optional<float> parent) const { return resolve(rem, parent).value_or(0.f); }
    bool operator==(const Length&) const = default;
};

inline Length px(float v) { return {Length::Kind::Px, v}; }
inline Length rems(float v) { return {Length::Kind::Rem, v}; }
// A fraction of the parent (1.0 = 100%).
inline Length relative(float fraction) { return {Length::Kind::Fraction, fraction}; }
inline Length percent(float p) { return {Length::Kind::Fraction, p / 100.f}; }

}  // namespace gui
