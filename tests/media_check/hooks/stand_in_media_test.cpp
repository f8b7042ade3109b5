// The stand-in's media side as two-client runs need it, with real call hosts in its
// media server: members held to their newest room key (renewed keys acknowledged,
// run-out ones sent out), a changed right to send audio or video as a new media epoch
// with the member muted while its key or binding forbids it, rooms replaced and
// dismissed, and prepared lessons.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "call/call_host.hpp"
#include "control/client.hpp"
#include "control/media/grant.hpp"
#include "control/room/room.hpp"
#include "core/uuid.hpp"
#include "rtc/webrtc_engine.hpp"
#include "support/media_stand_in.hpp"
#include "support/wait_scale.hpp"

namespace {

using namespace std::chrono_literals;
using Json = control::Json;
using control::room::RoomHandle;

constexpr const char* SECRET = "media-hooks-secret";

bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    return yalo::test::poll_scaled(pred, limit, 20ms);
}

Json state(call::Host& h) { return Json::parse(h.state_json()); }

// One side of a lesson: its signed-in client, its joined room and its call.
struct Member {
    std::unique_ptr<RoomHandle> room;
    std::unique_ptr<call::Host> host;
    control::Grant grant;

    control::Json snapshot() const { return room->state().snapshot; }
    std::string participant_id() const { return room->state().participant.value("id", std::string()); }
};

class StandInMedia : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service_ = yalo::test::media_stand_in(SECRET).release(); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    void TearDown() override { config({{"grantSeconds", 300}}); }

    static void config(const Json& body) {
        ASSERT_EQ(service_->call("POST", "_test/config", nlohmann::ordered_json(body)).status, 200);
    }

    static Json post(std::string_view path, const Json& body) {
        auto reply = service_->call("POST", path, nlohmann::ordered_json(body));
        EXPECT_EQ(reply.status, 200) << path << " " << reply.raw;
        return Json::parse(reply.raw, nullptr, false);
    }

    // A prepared lesson with an open class session.
    void prepare() {
        auto reply = service_->call("POST", "_test/classroom/lesson", {{"session", true}});
        ASSERT_EQ(reply.status, 201) << reply.raw;
        tenant_ = reply.body["tenantId"];
        lesson_ = reply.body["lessonId"];
        session_ = reply.body["sessionId"];
    }

    Member join(bool teacher) {
        Member m;
        auto client = control::ControlClient::create(service_->url());
        EXPECT_TRUE(client);
        EXPECT_TRUE(control::dev_login(*client, teacher ? "teacher" : "student"));
        auto room = control::room::join_session(*client, tenant_, lesson_, teacher, core::Uuid::random().to_string());
        if (!room) throw std::runtime_error("join failed: " + room.error());
        m.room = std::make_unique<RoomHandle>(std::move(*room));
        EXPECT_TRUE(wait_for([&] { return m.room->state().connected; }));
        return m;
    }

    // A grant under the session's current media plan.
    static control::Grant grant(const Member& m) {
        auto session = m.room->session_client();
        EXPECT_TRUE(session) << session.error();
        // The plan as the service has it now: a fresh snapshot after a change.
        EXPECT_TRUE(wait_for([&] { return !m.room->state().command_pending; }));
        auto result = control::media::request_grant(*session, m.snapshot()["mediaPlan"], m.participant_id());
        if (!result) throw std::runtime_error("grant failed: " + result.error());
        return result->grant;
    }

    static void enter(Member& m, const control::Grant& g) {
        m.grant = g;
        call::Host::Options options;
        options.window = &window_;
        options.provider = &rtc::webrtc_engine_provider();
        options.window_visible = [](void*) { return true; };
        if (!m.host) m.host = std::make_unique<call::Host>(std::move(options));
        m.host->enter_room(1400000000u, g.vendor_user_id, g.token, g.provider_room_id, g.private_map_key, true, true,
                           true);
    }

    static bool in_call(call::Host& h) { return state(h).value("phase", 0) == 2; }

    // Teacher and student of a freshly prepared lesson, both in its call.
    std::pair<Member, Member> meet() {
        prepare();
        std::pair<Member, Member> pair{join(true), join(false)};
        enter(pair.first, grant(pair.first));
        enter(pair.second, grant(pair.second));
        both_in_call(pair.first, pair.second);
        if (HasFatalFailure()) throw std::runtime_error("the two members did not meet in the call");
        return pair;
    }

    // Both members in the call, each taking up the other's audio and video.
    static void both_in_call(Member& a, Member& b) {
        ASSERT_TRUE(wait_for([&] {
            auto sa = state(*a.host), sb = state(*b.host);
            return sa.value("phase", 0) == 2 && sb.value("phase", 0) == 2 && sa.value("remoteAudio", false) &&
                   sa.value("remoteVideo", false) && sb.value("remoteVideo", false);
        })) << a.host->state_json() << "\n" << b.host->state_json();
    }

    static void set_permission(Member& teacher, const std::string& student_id, const char* key, bool value) {
        Json target;
        const Json snapshot = teacher.snapshot();
        for (const Json& p : snapshot["participants"])
            if (p["id"] == student_id) target = p;
        ASSERT_TRUE(target.is_object()) << student_id << " " << teacher.snapshot().dump();
        Json payload = {{"participantId", student_id},
                        {"audio", target["canPublishAudio"]},
                        {"video", target["canPublishVideo"]},
                        {"screen", target["canShareScreen"]},
                        {"board", target["canWriteBoard"]},
                        {"materials", target["canEditMaterials"]}};
        payload[key] = value;
        ASSERT_TRUE(wait_for([&] { return !teacher.room->state().command_pending; }));
        ASSERT_TRUE(teacher.room->send_command("participant.permissions", payload));
        ASSERT_TRUE(wait_for([&] {
            auto s = teacher.room->state();
            if (s.command_pending) return false;
            for (const Json& p : s.snapshot["participants"])
                if (p["id"] == student_id) return p[key == std::string("audio") ? "canPublishAudio"
                                                    : key == std::string("video") ? "canPublishVideo"
                                                                                  : "canWriteBoard"] == value;
            return false;
        })) << teacher.snapshot().dump();
    }

    static std::string epoch(const Member& m) { return m.snapshot()["mediaPlan"].value("mediaEpoch", std::string()); }

    static yalo::test::StandIn* service_;
    static int window_;
    std::string tenant_, lesson_, session_;
};

