#pragma once
// Participants of the in-window live-room tests besides the signed-in user: each is a
// blocking job for the background executor that makes its own service client from
// YALO_CLASSROOM_URL, signs it in with a development identity and joins a lesson's
// class session. Its result is the joined room, which the test then drives.
#include <functional>
#include <string>
#include <utility>

#include "control/client.hpp"
#include "control/room/room.hpp"
#include "core/result.hpp"
#include "gui/task.hpp"

namespace checks {

using JoinedRoom = core::Result<control::room::RoomHandle>;

// The media check's own participant: the teacher when YALO_MEDIA_ROLE (required) is
// exactly "teacher", else a student, in the lesson YALO_MEDIA_LESSON of YALO_MEDIA_TENANT, with
// a fresh device id.
JoinedRoom join_media_participant();

// Signs in the test student, enrols it in the course through the teacher's client (the
// student's own client sends only the sign-in, the overview request and the join), and
// joins the lesson with the given device id.
JoinedRoom join_enrolled_student(control::ControlClient teacher, std::string tenant, std::string course,
                                 std::string lesson, std::string device_id);
// Signs in the test student again and joins the lesson with the same device id.
JoinedRoom join_student(std::string tenant, std::string lesson, std::string device_id);

// The names the board and media steps use for the same jobs.
inline JoinedRoom join_test_participant() { return join_media_participant(); }
inline JoinedRoom join_test_student(control::ControlClient teacher, std::string tenant, std::string course,
                                    std::string lesson, std::string device_id) {
    return join_enrolled_student(std::move(teacher), std::move(tenant), std::move(course), std::move(lesson),
                                 std::move(device_id));
}
inline JoinedRoom rejoin_test_student(std::string tenant, std::string lesson, std::string device_id) {
    return join_student(std::move(tenant), std::move(lesson), std::move(device_id));
}

// Runs a join job on the background executor and awaits it to its end: the join's own
// requests end with their time-outs, so no further limit is put on it.
gui::Task<JoinedRoom> await_join(std::function<JoinedRoom()> job);

}  // namespace checks
