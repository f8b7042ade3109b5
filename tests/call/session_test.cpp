// The media session's logic against a scripted call host.
#include <gtest/gtest.h>

#include "scene/media/session_core.hpp"
#include "support/scripted_call_host.hpp"

namespace {

using scene::media::CameraHealth;
using scene::media::MediaSessionCore;
using Json = nlohmann::ordered_json;

using FakeHost = test_support::ScriptedCallHost;

// Drives a MediaSessionCore whose ports all lead back to this fixture, so a test decides what the
// host reports, what time it is and whether credentials load. A test joins, sets the host's next
// state or frames, and polls; the session's view moves on at that poll, and take_events then hands
// over the change flags once. What the session does outwards is read back from the host's call
// list, the diagnostics events and the count of released pictures. A new join is accepted only
// after the host has reported phase 0 or the old host has been ended.
class SessionTest : public ::testing::Test {
protected:
    // The default member initialisers have run by now, so the ports find a host and a clock at
    // zero.
    SessionTest() { make_session(); }
    void make_session() {
        MediaSessionCore::Ports ports;
        // Reads the member when called, so a test that swaps host before a join gives that join
        // the new one.
        ports.make_host = [this] { return host; };
        ports.release_image = [this](const scene::media::Image&) { ++released; };
        ports.diagnostics = [this](std::string_view name, Json data) { events.emplace_back(name, data.dump()); };
        ports.now = [this] { return now; };
        ports.test_room = [this] { return room; };
        ports.load_credentials = [this]() -> core::Result<scene::media::RtcCredentials> {
            if (!credential_error.empty()) return core::fail(credential_error);
            return scene::media::RtcCredentials{7, "me", "sig", ""};
        };
        session = std::make_unique<MediaSessionCore>(std::move(ports));
    }
    // Polls the session into phase 2 with both devices on; keys in extra override or add to these.
    // The state is built afresh each time, so a key given in one call is gone in the next unless
    // it is repeated.
    void in_room(Json extra = Json::object()) {
        Json s{{"phase", 2}, {"camera", true}, {"mic", true}};
        s.update(extra);
        host->next = s;
        session->poll();
    }
    scene::media::RtcFrame frame(std::uint64_t seq) {
        scene::media::RtcFrame f;
        f.seq = seq;
        f.width = f.height = 1;
        f.pixels = {0, 0, 0, 255};
        return f;
    }

    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::optional<std::string> room;
    std::string credential_error;
    // Moves only when a test adds to it, so timeouts are exact and need no waiting.
    std::chrono::steady_clock::time_point now{};
    int released = 0;
    std::vector<std::pair<std::string, std::string>> events;
    // Declared last and so destroyed first, while the members its ports reach through this still
    // exist.
    std::unique_ptr<MediaSessionCore> session;
};

TEST_F(SessionTest, RoomNameComesFromTheEnvironmentAndIsCheckedOnlyAtATestJoin) {
    EXPECT_EQ(session->room_name(), "nz-cn-test");
    MediaSessionCore::Ports ports;
    ports.test_room = [] { return std::optional<std::string>("bad room"); };
    ports.make_host = [h = host] { return h; };
    ports.diagnostics = [](std::string_view, Json) {};
    // No credential source is set here: the join has to fail on the name, which contains a space,
    // before it wants one.
    MediaSessionCore s(std::move(ports));
    EXPECT_EQ(s.room_name(), "bad room");
    auto joined = s.join_test_room("k", true);
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error(), "房间名仅支持 1–32 位字母、数字、短横线或下划线");
}

