/*
 * Reads a board material from a parsed JSON object in which the origin's keys lie flat among the
 * material's own. One pass decodes the known keys at once and sets the others aside; these are
 * then matched against the file origin and, failing that, the live one. A failed read can leave
 * the output partly filled, so use it only after success.
 */
#include "model/material.hpp"

#include <utility>
#include <vector>

namespace model {
namespace {

using cj::Json;

// Tries one origin variant over the buffered members: its keys must all be present
// with valid values; other keys are passed over.
template <class V>
bool try_origin(const std::vector<std::pair<std::string, Json>>& members, V& out) {
    constexpr std::size_t n = cj::detail::field_count<V>;
    static constexpr auto readers = cj::detail::value_readers<V>(std::make_index_sequence<n>{});
    std::uint64_t seen = 0;
    cj::ValueError e;
    for (const auto& [key, value] : members) {
        int idx = cj::field_index<V>(key);
        if (idx < 0) continue;
        // A bad value only rules out this variant: the error stays in the local e and is dropped,
        // so the next variant can still be tried.
        if (!readers[static_cast<std::size_t>(idx)](value, out, e)) return false;
        seen |= std::uint64_t{1} << idx;
    }
    // One bit per field: a complete file origin gives 15 for its four keys, a live one gives 1 for
    // its single key.
    return seen == (std::uint64_t{1} << n) - 1;
}

}  // namespace

core::Result<Material> Material::from_json(const nlohmann::ordered_json& value) {
    return cj::from_value<Material>(value);
}

}  // namespace model

namespace core::json {

namespace {
bool read_origin(const std::vector<std::pair<std::string, Json>>& others, model::Material& out) {
    // File goes first, so an object with all four file keys and a participantId becomes a file.
    // Each attempt fills its own local, which keeps a half-read origin out of the result.
    model::MaterialSource::File file;
    if (model::try_origin(others, file)) {
        out.source.value = file;
        return true;
    }
    model::MaterialSource::Live live;
    if (model::try_origin(others, live)) {
        out.source.value = live;
        return true;
    }
    return false;
}
constexpr const char* no_origin = "data did not match any variant of untagged enum Source";
}  // namespace

bool Codec<model::Material>::read_value(const Json& v, model::Material& out, ValueError& e) {
    if (!v.is_object()) return e.fail(text::invalid_type(describe_value(v), model::Material::description));
    bool has_id = false, has_placement = false, has_revision = false;
    std::vector<std::pair<std::string, Json>> others;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        const Json& value = it.value();
        if (key == "id") {
            if (!Codec<Uuid>::read_value(value, out.id, e)) return false;
            has_id = true;
        } else if (key == "placement") {
            if (!Codec<model::Placement>::read_value(value, out.placement, e)) return false;
            has_placement = true;
        } else if (key == "sceneRevision") {
            if (!Codec<std::string>::read_value(value, out.scene_revision, e)) return false;
            has_revision = true;
        } else if (key == "pageId") {
            if (!Codec<std::optional<Uuid>>::read_value(value, out.page_id, e)) return false;
        } else if (key == "playback") {
            if (!Codec<std::optional<model::Playback>>::read_value(value, out.playback, e)) return false;
        } else {
            // The origin can't be chosen until all keys are seen. Keys that belong to no variant
            // land here too and are later passed over.
            others.emplace_back(key, value);
        }
    }
    // pageId and playback have no such check; when absent, the output keeps what it already held.
    if (!has_id) return e.fail(text::missing_field("id"));
    if (!has_placement) return e.fail(text::missing_field("placement"));
    if (!has_revision) return e.fail(text::missing_field("sceneRevision"));
    if (!read_origin(others, out)) return e.fail(no_origin);
    return true;
}

}  // namespace core::json