yalo::test::StandIn* StandInMedia::service_ = nullptr;
int StandInMedia::window_ = 0;

// A key with its expiry moved: well formed, but its signature is for another text.
std::string tampered(const std::string& key) {
    const auto comma = key.find(',');
    return std::to_string(std::stoull(key.substr(0, comma)) + 1000) + key.substr(comma);
}

TEST_F(StandInMedia, MembersAreHeldToTheirNewestKeyWhichOnlyTheirOwnRenewedKeyMoves) {
    config({{"grantSeconds", 17}});
    // Taken before the keys are granted: a slow meeting (an instrumented build) must not
    // count against the key's life.
    const auto entered = std::chrono::steady_clock::now();
    auto [teacher, student] = meet();

    // The student's renewed key is acknowledged by the media side, once.
    config({{"grantSeconds", 300}});
    const control::Grant renewed = grant(student);
    ASSERT_TRUE(student.host->update_private_map_key(renewed.private_map_key));
    ASSERT_TRUE(wait_for([&] { return state(*student.host).value("mapKeyUpdates", 0) == 1; }))
        << student.host->state_json();

    // Keys that are not this member's valid key for this room are refused.
    const std::string room = student.grant.provider_room_id, user = student.grant.vendor_user_id;
    const std::string unbound = post("_test/rtc/token", {{"roomId", room}, {"seconds", 300}})["privateMapKey"];
    struct Case {
        const char* name;
        std::string room, user, key;
        long status;
    };
    const Case cases[] = {
        {"the member's renewed key", room, user, renewed.private_map_key, 200},
        {"forged", room, user, tampered(renewed.private_map_key), 403},
        {"another member's key", room, user, teacher.grant.private_map_key, 403},
        {"a key naming no member", room, user, unbound, 403},
        {"its key for another room", "elsewhere", user, renewed.private_map_key, 403},
        {"not a key", room, user, "1,janus.plugin.videoroom", 403},
        {"a room id that is no room id", "../x", user, renewed.private_map_key, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = service_->call("POST", "v1/rtc/room-key",
                                    {{"roomId", c.room}, {"userId", c.user}, {"privateMapKey", c.key}});
        EXPECT_EQ(reply.status, c.status) << reply.raw;
        EXPECT_EQ(reply.body.value("accepted", false), c.status == 200) << reply.raw;
    }

    // The teacher's only key runs out: the media side sends the teacher out; the
    // student, whose newest key lasts, stays.
    ASSERT_TRUE(wait_for([&] { return state(*teacher.host).value("phase", 2) == 0; }, 30s))
        << teacher.host->state_json();
    EXPECT_GE(std::chrono::steady_clock::now() - entered, 14s);
    EXPECT_EQ(state(*teacher.host)["exitReason"], rtc::EXIT_KICKED);
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(in_call(*student.host)) << student.host->state_json();
    EXPECT_EQ(state(*student.host).value("mapKeyUpdates", 0), 1);
}

TEST_F(StandInMedia, ARightToSendChangedIsANewEpochAndTheMemberIsMutedWhileKeyOrBindingForbids) {
    auto [teacher, student] = meet();
    const std::string sid = student.participant_id();
    ASSERT_EQ(epoch(teacher), "1");

    // Audio taken away: a new epoch in the same room, and the student's audio stops
    // reaching the teacher although the student's call still sends it.
    const std::string room_before = teacher.snapshot()["mediaPlan"]["providerRoomId"];
    set_permission(teacher, sid, "audio", false);
    EXPECT_EQ(epoch(teacher), "2");
    EXPECT_EQ(teacher.snapshot()["mediaPlan"]["providerRoomId"], room_before);
    ASSERT_TRUE(wait_for([&] { return !state(*teacher.host).value("remoteAudio", true); }))
        << teacher.host->state_json();
    EXPECT_TRUE(state(*teacher.host).value("remoteVideo", false));

    // The board right is no media change: same epoch.
    set_permission(teacher, sid, "board", true);
    EXPECT_EQ(epoch(teacher), "2");

    // The student joins again with a key of epoch 2, which does not allow audio.
    ASSERT_TRUE(wait_for([&] { return epoch(student) == "2"; }));
    student.host->leave();
    ASSERT_TRUE(wait_for([&] { return state(*student.host).value("phase", 2) == 0; }));
    enter(student, grant(student));
    ASSERT_TRUE(wait_for([&] {
        auto s = state(*teacher.host);
        return in_call(*student.host) && s.value("remoteVideo", false) && !s.value("remoteAudio", true);
    })) << teacher.host->state_json();
    // Held muted: the first check may come before the media side's.
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(state(*teacher.host).value("remoteAudio", true)) << teacher.host->state_json();

    // Audio allowed again: the binding allows it, the student's newest key does not.
    set_permission(teacher, sid, "audio", true);
    EXPECT_EQ(epoch(teacher), "3");
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(state(*teacher.host).value("remoteAudio", true)) << teacher.host->state_json();

    // A key of epoch 3 handed over: both allow audio, the mute is lifted.
    ASSERT_TRUE(wait_for([&] { return epoch(student) == "3"; }));
    ASSERT_TRUE(student.host->update_private_map_key(grant(student).private_map_key));
    ASSERT_TRUE(wait_for([&] { return state(*teacher.host).value("remoteAudio", false); }))
        << teacher.host->state_json();
    EXPECT_EQ(state(*student.host).value("mapKeyUpdates", 0), 1);
}

TEST_F(StandInMedia, ARotatedRoomIsAnnouncedFirstAndDismissedLaterAndADismissalEndsTheCall) {
    auto [teacher, student] = meet();
    const Json before = teacher.snapshot()["mediaPlan"];

    const Json rotated = post("_test/classroom/rotate", {{"sessionId", session_}, {"dismissAfter", 2}});
    EXPECT_EQ(rotated["oldRoomId"], before["providerRoomId"]);
    EXPECT_NE(rotated["providerRoomId"], before["providerRoomId"]);
    EXPECT_EQ(rotated["mediaEpoch"], "2");
    // The plan reaches the members while the old room still holds them.
    ASSERT_TRUE(wait_for([&] { return teacher.snapshot()["mediaPlan"]["providerRoomId"] == rotated["providerRoomId"]; }));
    EXPECT_EQ(teacher.snapshot()["mediaPlan"]["mediaEpoch"], "2");
    EXPECT_TRUE(in_call(*student.host));
    // Whoever stays in the old room is dismissed.
    ASSERT_TRUE(wait_for([&] { return state(*student.host).value("phase", 2) == 0; }, 15s));
    EXPECT_EQ(state(*student.host)["exitReason"], rtc::EXIT_ROOM_DISMISSED);

    // In the new room, a dismissal ends the call of everyone with reason 2.
    ASSERT_TRUE(wait_for([&] { return state(*teacher.host).value("phase", 2) == 0; }, 15s));
    enter(teacher, grant(teacher));
    enter(student, grant(student));
    both_in_call(teacher, student);
    EXPECT_EQ(teacher.grant.provider_room_id, rotated["providerRoomId"]);
    EXPECT_EQ(post("_test/classroom/dismiss", {{"sessionId", session_}})["roomId"], rotated["providerRoomId"]);
    for (Member* m : {&teacher, &student}) {
        ASSERT_TRUE(wait_for([&] { return state(*m->host).value("phase", 2) == 0; }, 15s)) << m->host->state_json();
        EXPECT_EQ(state(*m->host)["exitReason"], rtc::EXIT_ROOM_DISMISSED);
    }
}

TEST_F(StandInMedia, APreparedLessonHasTheStudentEnrolledAndOnePdfNotUnderReadingControl) {
    auto reply = service_->call("POST", "_test/classroom/lesson", {{"session", true}, {"pdfPages", 3}});
    ASSERT_EQ(reply.status, 201) << reply.raw;
    tenant_ = reply.body["tenantId"];
    lesson_ = reply.body["lessonId"];
    const std::string instance = reply.body["pdfInstanceId"];
    Member student = join(false);  // the session is open and the student enrolled
    EXPECT_EQ(student.snapshot()["session"]["id"], reply.body["sessionId"]);
    const Json scene = student.room->state().scene;
    ASSERT_TRUE(scene["materials"].is_array()) << scene.dump();
    ASSERT_EQ(scene["materials"].size(), 1u) << scene.dump();
    const Json& pdf = scene["materials"][0];
    EXPECT_EQ(pdf["id"], instance);
    EXPECT_FALSE(pdf.contains("pdfView") && pdf["pdfView"].contains("controller")) << pdf.dump();

    // Without a session the teacher's join opens one; bad requests are refused.
    reply = service_->call("POST", "_test/classroom/lesson", {{"session", false}});
    ASSERT_EQ(reply.status, 201) << reply.raw;
    EXPECT_FALSE(reply.body.contains("sessionId"));
    for (const auto& bad : {nlohmann::ordered_json{{"session", true}, {"pdfPages", 1}},
                            nlohmann::ordered_json{{"pdfPages", 3}}, nlohmann::ordered_json{{"session", "yes"}}}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_EQ(service_->call("POST", "_test/classroom/lesson", bad).status, 400);
    }
}

// A service ended while its media server is being prepared leaves no folder of the
// server's configuration (it holds the token secret) in the temporary folder.
TEST(StandInMediaEnd, AServiceEndedWhileItsMediaServerStartsLeavesNoFolder) {
    namespace fs = std::filesystem;
    const fs::path tmp = fs::temp_directory_path() / ("yalo-end-" + core::Uuid::random().to_string());
    fs::create_directories(tmp);
    const char* was = std::getenv("TMPDIR");
    const std::string saved = was ? was : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    auto service = std::make_unique<yalo::test::StandIn>();
    if (was) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");

    // The first ask for the media server's address starts it; the answer never comes.
    const std::string url = service->url() + "/v1/rtc/server";
    std::thread asking([url] {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 60000L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t n, void*) {
            return size * n;
        });
        curl_easy_perform(easy);
        curl_easy_cleanup(easy);
    });
    // The compiler the server's preparation runs may still be writing its own files here.
    auto folders = [&] {
        int count = 0;
        std::error_code error;
        for (auto it = fs::directory_iterator(tmp, error); !error && it != fs::directory_iterator(); it.increment(error))
            count += it->path().filename().string().starts_with("yalo-janus-");
        return count;
    };
    const bool preparing = wait_for([&] { return folders() > 0; });
    service.reset();  // told to end while the server is being prepared or started
    asking.join();
    EXPECT_TRUE(preparing) << "the media server's folder never showed";
    EXPECT_EQ(folders(), 0);
    // Again until it is gone: the compiler may still add and remove files for a moment.
    EXPECT_TRUE(wait_for([&] {
        std::error_code ignored;
        fs::remove_all(tmp, ignored);
        return !fs::exists(tmp, ignored);
    }));
}

}  // namespace
