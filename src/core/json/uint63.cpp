#include "core/json/uint63.hpp"

#include "core/json/codec.hpp"

namespace core {

Result<uint63> uint63::parse(std::string_view text) {
    if (text.empty()) return fail("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty()) return fail("invalid digit found in string");
    }
    std::uint64_t acc = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return fail("invalid digit found in string");
        auto d = static_cast<std::uint64_t>(c - '0');
        if (acc > (UINT64_MAX - d) / 10) return fail("number too large to fit in target type");
        acc = acc * 10 + d;
    }
    if (acc > max_value || std::to_string(acc) != text) return fail("invalid uint63");
    uint63 v;
    v.value_ = acc;
    return v;
}

Result<uint63> uint63::from_json_value(const nlohmann::ordered_json& value) {
    return json::from_value<uint63>(value);
}

Result<uint63> uint63::from_json(json::Reader& reader) { return json::read_one<uint63>(reader); }

}  // namespace core
