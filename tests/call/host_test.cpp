// The call host against a scripted engine and a controlled clock.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "call/call_host.hpp"
#include "fake_engine.hpp"
#include "scene/media/call_host.hpp"

namespace {

using call_test::FakeEngine;
using call_test::FakeProvider;
using Json = nlohmann::json;

// Drives call::Host with a scripted engine and a hand-moved clock, and checks its state text, its
// engine calls and the pictures and messages it stores. A typical test enters a room, fires
// on_enter_room through the engine's callback and then queries the state. That query is also the
// host's step: it notices time-outs, starts devices and sends generated media, which is why some
// tests call state() and ignore the result. Time moves only when a test changes clock, and events
// run on the test's own thread, so results do not depend on timing.
class HostTest : public ::testing::Test {
protected:
    HostTest() {
        call::Host::Options options;
        options.window = this;
        options.provider = &provider;
        // The lambda reads the member afresh at each call, so raising clock is enough to let time
        // pass. One unit is a millisecond.
        options.ticks = [this] { return clock; };
        options.window_visible = [](void*) { return true; };
        host = std::make_unique<call::Host>(std::move(options));
    }

    Json state() { return Json::parse(host->state_json()); }
    FakeEngine& engine() { return provider.engine; }
    void enter(bool synthetic = true, bool mic = true, bool camera = true) {
        host->enter_room(1400000001, "me", "sig", "room-1", "", synthetic, mic, camera);
    }
    void enter_and_join() {
        enter();
        // callback is null until enter() has made the host acquire the engine and register itself,
        // so this line cannot come first.
        engine().callback->on_enter_room(120);
        state();  // the step that starts the devices
    }
    void render(const char* user, std::uint32_t w, std::uint32_t h, std::int32_t format = rtc::PIXEL_FORMAT_BGRA32,
                std::uint8_t fill = 7) {
        // The cast makes the product a size_t. The size assumes four bytes per pixel for whatever
        // format is named, so a 4 x 4 picture has 64 bytes.
        std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4, fill);
        rtc::VideoFrame frame;
        frame.pixel_format = format;
        frame.data = pixels.data();
        frame.length = static_cast<std::uint32_t>(pixels.size());
        frame.width = w;
        frame.height = h;
        // pixels dies when render returns, so the host has to copy the picture during this call
        // for copy() to find it later. An empty user name means the local picture, which is read
        // back under the entered id "me".
        host->on_render_video_frame(user, rtc::STREAM_MAIN, &frame);
    }
    std::int32_t copy(const std::string& user, std::uint64_t after, std::vector<std::uint8_t>& buffer,
                      std::uint64_t* seq = nullptr) {
        std::uint32_t w = 0, h = 0;
        std::uint64_t s = 0;
        std::int32_t r = 0;
        // Gives the number of bytes copied, 0 when there is no picture newer than `after`, or -1
        // when the buffer is too small.
        auto n = host->copy_frame(user, after, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &w, &h, &s, &r);
        if (seq) *seq = s;
        return n;
    }

    // Members are destroyed in reverse order. host must stay last, because it uses both the
    // provider and the clock until its end.
    FakeProvider provider;
    std::uint64_t clock = 1'000'000;
    std::unique_ptr<call::Host> host;
};

