#pragma once
// Course library materials and file uploads. Ids and revisions are kept as received.
#include <optional>
#include <string>

#include "core/json/codec.hpp"

namespace control {

struct Asset {
    std::string id;
    std::string name;
    std::string kind;      // "image", "pdf", "video", "web_link", or any other text
    std::string revision;  // sent back unchanged as "expectedRevision"
    std::optional<std::string> current_version_id;

    static constexpr auto json_fields() {
        return core::json::record<Asset>("struct Asset", core::json::field("id", &Asset::id),
                                         core::json::field("name", &Asset::name),
                                         core::json::field("kind", &Asset::kind),
                                         core::json::field("revision", &Asset::revision),
                                         core::json::field("currentVersionId", &Asset::current_version_id));
    }
    CORE_JSON_BYTE_RECORD(Asset)
    bool operator==(const Asset&) const = default;
};

struct Upload {
    std::string id;
    std::string state;     // "uploading", "ready", "failed", ... or any other text
    std::string revision;  // sent back unchanged as "expectedRevision"
    std::optional<std::string> asset_version_id;
    std::optional<std::string> failure_code;

    static constexpr auto json_fields() {
        return core::json::record<Upload>("struct Upload", core::json::field("id", &Upload::id),
                                          core::json::field("state", &Upload::state),
                                          core::json::field("revision", &Upload::revision),
                                          core::json::field("assetVersionId", &Upload::asset_version_id),
                                          core::json::field("failureCode", &Upload::failure_code));
    }
    CORE_JSON_BYTE_RECORD(Upload)
    bool operator==(const Upload&) const = default;
};

}  // namespace control
