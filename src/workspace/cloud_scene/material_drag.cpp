/*
 * Draws the small pill that follows the pointer during a drag: preview wraps a copy of the payload
 * in its own view, and that view's render puts the proposal's title into the pill.
 */
#include "workspace/cloud_scene/material_drag.hpp"

#include "workspace/ui/widgets.hpp"

namespace workspace::cloud_scene {

gui::Div drag_pill(std::string text) {
    const gui::Hsla shade{0, 0, 0, 0.1f};
    return ui::pill(std::move(text))
        .p(gui::rems(0.75))
        .shadow({gui::BoxShadow{shade, {0, 10}, 15, -3}, gui::BoxShadow{shade, {0, 4}, 6, -4}});
}

gui::Div MaterialDrag::render(gui::Window&, gui::Context<MaterialDrag>&) { return drag_pill("＋ " + proposal.title); }

gui::AnyView MaterialDrag::preview(const MaterialDrag& drag, gui::Window&, gui::App& app) {
    return gui::AnyView(app.create<MaterialDrag>([&](gui::Context<MaterialDrag>&) { return drag; }));
}

}  // namespace workspace::cloud_scene
