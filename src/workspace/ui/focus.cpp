/*
 * Finds or creates the focus handle stored under an element id's key, so a control rebuilt with
 * the same id tracks the same handle.
 */
#include "workspace/ui/focus.hpp"

namespace workspace::ui {

gui::Div ControlFocus::focusable(gui::Div control, const gui::ElementId& id) {
    auto it = handles_.find(id.key());
    if (it == handles_.end()) it = handles_.emplace(id.key(), gui::FocusHandle::create()).first;
    return std::move(control).track_focus(it->second);
}

gui::Div ControlFocus::focusable(gui::Div control) {
    if (!control.element_id()) return control;
    // Copied before the move, since the id belongs to the control being moved.
    const gui::ElementId id = *control.element_id();
    return focusable(std::move(control), id);
}

const gui::FocusHandle* ControlFocus::handle(std::string_view id) const {
    auto it = handles_.find(id);
    return it == handles_.end() ? nullptr : &it->second;
}

}  // namespace workspace::ui
