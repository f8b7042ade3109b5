/*
 * Reads UTF-8 in two ways: utf8_sequence_length checks a whole sequence and returns 0 for a
 * malformed one, while utf8_lead_length goes by the first byte and moves on by at least one.
 * Validation, repair and trimming build on the strict reading, the UTF-16 offset conversions on
 * the lenient one, so these finish on malformed text too. Both read the first byte unchecked, so
 * the offset must lie inside the text. The remaining helpers parse counts, cut text by characters
 * and abort on broken invariants.
 */
#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace core {

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    unsigned char b = byte(0);
    // C0 and C1 could start only overlong forms, and bytes above F4 only values past U+10FFFF, so
    // they count as no lead byte, just like continuation bytes.
    std::size_t n = b < 0x80 ? 1 : (b >= 0xC2 && b < 0xE0) ? 2 : (b >> 4) == 0xE ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    if (n == 0 || at + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((byte(k) & 0xC0) != 0x80) return 0;
    // No overlong forms, surrogates or code points beyond U+10FFFF.
    if ((b == 0xE0 && byte(1) < 0xA0) || (b == 0xED && byte(1) >= 0xA0) || (b == 0xF0 && byte(1) < 0x90) ||
        (b == 0xF4 && byte(1) >= 0x90))
        return 0;
    return n;
}

char32_t utf8_decode(std::string_view text, std::size_t at, std::size_t length) {
    auto b = static_cast<unsigned char>(text[at]);
    // The mask strips the length bits from the lead byte, and each further byte adds six bits: E2
    // 82 AC gives 0x2, then 0x82, then 0x20AC.
    char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    return c;
}

std::size_t utf8_lead_length(std::string_view text, std::size_t at) {
    auto c = static_cast<unsigned char>(text[at]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    return std::min(n, text.size() - at);
}

namespace {
// A four-byte lead cut short by the end of the text has a length below 4 and so counts as one
// unit.
std::size_t utf16_units(std::size_t utf8_length) { return utf8_length == 4 ? 2 : 1; }
}  // namespace

std::vector<std::size_t> utf16_to_utf8_offsets(std::string_view text) {
    std::vector<std::size_t> out;
    out.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8_lead_length(text, i);
        // For "a" and then a four-byte character the result is 0, 1, 1, 5.
        out.insert(out.end(), utf16_units(n), i);
        i += n;
    }
    out.push_back(text.size());
    return out;
}

namespace {
// Steps through `text` until `bytes` bytes or `units` UTF-16 units are passed.
std::pair<std::size_t, std::size_t> walk_utf16(std::string_view text, std::size_t bytes, std::size_t units) {
    std::size_t at = 0, seen = 0;
    // The limits are tested before a character is taken, so the result can pass them: with units
    // 1, a four-byte character at the start gives {4, 2}. Callers switch a limit off with
    // SIZE_MAX.
    while (at < text.size() && at < bytes && seen < units) {
        std::size_t n = utf8_lead_length(text, at);
        seen += utf16_units(n);
        at += n;
    }
    return {at, seen};
}
}  // namespace

std::size_t utf16_offset(std::string_view text, std::size_t offset) {
    return walk_utf16(text, offset, SIZE_MAX).second;
}

std::size_t utf8_offset_of_utf16(std::string_view text, std::size_t units) {
    return walk_utf16(text, SIZE_MAX, units).first;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t white_space_length(std::string_view text, std::size_t at) {
    std::size_t n = utf8_sequence_length(text, at);
    return n != 0 && is_white_space(utf8_decode(text, at, n)) ? n : 0;
}

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        std::size_t n = white_space_length(text, 0);
        if (n == 0) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        // A white-space character is one to three bytes long.
        std::size_t k = 1;
        while (k <= 3 && k <= text.size() && white_space_length(text, text.size() - k) != k) ++k;
        // The length had to equal k so that the match ends where the text ends. In " x" the space
        // is found at k = 2, but its length is 1, so nothing is trimmed.
        if (k > 3 || k > text.size()) break;
        text.remove_suffix(k);
    }
    return text;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8_sequence_length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t run = utf8_sequence_length(text, i)) {
            out.append(text.substr(i, run));
            i += run;
        } else {
            // Bad bytes are replaced one by one: a lone E2 82 gives two U+FFFD here, but one in
            // url.cpp's decode_utf8.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

Result<std::uint64_t> parse_decimal(std::string_view text) {
    if (text.empty()) return fail("cannot parse integer from empty string");
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return fail("invalid digit found in string");
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return fail("invalid digit found in string");
        auto digit = static_cast<std::uint64_t>(c - '0');
        // The test comes before the multiplication, which could wrap. With integer division, value
        // * 10 + digit fits exactly when value is at most (UINT64_MAX - digit) / 10.
        if (value > (UINT64_MAX - digit) / 10) return fail("number too large to fit in target type");
        value = value * 10 + digit;
    }
    return value;
}

void fatal(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

std::string to_c_string(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        fatal("validated string without NUL");
    }
    return std::string(text);
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Counts the bytes that are not continuation bytes. The cut falls at the start of the
        // first character beyond the limit, so no character is split.
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
            if (count == max_chars) return std::string(text.substr(0, i));
            ++count;
        }
    }
    return std::string(text);
}

}  // namespace core
