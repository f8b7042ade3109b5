#pragma once
// An SVG picture from the asset source drawn in its own colours (no tint), rasterised
// at the size of its box and scaled to cover it: the drawing keeps its proportions,
// fills the whole box and is cropped where the proportions differ.
#include <string>

#include "gui/element.hpp"

namespace gui {

class Picture : public Element, public Styled<Picture> {
public:
    explicit Picture(std::string asset) : asset_(std::move(asset)) {}
    template <class F>
    void apply_style(F&& f) { f(style_); }

    LayoutId request_layout(Window& window) override;
    void paint(Bounds bounds, Window& window, Painter& painter) override;

private:
    std::string asset_;
    Style style_;
};

inline Picture picture(std::string asset_name) { return Picture(std::move(asset_name)); }

// The part of a `view_w` × `view_h` drawing that covers a `box_w` × `box_h` box,
// centred: x, y, width and height in the drawing's units.
struct CoverSource {
    float x = 0, y = 0, width = 0, height = 0;
};
CoverSource cover_source(float view_w, float view_h, float box_w, float box_h);

}  // namespace gui
