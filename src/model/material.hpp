#pragma once
// Board materials (lesson materials and call tiles) and the whole board snapshot.
// A material holds its origin in its own object, recognised by the keys present
// (no tag), so it has no array form.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/board.hpp"

namespace model {

struct MaterialSource {
    struct File {
        core::Uuid asset_version_id;
        core::Uuid manifest_id;
        core::Uuid source_preparation_snapshot_id;
        core::Uuid source_item_id;

        static constexpr auto json_fields() {
            return cj::record<File>("struct variant Source::File",
                                    cj::field("assetVersionId", &File::asset_version_id),
                                    cj::field("manifestId", &File::manifest_id),
                                    cj::field("sourcePreparationSnapshotId", &File::source_preparation_snapshot_id),
                                    cj::field("sourceItemId", &File::source_item_id));
        }
        bool operator==(const File&) const = default;
    };
    struct Live {
        core::Uuid participant_id;

        static constexpr auto json_fields() {
            return cj::record<Live>("struct variant Source::Live", cj::field("participantId", &Live::participant_id));
        }
        bool operator==(const Live&) const = default;
    };

    std::variant<File, Live> value;
    bool operator==(const MaterialSource&) const = default;
};

struct Material {
    core::Uuid id;
    Placement placement;
    std::string scene_revision;  // held as received
    std::optional<core::Uuid> page_id;
    std::optional<Playback> playback;
    MaterialSource source;

    static constexpr std::string_view description = "struct Material";
    // From a parsed JSON object; anything else fails naming `Material`. Materials are
    // only ever read from a parsed scene or write answer, never from bytes.
    static core::Result<Material> from_json(const nlohmann::ordered_json& value);
    bool operator==(const Material&) const = default;
};

struct Snapshot {
    std::string revision;  // held as received
    std::vector<Material> materials;
    std::vector<Material> live_videos;

    static constexpr auto json_fields() {
        return cj::record<Snapshot>("struct Snapshot", cj::field("revision", &Snapshot::revision),
                                    cj::field("materials", &Snapshot::materials),
                                    cj::field("liveVideos", &Snapshot::live_videos));
    }
    static core::Result<Snapshot> from_json(const nlohmann::ordered_json& value) {
        return cj::from_value<Snapshot>(value);
    }
    static int field_from_key(std::string_view key) { return cj::field_index<Snapshot>(key); }
    bool operator==(const Snapshot&) const = default;
};

}  // namespace model

// A parsed value only: no byte reader and no writer.
template <>
struct core::json::Codec<model::Material> {
    static bool read_value(const Json& v, model::Material& out, ValueError& e);
};
