/*
 * Turns colour choices into the hover, focus and pressed looks of a div. Each helper takes the div
 * by value and hands it back, so calls nest around a button.
 */
#include "workspace/ui/style.hpp"

namespace workspace::ui {

gui::Div hover_border(gui::Div element, Rgb color) {
    return std::move(element).hover(gui::StyleRefinement().border_color(color));
}

gui::Div focus_border(gui::Div element, Rgb color) {
    return std::move(element).focused(gui::StyleRefinement().border_color(color));
}

gui::Div field_hover(gui::Div element) { return hover_border(std::move(element), ACCENT); }

gui::Div pressed(gui::Div element, bool primary) {
    return std::move(element).pressed(gui::StyleRefinement().bg(primary ? ACCENT_PRESSED : SOFT));
}

gui::Div link_pressed(gui::Div element, bool primary, bool enabled) {
    // With primary true and enabled false the fill is ACCENT, the resting fill of a primary
    // action_button, so holding it down shows no change.
    gui::Hsla fill = !primary ? transparent() : enabled ? ACCENT_PRESSED.hsla() : ACCENT.hsla();
    return std::move(element).pressed(gui::StyleRefinement().bg(fill));
}

gui::Div studio_pressed(gui::Div element, Rgb color) {
    return std::move(element).pressed(gui::StyleRefinement().bg(color));
}

gui::Div dark_pressed(gui::Div element) { return studio_pressed(std::move(element), DARK_PRESSED); }

gui::Div icon_pressed(gui::Div element, bool selected, bool dark) {
    // Selected is tested before dark, as in icon_tint, so a selected icon on a dark bar gets
    // ACCENT_PRESSED.
    Rgb fill = selected ? ACCENT_PRESSED : dark ? ICON_PRESSED_DARK : SOFT;
    return std::move(element).pressed(gui::StyleRefinement().bg(fill));
}

}  // namespace workspace::ui
