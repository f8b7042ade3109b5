#pragma once
// One page of a cursor-paged listing. `T` is the item record (Course, Lesson,
// CourseMember, Asset, Summary) or nlohmann::ordered_json for free items.
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace control {

template <class T>
struct Page {
    std::vector<T> items;                    // required; null fails
    std::optional<std::string> next_cursor;  // present (even empty): another page follows

    static constexpr auto json_fields() {
        return core::json::record<Page>("struct Page", core::json::field("items", &Page::items),
                                        core::json::field("nextCursor", &Page::next_cursor));
    }
    CORE_JSON_BYTE_RECORD(Page)
    bool operator==(const Page&) const = default;
};

}  // namespace control
