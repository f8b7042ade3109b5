#pragma once
// Painting primitives for canvases and custom elements. Masks nest: each pushed mask
// is intersected with the enclosing one.
#include <memory>
#include <optional>
#include <vector>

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

namespace detail {
struct PainterImpl;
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
    void paint_image(const Image& image, Bounds bounds, ObjectFit fit = ObjectFit::Fill, Corners<float> radii = {});
    void paint_line(const ShapedLine& line, Point origin, float line_height);

    void push_mask(Bounds mask);
    void pop_mask();
    Bounds content_mask() const;
    void push_opacity(float opacity);
    void pop_opacity();

    detail::PainterImpl* impl() const { return impl_; }

private:
    detail::PainterImpl* impl_;
};

}  // namespace gui