std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> keys;
    // A nlohmann::json object iterates its keys in sorted order, so the expected lists are
    // alphabetical and do not depend on when a key was written.
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST_F(HostTest, NewHostAndEntryStateTextsHoldExactlyTheirKeys) {
    // Before the first entry the text has no sdk and no synthetic key; both appear with the entry
    // below.
    EXPECT_STREQ(host->state_json(),
                 "{\"camera\":false,\"exitSeen\":false,\"localFrames\":0,\"mic\":false,\"phase\":0,"
                 "\"remoteFrames\":0,\"status\":\"未加入通话\",\"windowVisible\":true}");
    enter();
    Json s = state();
    EXPECT_EQ(keys_of(s), (std::vector<std::string>{"camera", "exitSeen", "localFrames", "mic", "phase",
                                                    "remoteFrames", "sdk", "status", "synthetic", "windowVisible"}));
    EXPECT_EQ(s["phase"], 1);
    EXPECT_EQ(s["status"], "正在加入腾讯房间…");
    EXPECT_EQ(s["sdk"], "fake 1.0");
    EXPECT_EQ(engine().entered.str_room_id, "room-1");
    EXPECT_EQ(engine().entered.role, 20);
    EXPECT_EQ(engine().encoder.fps, 15u);
    EXPECT_EQ(engine().encoder.bitrate_kbps, 500u);
    EXPECT_EQ(engine().encoder.resolution, 108);
    // A second entry in phase 1 does nothing.
    const auto enters = engine().count("enter_room");
    enter();
    EXPECT_EQ(engine().count("enter_room"), enters);
}

