/*
 * Computes the values behind the toolbar's controls as plain functions that keep no state.
 */
#include "scene/toolbar.hpp"

#include <cmath>

namespace scene::toolbar {

std::optional<std::size_t> marked_swatch(std::uint32_t pen_color) {
    for (std::size_t i = 0; i < PEN_COLOURS.size(); ++i)
        if (PEN_COLOURS[i] == pen_color) return i;
    return std::nullopt;
}

int play_toggle_op(bool playing) { return playing ? 0 : 1; }

double seek_back_target(double position) {
    double t = position - 5;
    // Position 3 gives -2 and so returns 0.
    return t > 0 ? t : 0;
}

double seek_forward_target(double position, double duration) {
    double t = position + 5;
    // Comparing with NaN is false, so an unknown duration needs its own test or the result would
    // be NaN.
    return (t < duration || std::isnan(duration)) ? t : duration;
}

double mute_value(bool muted) { return muted ? 0.0 : 1.0; }

int web_mode_code(bool interactive) { return interactive ? 0 : 4; }

}  // namespace scene::toolbar
