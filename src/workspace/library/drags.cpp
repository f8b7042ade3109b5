/*
 * Draws the pills shown for the library's drags; both payload views pass through one helper for
 * padding and shadow.
 */
#include "workspace/library/drags.hpp"

#include "workspace/ui/widgets.hpp"

namespace workspace::library {

namespace {
gui::Div dragged(gui::Div pill) {
    gui::Hsla shade = gui::rgba(0x0000001A);
    // Two faint black layers, offset downwards, together form the shadow.
    return std::move(pill).p(gui::rems(0.5)).shadow({{shade, {0, 4}, 6, -1}, {shade, {0, 2}, 4, -2}});
}
}  // namespace

gui::Div AssetDrag::render(gui::Window&, gui::Context<AssetDrag>&) { return dragged(ui::pill(asset.name)); }

gui::Div PrepDrag::render(gui::Window&, gui::Context<PrepDrag>&) { return dragged(ui::pill("调整教学顺序")); }

}  // namespace workspace::library