// An entry acts only from idle, a leave only after an entry: in every other phase the
// engine is not called and the state text stays as it was.
TEST_F(HostTest, EntryOnlyFromIdleAndLeaveOnlyInsideAnEntry) {
    // Never entered: a leave has no engine to leave, and a query text answers empty.
    host->leave();
    EXPECT_EQ(provider.acquired, 0);
    EXPECT_TRUE(engine().calls.empty());
    EXPECT_STREQ(host->query_text(0, "room"), "");
    EXPECT_STREQ(host->query_text(7, ""), "");

    struct Case {
        const char* name;
        std::function<void()> reach;  // from the previous case's phase
        int phase;
    } cases[] = {
        {"entering", [&] { enter(); }, 1},
        {"in the room", [&] { engine().callback->on_enter_room(10); }, 2},
        {"leaving", [&] { host->leave(); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.reach();
        const std::string before = host->state_json();
        ASSERT_EQ(Json::parse(before)["phase"], c.phase);
        // Counted after the query above on purpose: in phase 2 that query starts the devices, and
        // its engine calls would otherwise look like calls made by the refused entry.
        const auto calls = engine().calls.size();
        // The room, user and switches differ from those of the first entry, so anything taken over
        // from this one would alter the state text or the engine's record.
        host->enter_room(7, "other", "sig", "room-2", "key", false, false, false);
        EXPECT_EQ(engine().calls.size(), calls);
        EXPECT_EQ(host->state_json(), before);
        if (c.phase == 3) {
            host->leave();  // already leaving
            EXPECT_EQ(engine().count("exit_room"), 1u);
        }
    }
    // The exit report brings the host back to idle, from where it enters again.
    engine().callback->on_exit_room(0);
    enter();
    EXPECT_EQ(state()["phase"], 1);
    // The first case's entry and the one just made; the three refused ones never reached the
    // engine.
    EXPECT_EQ(engine().count("enter_room"), 2u);
}

// An entry refused and made again with no query between: the new entry's text is whole.
TEST_F(HostTest, AnEntryMadeAgainUnqueriedHoldsItsKeys) {
    enter();
    state();
    // A negative result is a refusal. It returns the host to idle without an exit report, so the
    // next enter() is accepted at once.
    engine().callback->on_enter_room(-1);
    enter();
    Json s = state();
    // The list has no error key, so the -1 of the refused entry must not survive into the new one.
    EXPECT_EQ(keys_of(s), (std::vector<std::string>{"camera", "exitSeen", "localFrames", "mic", "phase",
                                                    "remoteFrames", "sdk", "status", "synthetic", "windowVisible"}));
    EXPECT_EQ(s["phase"], 1);
}

TEST_F(HostTest, EntryTimesOutOnlyAfterMoreThanThirtySeconds) {
    enter();
    // At exactly 30,000 ms the host still waits; at 30,001 ms it gives up.
    clock += 30'000;
    EXPECT_EQ(state()["phase"], 1);
    EXPECT_EQ(engine().count("exit_room"), 0u);
    clock += 1;
    // The query is what notices the time-out, so it has to come before the exit_room count is
    // checked. The host then waits in phase 3 for the exit report instead of going straight to
    // idle.
    Json s = state();
    EXPECT_EQ(s["phase"], 3);
    EXPECT_EQ(s["error"], "ENTER_TIMEOUT");
    EXPECT_EQ(engine().count("exit_room"), 1u);
    // A late entry report is ignored; the exit report returns to idle.
    engine().callback->on_enter_room(50);
    EXPECT_EQ(state()["phase"], 3);
    engine().callback->on_exit_room(0);
    s = state();
    EXPECT_EQ(s["phase"], 0);
    EXPECT_EQ(s["exitSeen"], true);
    EXPECT_EQ(s["exitReason"], 0);
    EXPECT_EQ(s["status"], "已退出，摄像头和麦克风已释放");
    EXPECT_EQ(s["camera"], false);
    EXPECT_EQ(s["mic"], false);
}

TEST_F(HostTest, DevicesStartAtTheFirstQueryAfterEntry) {
    enter(true, false, false);
    // Switching the camera on while entering is only remembered. Neither this call nor the entry
    // report starts the preview; the next query does.
    host->set_camera(true);
    EXPECT_EQ(engine().count("start_local_preview"), 0u);
    engine().callback->on_enter_room(850);
    EXPECT_EQ(engine().count("start_local_preview"), 0u);
    Json s = state();
    EXPECT_EQ(s["phase"], 2);
    EXPECT_EQ(s["enterMs"], 850);
    EXPECT_EQ(s["status"], "已连接腾讯 TRTC");
    EXPECT_EQ(s["cameraAttempt"], 1);
    EXPECT_EQ(s["cameraStartRequested"], true);
    EXPECT_EQ(s["cameraPermission"], "authorized");
    EXPECT_EQ(engine().count("start_local_preview"), 1u);
    EXPECT_EQ(engine().count("start_local_audio"), 0u);  // the mic was not wanted
    state();
    EXPECT_EQ(engine().count("start_local_preview"), 1u);  // only once
    host->set_camera(false);
    EXPECT_FALSE(state()["camera"].get<bool>());
    EXPECT_EQ(engine().count("stop_local_preview"), 1u);
}

TEST_F(HostTest, CallbacksWriteTheirKeys) {
    enter();
    engine().callback->on_enter_room(-1);
    Json s = state();
    EXPECT_EQ(s["phase"], 0);
    EXPECT_EQ(s["error"], -1);
    EXPECT_EQ(s["status"], "腾讯入房失败");

    enter_and_join();
    auto* cb = engine().callback;
    cb->on_error(-1314, "x");
    s = state();
    EXPECT_EQ(s["cameraPermission"], "denied");
    EXPECT_EQ(s["error"], -1314);
    EXPECT_EQ(s["status"], "腾讯 SDK 错误 (-1314)，请检查网络或设备权限");
    // The warning writes its own key and the microphone permission but leaves the status of the
    // earlier error standing, as the last check shows.
    cb->on_warning(1203, "x");
    s = state();
    EXPECT_EQ(s["micPermission"], "denied");
    EXPECT_EQ(s["warning"], 1203);
    EXPECT_EQ(s["status"], "腾讯 SDK 错误 (-1314)，请检查网络或设备权限");

    // An empty user name stands for the local side. Its sound does not count as firstAudio, while
    // its video sets firstLocal and not firstRemote.
    cb->on_first_audio_frame("");
    EXPECT_FALSE(state().contains("firstAudio"));
    cb->on_first_audio_frame("peer");
    cb->on_first_video_frame("", 0, 1, 1);
    s = state();
    EXPECT_EQ(s["firstAudio"], true);
    EXPECT_EQ(s["firstLocal"], true);
    EXPECT_FALSE(s.contains("firstRemote"));

    rtc::Statistics stats;
    stats.rtt = 12;
    // The entries of each direction are added up: sent video 400 + 100 = 500 and sent audio 30 + 2
    // = 32, received video 300 + 200 = 500, audio 20 + 0 = 20 and frame rate 15 + 10 = 25.
    stats.local = {{0, 0, 0, 400, 30}, {0, 0, 0, 100, 2}};
    stats.remote = {{"a", 0, 0, 15, 300, 20, 0}, {"b", 0, 0, 10, 200, 0, 0}};
    cb->on_statistics(stats);
    s = state();
    EXPECT_EQ(s["txVideo"], 500);
    EXPECT_EQ(s["txAudio"], 32);
    EXPECT_EQ(s["rxVideo"], 500);
    EXPECT_EQ(s["rxAudio"], 20);
    EXPECT_EQ(s["rxFps"], 25);
    EXPECT_EQ(s["rtt"], 12);
    EXPECT_EQ(s["decodedAudioFrames"], 0);
    // Decoded remote audio frames add up over the periods of the call.
    stats.remote[0].audio_frames = 50;
    stats.remote[1].audio_frames = 7;
    cb->on_statistics(stats);
    stats.remote = {{"a", 0, 0, 15, 300, 20, 3}};
    cb->on_statistics(stats);
    EXPECT_EQ(state()["decodedAudioFrames"], 60);

    cb->on_remote_user_enter_room("peer");
    cb->on_remote_user_leave_room("someone-else", 0);
    s = state();
    EXPECT_EQ(s["remotePresent"], true) << "another user's leave does not hide the peer";
    EXPECT_EQ(s["remoteUser"], "peer");
    cb->on_remote_user_leave_room("peer", 0);
    s = state();
    EXPECT_EQ(s["remotePresent"], false);
    EXPECT_EQ(s["remoteVideo"], false);
}

// The count of changes moves exactly when the state's text changes, whoever changed it:
// an engine callback, the UI thread's switches, a picture, or nothing at all.
TEST_F(HostTest, TheChangeCountMovesExactlyWithTheText) {
    enter_and_join();
    auto* cb = engine().callback;
    rtc::Statistics stats;
    // The rows run in order on one host, and the "same" and "again" rows expect no move only
    // because the row before wrote the same values. Inserting or moving a row can change what its
    // neighbours should expect.
    stats.rtt = 12;
    struct Case {
        const char* name;
        std::function<void()> event;
        bool moves;
    } cases[] = {
        {"nothing", [] {}, false},
        {"time passes", [&] { clock += 1000; }, false},
        {"statistics", [&] { cb->on_statistics(stats); }, true},
        {"the same statistics", [&] { cb->on_statistics(stats); }, false},
        {"a slower round trip", [&] { stats.rtt = 40; cb->on_statistics(stats); }, true},
        {"a peer enters", [&] { cb->on_remote_user_enter_room("peer"); }, true},
        {"its first sound", [&] { cb->on_first_audio_frame("peer"); }, true},
        {"its first sound again", [&] { cb->on_first_audio_frame("peer"); }, false},
        {"an error", [&] { cb->on_error(-1314, "x"); }, true},
        {"the mic off", [&] { host->set_mic(false); }, true},
        {"an own picture", [&] { render("", 4, 4); }, true},
        {"a key taken", [&] { cb->on_private_map_key_accepted(); }, true},
        {"the peer leaves", [&] { cb->on_remote_user_leave_room("peer", 0); }, true},
        {"the room left", [&] { cb->on_exit_room(0); }, true},
        {"after the exit", [] {}, false},
    };
    std::uint64_t count = host->state_changes();
    std::string text = host->state_json();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.event();
        // Read before the text, so the count has to show the change by itself, without a query to
        // bring it up to date.
        const std::uint64_t now_count = host->state_changes();
        const std::string now_text = host->state_json();
        EXPECT_EQ(now_count != count, c.moves);
        EXPECT_EQ(now_text != text, c.moves);
        count = now_count;
        text = now_text;
    }
}

TEST_F(HostTest, AUserWhoStaysKeepsOrTakesTheTileWhenAnotherLeaves) {
    enter_and_join();
    auto* cb = engine().callback;
    cb->on_remote_user_enter_room("alice");
    cb->on_remote_user_enter_room("bob");
    cb->on_user_video_available("alice", true);
    cb->on_user_video_available("bob", true);
    Json s = state();
    ASSERT_EQ(s["remoteUser"], "alice");
    ASSERT_EQ(s["remoteVideo"], true);

    // Bob, not shown, leaves: Alice's tile and picture stay.
    cb->on_remote_user_leave_room("bob", 0);
    s = state();
    EXPECT_EQ(s["remotePresent"], true);
    EXPECT_EQ(s["remoteUser"], "alice");
    EXPECT_EQ(s["remoteVideo"], true);
    render("alice", 4, 4);
    // Exactly the 4 x 4 x 4 bytes of the pictures rendered in this test.
    std::vector<std::uint8_t> buffer(64);
    EXPECT_EQ(copy("alice", 0, buffer), 64);

    // Bob comes back; then Alice, who is shown, leaves: Bob takes the tile with his video.
    cb->on_remote_user_enter_room("bob");
    cb->on_user_video_available("bob", true);
    state();
    EXPECT_EQ(engine().count("start_remote_view bob"), 0u) << "one remote video at a time";
    cb->on_remote_user_leave_room("alice", 0);
    // Bob reported his video while Alice held the tile, and that report still holds: once this
    // query returns, her view has been stopped and his started without a new report from him.
    s = state();
    EXPECT_EQ(s["remotePresent"], true);
    EXPECT_EQ(s["remoteUser"], "bob");
    EXPECT_EQ(s["remoteVideo"], true);
    EXPECT_EQ(engine().count("stop_remote_view alice"), 1u);
    EXPECT_EQ(engine().count("start_remote_view bob"), 1u);
    render("bob", 4, 4);
    EXPECT_EQ(copy("bob", 0, buffer), 64);
}

TEST_F(HostTest, OneRemoteVideoAtATime) {
    enter_and_join();
    auto* cb = engine().callback;
    cb->on_remote_user_enter_room("alice");
    EXPECT_EQ(state()["remoteVideo"], false);  // present, but no video reported yet
    render("alice", 4, 4);  // not yet taken up: dropped
    cb->on_user_video_available("alice", true);
    cb->on_user_video_available("bob", true);
    Json s = state();
    EXPECT_EQ(s["remoteUser"], "alice");
    EXPECT_EQ(s["remoteVideo"], true);
    EXPECT_EQ(engine().count("start_remote_view alice"), 1u);
    EXPECT_EQ(engine().count("start_remote_view bob"), 0u);
    EXPECT_EQ(s["remoteFrames"], 0);
    render("alice", 4, 4);
    render("bob", 4, 4);
    // Two pictures were rendered but only Alice's counts; Bob's is dropped because his view was
    // never started.
    EXPECT_EQ(state()["remoteFrames"], 1);

    cb->on_user_video_available("alice", false);
    s = state();
    EXPECT_EQ(s["remoteVideo"], false);
    EXPECT_EQ(engine().count("stop_remote_view alice"), 1u);
    std::vector<std::uint8_t> buffer(64);
    EXPECT_EQ(copy("alice", 0, buffer), 0);  // its picture went with its video
    // Bob's earlier report was used up: he is taken up only when he reports again.
    EXPECT_EQ(engine().count("start_remote_view bob"), 0u);
    cb->on_user_video_available("bob", true);
    EXPECT_EQ(state()["remoteUser"], "bob");
    EXPECT_EQ(engine().count("start_remote_view bob"), 1u);
}

TEST_F(HostTest, FrameStoreKeepsTheNewestAcceptedPicturePerUser) {
    enter_and_join();
    // Room for the largest picture this test expects to be accepted: 2048 x 2048 pixels of four
    // bytes, 16,777,216 bytes.
    std::vector<std::uint8_t> buffer(2048u * 2048u * 4u);
    render("", 2048, 2048);
    std::uint64_t seq = 0;
    EXPECT_EQ(copy("me", 0, buffer, &seq), 2048 * 2048 * 4);
    EXPECT_EQ(seq, 1u);
    // One column too wide, then a format other than BGRA32. Neither uses up a sequence number, so
    // the next accepted picture gets 2.
    render("", 2049, 16);
    render("", 16, 16, rtc::PIXEL_FORMAT_I420);
    // The stored picture has sequence 1, which is not newer than an `after` of 1, so nothing is
    // copied.
    EXPECT_EQ(copy("me", 1, buffer), 0);  // both dropped
    EXPECT_EQ(copy("me", 0, buffer), 2048 * 2048 * 4);  // still available with a smaller after-sequence

    render("", 8, 4, rtc::PIXEL_FORMAT_BGRA32, 9);
    // 127 bytes, one short of the 128 needed. The failed copy does not use up the picture: the
    // exact buffer gets it next.
    std::vector<std::uint8_t> small(8 * 4 * 4 - 1);
    EXPECT_EQ(copy("me", 1, small), -1);
    std::vector<std::uint8_t> exact(8 * 4 * 4);
    EXPECT_EQ(copy("me", 1, exact, &seq), 8 * 4 * 4);
    EXPECT_EQ(seq, 2u);
    EXPECT_EQ(exact[0], 9);
    EXPECT_EQ(state()["localFrames"], 2);

    // Switching the camera off removes the local picture; sequence numbers keep growing.
    host->set_camera(false);
    EXPECT_EQ(copy("me", 0, exact), 0);
    host->set_camera(true);
    render("", 8, 4);
    EXPECT_EQ(copy("me", 0, exact, &seq), 8 * 4 * 4);
    // Had numbering restarted with the camera, a reader that last saw 2 would have missed this
    // picture.
    EXPECT_EQ(seq, 3u);
}

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t v = 1) { return std::vector<std::uint8_t>(n, v); }

