#pragma once
// Pure rules of the video player, kept apart so that they can be tested on their own.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace yalo_native::video {

// Delivered frame size for a native video size: the long side at most 1280, never
// enlarged, both sides even and at least 2.
std::pair<std::uint32_t, std::uint32_t> frame_size(std::uint32_t native_width, std::uint32_t native_height);

// Seek target for a requested value; none (false) when the value is not finite.
// A duration that is not a number leaves the value unclamped above.
bool seek_target(double value, double duration, double& target);

// Clockwise quarter turns (0 to 3) that the display matrix of the first visual track
// asks for, read from the body of an MP4 / QuickTime "moov" box; 0 when there is none.
int quarter_turns_in_movie(std::string_view moov_body);

// The same for a file, reading only its top-level box headers and its "moov" box.
int quarter_turns_of_file(const std::string& path);

}  // namespace yalo_native::video
