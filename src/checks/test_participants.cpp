// The test participants and the bounded wait for their joins.
#include "checks/test_participants.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "control/overview.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"

namespace checks {

namespace {

using control::ControlClient;

core::Result<std::string> required(const char* name) {
    auto value = core::env(name);
    // An unset variable and one that is not valid UTF-8 give the same failure text, which names
    // the variable.
    if (!value || !core::is_valid_utf8(*value)) return core::fail(std::string("测试需要 ") + name);
    return *value;
}

core::Result<ControlClient> signed_in(std::string_view role) {
    auto address = required("YALO_CLASSROOM_URL");
    if (!address) return core::fail(std::move(address.error()));
    auto client = ControlClient::create(*address);
    if (!client) return core::fail(std::move(client.error()));
    if (auto r = control::dev_login(*client, role); !r) return core::fail(std::move(r.error()));
    return client;
}

// A joined room cannot be assigned, so the job hands its result over in a slot.
using JoinSlot = std::shared_ptr<std::optional<JoinedRoom>>;

// The job and the slot are taken by value, so they live in the coroutine's frame while the
// background work runs. The slot is filled only after the job has returned, which is what
// await_join watches for.
gui::Task<> run_job(std::function<JoinedRoom()> job, JoinSlot slot) {
    auto joined = co_await gui::background(std::move(job));
    slot->emplace(std::move(joined));
}

}  // namespace

JoinedRoom join_media_participant() {
    auto address = required("YALO_CLASSROOM_URL");
    if (!address) return core::fail(std::move(address.error()));
    auto client = ControlClient::create(*address);
    if (!client) return core::fail(std::move(client.error()));
    // The role must be given; only the exact word makes a teacher, "Teacher" or an empty
    // value join as a student.
    auto role = required("YALO_MEDIA_ROLE");
    if (!role) return core::fail(std::move(role.error()));
    // Decides both the identity signed in below and the role passed to the join, so the two cannot
    // disagree.
    const bool teacher = *role == "teacher";
    if (auto r = control::dev_login(*client, teacher ? "teacher" : "student"); !r)
        return core::fail(std::move(r.error()));
    auto tenant = required("YALO_MEDIA_TENANT");
    if (!tenant) return core::fail(std::move(tenant.error()));
    auto lesson = required("YALO_MEDIA_LESSON");
    if (!lesson) return core::fail(std::move(lesson.error()));
    return control::room::join_session(std::move(*client), *tenant, *lesson, teacher,
                                       core::Uuid::random().to_string());
}

// The order matters: the student signs in first because its overview supplies the user id, which
// the teacher's enrolment request needs, and the join comes last, once that request has succeeded.
// A failure at any step returns its error and skips the rest.
JoinedRoom join_enrolled_student(ControlClient teacher, std::string tenant, std::string course, std::string lesson,
                                 std::string device_id) {
    auto student = signed_in("student");
    if (!student) return core::fail(std::move(student.error()));
    auto overview = control::load_overview(*student);
    if (!overview) return core::fail(std::move(overview.error()));
    // For a course "c1" the part below the tenant is "courses/c1/enrollments".
    auto path = control::tenant_path(tenant, "courses/" + course + "/enrollments");
    if (!path) return core::fail(std::move(path.error()));
    control::Json body = control::Json::object();
    body["userId"] = overview->account.user.id;
    body["role"] = "student";
    body["status"] = "active";
    // Sent as a string, not as a number, like the other members of the body.
    body["expectedVersion"] = "0";
    if (auto r = teacher.request<control::Json>("PUT", *path, body); !r) return core::fail(std::move(r.error()));
    return control::room::join_session(std::move(*student), tenant, lesson, false, device_id);
}

// Sends no enrolment, so it suits a student already enrolled, for example by
// join_enrolled_student. Passing the device id of that earlier join makes this a return of the
// same device.
JoinedRoom join_student(std::string tenant, std::string lesson, std::string device_id) {
    auto student = signed_in("student");
    if (!student) return core::fail(std::move(student.error()));
    return control::room::join_session(std::move(*student), tenant, lesson, false, device_id);
}

gui::Task<JoinedRoom> await_join(std::function<JoinedRoom()> job) {
    // Shared by this coroutine and the job's. The slot holds a whole Result, so a failed join
    // fills it as well and ends the wait; an empty slot means only that the job is still running.
    auto slot = std::make_shared<std::optional<JoinedRoom>>();
    auto running = gui::spawn(run_job(std::move(job), slot));
    while (!slot->has_value()) co_await gui::timer(std::chrono::milliseconds(50));
    // Moves the joined room out of the slot, leaving the caller as its owner. The caller must
    // still test it for failure. Polling can delay the return by about 50 ms after the job has
    // ended.
    co_return std::move(**slot);
}

}  // namespace checks
