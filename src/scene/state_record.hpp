#pragma once
// Reading the state texts of native players and views: the object form with a repeated
// key refused, or an array of the fields in order that may stop early, the missing
// fields taking their defaults (every field of `Raw` is optional).
#include <string_view>

#include "core/json/codec.hpp"
#include "core/result.hpp"

namespace scene {

template <class Raw>
core::Result<Raw> read_state_record(std::string_view text) {
    constexpr std::size_t count = core::json::detail::field_count<Raw>;
    auto first = text.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && text[first] == '[') {
        auto value = core::json::parse(text);
        if (!value) return core::fail(value.error());
        if (!value->is_array() || value->size() > count) return core::fail("invalid state array");
        while (value->size() < count) value->push_back(nullptr);
        return Raw::from_json(*value);
    }
    core::json::Reader reader(text);
    return Raw::from_json(reader);
}

}  // namespace scene
