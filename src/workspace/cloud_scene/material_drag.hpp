#pragma once
// The drag payload of a pinned item of the side panel: a copy of the item, which a
// classroom board inserts where it is dropped. The pill shown under the pointer while
// a material, the course PDF or a call tile is dragged is shared with the classroom.
#include <string>

#include "gui/gui.hpp"
#include "workspace/cloud_scene/replica.hpp"

namespace workspace::cloud_scene {

// A pill with 0.75 rem padding and the large drop shadow.
gui::Div drag_pill(std::string text);

struct MaterialDrag {
    Proposal proposal;
    // "＋ {title}".
    gui::Div render(gui::Window& window, gui::Context<MaterialDrag>& cx);
    static gui::AnyView preview(const MaterialDrag& drag, gui::Window& window, gui::App& app);
};

}  // namespace workspace::cloud_scene
