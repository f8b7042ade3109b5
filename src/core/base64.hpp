#pragma once
// Base64 in its two alphabets. Decoding is strict: only canonical text is accepted
// (no white space, unused bits zero, padding only where the alphabet has it).
#include <optional>
#include <string>
#include <string_view>

namespace core {

// Standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);
// URL-safe alphabet ("-", "_") without padding.
std::string base64url_encode(std::string_view bytes);

// Standard alphabet, padded to a multiple of 4; none for empty or malformed text.
std::optional<std::string> base64_decode(std::string_view text);
// URL-safe alphabet, unpadded; the empty text decodes to no bytes.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace core
