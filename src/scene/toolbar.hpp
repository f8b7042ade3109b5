#pragma once
// The classroom toolbar's board commands: the values its controls capture and the
// argument each hands to its board operation.
#include <array>
#include <cstdint>
#include <optional>

namespace scene::toolbar {

// Pen swatches 0 to 4, in this order.
inline constexpr std::array<std::uint32_t, 5> PEN_COLOURS{0xD36D61, 0x78A9CF, 0x9EC694, 0xE5CB72, 0xE5E7E1};
// Single precision: 1.15 and the single-precision quotient 1 / 1.15 (0.86956525).
inline const float ENLARGE = 1.15f;
inline const float SHRINK = 1.0f / ENLARGE;

// The swatch that shows the white border: the one whose colour is the pen colour.
std::optional<std::size_t> marked_swatch(std::uint32_t pen_color);

// "video-play": op 1 (play) when paused, op 0 (pause) when playing.
int play_toggle_op(bool playing);
// "video-back": position − 5 s when that is above 0, else 0.
double seek_back_target(double position);
// "video-forward": position + 5 s when that is below the duration or the duration is
// not a number, else the duration.
double seek_forward_target(double position, double duration);
// "video-mute": 1.0 (mute) while audible, 0.0 (sound on) while muted.
double mute_value(bool muted);
// "web-interact": 0 (leave) while the page is operated, else 4 (enter).
int web_mode_code(bool interactive);

}  // namespace scene::toolbar
