/*
 * Turns text or JSON into a uint63; both JSON entry points go through the codec's templates.
 */
#include "core/json/uint63.hpp"

#include "core/json/codec.hpp"
#include "core/text.hpp"

namespace core {

Result<uint63> uint63::parse(std::string_view text) {
    auto parsed = parse_decimal(text);
    if (!parsed) return fail(std::move(parsed.error()));
    const std::uint64_t acc = *parsed;
    // Writing the number back rejects spellings parse_decimal accepts: "007" gives 7, whose own
    // text is "7".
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
