#pragma once
// Hover and pressed looks of the kit's controls. Each operation builds a fresh
// refinement that sets one property and installs it whole, replacing the element's
// earlier hover (or pressed) look.
#include "gui/element.hpp"
#include "workspace/ui/colors.hpp"

namespace workspace::ui {

// Hover: border colour.
gui::Div hover_border(gui::Div element, Rgb color);
// Hover: border colour ACCENT (the frame of the bordered text field).
gui::Div field_hover(gui::Div element);
// Pressed: ACCENT_PRESSED when primary, else SOFT.
gui::Div pressed(gui::Div element, bool primary);
// Pressed: transparent when not primary; primary: ACCENT_PRESSED if enabled, else ACCENT.
gui::Div link_pressed(gui::Div element, bool primary, bool enabled);
gui::Div studio_pressed(gui::Div element, Rgb color);
gui::Div dark_pressed(gui::Div element);
// Pressed: ACCENT_PRESSED when selected; otherwise #41494B when dark, else SOFT.
gui::Div icon_pressed(gui::Div element, bool selected, bool dark);

// Focus: border colour, replacing the focus look (only an element that tracks a focus
// handle ever shows it).
gui::Div focus_border(gui::Div element, Rgb color);

}  // namespace workspace::ui
