#pragma once
// `Source`: what one item of a lesson preparation refers to. A tagged choice: its
// object carries "kind" ("upload" or "asset_version") anywhere among the variant's
// keys; its array form is the tag followed by the variant's fields.
#include <string>
#include <variant>

#include "core/json/codec.hpp"

namespace model {

struct Source {
    struct Upload {
        std::string asset_id;
        std::string upload_id;

        static constexpr auto json_fields() {
            return core::json::record<Upload>("struct variant Source::Upload",
                                              core::json::field("assetId", &Upload::asset_id),
                                              core::json::field("uploadId", &Upload::upload_id));
        }
        bool operator==(const Upload&) const = default;
    };
    struct AssetVersion {
        std::string asset_id;
        std::string asset_version_id;
        std::string manifest_id;

        static constexpr auto json_fields() {
            return core::json::record<AssetVersion>(
                "struct variant Source::AssetVersion", core::json::field("assetId", &AssetVersion::asset_id),
                core::json::field("assetVersionId", &AssetVersion::asset_version_id),
                core::json::field("manifestId", &AssetVersion::manifest_id));
        }
        bool operator==(const AssetVersion&) const = default;
    };

    std::variant<Upload, AssetVersion> value;

    // Tag matcher: 0 for "upload", 1 for "asset_version", -1 for any other text.
    static int variant_from_tag(std::string_view tag);
    static constexpr std::string_view description = "internally tagged enum Source";

    // Byte slice or byte stream, one value (never from a parsed value on its own).
    static core::Result<Source> from_json(core::json::Reader& reader);
    // "kind" first, then the variant's fields in declaration order.
    nlohmann::ordered_json to_json() const;

    bool operator==(const Source&) const = default;
};

}  // namespace model

template <>
struct core::json::Codec<model::Source> {
    static bool read(Reader& r, model::Source& out);
    static Json write(const model::Source& v);
};
