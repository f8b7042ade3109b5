#pragma once
// A key of a JSON object, read without changing anything: null when the value is not an
// object or has no such key. (The const operator[] of nlohmann's JSON is undefined for a
// missing key, and outside data may leave any key out.)
#include <string_view>

namespace core::json {

template <class J>
const J& member(const J& value, std::string_view key) {
    static const J null_value;
    if (!value.is_object()) return null_value;
    auto it = value.find(key);
    return it == value.end() ? null_value : *it;
}

}  // namespace core::json
