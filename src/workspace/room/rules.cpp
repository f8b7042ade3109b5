/*
 * Holds the decisions of the live lesson as functions that change nothing: they read the room
 * state or snapshot passed in and answer with a verdict, a payload or none. Before a command goes
 * out, the permission and chat checks decide whether it is offered and what it carries; afterwards
 * the state copies before and after a tick are compared to see whether it finished. Further rules
 * match a call user to a participant who may draw, and tell whether media bindings or preview
 * lists changed. Apart from one environment variable, the answers depend on the arguments alone.
 */
#include "workspace/room/rules.hpp"

#include <cstdlib>

#include "core/text.hpp"

namespace workspace::room {

using control::room::json_equal;
using control::room::member;

namespace {

bool is_text(const Json& value, std::string_view text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// The plan's "bindings" entry of this participant, null when none.
const Json& binding_of(const Json& plan, const Json& participant_id) {
    // The result is a reference, so the null answer needs storage that outlives the call.
    static const Json none;
    const Json& bindings = member(plan, "bindings");
    if (!bindings.is_array()) return none;
    for (const Json& b : bindings)
        if (json_equal(member(b, "participantId"), participant_id)) return b;
    return none;
}

// Record field and command name of each switch the command carries.
constexpr std::pair<std::string_view, std::string_view> COMMAND_NAMES[] = {
    {"canPublishAudio", "audio"}, {"canPublishVideo", "video"},     {"canShareScreen", "screen"},
    {"canWriteBoard", "board"},   {"canEditMaterials", "materials"},
};

// Exact comparison without tolerance: the smallest move counts as a change, and NaN differs even
// from itself.
bool same_number(float a, float b) { return a == b; }
bool same_point(scene::Vec2 a, scene::Vec2 b) { return same_number(a.x, b.x) && same_number(a.y, b.y); }

}  // namespace

// Bindings of other participants are not compared, so a change to theirs alone does not count as a
// change for this one.
bool media_binding_unchanged(const Json& a, const Json& b, const Json& participant_id) {
    for (std::string_view key : {"mediaEpoch", "provider", "providerRoomId", "status"})
        if (!json_equal(member(a, key), member(b, key))) return false;
    return json_equal(binding_of(a, participant_id), binding_of(b, participant_id));
}

ProtectionCheck check_room_protection(std::string_view room_protection, bool development_allowed) {
    // Anything but this exact word, an empty value included, counts as unprotected; development
    // mode then admits the room but still returns a warning text.
    if (room_protection == "advanced") return {true, ""};
    if (development_allowed) return {true, std::string(texts::UNVERIFIED_PROTECTION)};
    return {false, std::string(texts::UNPROTECTED_REFUSED)};
}

bool unprotected_rooms_allowed() {
    // Only the exact value "1" allows it; unset, "0" or "true" do not.
    return core::env("YALO_DEV_UNPROTECTED_ROOMS") == std::optional<std::string>("1");
}

// The payload carries all five switches, not just the changed one. With key "canWriteBoard" and
// value false, "board" becomes false while the other four repeat the participant's record.
std::optional<Json> permissions_payload(const Json& snapshot, const Json& participant_id, std::string_view key,
                                        bool value) {
    const Json& record = control::room::participant_record(snapshot, participant_id);
    if (!record.is_object()) return std::nullopt;
    bool known = false;
    Json payload = Json::object();
    payload["participantId"] = participant_id;
    for (auto [field, name] : COMMAND_NAMES) {
        if (key == field || key == name) {
            payload[std::string(name)] = value;
            known = true;
        } else {
            payload[std::string(name)] = member(record, field);  // unchanged, null when missing
        }
    }
    // With an unknown key the payload would merely repeat the record, so none is returned.
    if (!known) return std::nullopt;
    return payload;
}

// Withheld while a command is pending: a second payload built from a snapshot that lacks the first
// change would carry the old value back.
bool offers_permission_button(const control::room::RoomState& state, const Json& row) {
    return is_text(member(state.participant, "role"), "teacher") && state.connected && !state.command_pending &&
           !control::room::is_session_ended(state) && is_text(member(row, "role"), "student") &&
           is_text(member(row, "status"), "present");
}

std::optional<AllowedSender> ink_sender(const Json& snapshot, std::string_view vendor_user_id) {
    // An empty id would otherwise match a binding whose own id is empty.
    if (vendor_user_id.empty()) return std::nullopt;
    const Json& bindings = member(member(snapshot, "mediaPlan"), "bindings");
    if (!bindings.is_array()) return std::nullopt;
    for (const Json& b : bindings) {
        // The first binding with this id decides; if its participant fails a check below, later
        // duplicates are not tried.
        if (!is_text(member(b, "vendorUserId"), vendor_user_id)) continue;
        const Json& id = member(b, "participantId");
        if (!id.is_string()) return std::nullopt;
        const Json& record = control::room::participant_record(snapshot, id);
        if (!is_text(member(record, "status"), "present")) return std::nullopt;
        // A teacher needs no board permission; for others a missing or non-boolean value refuses.
        if (!is_text(member(record, "role"), "teacher") && !is_true(member(record, "canWriteBoard")))
            return std::nullopt;
        return AllowedSender{id.get<std::string>(), control::room::parse_room_seq(member(record, "version"))};
    }
    return std::nullopt;
}

ChatDecision chat_send_check(const control::room::RoomState& state, std::string_view text) {
    if (!state.connected || state.command_pending || control::room::is_session_ended(state)) return {};
    std::size_t chars = 0;
    bool blank = true;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = core::utf8_sequence_length(text, at);
        if (length == 0) {  // a field never holds malformed text; count a stray byte as one
            blank = false;
            ++at;
        } else {
            // White space does not make a text sendable, yet it still counts towards the limit.
            if (!core::is_white_space(core::utf8_decode(text, at, length))) blank = false;
            at += length;
        }
        ++chars;
    }
    // Tested before the length, so an overlong run of spaces does not get the "too long" text.
    if (blank) return {};
    // Characters are counted, not bytes: "é" takes two bytes but counts once. Exactly
    // CHAT_MAX_CHARS still passes.
    if (chars > CHAT_MAX_CHARS) return {false, std::string(texts::CHAT_TOO_LONG)};
    return {true, std::nullopt};
}

bool command_finished(const control::room::RoomState& before, const control::room::RoomState& after) {
    return before.command_pending && !after.command_pending;
}

bool is_own_message(const Json& message, const Json& own_id) {
    const Json& sender = member(message, "senderParticipantId");
    // The library's own comparison would match 1 with 1.0, and a record type with
    // unsigned storage against signed: numbers are taken by kind here.
    if (sender.is_number_integer() || own_id.is_number_integer())
        return sender.is_number_integer() && own_id.is_number_integer() && json_equal(sender, own_id);
    if (sender.is_number_float() || own_id.is_number_float())
        return sender.is_number_float() && own_id.is_number_float() && sender.get<double>() == own_id.get<double>();
    return sender.type() == own_id.type() && sender == own_id;
}

bool clears_chat_field(const control::room::RoomState& before, const control::room::RoomState& after,
                       const std::optional<std::string>& pending_chat, std::string_view field_text) {
    // Text edited while the command was pending stays: with "hi" sent and "hi there" in the field,
    // nothing is cleared. A notice keeps the text too.
    return command_finished(before, after) && after.notice.empty() && pending_chat && *pending_chat == field_text;
}

std::optional<RoomPanel> toggle_panel(std::optional<RoomPanel> open, RoomPanel which) {
    if (open == which) return std::nullopt;
    return which;
}

// Compares only the first `length` entries: lists of 3 and 5 can be equal for length 3, and a list
// shorter than `length` never is.
bool list_equal(const std::vector<std::pair<scene::InkPreview, scene::Rect>>& a,
                const std::vector<std::pair<scene::InkPreview, scene::Rect>>& b, std::size_t length) {
    if (a.size() < length || b.size() < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const auto& [p, r] = a[i];
        const auto& [q, s] = b[i];
        // Equal sizes keep the index below within both point lists.
        if (p.points.size() != q.points.size()) return false;
        for (std::size_t k = 0; k < p.points.size(); ++k)
            if (!same_point(p.points[k], q.points[k])) return false;
        // A field added to the preview must be added here too, or a change in it alone goes
        // unnoticed.
        if (!(p.class_session_id == q.class_session_id && p.media_epoch == q.media_epoch &&
              p.stroke_id == q.stroke_id && p.sequence == q.sequence &&
              p.participant_version == q.participant_version && p.finished == q.finished &&
              p.parent_id == q.parent_id && p.page_id == q.page_id && same_point(p.base_size, q.base_size) &&
              p.color == q.color && same_number(p.width, q.width)))
            return false;
        if (!(same_number(r.x, s.x) && same_number(r.y, s.y) && same_number(r.width, s.width) &&
              same_number(r.height, s.height)))
            return false;
    }
    return true;
}

}  // namespace workspace::room
