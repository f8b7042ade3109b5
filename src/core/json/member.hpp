#pragma once
// A key of a JSON object, read without changing anything: null when the value is not an
// object or has no such key. (The const operator[] of nlohmann's JSON is undefined for a
// missing key, and outside data may leave any key out.)
#include <cstddef>
#include <string_view>

namespace core::json {

template <class J>
const J& member(const J& value, std::string_view key) {
    static const J null_value;
    if (!value.is_object()) return null_value;
    auto it = value.find(key);
    return it == value.end() ? null_value : *it;
}

// Deep equality in which an integer and a number with a fraction differ (2 is not 2.0);
// object members match by key, in any order.
template <class J>
bool same_kind_equal(const J& a, const J& b) {
    if (a.is_number() && b.is_number()) return a.is_number_float() == b.is_number_float() && a == b;
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_kind_equal(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !same_kind_equal(it.value(), *other)) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace core::json