TEST_F(HostTest, PendingMessagesKeepOnePerSenderAndAtMost32Senders) {
    enter_and_join();
    auto* cb = engine().callback;
    auto m1 = bytes(118, 1), m2 = bytes(118, 2);
    cb->on_recv_custom_cmd_msg("s", 3, 0, m1.data(), 118);
    // The second message takes the place of the first, so one pop returns the bytes of value 2 and
    // the next finds nothing.
    cb->on_recv_custom_cmd_msg("s", 3, 0, m2.data(), 118);
    char sender[513];
    std::uint8_t data[910];
    EXPECT_EQ(host->pop_message(3, sender, sizeof sender, data, sizeof data), 118u);
    EXPECT_EQ(data[0], 2);
    EXPECT_STREQ(sender, "s");
    EXPECT_EQ(host->pop_message(3, sender, sizeof sender, data, sizeof data), 0u);

    for (int i = 0; i < 32; ++i) {
        char id[8];
        // The ids arrive from u31 down to u00, yet u00 is popped first: messages come out by
        // sender name, not by arrival.
        std::snprintf(id, sizeof id, "u%02d", 31 - i);
        cb->on_recv_custom_cmd_msg(id, 3, 0, m1.data(), 118);
    }
    cb->on_recv_custom_cmd_msg("z-new", 3, 0, m1.data(), 118);   // a 33rd sender: dropped
    cb->on_recv_custom_cmd_msg("u05", 3, 0, m2.data(), 118);     // a pending sender: replaced
    std::vector<std::string> order;
    // pop_message returns the length of the message, and 0 once nothing is pending, which ends the
    // loop.
    while (host->pop_message(3, sender, sizeof sender, data, sizeof data)) {
        order.push_back(sender);
        if (order.back() == "u05") {
            EXPECT_EQ(data[0], 2);
        }
    }
    ASSERT_EQ(order.size(), 32u);
    EXPECT_EQ(order.front(), "u00");
    EXPECT_EQ(order.back(), "u31");

    // Wrong sizes, command ids and senders are never stored.
    const std::string long_id(129, 'x');
    // Each message has a single reason to be refused: 117 and 911 bytes are wrong for command 3,
    // 135 and 137 lie on either side of the 136 that command 4 takes, and command 5 is refused
    // even at 136.
    auto big = bytes(911), m135 = bytes(135), m137 = bytes(137), m136 = bytes(136), m117 = bytes(117);
    cb->on_recv_custom_cmd_msg(long_id.c_str(), 3, 0, m1.data(), 118);
    cb->on_recv_custom_cmd_msg("a", 3, 0, m117.data(), 117);
    cb->on_recv_custom_cmd_msg("a", 3, 0, big.data(), 911);
    cb->on_recv_custom_cmd_msg("a", 4, 0, m135.data(), 135);
    cb->on_recv_custom_cmd_msg("a", 4, 0, m137.data(), 137);
    cb->on_recv_custom_cmd_msg("a", 5, 0, m136.data(), 136);
    for (std::uint32_t cmd : {3u, 4u, 5u}) EXPECT_EQ(host->pop_message(cmd, sender, sizeof sender, data, sizeof data), 0u);
    cb->on_recv_custom_cmd_msg("a", 4, 0, m136.data(), 136);
    // A buffer too small loses the message.
    EXPECT_EQ(host->pop_message(4, sender, 1, data, sizeof data), 0u);
    EXPECT_EQ(host->pop_message(4, sender, sizeof sender, data, sizeof data), 0u);

    // A leaving user's pending messages go.
    cb->on_recv_custom_cmd_msg("gone", 4, 0, m136.data(), 136);
    cb->on_remote_user_leave_room("gone", 0);
    EXPECT_EQ(host->pop_message(4, sender, sizeof sender, data, sizeof data), 0u);
}

