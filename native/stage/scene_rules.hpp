#pragma once
// Pure rules of the studio's scene layer, apart so that they can be tested on their own.
#include <cstdint>
#include <string>
#include <string_view>

namespace call::scene {

// What a text handed to the scene layer's load is: a whole HTML page (its first
// non-blank character is '<'), an https address, a local file path (absolute) taken as a
// video, or something refused (other addresses, relative paths, empty text).
enum class LoadKind { Page, Address, Video, Refused };
LoadKind load_kind(std::string_view text);

// Where a video goes after a skip of `skip_ms` from `position_ms`: never past the end
// (when the duration is known, above 0) and never below 0.
std::int64_t skip_target(std::int64_t position_ms, std::int64_t skip_ms, std::int64_t duration_ms);

// "m:ss" of a position in milliseconds (negative counts as 0).
std::string_view clock_text(std::int64_t ms, char (&buffer)[16]);

}  // namespace call::scene
