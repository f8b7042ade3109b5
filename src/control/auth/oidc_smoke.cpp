/*
 * Runs a whole class flow on two real logins: an owner and a student sign in through the identity
 * provider while a script fills in its form, then the owner creates a tenant, course, invitation
 * and lesson, and both enter the room test. During a sign-in the run sits in oidc_sign_in while a
 * detached thread runs the script. The two threads share a DriverResults and a cancel flag, held
 * by shared_ptr so that the detached thread can outlive the loop pass that started it. Later
 * requests use ids from earlier answers, so their order is fixed, and the first failure ends the
 * run.
 */
#include "control/auth/oidc_smoke.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "control/auth/oidc.hpp"
#include "control/checks/checks.hpp"
#include "control/overview.hpp"
#include "control/records/account.hpp"
#include "control/records/course.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "media_diagnostics/log.hpp"

namespace control::auth {
namespace {

// Found through the search path.
constexpr const char* PYTHON = "python3";
// The script of the project folder this program was built from.
std::string script_path() {
    return (std::filesystem::path(YALO_PROJECT_DIR) / "tools" / "oidc-browser-test.py").string();
}


// Turns the child's outcome into one status. The exit code is looked at only after the Exited
// stage; the other three stages return first, each with its own text.
core::Status run_script(const std::string& script, const std::string& payload) {
    auto run = core::platform::run_child(PYTHON, {script}, payload);
    switch (run.stage) {
    case core::platform::ChildRun::NotStarted:
        return core::fail("无法运行登录测试");
    case core::platform::ChildRun::InputNotWritten:
        return core::fail("无法启动登录流程");
    case core::platform::ChildRun::NotWaited:
        return core::fail("登录测试进程失败");
    case core::platform::ChildRun::Exited:
        break;
    }
    if (run.exit_code != 0) return core::fail("身份服务登录表单未完成");
    return core::ok();
}

// A value that is not an object, a missing key and a member that is not a string all end in the
// same `missing` failure.
core::Result<std::string> text_member(const Json& value, const char* name, const char* missing) {
    auto found = value.is_object() ? value.find(name) : value.end();
    if (found == value.end() || !found->is_string()) return core::fail(missing);
    return found->get<std::string>();
}

}  // namespace

void DriverResults::send(core::Status result) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The first result stands: a second send changes nothing and wakes nobody.
        if (result_) return;
        result_ = std::move(result);
    }
    // Notifying after the guard is gone lets the woken receiver take the mutex at once.
    ready_.notify_all();
}

std::optional<core::Status> DriverResults::receive(std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate catches a result sent before the wait began and ignores spurious wake-ups.
    // After a timeout result_ is still empty, which is the "none" the caller sees.
    ready_.wait_for(lock, within, [&] { return result_.has_value(); });
    return result_;
}

void run_browser_test_script(std::shared_ptr<DriverResults> results, std::string script, std::string payload,
                             std::shared_ptr<std::atomic<bool>> cancel) {
    auto outcome = run_script(script, payload);
    // Set before the result is sent: oidc_sign_in was given this same flag, and the run calls
    // receive only after the sign-in has returned successfully.
    if (!outcome) cancel->store(true);
    results->send(std::move(outcome));
}

// An ok here means only that the thread was started; how the script fared comes through
// driver.results. std::thread copies its arguments, so the thread does not depend on the lifetime
// of `driver` or `url`.
core::Status spawn_test_browser_driver(const TestBrowserDriver& driver, const std::string& url) {
    Json payload = Json::object();
    payload["url"] = url;
    payload["role"] = driver.role;
    try {
        // The replace handler puts U+FFFD in place of invalid UTF-8. A strict dump would throw a
        // JSON exception, which the system_error handler below does not catch.
        std::thread(run_browser_test_script, driver.results, driver.script,
                    payload.dump(-1, ' ', false, Json::error_handler_t::replace), driver.cancel)
            .detach();
    } catch (const std::system_error&) {
        core::fatal("failed to spawn thread");
    }
    return core::ok();
}

