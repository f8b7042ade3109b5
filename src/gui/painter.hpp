#pragma once
// Painting primitives for canvases and custom elements. Masks nest: each pushed mask
// is intersected with the enclosing one.
#include <memory>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "gui/color.hpp"
#include "gui/geometry.hpp"
#include "gui/image.hpp"
#include "gui/style.hpp"

namespace gui {

class ShapedLine;

struct Quad {
    Bounds bounds;
    Corners<float> corner_radii;
    Hsla background = transparent_black();
    Edges<float> border_widths;
    Hsla border_color = transparent_black();
};

inline Quad fill(Bounds b, Hsla color) { return Quad{b, {}, color, {}, transparent_black()}; }
inline Quad outline(Bounds b, Hsla color, float width = 1) {
    return Quad{b, {}, transparent_black(), {width, width, width, width}, color};
}

// A vector path in window coordinates.
class Path {
public:
    Path& move_to(Point p);
    Path& line_to(Point p);
    Path& curve_to(Point to, Point control);  // quadratic
    Path& close();
    bool empty() const { return ops_.empty(); }

    struct Op {
        enum class Kind : std::uint8_t { Move, Line, Curve, Close } kind;
        Point to, control;
    };
    const std::vector<Op>& ops() const { return ops_; }

private:
    std::vector<Op> ops_;
};

enum class ObjectFit : std::uint8_t { Contain, Cover, Fill, ScaleDown, None };
// How a scaled image is resampled: smooth (photos, slides) or nearest pixel (pixel art,
// a picture zoomed in far enough to show its pixels).
enum class Smoothing : std::uint8_t { Smooth, Nearest };

// Painting coordinates to the enclosing ones: scaled, then translated.
struct Transform {
    float scale = 1;
    Point translate;
    Point apply(Point p) const { return {p.x * scale + translate.x, p.y * scale + translate.y}; }
    Bounds apply(Bounds b) const { return {apply(b.origin), {b.size.width * scale, b.size.height * scale}}; }
    Point invert(Point p) const { return {(p.x - translate.x) / scale, (p.y - translate.y) / scale}; }
    Bounds invert(Bounds b) const { return {invert(b.origin), {b.size.width / scale, b.size.height / scale}}; }
    // This transform inside `outer`.
    Transform within(const Transform& outer) const {
        return {scale * outer.scale, outer.apply(translate)};
    }
    bool operator==(const Transform&) const = default;
};

namespace detail {
struct PainterImpl;
// The cache of scaled images: keyed by image, size in device pixels and smoothing,
// least recently used dropped first beyond the budget.
struct ScaledImageStats {
    std::uint64_t scalings = 0;  // images resampled into the cache
    std::uint64_t hits = 0;
    std::size_t bytes = 0;
    std::size_t entries = 0;
};
ScaledImageStats scaled_image_stats();
void set_scaled_image_budget(std::size_t bytes);  // 96 MiB unless set
void drop_scaled_images(std::uint64_t image_id);
// Quads drawn on white into an image of `size` times `scale` device pixels, clipped to
// `clip` if given: through Painter::paint_quad, or with vector paths only (no cached
// corners, no snapping to whole pixels), which is what paint_quad gives for quads on whole
// device pixels. For checking the one against the other.
enum class QuadPainting : std::uint8_t { Painter, Reference };
Image paint_quads(Size size, const std::vector<Quad>& quads, QuadPainting how, std::optional<Bounds> clip = std::nullopt,
                  float scale = 1);
}

class Painter {
public:
    explicit Painter(detail::PainterImpl* impl) : impl_(impl) {}

    void paint_quad(const Quad& quad);
    void paint_shadows(Bounds bounds, Corners<float> radii, const std::vector<BoxShadow>& shadows);
    void stroke_path(const Path& path, float width, Hsla color);
    void fill_path(const Path& path, Hsla color);
    // Draws the image into `bounds` (fitted as `fit` says), with rounded corners if given.
    // Scaled copies are kept (see detail::scaled_images), so a picture is resampled once
    // per size it is shown at, not every frame.
    // Fails when the image is empty, the painter is not active or the scaled copy could
    // not be made; an image outside the mask is simply not drawn.
    core::Status paint_image(const Image& image, Bounds bounds, ObjectFit fit = ObjectFit::Fill, Corners<float> radii = {},
                             Smoothing smoothing = Smoothing::Smooth);
    // Fails when the line has no shaped text or the painter is not active; a line
    // outside the mask is simply not drawn.
    core::Status paint_line(const ShapedLine& line, Point origin, float line_height);

    // Masks are given, and content_mask() answers, in the current painting coordinates;
    // a mask keeps covering the same pixels when a transform is pushed after it.
    void push_mask(Bounds mask);
    void pop_mask();
    Bounds content_mask() const;
    // Everything painted until the matching pop goes through `t` (within the current one).
    void push_transform(Transform t);
    void pop_transform();
    Transform transform() const;
    // Device pixels per painting unit (the transforms and the screen's pixel ratio).
    float device_scale() const;
    void push_opacity(float opacity);
    void pop_opacity();

    detail::PainterImpl* impl() const { return impl_; }

private:
    detail::PainterImpl* impl_;
};

}  // namespace gui
