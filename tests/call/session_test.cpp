// The media session's logic against a scripted call host.
#include <gtest/gtest.h>

#include "scene/media/session_core.hpp"
#include "support/scripted_call_host.hpp"

namespace {

using scene::media::CameraHealth;
using scene::media::MediaSessionCore;
using Json = nlohmann::ordered_json;

using FakeHost = test_support::ScriptedCallHost;

class SessionTest : public ::testing::Test {
protected:
    SessionTest() {
        MediaSessionCore::Ports ports;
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
    std::chrono::steady_clock::time_point now{};
    int released = 0;
    std::vector<std::pair<std::string, std::string>> events;
    std::unique_ptr<MediaSessionCore> session;
};

TEST_F(SessionTest, RoomNameComesFromTheEnvironmentAndIsCheckedOnlyAtATestJoin) {
    EXPECT_EQ(session->room_name(), "nz-cn-test");
    MediaSessionCore::Ports ports;
    ports.test_room = [] { return std::optional<std::string>("bad room"); };
    ports.make_host = [h = host] { return h; };
    ports.diagnostics = [](std::string_view, Json) {};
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
    EXPECT_EQ(host->calls.back(), "enter me nz-cn-test 111");
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"native-join", R"({"synthetic":true,"audio":true,"video":true})"}));
    EXPECT_EQ(session->phase(), 1u);
    EXPECT_EQ(session->camera_health(), CameraHealth::Connecting);
    EXPECT_EQ(session->join_test_room("k", true).error(), "已有通话，请先结束当前通话");
    EXPECT_EQ(session->join_native("k", {7, "me", "s", ""}, true, true, true).error(), "请等待当前通话完成退出");

    host->frames["me"] = frame(1);
    host->frames["peer"] = frame(2);
    in_room({{"remotePresent", true}, {"remoteUser", "peer"}, {"remoteVideo", true}});
    EXPECT_EQ(session->cached_frames(), 2u);
    EXPECT_EQ(session->frames_received(), 2u);
    auto [changed, frames_changed] = session->take_events();
    EXPECT_TRUE(changed);
    EXPECT_TRUE(frames_changed);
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

    // Renewal: only the running call of this room, user and provider room.
    EXPECT_EQ(session->renew_grant("k", "other-room", "me", "pmk").error(), "通话已改变，无法更新媒体授权");
    EXPECT_EQ(session->renew_grant("k", "nz-cn-test", "bob", "pmk").error(), "通话已改变，无法更新媒体授权");
    EXPECT_EQ(session->renew_grant("other", "nz-cn-test", "me", "pmk").error(), "通话已改变，无法更新媒体授权");
    host->accept_key = false;
    EXPECT_FALSE(session->renew_grant("k", "nz-cn-test", "me", "pmk"));
    host->accept_key = true;
    EXPECT_TRUE(session->renew_grant("k", "nz-cn-test", "me", "pmk"));
    EXPECT_EQ(host->calls.back(), "key pmk");

    // Hang-up releases every picture, even when none is cached.
    session->hang_up();
    EXPECT_EQ(host->calls.back(), "leave");
    EXPECT_EQ(session->cached_frames(), 0u);
    EXPECT_TRUE(session->take_events().second);
    session->hang_up();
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

    host->next = Json{{"phase", 0}};
    session->poll();
    // Same room key: the user's switch stays off; a different key turns both on again.
    ASSERT_TRUE(session->join_native("k", {7, "me", "s", ""}, false, true, true));
    EXPECT_EQ(host->calls.back(), "enter me nz-cn-test 001");
    host->next = Json{{"phase", 0}};
    session->poll();
    ASSERT_TRUE(session->join_native("k2", {7, "me", "s", ""}, false, true, false));
    EXPECT_EQ(host->calls.back(), "enter me nz-cn-test 010");
}

TEST_F(SessionTest, RestartCameraOnlyForACameraProblem) {
    ASSERT_TRUE(session->join_native("k", {7, "me", "s", ""}, true, true, true));
    in_room({{"cameraStartRequested", true}, {"cameraAttempt", 1}, {"localFrames", 0}, {"cameraDeviceCount", 1}});
    EXPECT_EQ(session->camera_health(), CameraHealth::Starting);
    const auto calls = host->calls.size();
    session->restart_camera();
    EXPECT_EQ(host->calls.size(), calls);
    now += std::chrono::seconds(8);
    session->poll();
    EXPECT_EQ(session->camera_health(), CameraHealth::NoFrames);
    bool logged = false;
    for (auto& [name, data] : events) logged |= name == "camera-health" && data == R"({"state":"NoFrames"})";
    EXPECT_TRUE(logged);
    host->frames["me"] = frame(1);
    session->poll();
    EXPECT_EQ(session->video_frame({"nz-cn-test", "me"}), nullptr);  // withheld while it is a problem
    session->restart_camera();
    ASSERT_GE(host->calls.size(), calls + 2);
    EXPECT_EQ(host->calls[calls], "camera off");
    EXPECT_EQ(host->calls[calls + 1], "camera on");
    EXPECT_TRUE(session->camera_on());
}

}  // namespace
