#pragma once
// UUIDs of board and live-room ids: read in four text forms, written as
// 36-character lower-case hyphenated text.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace core {

class Uuid {
public:
    Uuid() = default;
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // Accepts 32 hex digits, the 36-character hyphenated form, that form in braces,
    // or after a "urn:uuid:" prefix (prefix matched without regard to case).
    static Result<Uuid> parse(std::string_view text);
    // A random (version 4) UUID.
    static Uuid random();

    std::string to_string() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool is_nil() const;

    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace core

template <>
struct std::hash<core::Uuid> {
    std::size_t operator()(const core::Uuid& id) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (auto b : id.bytes()) h = (h ^ b) * 1099511628211ull;
        return h;
    }
};