core::Status run_oidc_provider_smoke() {
    auto address = core::env("YALO_CLASSROOM_URL");
    if (!address || !core::is_valid_utf8(*address)) return core::fail("缺少测试服务地址");
    auto owner = ControlClient::create(*address);
    if (!owner) return core::fail(std::move(owner.error()));
    auto student = ControlClient::create(*address);
    if (!student) return core::fail(std::move(student.error()));
    // Both conditions must hold before a sign-in starts: a loopback service and the credentials
    // variable. Only the variable's presence is tested here, not its content.
    if (!is_loopback_host(owner->base_url()) || !core::env("YALO_OIDC_TEST_CREDENTIALS"))
        return core::fail("真实身份测试仅允许显式配置的本机服务");

    for (auto [role, client] : {std::pair<const char*, const ControlClient*>{"owner", &*owner},
                                std::pair<const char*, const ControlClient*>{"student", &*student}}) {
        // Each role gets a fresh result and a fresh flag, so the owner's outcome cannot be taken
        // for the student's.
        TestBrowserDriver driver{std::make_shared<DriverResults>(), script_path(), role,
                                 std::make_shared<std::atomic<bool>>(false)};
        // The last argument is `persist`: false keeps these test logins out of the credential
        // store, in line with keychain_tested=false in the final report.
        auto signed_in = oidc_sign_in(
            *client, *driver.cancel, [&](const std::string& url) { return spawn_test_browser_driver(driver, url); },
            false);
        if (!signed_in) return signed_in;
        // The sign-in can finish while the script is still closing down, hence up to five seconds
        // more for its result. An empty optional means that time ran out; a present one may still
        // hold the script's own failure.
        auto script_result = driver.results->receive(std::chrono::seconds(5));
        if (!script_result) return core::fail("浏览器回调没有完成");
        if (!*script_result) return *script_result;
        {
            auto slot = client->session().lock();
            // Moving the expiry to now makes the access token count as expired, so that the
            // account request below has to work from a refreshed login. The block ends first, so
            // the session lock is not held during that request.
            if (!slot || !slot->has_value()) core::fatal("identity-provider self-test: no login after the sign-in");
            (*slot)->expires_at = std::chrono::system_clock::now();
        }
        auto account = client->request<Account>("GET", "v1/account");
        if (!account) return core::fail(std::move(account.error()));
    }

    Json bootstrap = Json::object();
    bootstrap["name"] = "真实身份课堂";
    bootstrap["homeRegion"] = "nz";
    auto tenant_answer = owner->request<Json>("POST", "v1/account/bootstrap", bootstrap);
    if (!tenant_answer) return core::fail(std::move(tenant_answer.error()));
    auto tenant = text_member(*tenant_answer, "id", "缺少机构");
    if (!tenant) return core::fail(std::move(tenant.error()));
    auto overview = load_overview(*owner, *tenant);
    if (!overview) return core::fail(std::move(overview.error()));
    // With an empty tail this is the tenant's path prefix; "courses", "invitations" and "lessons"
    // are appended to it below.
    auto base = tenant_path(*tenant, "");
    if (!base) return core::fail(std::move(base.error()));

    Json course_body = Json::object();
    course_body["title"] = "OIDC 教师与学生";
    // The owner teaches the course: the user id comes from the owner's overview, which must
    // therefore be loaded first.
    course_body["teacherIds"] = Json::array({overview->account.user.id});
    auto course = owner->request<Course>("POST", *base + "courses", course_body);
    if (!course) return core::fail(std::move(course.error()));

    Json invitation_body = Json::object();
    invitation_body["role"] = "student";
    invitation_body["courseId"] = course->id;
    auto invitation = owner->request<Json>("POST", *base + "invitations", invitation_body);
    if (!invitation) return core::fail(std::move(invitation.error()));
    Json accept = Json::object();
    auto token = invitation->is_object() ? invitation->find("token") : invitation->end();
    // An answer without a token does not stop the run here; the accept request then carries null.
    accept["token"] = token == invitation->end() ? Json(nullptr) : *token;
    auto accepted = student->request<Json>("POST", *base + "invitations/accept", accept);
    if (!accepted) return core::fail(std::move(accepted.error()));
    auto seen = load_overview(*student, *tenant);
    if (!seen) return core::fail(std::move(seen.error()));
    // An accepted invitation is not enough: the course must also show up in the overview loaded
    // with the student's login.
    if (!checks::contains_course(seen->courses, course->id)) return core::fail("真实身份邀请失败");

    // A run at 10:00 UTC plans the lesson from 12:00 to 12:45 UTC.
    auto starts = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) +
                  std::chrono::hours(2);
    Json lesson_body = Json::object();
    lesson_body["courseId"] = course->id;
    lesson_body["title"] = "真实身份课堂";
    lesson_body["startsAt"] = media_diagnostics::format_rfc3339(starts);
    lesson_body["endsAt"] = media_diagnostics::format_rfc3339(starts + std::chrono::minutes(45));
    lesson_body["timeZone"] = "Pacific/Auckland";
    auto lesson = owner->request<Lesson>("POST", *base + "lessons", lesson_body);
    if (!lesson) return core::fail(std::move(lesson.error()));

    auto room = checks::room_smoke(*owner, *student, *tenant, lesson->id);
    if (!room) return room;
    std::fputs("OIDC_PROVIDER_SMOKE_OK real_keycloak=true pkce=true refresh=true api_jwt_verification=true "
               "invitation=true room_websocket=true keychain_tested=false\n",
               stdout);
    // Output to a pipe is usually buffered, so the flush hands the success line to a waiting
    // reader at once.
    std::fflush(stdout);
    return core::ok();
}

}  // namespace control::auth
