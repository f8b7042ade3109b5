/*
 * Describes a published snapshot as a list of entries that the JSON codec fills through static
 * field lists, with each entry naming its asset version and manifest by UUID.
 */
#pragma once
// A published lesson-preparation snapshot and its entries.
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace control {

struct PublishedItem {
    // Ids are UUID values here, not free text as in the preparation records, so they compare by
    // value and not by spelling.
    core::Uuid id;
    core::Uuid asset_version_id;
    core::Uuid manifest_id;
    std::string label;

    // Failures name this record "Item".
    static constexpr auto json_fields() {
        return core::json::record<PublishedItem>(
            "struct Item", core::json::field("id", &PublishedItem::id),
            core::json::field("assetVersionId", &PublishedItem::asset_version_id),
            core::json::field("manifestId", &PublishedItem::manifest_id),
            core::json::field("label", &PublishedItem::label));
    }
    CORE_JSON_BYTE_RECORD(PublishedItem)
    bool operator==(const PublishedItem&) const = default;
};

// Only "items" is bound; the record keeps nothing else of the snapshot.
struct Published {
    std::vector<PublishedItem> items;

    static constexpr auto json_fields() {
        return core::json::record<Published>("struct Published", core::json::field("items", &Published::items));
    }
    CORE_JSON_BYTE_RECORD(Published)
    bool operator==(const Published&) const = default;
};

}  // namespace control
