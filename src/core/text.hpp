#pragma once
// Small text helpers shared across modules.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// An environment variable's value; absent when unset.
inline std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view text);

// An owned copy of `text` for handing to the native layer as a zero-terminated text.
// A text with an inner NUL is a broken invariant and stops the program.
std::string to_c_string(std::string_view text);

// The first `max_chars` Unicode characters of a UTF-8 text.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

}  // namespace core
