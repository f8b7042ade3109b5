#pragma once
// `uint63`: a counter below 2^63 that travels as the canonical decimal text of its
// value inside a JSON string ("0", "42"; never "+1", "007" or a JSON number).
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace core {

namespace json {
class Reader;
}

class uint63 {
public:
    static constexpr std::uint64_t max_value = (std::uint64_t{1} << 63) - 1;

    constexpr uint63() = default;
    // Nothing for a value of 2^63 or more.
    static constexpr std::optional<uint63> make(std::uint64_t value) {
        if (value > max_value) return std::nullopt;
        uint63 v;
        v.value_ = value;
        return v;
    }

    // The text rule: an unsigned 64-bit decimal parse (one leading '+' allowed; the
    // integer parser's own texts for empty text, bad digits and 2^64 or more), then
    // "invalid uint63" unless the value is below 2^63 and the text is its canonical form.
    static Result<uint63> parse(std::string_view text);
    // From a parsed JSON value (must be a JSON string).
    static Result<uint63> from_json_value(const nlohmann::ordered_json& value);
    // From a byte reader positioned at the value.
    static Result<uint63> from_json(json::Reader& reader);

    constexpr std::uint64_t value() const { return value_; }
    std::string to_string() const { return std::to_string(value_); }

    auto operator<=>(const uint63&) const = default;

private:
    std::uint64_t value_ = 0;
};

}  // namespace core