TEST_F(HostTest, SendingIsPacedPerCommandId) {
    auto m3 = bytes(118), m4 = bytes(136);
    enter();
    EXPECT_FALSE(host->send_message(3, m3.data(), 118));  // phase 1
    engine().callback->on_enter_room(1);
    state();
    EXPECT_TRUE(host->send_message(3, m3.data(), 118));  // the refusal outside the room did not pace
    // Measured from the first command-3 send, command 4 goes out at 40 ms because each id has its
    // own pacing. Command 3 is refused at 74 ms and accepted at 75 ms.
    clock += 40;
    EXPECT_TRUE(host->send_message(4, m4.data(), 136));
    clock += 34;  // 74 ms after the first command-3 send
    EXPECT_FALSE(host->send_message(3, m3.data(), 118));
    clock += 1;
    EXPECT_TRUE(host->send_message(3, m3.data(), 118));
    auto m135 = bytes(135);
    // Enough time for both ids, so the next two refusals come from the length 135 and the id 5,
    // not from pacing.
    clock += 100;
    EXPECT_FALSE(host->send_message(4, m135.data(), 135));
    EXPECT_FALSE(host->send_message(5, m4.data(), 136));
    // A send the engine refuses still counts for the pacing.
    engine().accept_commands = false;
    EXPECT_FALSE(host->send_message(3, m3.data(), 118));
    engine().accept_commands = true;
    // 74 ms after the attempt the engine refused, which is one too few. Had that attempt not
    // counted, the last accepted send would be 174 ms back and this one would pass.
    clock += 74;
    EXPECT_FALSE(host->send_message(3, m3.data(), 118));
    // The sends at 0, 40 and 75 ms and the one the engine refused at 175 ms. What the host turns
    // down itself never reaches the engine.
    EXPECT_EQ(engine().commands.size(), 4u);
}

