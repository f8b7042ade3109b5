/*
 * Describes lesson preparations as records that the JSON codec fills through static field lists. A
 * Preparation holds its items in full, each with a source and optional details, while Summary
 * carries only a count of them. The revision is text in both, so it is not a number to calculate
 * with.
 */
#pragma once
// Lesson preparations, their items and the short form in which they are listed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "model/source.hpp"

namespace control {

// Has the writer macro besides the reading one, unlike the other records here, so a change to its
// field list affects what is written as well as what is read.
struct Item {
    std::string id;
    std::string label;
    model::Source source;
    std::optional<std::string> teacher_note;  // never shown to students
    std::optional<std::string> section;       // carried unchanged
    std::optional<std::string> start_page_id;
    // Optional, so a missing position stays distinct from an explicit 0, the very beginning.
    std::optional<std::uint64_t> start_position_ms;

    static constexpr auto json_fields() {
        namespace cj = core::json;
        return cj::record<Item>("struct Item", cj::field("id", &Item::id), cj::field("label", &Item::label),
                                cj::field("source", &Item::source), cj::field("teacherNote", &Item::teacher_note),
                                cj::field("section", &Item::section), cj::field("startPageId", &Item::start_page_id),
                                cj::field("startPositionMs", &Item::start_position_ms));
    }
    CORE_JSON_BYTE_RECORD(Item)
    CORE_JSON_WRITER(Item)
    bool operator==(const Item&) const = default;
};

struct Preparation {
    std::string id;
    std::string title;
    std::string revision;  // sent back unchanged as "expectedRevision"
    // Held by value in list order; equality of two preparations depends on that order too.
    std::vector<Item> items;

    static constexpr auto json_fields() {
        namespace cj = core::json;
        return cj::record<Preparation>("struct Preparation", cj::field("id", &Preparation::id),
                                       cj::field("title", &Preparation::title),
                                       cj::field("revision", &Preparation::revision),
                                       cj::field("items", &Preparation::items));
    }
    CORE_JSON_BYTE_RECORD(Preparation)
    bool operator==(const Preparation&) const = default;
};

// Holds no items, so the full Preparation is needed to get at them.
struct Summary {
    std::string id;
    std::string title;
    std::string revision;
    // A number, unlike the textual revision; the 0 is only the value of a freshly built record.
    std::uint64_t item_count = 0;

    static constexpr auto json_fields() {
        namespace cj = core::json;
        return cj::record<Summary>("struct Summary", cj::field("id", &Summary::id),
                                   cj::field("title", &Summary::title), cj::field("revision", &Summary::revision),
                                   cj::field("itemCount", &Summary::item_count));
    }
    CORE_JSON_BYTE_RECORD(Summary)
    bool operator==(const Summary&) const = default;
};

}  // namespace control