TEST_F(SessionTest, JoinPollRenewAndHangUp) {
    // The credential source's own text comes back unchanged; nothing is joined or logged.
    credential_error = "缺少有效 TRTC_SDK_APP_ID";
    EXPECT_EQ(session->join_test_room("k", true).error(), "缺少有效 TRTC_SDK_APP_ID");
    EXPECT_EQ(session->host(), nullptr);
    EXPECT_TRUE(events.empty());
    credential_error.clear();
    events.clear();

    ASSERT_TRUE(session->join_test_room("k", true));
    // The three digits are synthetic, microphone and camera, in that order.
    EXPECT_EQ(host->calls.back(), "enter me nz-cn-test 111");
    ASSERT_GE(events.size(), 1u);
    // The data is compared as text, and ordered_json keeps insertion order, so the order of the
    // keys counts too.
    EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"native-join", R"({"synthetic":true,"audio":true,"video":true})"}));
    EXPECT_EQ(session->phase(), 1u);
    EXPECT_EQ(session->camera_health(), CameraHealth::Connecting);
    EXPECT_EQ(session->join_test_room("k", true).error(), "已有通话，请先结束当前通话");
    EXPECT_EQ(session->join_native("k", {7, "me", "s", ""}, true, true, true).error(), "请等待当前通话完成退出");

    host->frames["me"] = frame(1);
    host->frames["peer"] = frame(2);
    // Frames are looked up by user id: "me" comes from the credentials, "peer" from remoteUser in
    // this state.
    in_room({{"remotePresent", true}, {"remoteUser", "peer"}, {"remoteVideo", true}});
    EXPECT_EQ(session->cached_frames(), 2u);
    EXPECT_EQ(session->frames_received(), 2u);
    auto [changed, frames_changed] = session->take_events();
    EXPECT_TRUE(changed);
    EXPECT_TRUE(frames_changed);
    // Both pictures keep their sequence numbers, so neither is counted again, and the flags taken
    // above stay down.
    session->poll();  // nothing newer
    EXPECT_EQ(session->frames_received(), 2u);
    EXPECT_FALSE(session->take_events().second);
    host->frames["peer"] = frame(3);
    session->poll();
    EXPECT_EQ(session->frames_received(), 3u);
    EXPECT_EQ(released, 1);  // the replaced picture

    // The remote user leaves: its entry goes at the next poll.
    in_room({{"remotePresent", false}, {"remoteUser", "peer"}});
    EXPECT_EQ(session->cached_frames(), 1u);
    EXPECT_EQ(released, 2);
    EXPECT_TRUE(session->take_events().second);

    // Renewal: only the running call of this room, application, user and provider room.
    struct Renewal {
        const char *key, *app, *room, *user;
    };
    for (const Renewal r : {Renewal{"k", "7", "other-room", "me"}, Renewal{"k", "7", "nz-cn-test", "bob"},
                            Renewal{"other", "7", "nz-cn-test", "me"}, Renewal{"k", "8", "nz-cn-test", "me"},
                            Renewal{"k", "", "nz-cn-test", "me"}, Renewal{"k", "4294967303", "nz-cn-test", "me"}}) {
        const auto calls = host->calls.size();
        auto renewed = session->renew_grant(r.key, r.app, r.room, r.user, "pmk");
        ASSERT_FALSE(renewed) << r.key << " " << r.app << " " << r.room << " " << r.user;
        EXPECT_EQ(renewed.error(), "通话已改变，无法更新媒体授权");
        EXPECT_EQ(host->calls.size(), calls) << "the host is not asked";
    }
    // These arguments do match the call, so this refusal comes from the host and not from the
    // session's own check.
    host->accept_key = false;
    EXPECT_FALSE(session->renew_grant("k", "7", "nz-cn-test", "me", "pmk"));
    host->accept_key = true;
    EXPECT_TRUE(session->renew_grant("k", "7", "nz-cn-test", "me", "pmk"));
    EXPECT_EQ(host->calls.back(), "key pmk");

    // Hang-up releases every picture, even when none is cached.
    session->hang_up();
    EXPECT_EQ(host->calls.back(), "leave");
    EXPECT_EQ(session->cached_frames(), 0u);
    EXPECT_TRUE(session->take_events().second);
    session->hang_up();
    // The flag was taken after the first hang-up, so the second one must have raised it again.
    EXPECT_TRUE(session->take_events().second);
}

TEST_F(SessionTest, PermissionsAndSwitchesAcrossJoins) {
    ASSERT_TRUE(session->join_native("k", {7, "me", "s", ""}, false, true, true));
    in_room();
    session->apply_permissions("other-room", false, false);  // another room: ignored
    EXPECT_TRUE(session->mic_on());
    session->apply_permissions("k", false, true);
    EXPECT_FALSE(session->mic_on());
    EXPECT_EQ(host->calls.back(), "mic off");
    session->apply_permissions("k", true, true);
    EXPECT_FALSE(session->mic_on());  // a grant never switches a device on
    EXPECT_TRUE(session->audio_allowed());

    // Phase 0 ends the call from the host's side; without it the next join would be refused.
    host->next = Json{{"phase", 0}};
    session->poll();
    // Same room key: the user's switch stays off; a different key turns both on again.
    ASSERT_TRUE(session->join_native("k", {7, "me", "s", ""}, false, true, true));
    // Audio is allowed in this join, yet its digit is 0 because the switch was left off under the
    // same key.
    EXPECT_EQ(host->calls.back(), "enter me nz-cn-test 001");
    host->next = Json{{"phase", 0}};
    session->poll();
    ASSERT_TRUE(session->join_native("k2", {7, "me", "s", ""}, false, true, false));
    // The microphone is back on under the new key; the camera digit is 0 because this join does
    // not allow video.
    EXPECT_EQ(host->calls.back(), "enter me nz-cn-test 010");
}

