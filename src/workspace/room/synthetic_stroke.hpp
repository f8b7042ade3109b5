#pragma once
// The stroke the classroom checks draw by hand on the board: where it starts and
// where the pen is at each move, in board units and single precision.
#include <cstdint>
#include <optional>

#include "scene/geometry.hpp"

namespace workspace::room {

inline constexpr std::uint64_t SYNTHETIC_STROKE_MOVES = 50;

// 40, 30 into the frame of the board's first PDF, or (60, 60) on a board without one.
scene::Vec2 synthetic_stroke_start(const std::optional<scene::Rect>& first_pdf);
// The pen at move `step` (1 to 50): (x0 + 3·step, y0 + 20·sin(step / 4)).
scene::Vec2 synthetic_stroke_point(scene::Vec2 start, std::uint64_t step);

}  // namespace workspace::room
