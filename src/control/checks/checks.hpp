#pragma once
// The headless service self-tests of the live room and the shared board, and the
// room waits and list searches they share.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "control/records/course.hpp"
#include "control/room/room.hpp"
#include "model/reading.hpp"

namespace checks {

using control::Json;
using control::room::RoomHandle;
using control::room::RoomState;

// Stops the rooms it watches and waits for their workers when it goes, so that a run
// never ends the process while a worker is still leaving its session.
class RoomGuard {
public:
    void watch(const RoomHandle& room) { rooms_.push_back(&room); }
    ~RoomGuard();

private:
    std::vector<const RoomHandle*> rooms_;
};

// Polls the room's state up to `polls` times, 100 ms apart; fails with
// "课堂测试超时: {status} / {notice}" when the condition never held.
using RoomCondition = std::function<bool(const RoomState&)>;
core::Result<RoomState> wait_for_room(const RoomHandle& room, const RoomCondition& condition, int polls = 150);

namespace when {
RoomCondition scene_revision(std::string revision);
RoomCondition reconnected_at_revision(std::string earlier_lease, std::string revision);
RoomCondition command_settled();
RoomCondition hand_raised();
RoomCondition message_present(std::string id);
RoomCondition reconnected(std::string earlier_lease);
RoomCondition disconnected();
// The room's session version is `version` or a later one: a participant's own re-join
// may move it on past the version another participant saw.
RoomCondition session_version_at_least(Json version);
RoomCondition session_ended();
RoomCondition two_participants();
RoomCondition class_active_settled();
RoomCondition class_active();
}  // namespace when

bool contains_id(const std::vector<Json>& items, std::string_view id);
bool contains_course(const std::vector<control::Course>& courses, std::string_view id);
bool lesson_cancelled(const std::vector<control::Lesson>& lessons, std::string_view id);

// A request that a run expects the service to refuse: success is the run's failure
// `if_accepted`; a failure counts only when the service answered it, so a dead
// network is never taken for a check that held.
template <class T>
core::Status expect_refusal(const core::Result<T>& outcome, std::string_view if_accepted);
core::Status expect_refusal_text(bool succeeded, const std::string& error, std::string_view if_accepted);

// The four instants of the control run's two lessons as RFC 3339 texts: the first from
// 2 h after the latest end among `lessons` (else `now`) for 45 min, the second from
// 2 h after that end for one hour. Fails when the last of them cannot be represented.
struct ScheduleTexts {
    std::string first_start, first_end, second_start, second_end;
};
core::Result<ScheduleTexts> schedule_texts(const std::vector<control::Lesson>& lessons,
                                           std::chrono::system_clock::time_point now);

// The headless runs.
core::Status control_smoke();
core::Status room_smoke(const control::ControlClient& teacher, const control::ControlClient& student,
                        const std::string& tenant, const std::string& lesson);
core::Status material_scene_smoke();
core::Status pdf_view_smoke();

// Joins a class session directly (reading test), with "takeOver" true.
struct ViewClient {
    control::room::SessionClient session;
    model::ReadingIdentity identity;
};
core::Result<ViewClient> join_view_session(std::string_view address, std::string_view tenant,
                                           std::string_view session_id, std::string_view role);
core::Result<std::string> response_text(const Json& value);
core::Result<std::uint64_t> response_version(const Json& value);
core::Result<core::Uuid> response_id(const Json& value);

template <class T>
core::Status expect_refusal(const core::Result<T>& outcome, std::string_view if_accepted) {
    return expect_refusal_text(outcome.has_value(), outcome ? std::string() : outcome.error(), if_accepted);
}

}  // namespace checks
