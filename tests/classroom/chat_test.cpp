// A chat send against the stand-in: only a result with no failure text empties the
// field; a refusal without a usable message still leaves one.
#include <gtest/gtest.h>

#include "control/checks/checks.hpp"
#include "control/overview.hpp"
#include "control/room/room.hpp"
#include "core/uuid.hpp"
#include "support/stand_in.hpp"
#include "workspace/room/rules.hpp"

namespace {

using control::Json;
using namespace control::room;
namespace room = workspace::room;

// One teacher signs in, makes a course and a lesson, joins its room and starts the session. The
// cases then run one after another in that same session, so each has to settle before the next
// begins.
TEST(ChatAgainstTheService, ARefusalAlwaysKeepsTheFieldText) {
    yalo::test::StandIn service;
    auto teacher = *control::ControlClient::create(service.url());
    ASSERT_TRUE(control::dev_login(teacher, "teacher"));
    auto overview = control::load_overview(teacher);
    ASSERT_TRUE(overview && overview->tenant);
    const std::string tenant = *overview->tenant;
    auto course = teacher.request<Json>("POST", *control::tenant_path(tenant, "courses"),
                                        Json{{"title", "chat"}, {"teacherIds", Json::array({overview->account.user.id})}});
    ASSERT_TRUE(course) << course.error();
    auto lesson = teacher.request<Json>("POST", *control::tenant_path(tenant, "lessons"),
                                        Json{{"courseId", (*course)["id"]}, {"title", "chat lesson"},
                                             {"startsAt", "2030-01-01T00:00:00Z"}, {"endsAt", "2030-01-01T01:00:00Z"},
                                             {"timeZone", "Asia/Shanghai"}});
    ASSERT_TRUE(lesson) << lesson.error();
    auto joined = join_session(teacher, tenant, (*lesson)["id"].get<std::string>(), true,
                               core::Uuid::random().to_string());
    ASSERT_TRUE(joined) << joined.error();
    RoomHandle& handle = *joined;
    ASSERT_TRUE(handle.send_command("session.start", Json::object()));
    // Both conditions count: the session has to be active, and session.start must no longer be
    // pending, or its late changes could mix with those counted for the first chat send.
    ASSERT_TRUE(checks::wait_for_room(
        handle, [](const RoomState& s) { return session_status(s) == "active" && !s.command_pending; }, 100));

    struct Case {
        const char* what;
        std::optional<std::string> refusal;  // the service's "message"; none: accepted
        std::string notice;
    };
    // An empty message is still a refusal, because the optional holds a value; only nullopt means
    // accepted. The last text has a U+3000 space between two ASCII ones, so trimming ASCII blanks
    // alone would leave a notice that shows nothing.
    const Case cases[] = {
        {"accepted", std::nullopt, ""},
        {"refused with a text", "消息含有不允许的内容", "消息含有不允许的内容"},
        {"refused with an empty text", "", "操作失败"},
        {"refused with white space", " \u3000 ", "操作失败"},
    };
    for (const auto& c : cases) {
        if (c.refusal) {
            Json fault = {{"mode", "error"}, {"code", "VERSION_CONFLICT"}, {"message", *c.refusal}};
            ASSERT_EQ(service.call("POST", "_test/control", fault).status, 200);
        }
        const std::string text = std::string("你好 ") + c.what;
        // A copy from before the send: its change_count is the base that the wait below measures
        // from.
        RoomState before = handle.state();
        ASSERT_TRUE(room::chat_send_check(before, text).send) << c.what;
        ASSERT_TRUE(handle.send_command("chat.send", chat_payload(text, core::Uuid::random().to_string())));
        before.command_pending = true;  // as the view marks its copy
        // "Not pending" also describes the room before the send has shown up, so the count must
        // rise by at least two as well: from 10, a state at 11 is passed over and one at 12 can
        // end the wait.
        auto after = checks::wait_for_room(
            handle, [&](const RoomState& s) { return !s.command_pending && s.change_count > before.change_count + 1; },
            100);
        ASSERT_TRUE(after) << c.what << ": " << after.error();
        EXPECT_EQ(after->notice, c.notice) << c.what;
        // Both text arguments are equal, so only the outcome of the send can decide whether the
        // field is cleared.
        EXPECT_EQ(room::clears_chat_field(before, *after, text, text), !c.refusal) << c.what;
        checks::wait_for_room(handle, checks::when::command_settled(), 100);
    }
}

}  // namespace
