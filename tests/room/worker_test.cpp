// The room worker against the stand-in service, with faults injected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "control/checks/checks.hpp"
#include "control/overview.hpp"
#include "control/room/room.hpp"
#include "core/uuid.hpp"
#include "support/stand_in.hpp"
#include "support/wait_scale.hpp"

namespace {

using control::Json;
using namespace control::room;

std::string new_id() { return core::Uuid::random().to_string(); }

// Keeps a handle reachable until the process ends. Volatile: nothing reads it, and the
// compiler would otherwise drop the store, leaving the handle to look leaked at exit.
RoomHandle* volatile g_held_room = nullptr;

struct Room : ::testing::Test {
    yalo::test::StandIn service;
    control::ControlClient teacher = *control::ControlClient::create(service.url());
    std::string tenant;
    std::string course_id;
    std::string lesson;
    JoinOptions fast;

    void SetUp() override {
        ASSERT_TRUE(control::dev_login(teacher, "teacher"));
        auto overview = control::load_overview(teacher);
        ASSERT_TRUE(overview && overview->tenant);
        tenant = *overview->tenant;
        Json course = Json::object();
        course["title"] = "worker";
        course["teacherIds"] = Json::array({overview->account.user.id});
        auto c = teacher.request<Json>("POST", *control::tenant_path(tenant, "courses"), course);
        ASSERT_TRUE(c) << c.error();
        course_id = (*c)["id"].get<std::string>();
        Json l = Json::object();
        l["courseId"] = (*c)["id"];
        l["title"] = "worker lesson";
        l["startsAt"] = "2030-01-01T00:00:00Z";
        l["endsAt"] = "2030-01-01T01:00:00Z";
        l["timeZone"] = "Pacific/Auckland";
        auto made = teacher.request<Json>("POST", *control::tenant_path(tenant, "lessons"), l);
        ASSERT_TRUE(made) << made.error();
        lesson = (*made)["id"];
        fast.timing.ping = std::chrono::milliseconds(300);
        fast.timing.silence = std::chrono::milliseconds(1500);
        fast.timing.command = std::chrono::milliseconds(1000);
        fast.timing.rejoin_unit = std::chrono::milliseconds(200);
        fast.timing.rejoin_step = std::chrono::milliseconds(50);
    }

    RoomHandle join(const JoinOptions& options) {
        auto room = join_session(teacher, tenant, lesson, true, new_id(), options);
        // A failed join ends the test here (a handle cannot be made up).
        if (!room) throw std::runtime_error("join failed: " + room.error());
        return std::move(*room);
    }

    void fault(Json body) { ASSERT_EQ(service.call("POST", "_test/control", body).status, 200); }

