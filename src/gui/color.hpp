#pragma once
// Colours: hue, saturation, lightness and alpha, each in 0..1.
#include <cmath>
#include <cstdint>

namespace gui {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

struct Hsla {
    float h = 0, s = 0, l = 0, a = 0;
    bool operator==(const Hsla&) const = default;
    Hsla opacity(float f) const { return {h, s, l, a * f}; }
    bool is_transparent() const { return a <= 0; }
    Rgba to_rgba() const;
};

inline Hsla hsla(float h, float s, float l, float a) { return {h, s, l, a}; }

// The standard RGB to HSL rule; `rgb(0x4D7396)` is opaque, `rgba(0x4D739630)` carries alpha.
Hsla rgba(std::uint32_t rrggbbaa);
inline Hsla rgb(std::uint32_t rrggbb) { return rgba((rrggbb << 8) | 0xFF); }
inline Hsla transparent_black() { return {0, 0, 0, 0}; }
inline Hsla white() { return {0, 0, 1, 1}; }
inline Hsla black() { return {0, 0, 0, 1}; }

}  // namespace gui
