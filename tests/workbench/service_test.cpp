// The stand-in's rules that the workbench relies on: lesson times, invitation expiry,
// passwords as the account page says, the second sample school, and a removed student
// leaving a running class.
#include <gtest/gtest.h>

#include <thread>

#include "control/overview.hpp"
#include "control/room/room.hpp"
#include "core/uuid.hpp"
#include "support/stand_in.hpp"

namespace {

using control::Json;
using yalo::test::StandIn;

// Signs in with a role and returns the access token. A failed login is reported here with the raw
// reply and yields an empty token, so the caller's next steps fail after a message that explains
// why.
std::string dev_token(const StandIn& s, const char* role) {
    auto r = s.call("POST", "dev/login", {{"role", role}});
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body.value("accessToken", "");
}

// A new random key for each call, so that two writes with equal bodies count as two requests and
// not as a repeat of one.
std::vector<std::string> keys() { return {"Idempotency-Key: " + core::Uuid::random().to_string()}; }

// A teacher signed in at the service with one course of their own. It holds a reference, so the
// service must outlive it.
struct School {
    StandIn& service;
    std::string token, tenant, user, course;

    // The steps depend on each other: the token opens the account, the account gives the tenant
    // and user ids, and these make the course, with the user as its teacher.
    explicit School(StandIn& s) : service(s) {
        token = dev_token(s, "teacher");
        auto account = s.call("GET", "v1/account", Json::object(), token);
        tenant = account.body["memberships"][0]["tenantId"];
        user = account.body["user"]["id"];
        auto made = s.call("POST", "v1/tenants/" + tenant + "/courses", {{"title", "课"}, {"teacherIds", {user}}}, token, keys());
        course = made.body.value("id", "");
    }
    // Posts below the tenant's path. Without a token in "as" the teacher acts; the invitation test
    // passes a student's token instead.
    StandIn::Reply post(const std::string& rest, const Json& body, const std::string& as = {}) const {
        return service.call("POST", "v1/tenants/" + tenant + "/" + rest, body, as.empty() ? token : as, keys());
    }
};

// Times are compared as instants, whatever their offsets. 16:00 at +13:00 is 03:00Z, so a lesson
// ending at 03:00Z would last no time and is refused, although the two texts differ.
TEST(StandInLessons, StartAndEndMustBeRfc3339InOrder) {
    StandIn service;
    School school(service);
    struct Case {
        const char* starts;
        const char* ends;
        long status;
        // Null for the accepted rows, which have no message to compare.
        const char* message;
    } cases[] = {
        {"2030-03-02T16:00:00+13:00", "2030-03-02T16:45:00+13:00", 201, nullptr},
        {"2030-03-02t03:00:00.5z", "2030-03-02T03:45:00Z", 201, nullptr},
        {"2030-03-02T16:00:00", "2030-03-02T16:45:00+13:00", 400, "开始时间格式无效，请写成 2026-10-12T16:00:00+13:00 的形式"},
        {"下周一", "2030-03-02T16:45:00+13:00", 400, "开始时间格式无效，请写成 2026-10-12T16:00:00+13:00 的形式"},
        {"2030-03-02T16:00:00+13:00", "2030-02-30T16:45:00+13:00", 400, "结束时间格式无效，请写成 2026-10-12T16:45:00+13:00 的形式"},
        {"2030-03-02T16:00:00+13:00", "2030-03-02T15:59:00+13:00", 400, "结束时间必须晚于开始时间"},
        {"2030-03-02T16:00:00+13:00", "2030-03-02T03:00:00Z", 400, "结束时间必须晚于开始时间"},  // the same instant
    };
    for (const auto& c : cases) {
        auto r = school.post("lessons", {{"courseId", school.course}, {"title", "课"}, {"startsAt", c.starts},
                                         {"endsAt", c.ends}, {"timeZone", "Pacific/Auckland"}});
        EXPECT_EQ(r.status, c.status) << c.starts << " " << c.ends << " " << r.raw;
        if (c.message) {
            EXPECT_EQ(r.body.value("message", ""), c.message);
        }
    }
    // A rescheduling obeys the same rule.
    auto made = school.post("lessons", {{"courseId", school.course}, {"title", "课"}, {"startsAt", "2030-03-02T16:00:00Z"},
                                        {"endsAt", "2030-03-02T17:00:00Z"}, {"timeZone", "UTC"}});
    // The lesson exists and its status stays "scheduled"; what is wrong is an end at 15:00 before
    // a start at 16:00.
    auto put = service.call("PUT", "v1/tenants/" + school.tenant + "/lessons/" + made.body["id"].get<std::string>(),
                            {{"title", "课"}, {"startsAt", "2030-03-02T16:00:00Z"}, {"endsAt", "2030-03-02T15:00:00Z"},
                             {"timeZone", "UTC"}, {"status", "scheduled"}, {"expectedVersion", "1"}},
                            school.token, keys());
    EXPECT_EQ(put.status, 400);
}

// The limit is exact: an invitation is good at 172799 seconds and refused at 172800. The service's
// clock is shifted, so the test need not wait.
TEST(StandInInvitations, ExpireAfter48Hours) {
    StandIn service;
    School school(service);
    std::string student = dev_token(service, "student");
    // Makes a new invitation with each call, since the two halves of the test each need an unused
    // one.
    auto invite = [&] { return school.post("invitations", {{"role", "student"}, {"courseId", school.course}}).body.value("token", ""); };
    auto accept = [&](const std::string& token) { return school.post("invitations/accept", {{"token", token}}, student); };
    // The offset is set, not added to the one before: age(0) brings the service back to the real
    // time.
    auto age = [&](double seconds) { service.call("POST", "_test/config", {{"clockOffset", seconds}}); };

    std::string fresh = invite();
    // One second short of the limit, which leaves that second for the calls in between.
    age(48 * 3600 - 1);
    EXPECT_EQ(accept(fresh).status, 200);

    // Without this the second invitation would be issued at the shifted time, and moving on to 48
    // hours would make it about one second old instead of expired.
    age(0);
    std::string old = invite();
    age(48 * 3600);
    auto refused = accept(old);
    EXPECT_EQ(refused.status, 410);
    EXPECT_EQ(refused.body.value("message", ""), "邀请已过期，请向老师索取新的邀请码");
}

struct EmailLogin {
    std::string access, refresh;
};

// Asks for a code, reads it back through a test endpoint and verifies it with the challenge from
// the first reply. The endpoint is not told an address, so the code must be read before another
// one is requested.
EmailLogin code_login(const StandIn& s, const std::string& email) {
    auto sent = s.call("POST", "v1/auth/email/code", {{"email", email}});
    auto code = s.call("GET", "_test/email-code").body.value("code", "");
    auto r = s.call("POST", "v1/auth/email/verify",
                    {{"email", email}, {"challenge", sent.body.value("challenge", "")}, {"code", code}});
    EXPECT_EQ(r.status, 200) << r.raw;
    return {r.body.value("accessToken", ""), r.body.value("refreshToken", "")};
}

// One service and one address throughout, because the rules are about how two logins of the same
// account affect each other.
TEST(StandInPasswords, AsTheAccountPageSays) {
    StandIn service({"--auth", "email"});
    const std::string email = "lin@example.com";
    auto set = [&](const std::string& token, const char* password) {
        return service.call("POST", "v1/auth/email/password/set", {{"password", password}}, token);
    };
    // Two separate logins of one account: the password is set with "mine", and "other" is there to
    // be ended by it.
    auto other = code_login(service, email);
    auto mine = code_login(service, email);

    // Nine characters, one below the minimum. The login is fresh, so the length is the sole reason
    // for refusing.
    auto short_one = set(mine.access, "123456789");
    EXPECT_EQ(short_one.status, 400);
    EXPECT_EQ(short_one.body.value("message", ""), "密码至少需要 10 个字符");

    // Only within 10 minutes of the code sign-in.
    service.call("POST", "_test/config", {{"clockOffset", 601}});
    // 601 seconds is just past the ten minutes. The password now has the ten characters it needs,
    // so the refusal must come from the age of the login.
    auto late = set(mine.access, "1234567890");
    EXPECT_EQ(late.status, 403);
    EXPECT_EQ(late.body.value("message", ""), "请先用邮箱验证码登录，并在 10 分钟内设置密码");
    // Back inside the limit, with ten seconds to spare for the time the test itself has taken
    // since the code login.
    service.call("POST", "_test/config", {{"clockOffset", 590}});
    EXPECT_EQ(set(mine.access, "1234567890").status, 200);

    // The other login of the account has ended; this one goes on.
    EXPECT_EQ(service.call("GET", "v1/account", Json::object(), other.access).status, 401);
    // The refresh token has to fail as well; otherwise the ended login could fetch a new access
    // token and carry on.
    EXPECT_EQ(service.call("POST", "v1/auth/email/refresh", {{"refreshToken", other.refresh}}).status, 401);
    EXPECT_EQ(service.call("GET", "v1/account", Json::object(), mine.access).status, 200);
    // The login that set the password can still be renewed, so it has not merely been left to run
    // out.
    auto renewed = service.call("POST", "v1/auth/email/refresh", {{"refreshToken", mine.refresh}});
    EXPECT_EQ(renewed.status, 200);

    // A password login cannot set the password; the new password works.
    auto by_password = service.call("POST", "v1/auth/email/password", {{"email", email}, {"password", "1234567890"}});
    // The next step needs this login's token, so the test stops if there is none.
    ASSERT_EQ(by_password.status, 200);
    // Eleven characters, long enough, so the 403 is about how the user signed in and not about the
    // password.
    EXPECT_EQ(set(by_password.body.value("accessToken", ""), "abcdefghijk").status, 403);
}

TEST(StandInSample, TheTeacherHasTwoSchools) {
    StandIn service({"--sample"});
    auto account = service.call("GET", "v1/account", Json::object(), dev_token(service, "teacher"));
    // Stops before the entries below are read if there are not two of them.
    ASSERT_EQ(account.body["memberships"].size(), 2u);
    EXPECT_EQ(account.body["memberships"][0]["role"], "owner");
    EXPECT_EQ(account.body["memberships"][1]["role"], "teacher");
    EXPECT_NE(account.body["memberships"][0]["tenantId"], account.body["memberships"][1]["tenantId"]);
}

// Follows a removal through its effects: the student's running connection ends, a new join is
// refused, and the teacher's view of the class shows the student as gone.
TEST(StandInRoster, RemovedStudentLeavesTheRunningClass) {
    StandIn service({"--sample"});
    // Two clients, because each holds its own login and both must be in the class at the same
    // time.
    auto teacher = *control::ControlClient::create(service.url());
    auto student = *control::ControlClient::create(service.url());
    ASSERT_TRUE(control::dev_login(teacher, "teacher"));
    ASSERT_TRUE(control::dev_login(student, "student"));
    auto overview = control::load_overview(teacher);
    // The tenant and the first lesson are used below without further checks.
    ASSERT_TRUE(overview && overview->tenant && !overview->lessons.empty());
    const auto& lesson = overview->lessons.front();

    // Shorter waits between re-joins, so the student's worker reaches its end well within the ten
    // seconds allowed for it.
    control::room::JoinOptions fast;
    fast.timing.rejoin_unit = std::chrono::milliseconds(100);
    fast.timing.rejoin_step = std::chrono::milliseconds(20);
    auto teacher_room = control::room::join_session(teacher, *overview->tenant, lesson.id, true,
                                                    core::Uuid::random().to_string(), fast);
    ASSERT_TRUE(teacher_room) << teacher_room.error();
    auto student_room = control::room::join_session(student, *overview->tenant, lesson.id, false,
                                                    core::Uuid::random().to_string(), fast);
    ASSERT_TRUE(student_room) << student_room.error();

    auto roster = control::list_course_members(teacher, *overview->tenant, lesson.course_id);
    ASSERT_TRUE(roster);
    // Finds the member by role, so the test does not depend on the order of the roster.
    auto it = std::find_if(roster->begin(), roster->end(), [](const auto& m) { return m.enrollment.role == "student"; });
    ASSERT_NE(it, roster->end());
    // False removes the enrollment; both rooms are still joined at this point.
    ASSERT_TRUE(control::set_enrollment_status(teacher, *overview->tenant, lesson.course_id, it->enrollment, false));

    // The student's connection is cut and its re-joins are refused, so its worker ends.
    EXPECT_TRUE(student_room->wait_worker_ended(std::chrono::seconds(10)));
    EXPECT_FALSE(student_room->state().connected);
    // A fresh join takes another way in than the worker's re-joins, so it needs its own check, and
    // it returns the reason to the caller.
    auto again = control::room::join_session(student, *overview->tenant, lesson.id, false,
                                             core::Uuid::random().to_string(), fast);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "你不是该课程成员");
    // The teacher sees the student leave.
    bool left = false;
    // News of the leaving reaches the teacher's room in its own time, so the state is polled: up
    // to 100 passes with 50 ms between them, about five seconds.
    for (int i = 0; i < 100 && !left; ++i) {
        auto state = teacher_room->state();
        // A snapshot without participants counts as an empty list, so an early pass just tries
        // again.
        for (const auto& p : state.snapshot.value("participants", Json::array()))
            if (p.value("role", "") == "student" && p.value("status", "") == "left") left = true;
        if (!left) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(left);
}

// The test endpoints and dev/login refuse what a web page shown in the client could send
// (another origin, a body that is not JSON); without the test option the test endpoints
// are not there at all.
TEST(StandInTestEndpoints, OnlyTheTestsReachThem) {
    StandIn service;
    const std::string elsewhere = "Origin: http://elsewhere.example";
    // The service's own address as origin must still be accepted, so the check is about which
    // origin is named and not about whether one is.
    const std::string own = "Origin: " + service.url();
    const std::string plain = "Content-Type: text/plain";
    // If it were accepted, the next five reads of the account would answer 503. That makes it easy
    // to see afterwards whether a refused request had any effect.
    const Json fault = {{"match", "v1/account"}, {"mode", "status"}, {"status", 503}, {"times", 5}};
    struct Case {
        const char* method;
        const char* path;
        Json body;
        // One row sends both a foreign origin and a plain-text body and expects 403, not 415, so
        // the origin is checked first.
        std::vector<std::string> headers;
        long status;
    } cases[] = {
        {"POST", "_test/faults", fault, {elsewhere}, 403},
        {"POST", "_test/faults", fault, {plain}, 415},
        {"POST", "_test/faults", fault, {elsewhere, plain}, 403},
        {"GET", "_test/requests", Json::object(), {elsewhere}, 403},
        {"POST", "v1/_test/disconnect", Json::object(), {"Origin: null"}, 403},
        {"POST", "dev/login", {{"role", "teacher"}}, {elsewhere}, 403},
        {"POST", "dev/login", {{"role", "teacher"}}, {plain}, 415},
        {"POST", "dev/login", {{"role", "teacher"}}, {own}, 200},
        {"GET", "_test/requests", Json::object(), {own}, 200},
    };
    for (const auto& c : cases) {
        auto r = service.call(c.method, c.path, c.body, {}, c.headers);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.headers.front() << ": " << r.raw;
    }
    // None of the refused faults took hold.
    const std::string token = dev_token(service, "teacher");
    // One read is enough, as an accepted fault would have hit the first.
    EXPECT_EQ(service.call("GET", "v1/account", Json::object(), token).status, 200);

    // A second service started without the test endpoints. The requests carry no odd headers, so
    // 404 means the paths are absent and not that the caller was refused.
    StandIn plain_run({"--no-test-endpoints"});
    EXPECT_EQ(plain_run.call("POST", "_test/faults", fault).status, 404);
    EXPECT_EQ(plain_run.call("POST", "v1/_test/disconnect").status, 404);
    EXPECT_EQ(plain_run.call("GET", "_test/requests").status, 404);
    EXPECT_FALSE(dev_token(plain_run, "teacher").empty()) << "dev/login is no test endpoint";
}

}  // namespace
