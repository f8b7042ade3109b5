// The test participants against the stand-in: who signs in, who enrols, who joins.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "checks/test_participants.hpp"
#include "control/overview.hpp"
#include "core/uuid.hpp"
#include "media_diagnostics/log.hpp"
#include "support/stand_in.hpp"
#include "support/ui_app_end.hpp"
#include "support/wait_scale.hpp"

namespace {

using control::ControlClient;
using control::Json;

// A course and a lesson of the stand-in's test teacher.
struct Lesson {
    // Already signed in when make_lesson returns it; enrolment requests go out through this
    // client, while the student signs in separately.
    ControlClient teacher;
    std::string tenant;
    std::string course;
    std::string lesson;
};

// Signs in as the teacher, takes the tenant from the overview, then creates the course and, with
// the id that comes back, the lesson. The checks are EXPECT because ASSERT macros return without a
// value and so cannot be used in a function that returns a Lesson.
Lesson make_lesson(const yalo::test::StandIn& service) {
    auto teacher = ControlClient::create(service.url());
    EXPECT_TRUE(teacher.has_value());
    EXPECT_TRUE(control::dev_login(*teacher, "teacher").has_value());
    auto overview = control::load_overview(*teacher);
    EXPECT_TRUE(overview.has_value() && overview->tenant);
    const std::string tenant = *overview->tenant;
    // The signed-in account names itself as the course's teacher, so the client handed back is the
    // one that may enrol students and open the session.
    Json course_body = {{"title", "测试学员课程"}, {"teacherIds", Json::array({overview->account.user.id})}};
    auto course = teacher->request<control::Course>("POST", *control::tenant_path(tenant, "courses"), course_body);
    EXPECT_TRUE(course.has_value()) << course.error();
    // The resolution of system_clock differs between platforms; the cast fixes it at nanoseconds.
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    // Both times are taken from the clock, one and two hours ahead, so the lesson lasts an hour
    // and lies in the future whenever the test runs.
    Json lesson_body = {{"courseId", course->id},
                        {"title", "测试学员课次"},
                        {"startsAt", media_diagnostics::format_rfc3339(now + std::chrono::hours(1))},
                        {"endsAt", media_diagnostics::format_rfc3339(now + std::chrono::hours(2))},
                        {"timeZone", "Asia/Shanghai"}};
    auto lesson = teacher->request<control::Lesson>("POST", *control::tenant_path(tenant, "lessons"), lesson_body);
    EXPECT_TRUE(lesson.has_value()) << lesson.error();
    return {*teacher, tenant, course->id, lesson->id};
}

// The own participant's record, once the room worker has stored it.
Json participant_of(const control::room::RoomHandle& room) {
    // Up to 100 looks, 50 ms apart, give the worker about 5 s. After that a null value goes back,
    // so the caller's comparison fails instead of the test hanging.
    for (int i = 0; i < 100; ++i) {
        Json own = room.state().participant;
        if (own.is_object()) return own;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

// Waits for the record through participant_of. A missing record or a role that is not text gives
// an empty string, which matches neither "student" nor "teacher", so the expectation fails and
// shows what came instead of throwing.
std::string role_of(const control::room::RoomHandle& room) {
    const Json own = participant_of(room);
    const Json& role = control::room::member(own, "role");
    return role.is_string() ? role.get<std::string>() : "";
}

// Matches `part` anywhere in the path, so "sessions" also counts longer paths that contain it.
// Callers clear the recorded requests first, so that the number covers only the step under test.
int count_requests(const yalo::test::StandIn& service, std::string_view part) {
    int n = 0;
    for (const auto& r : service.requests())
        if (r["path"].get<std::string>().find(part) != std::string::npos) ++n;
    return n;
}

TEST(TestStudent, EnrolsThroughTheTeacherThenJoinsAndRejoinsWithTheSameDevice) {
    yalo::test::StandIn service;
    setenv("YALO_CLASSROOM_URL", service.url().c_str(), 1);
    auto l = make_lesson(service);
    // The teacher opens the class session; a student cannot.
    auto teacher_room = control::room::join_session(l.teacher, l.tenant, l.lesson, true, core::Uuid::random().to_string());
    ASSERT_TRUE(teacher_room.has_value()) << teacher_room.error();

    // One device id serves both joins; the comparison of participant ids at the end depends on
    // that.
    const std::string device = core::Uuid::random().to_string();
    // Drops the teacher's own sign-in and join from the record, so the counts below belong to the
    // student's join alone.
    service.clear_requests();
    auto student = checks::join_enrolled_student(l.teacher, l.tenant, l.course, l.lesson, device);
    ASSERT_TRUE(student.has_value()) << student.error();
    EXPECT_EQ(role_of(*student), "student");
    // Read while the first room still runs, to be compared after the second join.
    const Json first = participant_of(*student);
    // One enrolment and one sign-in: the teacher's client is used as it stands, and only the
    // student signs in anew.
    EXPECT_EQ(count_requests(service, "courses/" + l.course + "/enrollments"), 1);
    EXPECT_EQ(count_requests(service, "dev/login"), 1);

    // The first worker has to be gone before the same device joins again.
    student->stop();
    ASSERT_TRUE(student->wait_worker_ended(std::chrono::seconds(10)));
    // Gets neither the teacher's client nor the course, so it cannot enrol anyone; it relies on
    // the enrolment made by the first join.
    auto again = checks::join_student(l.tenant, l.lesson, device);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(role_of(*again), "student");
    // The same participant comes back under a new lease.
    EXPECT_EQ(control::room::member(participant_of(*again), "id"), control::room::member(first, "id"));
}

TEST(TestStudent, TheEnrolmentGoesOutThroughTheHandedClient) {
    // Handed a student's client instead of the teacher's, the enrolment is refused and
    // nothing joins.
    yalo::test::StandIn service;
    setenv("YALO_CLASSROOM_URL", service.url().c_str(), 1);
    auto l = make_lesson(service);
    // With the session open, a failure below cannot be put down to a session that was never
    // started.
    auto teacher_room = control::room::join_session(l.teacher, l.tenant, l.lesson, true, core::Uuid::random().to_string());
    ASSERT_TRUE(teacher_room.has_value()) << teacher_room.error();
    auto other = ControlClient::create(service.url());
    ASSERT_TRUE(other && control::dev_login(*other, "student"));
    // Cleared after the teacher's join, so that the zero below speaks only of the attempt that
    // follows.
    service.clear_requests();
    auto student = checks::join_enrolled_student(*other, l.tenant, l.course, l.lesson,
                                                 core::Uuid::random().to_string());
    EXPECT_FALSE(student.has_value());
    EXPECT_EQ(count_requests(service, "/join"), 0);
}

TEST(TestStudent, FailsWithoutTheServiceAddress) {
    // Other tests in this process set the variable and leave it set.
    unsetenv("YALO_CLASSROOM_URL");
    auto student = checks::rejoin_test_student(core::Uuid::random().to_string(), core::Uuid::random().to_string(),
                                               core::Uuid::random().to_string());
    ASSERT_FALSE(student.has_value());
    EXPECT_EQ(student.error(), "测试需要 YALO_CLASSROOM_URL");
}

TEST(MediaParticipant, OnlyTheExactRoleWordJoinsAsTeacher) {
    yalo::test::StandIn service;
    setenv("YALO_CLASSROOM_URL", service.url().c_str(), 1);
    auto l = make_lesson(service);
    // join_media_participant has no parameters; tenant, lesson and role reach it through the
    // environment at each call.
    setenv("YALO_MEDIA_TENANT", l.tenant.c_str(), 1);
    setenv("YALO_MEDIA_LESSON", l.lesson.c_str(), 1);

    // The teacher's join opens the class session, which the student joins need.
    setenv("YALO_MEDIA_ROLE", "teacher", 1);
    auto teacher = checks::join_media_participant();
    ASSERT_TRUE(teacher.has_value()) << teacher.error();
    EXPECT_EQ(role_of(*teacher), "teacher");
    // Enrols the student; each device leaves before the next one joins.
    {
        auto enrolled =
            checks::join_enrolled_student(l.teacher, l.tenant, l.course, l.lesson, core::Uuid::random().to_string());
        ASSERT_TRUE(enrolled.has_value()) << enrolled.error();
        enrolled->stop();
        ASSERT_TRUE(enrolled->wait_worker_ended(std::chrono::seconds(10)));
    }
    // A capital letter, a trailing space and an empty value: the role is neither trimmed nor
    // folded to lower case. Empty still counts as given, whereas an unset role is an error, as the
    // next test shows.
    for (const char* role : {"Teacher", "teacher ", ""}) {
        SCOPED_TRACE(role);
        setenv("YALO_MEDIA_ROLE", role, 1);
        auto room = checks::join_media_participant();
        ASSERT_TRUE(room.has_value()) << room.error();
        EXPECT_EQ(role_of(*room), "student");
        room->stop();
        ASSERT_TRUE(room->wait_worker_ended(std::chrono::seconds(10)));
    }
}

// Every variable of the media participant is required; without a role nobody signs in.
TEST(MediaParticipant, AMissingRoleFailsBeforeTheSignIn) {
    yalo::test::StandIn service;
    setenv("YALO_CLASSROOM_URL", service.url().c_str(), 1);
    unsetenv("YALO_MEDIA_ROLE");
    // Tenant and lesson are filled in so that the role is the only thing missing.
    setenv("YALO_MEDIA_TENANT", core::Uuid::random().to_string().c_str(), 1);
    setenv("YALO_MEDIA_LESSON", core::Uuid::random().to_string().c_str(), 1);
    service.clear_requests();
    auto room = checks::join_media_participant();
    ASSERT_FALSE(room.has_value());
    EXPECT_EQ(room.error(), "测试需要 YALO_MEDIA_ROLE");
    EXPECT_EQ(count_requests(service, "dev/login"), 0);
    EXPECT_EQ(count_requests(service, "sessions"), 0);

    // The client is made from the address before the role is read: an unusable
    // address is the failure, whatever else is missing.
    const char* unusable = "ftp://127.0.0.1:1/";
    // The role is still unset here, so two things are wrong at once and the error tells which is
    // looked at first.
    setenv("YALO_CLASSROOM_URL", unusable, 1);
    // The expected text comes from the client itself, so this test does not depend on its wording.
    auto expected = ControlClient::create(unusable);
    ASSERT_FALSE(expected.has_value());
    auto bad_address = checks::join_media_participant();
    ASSERT_FALSE(bad_address.has_value());
    EXPECT_EQ(bad_address.error(), expected.error());
}

TEST(MediaParticipant, AMissingTenantFailsAfterTheSignInAndBeforeAnyJoin) {
    yalo::test::StandIn service;
    setenv("YALO_CLASSROOM_URL", service.url().c_str(), 1);
    setenv("YALO_MEDIA_ROLE", "teacher", 1);
    unsetenv("YALO_MEDIA_TENANT");
    setenv("YALO_MEDIA_LESSON", core::Uuid::random().to_string().c_str(), 1);
    service.clear_requests();
    // The role is valid this time, so the call gets past the sign-in, counted once below, and
    // stops at the tenant before any session request.
    auto room = checks::join_test_participant();
    ASSERT_FALSE(room.has_value());
    EXPECT_EQ(room.error(), "测试需要 YALO_MEDIA_TENANT");
    EXPECT_EQ(count_requests(service, "dev/login"), 1);
    EXPECT_EQ(count_requests(service, "sessions"), 0);
}

TEST(AwaitJoin, AwaitsTheJoinToItsEndAndGivesItsResult) {
    auto& app = test_support::ui_app("test_product_check");
    // A slow join is not cut short: the join's own requests have their time-outs.
    for (const auto takes : {std::chrono::milliseconds(0), std::chrono::milliseconds(1500)}) {
        std::optional<checks::JoinedRoom> got;
        // Delay and result are passed as parameters because a coroutine keeps its parameters in
        // its own frame, while captures stay in the lambda object.
        auto task = [](std::chrono::milliseconds takes, std::optional<checks::JoinedRoom>& out) -> gui::Task<> {
            // A named argument: GCC 12 destroys a co_await's argument temporaries twice.
            std::function<checks::JoinedRoom()> job = [takes]() -> checks::JoinedRoom {
                std::this_thread::sleep_for(takes);
                // A failure needs no real room, and its text shows that the result arrives
                // unchanged.
                return core::fail("课堂编号无效");
            };
            out.emplace(co_await checks::await_join(std::move(job)));
        };
        auto running = gui::spawn(task(takes, got));
        // The join's own delay is added to the scaled limit, so the slow case has as much spare
        // time as the immediate one.
        ASSERT_TRUE(app.run_until([&] { return got.has_value(); }, yalo::test::scaled_wait(std::chrono::seconds(30)) + takes))
            << "join of " << takes.count() << " ms";
        // Two layers: the optional says that the join has ended, the value inside says how.
        ASSERT_FALSE(got->has_value());
        EXPECT_EQ(got->error(), "课堂编号无效");
    }
}

}  // namespace
