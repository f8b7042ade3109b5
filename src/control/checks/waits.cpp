/*
 * Polls a room's state until a predicate holds, and supplies the predicates that checks wait on.
 * Each factory in `when` copies its expected values into the function it returns, so a condition
 * may outlive the call that built it. wait_for_room runs that function on a newly read state at
 * every poll and hands back the very state that satisfied it. The conditions that read JSON test
 * the type before the value, so a field of another type means "not yet" rather than an error. The
 * free functions at the end answer similar yes-or-no questions about lists and refusals.
 */
#include <algorithm>
#include <optional>
#include <thread>

#include "control/checks/checks.hpp"
#include "control/response.hpp"

namespace checks {

using control::room::member;

// Every room is told to stop before any is waited for, so the workers can wind down side by side
// instead of one after another. The rooms are held as plain pointers and must outlive the guard.
RoomGuard::~RoomGuard() {
    for (const RoomHandle* room : rooms_) room->stop();
    for (const RoomHandle* room : rooms_) room->wait_worker_ended(std::chrono::seconds(10));
}

// The condition is tested before each pause, so a state that already fits returns without
// sleeping. With polls = 50 the pauses add up to about 5 s; zero or a negative count goes straight
// to the failure.
core::Result<RoomState> wait_for_room(const RoomHandle& room, const RoomCondition& condition, int polls) {
    for (int i = 0; i < polls; ++i) {
        RoomState state = room.state();
        if (condition(state)) return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    RoomState last = room.state();
    return core::fail("课堂测试超时: " + control::room::session_status(last) + " / " + last.notice);
}

namespace {

// The type test has to come first, because get_ref throws on a value that is not a string.
bool is_text(const Json& value, std::string_view text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

}  // namespace

namespace when {

RoomCondition scene_revision(std::string revision) {
    return [revision](const RoomState& s) { return is_text(member(s.scene, "revision"), revision); };
}
// The changed lease_term tells a new connection from the earlier one; `connected` alone would also
// hold before the drop was noticed.
RoomCondition reconnected_at_revision(std::string earlier, std::string revision) {
    return [earlier, revision](const RoomState& s) {
        return s.connected && s.lease_term != earlier && is_text(member(s.scene, "revision"), revision);
    };
}
RoomCondition command_settled() {
    return [](const RoomState& s) { return !s.command_pending; };
}
RoomCondition hand_raised() {
    return [](const RoomState& s) {
        const Json& hands = member(s.snapshot, "hands");
        if (!hands.is_array()) return false;
        for (const Json& hand : hands) {
            const Json& raised = member(hand, "raised");
            if (raised.is_boolean() && raised.get<bool>()) return true;
        }
        return false;
    };
}
RoomCondition message_present(std::string id) {
    return [id](const RoomState& s) { return contains_id(s.chat, id); };
}
RoomCondition reconnected(std::string earlier) {
    return [earlier](const RoomState& s) { return s.connected && s.lease_term != earlier; };
}
RoomCondition disconnected() {
    return [](const RoomState& s) { return !s.connected; };
}
RoomCondition session_version_at_least(Json version) {
    // Versions are decimal texts (or numbers); anything else must match exactly.
    auto digits = [](const Json& v) -> std::optional<std::string_view> {
        if (!v.is_string()) return std::nullopt;
        const std::string& text = v.get_ref<const std::string&>();
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        std::string_view d(text);
        // The cap at size - 1 keeps one digit of an all-zero text: "007" becomes "7" and "000"
        // becomes "0".
        d.remove_prefix(std::min(d.find_first_not_of('0'), d.size() - 1));
        return d;
    };
    return [version, digits](const RoomState& s) {
        const Json& now = member(member(s.snapshot, "session"), "version");
        if (control::room::json_equal(now, version)) return true;
        // The unsigned pair goes before the signed one because an unsigned JSON number also
        // reports is_number_integer, and a value above the signed range would turn negative there.
        if (now.is_number_unsigned() && version.is_number_unsigned())
            return now.get<std::uint64_t>() >= version.get<std::uint64_t>();
        if (now.is_number_integer() && version.is_number_integer())
            return now.get<std::int64_t>() >= version.get<std::int64_t>();
        auto a = digits(now), b = digits(version);
        if (!a || !b) return false;
        // Without leading zeros the longer text is the larger number, and equal lengths compare
        // digit by digit: "10" beats "9" by length, "12" beats "11" by characters. Nothing is
        // converted, so versions beyond 64 bits keep their order.
        return a->size() != b->size() ? a->size() > b->size() : *a >= *b;
    };
}
RoomCondition session_ended() {
    return [](const RoomState& s) { return control::room::is_session_ended(s); };
}
RoomCondition two_participants() {
    return [](const RoomState& s) {
        const Json& list = member(s.snapshot, "participants");
        return list.is_array() && list.size() == 2;
    };
}
RoomCondition class_active_settled() {
    return [](const RoomState& s) { return control::room::session_status(s) == "active" && !s.command_pending; };
}
RoomCondition class_active() {
    return [](const RoomState& s) { return control::room::session_status(s) == "active"; };
}

}  // namespace when

bool contains_id(const std::vector<Json>& items, std::string_view id) {
    for (const Json& item : items)
        if (is_text(member(item, "id"), id)) return true;
    return false;
}

bool contains_course(const std::vector<control::Course>& courses, std::string_view id) {
    for (const auto& c : courses)
        if (c.id == id) return true;
    return false;
}

bool lesson_cancelled(const std::vector<control::Lesson>& lessons, std::string_view id) {
    for (const auto& l : lessons)
        if (l.id == id && l.status == "cancelled") return true;
    return false;
}

// The check passes when the operation was refused, so success of the operation is the first
// failure reported.
core::Status expect_refusal_text(bool succeeded, const std::string& error, std::string_view if_accepted) {
    if (succeeded) return core::fail(std::string(if_accepted));
    // The transport's own text means no answer came: nothing was refused.
    if (error == control::texts::UNFINISHED) return core::fail(error);
    return core::ok();
}

}  // namespace checks
