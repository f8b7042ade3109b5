#pragma once
// Case mapping of UTF-8 text by the Unicode tables (full mappings, not only ASCII).
#include <string>
#include <string_view>

namespace gui {

// The Unicode lower-case mapping of every character; malformed bytes are replaced.
std::string to_lower(std::string_view text);

}  // namespace gui