TEST_F(HostTest, SyntheticMediaIsPacedAndContinuous) {
    enter_and_join();
    // The step inside enter_and_join has already sent media, so the checks below compare with
    // these counts and not with zero.
    const auto videos = engine().videos.size();
    const auto audios = engine().audios.size();
    state();
    state();
    EXPECT_EQ(engine().videos.size(), videos);  // same tick: nothing more
    EXPECT_EQ(engine().audios.size(), audios);
    clock += 20;
    state();
    EXPECT_EQ(engine().audios.size(), audios + 1);
    EXPECT_EQ(engine().videos.size(), videos);
    // 20 + 46 = 66 ms after the first picture the second one is due; at 20 ms only sound was.
    clock += 46;
    state();
    EXPECT_EQ(engine().videos.size(), videos + 1);

    ASSERT_GE(engine().audios.size(), 2u);
    EXPECT_EQ(engine().audios[0][0], 0);
    // The tone continues across frames: frame 1 sample 0 is sample 320 of the wave.
    std::int16_t tone[320];
    call::synthetic_tone(1, tone);
    EXPECT_EQ(engine().audios[1], std::vector<std::int16_t>(tone, tone + 320));

    ASSERT_GE(engine().videos.size(), 2u);
    const auto& first = engine().videos[0];
    // 640 x 360 brightness bytes, 230,400, plus half as many for colour, 115,200. That is why
    // index 640 * 360 below is the first colour byte.
    ASSERT_EQ(first.size(), 345'600u);
    // Frame 0: the bar spans columns 0..21; the bands alternate 64 / 104 every 80 columns.
    EXPECT_EQ(first[21], 220);
    EXPECT_EQ(first[22], 64);
    EXPECT_EQ(first[80], 104);
    // The index is row times 640 plus column, here row 200 and column 21: the bar's right edge is
    // at the same column as in row 0.
    EXPECT_EQ(first[640 * 200 + 21], 220);
    EXPECT_EQ(first[640 * 360], 128);  // chroma
    const auto& second = engine().videos[1];
    EXPECT_EQ(second[22], 220);  // moved one column
    EXPECT_EQ(engine().misaligned_videos, 0);
}

TEST_F(HostTest, PrivateMapKeyUpdatesOnlyInTheRoom) {
    enter();
    // Still entering, so the key is refused and nothing is passed to the engine. The entry report
    // alone lifts this; no query is needed in between.
    EXPECT_FALSE(host->update_private_map_key("k"));
    EXPECT_TRUE(engine().experimental.empty());
    engine().callback->on_enter_room(1);
    EXPECT_FALSE(host->update_private_map_key(""));
    EXPECT_TRUE(host->update_private_map_key("k"));
    ASSERT_EQ(engine().experimental.size(), 1u);
    EXPECT_EQ(engine().experimental[0], "{\"api\":\"updatePrivateMapKey\",\"params\":{\"privateMapKey\":\"k\"}}");
}

TEST_F(HostTest, DestroyDetachesBeforeLeavingSoNoExitArrives) {
    enter_and_join();
    // The engine lives in the fixture's provider, so its record can still be read once the host is
    // gone.
    host.reset();
    EXPECT_EQ(engine().callback, nullptr);
    EXPECT_EQ(engine().count("exit_room"), 1u);
    EXPECT_EQ(provider.released, 1);
}

TEST(RotateFrame, QuarterTurnsSwapTheSides) {
    // A 2 x 1 picture: pixel A then pixel B.
    auto make = [] {
        scene::media::RtcFrame f;
        f.width = 2;
        f.height = 1;
        // Four equal bytes per pixel, so the first byte of the result tells which pixel ended up
        // at the top left.
        f.pixels = {1, 1, 1, 1, 2, 2, 2, 2};
        return f;
    };
    struct Case {
        std::int32_t code;
        std::uint32_t w, h;
        std::uint8_t first;
    };
    // Codes 1 and 3 swap width and height. With 1 the left pixel A ends on top, a clockwise turn;
    // with 3 B does, a turn the other way. Code 2 keeps the size but puts B first, and an unknown
    // code such as 7 leaves the picture as code 0 does.
    for (Case c : {Case{0, 2, 1, 1}, Case{1, 1, 2, 1}, Case{2, 2, 1, 2}, Case{3, 1, 2, 2}, Case{7, 2, 1, 1}}) {
        auto f = make();
        scene::media::rotate_frame(f, c.code);
        EXPECT_EQ(f.width, c.w) << c.code;
        EXPECT_EQ(f.height, c.h) << c.code;
        EXPECT_EQ(f.pixels[0], c.first) << c.code;
    }
}

}  // namespace
