/*
 * Turns the room's loosely typed JSON into checked values. A text member is checked to be a string
 * before it is parsed as a UUID or counter, and one that does not read gives an empty result, or
 * is passed over in a list, rather than an error. The functions hold no state: take_grants
 * receives the previous grants as an argument and returns the ones the caller has to pass in on
 * the next call.
 */
#include "workspace/cloud_scene/rules.hpp"

#include "core/json/member.hpp"
#include "workspace/cloud_scene/replica.hpp"

namespace workspace::cloud_scene {

std::optional<std::uint64_t> parse_u64(std::string_view text) { return read_revision(text); }

// Text that does not read counts as not greater. With value 7, "8" and "+8" give true, while "7"
// and "8a" give false.
bool revision_text_exceeds(std::uint64_t value, std::string_view text) {
    auto read = parse_u64(text);
    return read && *read > value;
}

namespace {

using core::json::member;

std::optional<std::string> text_member(const Json& value, std::string_view key) {
    const Json& m = member(value, key);
    if (!m.is_string()) return std::nullopt;
    return m.get<std::string>();
}

}  // namespace

std::optional<core::Uuid> uuid_member(const Json& value, std::string_view key) {
    auto text = text_member(value, key);
    if (!text) return std::nullopt;
    auto id = core::Uuid::parse(*text);
    if (!id) return std::nullopt;
    return *id;
}

Publishers live_video_publishers(const Json& participants, const Json& media_plan) {
    Publishers out;
    auto room = text_member(media_plan, "providerRoomId");
    const Json& bindings = member(media_plan, "bindings");
    if (!room || room->empty() || !bindings.is_array() || !participants.is_array()) return out;
    for (const auto& binding : bindings) {
        auto participant = uuid_member(binding, "participantId");
        auto vendor = text_member(binding, "vendorUserId");
        if (!participant || !vendor || vendor->empty()) continue;
        const Json& wanted = member(binding, "participantId");
        for (const auto& p : participants) {
            // The raw members are compared, not the parsed UUIDs, so both texts must be spelled
            // alike, letter case included.
            if (member(p, "id") != wanted) continue;
            if (member(p, "status") != "present" || member(p, "canPublishVideo") != true) continue;
            // A later binding for the same participant overwrites this entry.
            out[*participant] = {*room, *vendor};
            break;
        }
    }
    return out;
}

std::optional<core::Uuid> stroke_parent_id(const std::optional<core::Uuid>& known, const Json& record) {
    if (known) return known;
    return uuid_member(record, "parentId");
}

std::optional<core::Uuid> first_present_student(const Json& participants) {
    if (!participants.is_array()) return std::nullopt;
    for (const auto& p : participants) {
        // The first match decides: if its id does not read, the result is empty and later students
        // are not tried.
        if (member(p, "role") == "student" && member(p, "status") == "present") return uuid_member(p, "id");
    }
    return std::nullopt;
}

std::optional<model::ReadingIdentity> reading_identity(const Json& me, std::string_view connection_id,
                                                       std::string_view lease_term) {
    auto participant = uuid_member(me, "id");
    auto version_text = text_member(me, "version");
    auto version = version_text ? parse_u64(*version_text) : std::nullopt;
    auto connection = core::Uuid::parse(connection_id);
    auto term = parse_u64(lease_term);
    // The four parts come from separate sources and must all read; a partial identity is not
    // returned.
    if (!participant || !version || !connection || !term) return std::nullopt;
    return model::ReadingIdentity{*participant, *connection, *version, *term};
}

std::optional<model::ReadingIdentity> live_view_sender(std::string_view vendor_user_id, const core::Uuid& connection_id,
                                                       std::uint64_t lease_term, const Json& participants,
                                                       const Json& media_plan) {
    const Json& bindings = member(media_plan, "bindings");
    if (vendor_user_id.empty() || !bindings.is_array() || !participants.is_array()) return std::nullopt;
    std::optional<core::Uuid> bound;
    for (const auto& b : bindings)
        if (member(b, "vendorUserId") == vendor_user_id) bound = uuid_member(b, "participantId");
    if (!bound) return std::nullopt;
    for (const auto& p : participants) {
        if (uuid_member(p, "id") != bound || member(p, "status") != "present") continue;
        auto version = text_member(p, "version");
        auto value = version ? parse_u64(*version) : std::nullopt;
        if (!value) return std::nullopt;
        return model::ReadingIdentity{*bound, connection_id, *value, lease_term};
    }
    return std::nullopt;
}

GrantChange take_grants(const Grants& previous, bool has_client, bool teacher, const Json& me) {
    GrantChange out;
    out.grants = previous;
    // Without a client the previous grants stay as they were and neither drop flag is set. With
    // edit held, a lost connection gives editable false and drop_layout false; a later call with a
    // client and the flag withdrawn gives drop_layout true.
    if (has_client) {
        out.grants.edit = teacher || member(me, "canEditMaterials") == true;
        out.grants.draw = member(me, "canWriteBoard") == true;
        out.drop_layout = previous.edit && !out.grants.edit;
        out.drop_ink = previous.draw && !out.grants.draw;
    }
    out.editable = has_client && out.grants.edit;
    out.can_write_board = has_client && out.grants.draw;
    return out;
}

}  // namespace workspace::cloud_scene
