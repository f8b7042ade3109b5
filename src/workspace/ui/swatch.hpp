#pragma once
// The pen colour swatch of the toolbars: a round button filled with its colour.
#include <cstddef>
#include <cstdint>
#include <string>

#include "gui/gui.hpp"
#include "workspace/ui/buttons.hpp"
#include "workspace/ui/colors.hpp"

namespace workspace::ui {

// The ring of a swatch: white when the colour is the pen colour (all 24 bits), else
// fully transparent.
inline gui::Hsla swatch_ring(std::uint32_t colour, std::uint32_t current) {
    return (colour & 0xFFFFFF) == (current & 0xFFFFFF) ? gui::rgb(0xFFFFFF) : ui::transparent();
}

// ("color", i): a 21 px round dark button filled with the colour; the handler gets the
// colour.
template <class V, class H>
gui::Div pen_colour_swatch(std::size_t index, std::uint32_t colour, std::uint32_t current, gui::Context<V>& cx,
                           H on_colour) {
    return ui::dark_button(gui::ElementId("color", index), std::string(), false, cx,
                           [colour, on_colour](V& view, gui::Window& window, gui::Context<V>& vcx) {
                               on_colour(view, colour, window, vcx);
                           })
        .size(gui::px(21))
        .p(gui::px(0))
        .rounded(gui::px(9999))
        .bg(gui::rgb(colour & 0xFFFFFF))
        .border(gui::px(2))
        .border_color(swatch_ring(colour, current));
}

}  // namespace workspace::ui