// A host that counts its changes is read only once the count moved, and the session
// tells the same as from a host read on every poll: status, changes, camera health and
// diagnostics. The next host's count is its own.
TEST_F(SessionTest, ACountingHostIsReadOnlyOnceItsCountMoved) {
    // The camera has been asked to start and has delivered no frames, so its health depends on the
    // time passed as well as on this state.
    const Json a{{"phase", 2},
                 {"camera", true},
                 {"mic", true},
                 {"localFrames", 0},
                 {"cameraAttempt", 1},
                 {"cameraStartRequested", true},
                 {"cameraDeviceCount", 1}};
    Json b = a;
    b["camera"] = false;
    Json c = a;
    c["mic"] = false;
    // The third step changes with the count still at 1: health has to be worked out from the clock
    // on every poll, even when the host is not read. The last step is the reverse, a read that
    // finds nothing different.
    struct Step {
        const char* name;
        Json state;
        std::uint64_t count;
        int seconds;  // passed before the poll
        bool changed;
    } steps[] = {
        {"in the room", a, 1, 0, true},
        {"nothing new", a, 1, 0, false},
        {"nothing new 9 s later", a, 1, 9, true},  // the camera gave no frames
        {"the camera off", b, 2, 0, true},
        {"counted, the same state", b, 3, 0, false},
    };
    // Indexed by counting: 0 for the host read every poll, 1 for the counting one.
    std::vector<std::string> told[2];
    for (bool counting : {false, true}) {
        SCOPED_TRACE(counting ? "counting host" : "host read every poll");
        host = std::make_shared<FakeHost>();
        events.clear();
        // The clock is not set back, so the second run starts 9 s later than the first; the
        // transcripts can match only if they depend on elapsed time.
        make_session();
        ASSERT_TRUE(session->join_native("k", {7, "me", "s", ""}, true, true, true));
        std::optional<std::uint64_t> last;
        auto poll = [&](const char* name, const Json& state, std::uint64_t count) {
            host->next = state;
            if (counting) host->changes = count;
            const int reads = host->state_reads;
            session->poll();
            // With counts 1, 1, 1, 2, 3 a counting host is read on the first, fourth and fifth
            // polls, the other host on all five. The empty last makes the first poll a read.
            EXPECT_EQ(host->state_reads - reads, counting && last == count ? 0 : 1) << name;
            last = count;
            EXPECT_EQ(session->status(), state) << name;
            const bool changed = session->take_events().first;
            told[counting].push_back(std::string(name) + " changed=" + std::to_string(changed) +
                                     " health=" + std::to_string(int(session->camera_health())));
            return changed;
        };
        for (const auto& step : steps) {
            now += std::chrono::seconds(step.seconds);
            EXPECT_EQ(poll(step.name, step.state, step.count), step.changed) << step.name;
        }
        // The next host's count reaches the old one's last as it enters: it is read.
        session->end_host();
        host = std::make_shared<FakeHost>();
        if (counting) host->changes = 2;
        ASSERT_TRUE(session->join_native("k", {7, "me", "s", ""}, true, true, true));
        // The old host was last read at count 3. Were that number kept, this host's 3 would look
        // like nothing new and the old call's status would remain.
        EXPECT_EQ(host->state_reads, 1);
        EXPECT_EQ(session->status(), (Json{{"phase", 1}}));
        // The join has already read this host at 3, so the poll at 4 is expected to read once
        // more.
        last = 3;
        EXPECT_TRUE(poll("in the room with the next host", c, 4));
        for (const auto& [name, data] : events) told[counting].push_back(name + " " + data);
    }
    EXPECT_EQ(told[0], told[1]);
}

TEST_F(SessionTest, RestartCameraOnlyForACameraProblem) {
    ASSERT_TRUE(session->join_native("k", {7, "me", "s", ""}, true, true, true));
    in_room({{"cameraStartRequested", true}, {"cameraAttempt", 1}, {"localFrames", 0}, {"cameraDeviceCount", 1}});
    EXPECT_EQ(session->camera_health(), CameraHealth::Starting);
    // While the camera is merely starting, a restart must not reach the host, so the number of
    // calls stays put.
    const auto calls = host->calls.size();
    session->restart_camera();
    EXPECT_EQ(host->calls.size(), calls);
    now += std::chrono::seconds(8);
    session->poll();
    EXPECT_EQ(session->camera_health(), CameraHealth::NoFrames);
    bool logged = false;
    for (auto& [name, data] : events) logged |= name == "camera-health" && data == R"({"state":"NoFrames"})";
    EXPECT_TRUE(logged);
    // A picture arrives, but the host's state still says localFrames 0, so the health remains
    // NoFrames.
    host->frames["me"] = frame(1);
    session->poll();
    EXPECT_EQ(session->video_frame({"nz-cn-test", "me"}), nullptr);  // withheld while it is a problem
    session->restart_camera();
    // Stops the test before the two lookups below could run past the end of the list.
    ASSERT_GE(host->calls.size(), calls + 2);
    EXPECT_EQ(host->calls[calls], "camera off");
    EXPECT_EQ(host->calls[calls + 1], "camera on");
    // The off and on went to the host only; the user's own switch still reads on.
    EXPECT_TRUE(session->camera_on());
}

}  // namespace
