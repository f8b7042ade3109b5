#pragma once
// Small text helpers shared across modules.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace core {

// An environment variable's value; absent when unset.
inline std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view text);
// `text` with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Length of the well-formed UTF-8 sequence at `at` (as is_valid_utf8 reads it), or 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// The code point of the well-formed sequence of `length` bytes at `at`.
char32_t utf8_decode(std::string_view text, std::size_t at, std::size_t length);

// Length its first byte announces for the character at `at`, cut at the end of the
// text; a stray byte counts as one. For stepping through text that may be malformed.
std::size_t utf8_lead_length(std::string_view text, std::size_t at);

// UTF-16 offsets, stepping by utf8_lead_length: a four-byte character is two units.
// The byte offset of each UTF-16 unit of `text`, and the text's size last; both units of
// a surrogate pair map to their character's first byte.
std::vector<std::size_t> utf16_to_utf8_offsets(std::string_view text);
// The UTF-16 units before byte `offset`; a character that starts before it counts whole.
std::size_t utf16_offset(std::string_view text, std::size_t offset);
// The byte offset of UTF-16 offset `units`; a character whose first unit lies before it
// counts whole.
std::size_t utf8_offset_of_utf16(std::string_view text, std::size_t units);

// Unicode's White_Space characters.
bool is_white_space(char32_t c);
// Length of the white-space character at `at`, or 0 where none stands.
std::size_t white_space_length(std::string_view text, std::size_t at);
// `text` without the white space at either end.
std::string_view trim_white_space(std::string_view text);

// A decimal count: digits only, after at most one leading '+', below 2^64. The failure
// texts are the integer parser's own: "cannot parse integer from empty string",
// "invalid digit found in string", "number too large to fit in target type".
Result<std::uint64_t> parse_decimal(std::string_view text);

// Writes `message` and a line end to stderr and aborts: for broken invariants only.
[[noreturn]] void fatal(std::string_view message);

// An owned copy of `text` for handing to the native layer as a zero-terminated text.
// A text with an inner NUL is a broken invariant and stops the program.
std::string to_c_string(std::string_view text);

// The first `max_chars` Unicode characters of a UTF-8 text.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

}  // namespace core
