#pragma once
// The lenient readings of the room state that the shared board takes on every tick:
// counters, publishers, the reading identity, the first present student, and who
// may edit or draw.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "control/response.hpp"
#include "core/uuid.hpp"
#include "model/reading.hpp"

namespace workspace::cloud_scene {

using control::Json;

// Decimal text, optional leading "+", digits only, within 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view text);
// True when `text` reads as above and is greater than `value`.
bool revision_text_exceeds(std::uint64_t value, std::string_view text);

// participant id -> (provider room id, vendor user id).
using Publishers = std::map<core::Uuid, std::pair<std::string, std::string>>;
Publishers live_video_publishers(const Json& participants, const Json& media_plan);

std::optional<core::Uuid> stroke_parent_id(const std::optional<core::Uuid>& known, const Json& record);
std::optional<core::Uuid> uuid_member(const Json& value, std::string_view key);
std::optional<core::Uuid> first_present_student(const Json& participants);
std::optional<model::ReadingIdentity> reading_identity(const Json& me, std::string_view connection_id,
                                                       std::string_view lease_term);

// The sender of a live PDF view: the participant that the media plan binds to the
// user id the call layer reports for the message, present in the roster, at its
// roster version, on the connection and lease term the view carries. Nothing in the
// payload names the participant.
std::optional<model::ReadingIdentity> live_view_sender(std::string_view vendor_user_id, const core::Uuid& connection_id,
                                                       std::uint64_t lease_term, const Json& participants,
                                                       const Json& media_plan);

// What the room state grants, as last seen with a room connection. A lost connection
// makes the board read-only but keeps everything unsaved; only a permission the
// service withdrew (connection present, flag false) drops it.
struct Grants {
    bool edit = false;
    bool draw = false;
};
struct GrantChange {
    Grants grants;           // to keep for the next tick
    bool editable = false;   // connection present and edit granted
    bool can_write_board = false;
    bool drop_layout = false;  // edit permission withdrawn: reset the replica
    bool drop_ink = false;     // draw permission withdrawn: reset the ink state
};
GrantChange take_grants(const Grants& previous, bool has_client, bool teacher, const Json& me);

}  // namespace workspace::cloud_scene
