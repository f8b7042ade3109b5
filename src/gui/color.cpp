/*
 * Converts packed RRGGBBAA integers to HSL floats and back to 8-bit channels, with hue held as a
 * fraction of a full turn.
 */
#include "gui/color.hpp"

#include <algorithm>

namespace gui {

Hsla rgba(std::uint32_t v) {
    float r = ((v >> 24) & 0xFF) / 255.f, g = ((v >> 16) & 0xFF) / 255.f, b = ((v >> 8) & 0xFF) / 255.f;
    float a = (v & 0xFF) / 255.f;
    float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    float l = (mx + mn) / 2, h = 0, s = 0;
    // Greys keep h and s at 0, which also avoids dividing by a zero d.
    if (mx != mn) {
        float d = mx - mn;
        s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
        if (mx == r) h = (g - b) / d + (g < b ? 6 : 0);
        else if (mx == g) h = (b - r) / d + 2;
        else h = (r - g) / d + 4;
        h /= 6;
    }
    return {h, s, l, a};
}

namespace {
float hue_to_rgb(float p, float q, float t) {
    // to_rgba passes h plus or minus 1/3, so for h in 0..1 a single step brings t back into range:
    // h = 0.9 gives 1.23, then 0.23.
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.f / 6) return p + (q - p) * 6 * t;
    if (t < 0.5f) return q;
    if (t < 2.f / 3) return p + (q - p) * (2.f / 3 - t) * 6;
    return p;
}
std::uint8_t byte(float f) { return static_cast<std::uint8_t>(std::lround(std::clamp(f, 0.f, 1.f) * 255)); }
}  // namespace

Rgba Hsla::to_rgba() const {
    float r = l, g = l, b = l;
    if (s != 0) {
        float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
        float p = 2 * l - q;
        r = hue_to_rgb(p, q, h + 1.f / 3);
        g = hue_to_rgb(p, q, h);
        b = hue_to_rgb(p, q, h - 1.f / 3);
    }
    return {byte(r), byte(g), byte(b), byte(a)};
}

}  // namespace gui
