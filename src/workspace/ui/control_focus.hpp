#pragma once
// Keyboard focus for the buttons of a view: one handle per element id, kept across
// renders, so that the window's focus order reaches every control and Enter or Space
// runs the focused one.
#include <map>
#include <string>
#include <string_view>

#include "gui/gui.hpp"

namespace workspace::ui {

class ControlFocus {
public:
    // The control, taking the focus under its id.
    gui::Div operator()(gui::Div control, const gui::ElementId& id) {
        auto it = handles_.find(id.key());
        if (it == handles_.end()) it = handles_.emplace(id.key(), gui::FocusHandle::create()).first;
        return std::move(control).track_focus(it->second);
    }
    // The handle of a control rendered before; none otherwise.
    const gui::FocusHandle* find(std::string_view id) const {
        auto it = handles_.find(id);
        return it == handles_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, gui::FocusHandle, std::less<>> handles_;
};

}  // namespace workspace::ui
