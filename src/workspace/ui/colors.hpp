#pragma once
// The kit's fixed colours: 24-bit RGB values that turn into the framework's HSLA form
// (alpha 1) wherever a colour is expected.
#include <cstdint>

#include "gui/color.hpp"

namespace workspace::ui {

struct Rgb {
    std::uint32_t value = 0;
    constexpr Rgb(std::uint32_t rrggbb) : value(rrggbb) {}
    operator gui::Hsla() const { return gui::rgb(value); }
    gui::Hsla hsla() const { return gui::rgb(value); }
    bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb ACCENT{0x4D7396};
inline constexpr Rgb ACCENT_PRESSED{0x3E5E81};
inline constexpr Rgb INK{0x26374B};
inline constexpr Rgb MUTED{0x718195};
inline constexpr Rgb SOFT{0xEAF2F9};
inline constexpr Rgb LINE{0xDDE5EE};
inline constexpr Rgb HINT_BG{0x1B2633};
inline constexpr Rgb DARK_ACTIVE{0x354C61};

// Colours of single controls.
inline constexpr Rgb WHITE{0xFFFFFF};
inline constexpr Rgb DARK_TEXT{0xC5D4E3};           // dark toolbar button text
inline constexpr Rgb DARK_PRESSED{0x37434F};        // dark toolbar button, held down
inline constexpr Rgb ICON_ON_DARK{0xAFBFD0};        // icon tint on dark surfaces
inline constexpr Rgb ICON_SELECTED{0xF2F7FC};       // icon tint on a selected icon button
inline constexpr Rgb ICON_PRESSED_DARK{0x41494B};   // icon button on a dark surface, held down
inline constexpr Rgb SWITCH_OFF{0xC5CED9};          // track of a switch that is off
inline constexpr Rgb DIVIDER_DARK{0x485052};
inline constexpr Rgb STUDIO_CALL_PRESSED{0xE2EEE5};
inline constexpr Rgb STUDIO_TOOL_PRESSED{0xE7EEE5};
inline constexpr Rgb BRAND_SECOND{0x65798D};
inline constexpr Rgb BRAND_RULE{0xD8DFE7};
inline constexpr Rgb PLACEHOLDER{0x929BA7};

// All four components 0.
inline gui::Hsla transparent() { return gui::transparent_black(); }

}  // namespace workspace::ui
