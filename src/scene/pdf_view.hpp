#pragma once
// Local reading of a PDF object: a continuous column of all its pages, 16 page units
// apart, seen through the object's rectangle. Content maths in f64, stored values in f32.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "scene/geometry.hpp"

namespace scene::pdf_view {

inline constexpr double PAGE_GAP = 16;

struct PdfLayout {
    std::vector<double> tops;
    PageSizes pages;
    double width = 0;
    double height = 0;
};

struct PdfViewPosition {
    std::uint64_t page = 0;
    Vec2 point;
    Vec2 viewport;
    float zoom = 1;
    bool operator==(const PdfViewPosition&) const = default;
};

struct PdfView {
    std::shared_ptr<const PdfLayout> layout;
    std::uint64_t page = 0;
    Vec2 point{0.5f, 0.5f};
    Vec2 viewport{0.5f, 0.5f};
    float zoom = 1;

    // None for an empty list, a page size that is not finite and above 0, or a page
    // index at or beyond the count.
    static std::optional<PdfView> make(const PageSizes& pages, std::uint64_t page, const Rect& rect);

    double scale(const Rect& rect) const;
    std::pair<double, double> origin(const Rect& rect) const;
    void scroll_to(double ox, double oy, const Rect& rect);
    void zoom_at(float x, float y, float factor, const Rect& rect);
    std::optional<Rect> page_rect(std::uint64_t index, const Rect& rect) const;
    std::vector<std::pair<std::uint64_t, Rect>> visible_pages(const Rect& rect) const;
    PdfViewPosition position() const { return {page, point, viewport, zoom}; }
};

}  // namespace scene::pdf_view
