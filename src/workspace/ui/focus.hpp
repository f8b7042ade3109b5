#pragma once
// Keyboard focus for a view's controls: one handle per element id, kept from render to
// render, so that Tab reaches every control and Enter or Space runs the one in focus.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "gui/gui.hpp"

namespace workspace::ui {

class ControlFocus {
public:
    // The control, tracking the handle of its id.
    gui::Div focusable(gui::Div control, const gui::ElementId& id);
    // The same under the control's own element id (unchanged when it has none).
    gui::Div focusable(gui::Div control);
    // The handle of a control that has been rendered; null before.
    const gui::FocusHandle* handle(std::string_view id) const;

private:
    std::map<std::string, gui::FocusHandle, std::less<>> handles_;
};

}  // namespace workspace::ui
