#pragma once
// Extended grapheme clusters (user-perceived characters) of a UTF-8 text.
#include <cstddef>
#include <string_view>
#include <vector>

namespace gui::text_system {

// Byte offsets at which clusters start, in order: 0 first for a non-empty text, the
// text's length never. Invalid UTF-8 counts as one cluster per bad byte.
std::vector<std::size_t> grapheme_starts(std::string_view utf8);

}  // namespace gui::text_system