    int requests_matching(std::string_view path_end) {
        int n = 0;
        for (const auto& r : service.requests()) {
            const std::string path = r["path"];
            if (path.size() >= path_end.size() && path.ends_with(path_end)) ++n;
        }
        return n;
    }
};

auto wait = [](const RoomHandle& room, const checks::RoomCondition& c) {
    auto r = checks::wait_for_room(room, c, 100);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : room.state();
};

TEST_F(Room, StudentWithoutSessionFailsAfterOneGet) {
    auto student = *control::ControlClient::create(service.url());
    ASSERT_TRUE(control::dev_login(student, "student"));
    auto student_overview = control::load_overview(student);
    ASSERT_TRUE(student_overview) << student_overview.error();
    Json enrolment = {{"userId", student_overview->account.user.id}, {"role", "student"}, {"status", "active"},
                      {"expectedVersion", "0"}};
    auto enrolled = teacher.request<Json>("PUT", *control::tenant_path(tenant, "") + "courses/" + course_id + "/enrollments",
                                          enrolment);
    ASSERT_TRUE(enrolled) << enrolled.error();
    service.clear_requests();
    auto joined = join_session(student, tenant, lesson, false, new_id(), fast);
    ASSERT_FALSE(joined);
    // enrolled, but no session is open: the student may not open one
    EXPECT_EQ(joined.error(), "老师尚未开启课堂，请稍后再进入");
    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(join_session(student, tenant, "../x", false, new_id()).error(), "课次编号无效");
}

TEST_F(Room, PingOrPongBeforeTheWelcomeIsAHandshakeTimeout) {
    for (const char* frame : {"ping", "pong"}) {
        fault({{"mode", "frame_first"}, {"frame", frame}});
        auto joined = join_session(teacher, tenant, lesson, true, new_id(), fast);
        ASSERT_FALSE(joined) << frame;
        EXPECT_EQ(joined.error(), "课堂握手超时") << frame;
    }
    // Without the frame the same join goes through.
    RoomHandle room = join(fast);
    EXPECT_TRUE(room.state().connected);
}

TEST_F(Room, SilenceLeadsToARejoinWithAFreshLease) {
    RoomHandle room = join(fast);
    const std::string lease = room.state().lease_term;
    fault({{"mode", "silence"}});
    auto after = wait(room, checks::when::reconnected(lease));
    EXPECT_TRUE(after.connected);
    EXPECT_TRUE(after.notice.empty());
}

TEST_F(Room, MalformedFrameCountsAsALoss) {
    RoomHandle room = join(fast);
    const std::string lease = room.state().lease_term;
    fault({{"mode", "malformed"}});
    wait(room, checks::when::reconnected(lease));
}

TEST_F(Room, DeeplyNestedMessageIsInvalidDataAndTheRoomRejoins) {
    // Arrays nested 70,000 deep (about 140 KB, under the socket's message limit).
    JoinOptions slow_rejoin = fast;
    slow_rejoin.timing.rejoin_unit = std::chrono::milliseconds(2000);
    RoomHandle room = join(slow_rejoin);
    const std::string lease = room.state().lease_term;
    fault({{"mode", "nested"}});
    wait(room, [](const RoomState& s) { return !s.connected && s.notice == "课堂返回无效数据"; });
    auto s = wait(room, checks::when::reconnected(lease));
    EXPECT_TRUE(s.notice.empty());
    EXPECT_TRUE(s.chat.empty());
}

TEST_F(Room, MissingResultIsResentAfterRejoinAndSettles) {
    RoomHandle room = join(fast);
    const std::string lease = room.state().lease_term;
    fault({{"mode", "drop_result"}});
    ASSERT_TRUE(room.send_command("session.start", Json::object()));
    EXPECT_EQ(room.send_command("hand.set", Json{{"raised", true}}).error(), "请等待课堂连接或当前操作完成");
    auto s = wait(room, [&](const RoomState& st) { return st.lease_term != lease && !st.command_pending; });
    EXPECT_EQ(session_status(s), "active");
    EXPECT_TRUE(s.notice.empty());
}

TEST_F(Room, DroppedConnectionMidCommandResendsOnceWithoutDuplicateChat) {
    RoomHandle room = join(fast);
    const std::string message = new_id();
    fault({{"mode", "drop_command"}});
    ASSERT_TRUE(room.send_command("chat.send", chat_payload("一次", message)));
    auto s = wait(room, [&](const RoomState& st) { return st.connected && !st.command_pending && checks::contains_id(st.chat, message); });
    int copies = 0;
    for (const auto& m : s.chat) copies += m["id"] == message;
    EXPECT_EQ(copies, 1);
    auto history = load_chat_history(teacher, *SessionPath::make(tenant, s.snapshot["session"]["id"].get<std::string>()));
    ASSERT_TRUE(history);
    EXPECT_EQ(history->size(), 1u);
}

TEST_F(Room, CommandCutBeforeItsResultIsResentWithTheVersionOfTheRejoin) {
    // The command never reached the service; the re-join raises the room version, so
    // the command must go out again with the new one to be stored.
    RoomHandle room = join(fast);
    const std::string lease = room.state().lease_term;
    const std::string message = new_id();
    fault({{"mode", "drop_before"}});
    ASSERT_TRUE(room.send_command("chat.send", chat_payload("断线时发送", message)));
    auto s = wait(room, [&](const RoomState& st) {
        return st.lease_term != lease && st.connected && !st.command_pending;
    });
    EXPECT_TRUE(s.notice.empty()) << s.notice;
    auto history = load_chat_history(teacher, *SessionPath::make(tenant, s.snapshot["session"]["id"].get<std::string>()));
    ASSERT_TRUE(history) << history.error();
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ((*history)[0]["id"], message);
}

TEST_F(Room, RejoinRefusedBecauseTheClassEndedEndsTheRoomAsEnded) {
    // The class is ended on the service, but the result is lost with the socket: every
    // re-join is refused with 409 "课堂已结束".
    RoomHandle room = join(fast);
    ASSERT_TRUE(room.send_command("session.start", Json::object()));
    wait(room, [](const RoomState& st) { return session_status(st) == "active" && !st.command_pending; });
    fault({{"mode", "drop_command"}});
    ASSERT_TRUE(room.send_command("session.end", Json::object()));
    ASSERT_TRUE(room.wait_worker_ended(std::chrono::seconds(30)));
    auto s = room.state();
    EXPECT_EQ(session_status(s), "ended");
    EXPECT_TRUE(is_session_ended(s));
    EXPECT_FALSE(s.connected);
    EXPECT_FALSE(s.command_pending);
    EXPECT_TRUE(s.notice.empty()) << s.notice;
    EXPECT_EQ(requests_matching("/join"), 2) << "the first join and one refused re-join";
}

TEST_F(Room, VersionConflictResynchronisesWithoutRejoin) {
    RoomHandle room = join(fast);
    const std::string lease = room.state().lease_term;
    fault({{"mode", "error"}, {"code", "VERSION_CONFLICT"}, {"message", "版本已变化"}});
    const auto before = room.state().change_count;
    ASSERT_TRUE(room.send_command("hand.set", Json{{"raised", true}}));
    auto s = wait(room, [&](const RoomState& st) { return !st.command_pending && st.change_count > before + 1; });
    EXPECT_EQ(s.notice, "版本已变化");
    EXPECT_EQ(s.lease_term, lease);
    EXPECT_TRUE(s.connected);
    // the room still works afterwards
    ASSERT_TRUE(room.send_command("hand.set", Json{{"raised", true}}));
    wait(room, checks::when::hand_raised());
}

TEST_F(Room, QueuedCommandDoesNotWaitForTheReadDeadline) {
    // A read deadline far beyond the wait below: the command only goes out in time if
    // queuing it ends the worker's current read.
    JoinOptions slow_reads = fast;
    slow_reads.timing.socket.read = std::chrono::milliseconds(60000);
    slow_reads.timing.silence = std::chrono::milliseconds(120000);
    slow_reads.timing.ping = std::chrono::milliseconds(120000);
    slow_reads.timing.command = std::chrono::milliseconds(120000);
    RoomHandle room = join(slow_reads);
    // The answer to the resume applied (the join published the first change), so that
    // the worker sits in a quiet read when the command is queued.
    ASSERT_TRUE(yalo::test::poll_scaled([&] { return room.state().change_count > 1; }, std::chrono::seconds(5),
                                        std::chrono::milliseconds(20)))
        << "the answer to the resume";
    ASSERT_TRUE(room.send_command("hand.set", Json{{"raised", true}}));
    // The raised hand comes in an events message of its own before the command's result.
    const auto raised = checks::when::hand_raised();
    auto s = checks::wait_for_room(room, [&](const RoomState& st) { return raised(st) && !st.command_pending; }, 50);
    ASSERT_TRUE(s) << s.error();
    // Stopping wakes the read as well: the leave is posted without waiting it out.
    room.stop();
    EXPECT_TRUE(room.wait_worker_ended(std::chrono::seconds(20)));
}

TEST_F(Room, OtherErrorCodeWithoutMessageRejoins) {
    RoomHandle room = join(fast);
    const std::string lease = room.state().lease_term;
    fault({{"mode", "error"}, {"code", "NOPE"}});
    ASSERT_TRUE(room.send_command("hand.set", Json{{"raised", true}}));
    wait(room, checks::when::reconnected(lease));
}

TEST_F(Room, ThreeFailedRejoinsEndTheWorkerWithTheLeave) {
    RoomHandle room = join(fast);
    service.clear_requests();
    ASSERT_EQ(service.call("POST", "_test/faults", {{"match", "/join"}, {"mode", "status"}, {"status", 503}, {"times", 3}}).status, 200);
    ASSERT_EQ(service.call("POST", "v1/_test/disconnect").status, 200);
    for (int i = 0; i < 100 && requests_matching("/leave") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(requests_matching("/leave"), 1);
    EXPECT_EQ(requests_matching("/join"), 3);
    auto s = room.state();
    EXPECT_FALSE(s.connected);
    EXPECT_EQ(s.notice, "课堂连接已断开");
    EXPECT_EQ(room.send_command("hand.set", Json{{"raised", true}}).error(), "请等待课堂连接或当前操作完成");
    EXPECT_EQ(room.session_client().error(), "请先连接课堂");
}

TEST_F(Room, DroppingTheHandlePostsTheLeave) {
    {
        RoomHandle room = join(fast);
        service.clear_requests();
    }
    for (int i = 0; i < 100 && requests_matching("/leave") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(requests_matching("/leave"), 1);
}

TEST_F(Room, ExitStopsAWorkerStillRunningAndWaitsForItsLeave) {
    // The worker thread is detached. A process that ends while one still runs (its handle
    // never dropped) stops it and lets it post its leave before the process goes.
    GTEST_FLAG_SET(death_test_style, "fast");
    service.clear_requests();
    EXPECT_EXIT(
        {
            auto client = *control::ControlClient::create(service.url());
            if (!control::dev_login(client, "teacher")) std::_Exit(2);
            auto joined = join_session(client, tenant, lesson, true, new_id(), fast);
            if (!joined) std::_Exit(3);
            g_held_room = new RoomHandle(std::move(*joined));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(requests_matching("/join"), 1);
    EXPECT_EQ(requests_matching("/leave"), 1);
}

// The one test with the real constants: silence for more than 25 s is a loss.
TEST_F(Room, RealTimeSilencePast25Seconds) {
    RoomHandle room = join(JoinOptions{});
    const std::string lease = room.state().lease_term;
    fault({{"mode", "silence"}});
    // A real 20 s of silence, within the 25 s limit: the connection must not have been
    // given up yet, and only waiting that long shows it.
    std::this_thread::sleep_for(std::chrono::seconds(20));
    EXPECT_EQ(room.state().lease_term, lease);  // pings went out, nothing came back: not yet
    auto s = checks::wait_for_room(room, checks::when::reconnected(lease), 150);
    EXPECT_TRUE(s) << (s ? "" : s.error());
}

}  // namespace

namespace {

TEST_F(Room, JoinFailuresAndWhatTheyLeaveBehind) {
    const Json none = {{"session", nullptr}};
    const Json refused = {{"message", "开课被拒绝"}};
    const Json broken = {{"message", "服务出错"}};
    const struct {
        const char* name;
        bool opened_before;  // a session is active before the join starts
        // Each answers its request once, in order: method, part of the path, status, body.
        std::vector<std::tuple<const char*, const char*, int, Json>> faults;
        const char* error;  // nullptr: joined
        int joins;
        int leaves;
    } cases[] = {
        {"creation refused and still no session", false,
         {{"GET", "/active-session", 200, none}, {"GET", "/active-session", 200, none},
          {"POST", "/sessions", 409, refused}},
         "开课被拒绝", 0, 0},
        {"session id a number", false, {{"GET", "/active-session", 200, {{"session", {{"id", 5}}}}}},
         "课堂编号无效", 0, 0},
        {"creation refused while another device opened it", true,
         {{"GET", "/active-session", 200, none}, {"POST", "/sessions", 409, refused}}, nullptr, 1, 0},
        {"chat history failed", true, {{"GET", "/chat?limit=100", 500, broken}}, "服务出错", 1, 1},
        {"control socket refused", true, {{"GET", "v1/control", 500, broken}}, "课堂 WebSocket 握手失败", 1, 1},
        {"scene failed", true, {{"GET", "/scene", 500, broken}}, "服务出错", 1, 1},
    };
    for (const auto& c : cases) {
        if (c.opened_before) {
            RoomHandle opened = join(fast);
            opened.stop();
            ASSERT_TRUE(opened.wait_worker_ended(std::chrono::seconds(20))) << c.name;
        }
        ASSERT_EQ(service.call("DELETE", "_test/faults").status, 200);
        for (const auto& [method, match, status, body] : c.faults) {
            Json f{{"method", method}, {"match", match}, {"mode", "status"}, {"status", status}, {"body", body}};
            ASSERT_EQ(service.call("POST", "_test/faults", f).status, 200) << c.name;
        }
        service.clear_requests();
        auto joined = join_session(teacher, tenant, lesson, true, new_id(), fast);
        if (c.error) {
            ASSERT_FALSE(joined) << c.name;
            EXPECT_EQ(joined.error(), c.error) << c.name;
        } else {
            ASSERT_TRUE(joined) << c.name << ": " << joined.error();
            joined->stop();
            EXPECT_TRUE(joined->wait_worker_ended(std::chrono::seconds(20))) << c.name;
        }
        EXPECT_EQ(requests_matching("/join"), c.joins) << c.name;
        // A joined room's worker posts its own leave when it stops.
        if (c.error) {
            EXPECT_EQ(requests_matching("/leave"), c.leaves) << c.name;
        }
    }
}

}  // namespace
