// Calls through the media server: two call hosts on the WebRTC engine meet in a room
// of the stand-in's Janus, see each other's test picture, exchange custom messages;
// tokens that Janus must refuse are refused; kicks, mutes and renewals reach the host.
#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "call/call_host.hpp"
#include "rtc/janus_client.hpp"
#include "rtc/webrtc_engine.hpp"
#include "rtc_auth/credentials.hpp"
#include "scene/media/native_host.hpp"
#include "scene/media/session_core.hpp"
#include "support/media_stand_in.hpp"
#include "support/wait_scale.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using scene::media::MediaSessionCore;
using scene::media::NativeHost;

constexpr const char* SECRET = "webrtc-test-secret";
constexpr std::uint32_t APP_ID = 1400000001;

std::uint64_t unix_now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = 15s) {
    return yalo::test::poll_scaled(pred, limit, 10ms);
}

class WebrtcCall : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service_ = yalo::test::media_stand_in(SECRET).release(); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }

    static std::unique_ptr<call::Host> host() {
        call::Host::Options options;
        options.window = &window_;
        options.provider = &rtc::webrtc_engine_provider();
        options.window_visible = [](void*) { return true; };
        return std::make_unique<call::Host>(std::move(options));
    }

    static std::string sig(const std::string& user, const std::string& secret = SECRET, std::uint64_t at = unix_now()) {
        return rtc_auth::sign_user_sig(secret, APP_ID, user, at);
    }

    static Json state(call::Host& h) { return Json::parse(h.state_json()); }

    static bool in_call(call::Host& h) { return state(h).value("phase", 0) == 2; }

    static yalo::test::StandIn* service_;
    static int window_;
};

yalo::test::StandIn* WebrtcCall::service_ = nullptr;
int WebrtcCall::window_ = 0;

// The column of the bright bar's centre in the first row of a BGRA test picture.
int bar_position(const std::vector<std::uint8_t>& pixels, std::uint32_t width) {
    int left = -1, right = -1;
    for (std::uint32_t x = 0; x < width; ++x) {
        if (pixels[x * 4 + 1] > 190) {  // green: the bar is bright, the bands are not
            if (left < 0) left = static_cast<int>(x);
            right = static_cast<int>(x);
        }
    }
    if (left < 0) return -1;
    return right < static_cast<int>(width) - 1 ? right - 21 : left + 21;
}

TEST_F(WebrtcCall, TwoSessionsSeeAndHearEachOtherExchangeMessagesAndHangUp) {
    std::vector<std::pair<std::string, std::string>> events;
    MediaSessionCore::Ports ports;
    ports.make_host = [] { return NativeHost::create(&window_); };
    ports.diagnostics = [&](std::string_view name, nlohmann::ordered_json data) {
        events.emplace_back(std::string(name), data.dump());
    };
    ports.test_room = [] { return std::optional<std::string>("e2e-room"); };
    ports.load_credentials = [] {
        rtc_auth::RtcCredentials c;
        c.sdk_app_id = APP_ID;
        c.user_id = "alice";
        c.user_sig = sig("alice");
        return core::Result<rtc_auth::RtcCredentials>(c);
    };
    MediaSessionCore alice(std::move(ports));

    ASSERT_TRUE(alice.join_test_room("lesson-1", true));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].first, "native-join");
    EXPECT_EQ(events[0].second, R"({"synthetic":true,"audio":true,"video":true})");

    auto bob = NativeHost::create(&window_);
    rtc_auth::RtcCredentials bob_credentials;
    bob_credentials.sdk_app_id = APP_ID;
    bob_credentials.user_id = "bob";
    bob_credentials.user_sig = sig("bob");
    bob->enter_room(bob_credentials, "e2e-room", true, true, true);

    // Both are in the room and take up each other's video.
    ASSERT_TRUE(wait_for([&] {
        alice.poll();
        auto s = bob->state();
        return alice.phase() == 2 && alice.status().value("remoteVideo", false) && s.value("phase", 0) == 2 &&
               s.value("remoteVideo", false);
    })) << alice.status().dump() << "\n" << bob->state().dump();
    EXPECT_EQ(alice.status()["remoteUser"], "bob");
    EXPECT_EQ(bob->state()["remoteUser"], "alice");

    // Bob sees alice's moving bar with growing sequence numbers.
    std::vector<std::uint8_t> scratch;
    std::uint64_t last_seq = 0;
    std::set<int> positions;
    int frames = 0;
    ASSERT_TRUE(wait_for([&] {
        alice.poll();  // her host's step sends her picture
        bob->state();
        if (auto f = bob->copy_frame("alice", last_seq, scratch)) {
            EXPECT_GT(f->seq, last_seq);
            last_seq = f->seq;
            EXPECT_EQ(f->width, 640u);
            EXPECT_EQ(f->height, 360u);
            positions.insert(bar_position(f->pixels, f->width));
            ++frames;
        }
        return frames >= 5 && positions.size() >= 3;
    })) << frames << " frames, " << positions.size() << " bar positions";
    EXPECT_EQ(positions.count(-1), 0u);

    // Alice's session caches her own preview and bob's picture.
    ASSERT_TRUE(wait_for([&] {
        alice.poll();
        bob->state();  // his host's step sends his picture
        return alice.cached_frames() == 2 && alice.frames_received() >= 4;
    }));
    EXPECT_NE(alice.video_frame({"e2e-room", "bob"}), nullptr);
    EXPECT_TRUE(alice.status().value("firstRemote", false));

    // Custom messages of both command ids, both ways, within the pacing limit. Messages
    // are not reliable: one sent before the other's channel is up is lost, so, like the
    // live channel, the sender sends again until the other has it.
    auto* a = static_cast<NativeHost*>(alice.host().get());
    std::vector<std::uint8_t> ink(910, 0x33), view(136, 0x44);
    ink[0] = 'T';
    std::optional<NativeHost::Message> m3, m4;
    ASSERT_TRUE(wait_for([&] {
        alice.poll();
        if (!m3) a->send_message(3, ink);
        if (!m4) a->send_message(4, view);
        if (!m3) m3 = bob->pop_message(3);
        if (!m4) m4 = bob->pop_message(4);
        return m3 && m4;
    }));
    EXPECT_EQ(m3->sender, "alice");
    EXPECT_EQ(m3->data, ink);
    EXPECT_EQ(m4->data, view);
    std::vector<std::uint8_t> smallest(118, 0x55);
    std::optional<NativeHost::Message> back;
    ASSERT_TRUE(wait_for([&] {
        bob->send_message(3, smallest);
        bob->state();
        return (back = a->pop_message(3)).has_value();
    }));
    EXPECT_EQ(back->sender, "bob");
    EXPECT_EQ(back->data, smallest);

    // Statistics arrive and count the tone that came through.
    ASSERT_TRUE(wait_for([&] {
        alice.poll();
        auto s = bob->state();
        return s.value("rxAudio", 0) > 0 && s.value("decodedAudioFrames", 0) > 0 && s.value("rxFps", 0) > 0;
    })) << bob->state().dump();

    // Hanging up: alice returns to idle, bob sees her leave.
    alice.hang_up();
    EXPECT_EQ(alice.cached_frames(), 0u);
    ASSERT_TRUE(wait_for([&] {
        alice.poll();
        return alice.phase() == 0;
    }));
    EXPECT_TRUE(alice.status().value("exitSeen", false));
    ASSERT_TRUE(wait_for([&] { return !bob->state().value("remotePresent", true); }));
    EXPECT_FALSE(bob->state().value("remoteVideo", true));
    bool wrote_state = false;
    for (auto& [name, data] : events) wrote_state |= name == "media-state";
    EXPECT_TRUE(wrote_state);
}

// Both hosts in one room with each other's video taken up.
class WebrtcPair : public WebrtcCall {
protected:
    void SetUp() override {
        room_ = "pair-" + std::to_string(++rooms_);
        alice_ = host();
        bob_ = host();
        alice_->enter_room(APP_ID, "alice", sig("alice"), room_, "", true, true, true);
        bob_->enter_room(APP_ID, "bob", sig("bob"), room_, "", true, true, true);
        ASSERT_TRUE(wait_for([&] {
            return state(*alice_).value("remoteVideo", false) && state(*bob_).value("remoteVideo", false) &&
                   state(*alice_).value("remoteAudio", false);
        })) << alice_->state_json() << "\n" << bob_->state_json();
    }

    std::unique_ptr<call::Host> alice_, bob_;
    std::string room_;
    static int rooms_;
};

int WebrtcPair::rooms_ = 0;

TEST_F(WebrtcPair, AKickEndsTheKickedCallOnly) {
    auto reply = service_->call("POST", "_test/rtc/kick", {{"roomId", room_}, {"userId", "bob"}});
    ASSERT_EQ(reply.status, 200) << reply.raw;
    ASSERT_TRUE(wait_for([&] { return state(*bob_).value("phase", 2) == 0; })) << bob_->state_json();
    EXPECT_EQ(state(*bob_)["exitReason"], rtc::EXIT_KICKED);
    ASSERT_TRUE(wait_for([&] { return !state(*alice_).value("remotePresent", true); })) << alice_->state_json();
    EXPECT_EQ(state(*alice_)["phase"], 2);
}

TEST_F(WebrtcPair, AModeratorsMuteTakesTheMembersMediaAway) {
    for (const char* kind : {"audio", "video"}) {
        SCOPED_TRACE(kind);
        const std::string key = std::string(kind) == "audio" ? "remoteAudio" : "remoteVideo";
        auto reply = service_->call("POST", "_test/rtc/mute", {{"roomId", room_}, {"userId", "bob"}, {"kind", kind}});
        ASSERT_EQ(reply.status, 200) << reply.raw;
        EXPECT_GE(reply.body.value("streams", 0), 1);
        ASSERT_TRUE(wait_for([&] { return !state(*alice_).value(key, true); })) << alice_->state_json();
    }
    EXPECT_EQ(state(*alice_)["phase"], 2);
}

TEST_F(WebrtcPair, ANewerConnectionOfTheSameUserReplacesTheOlder) {
    auto newer = host();
    newer->enter_room(APP_ID, "bob", sig("bob"), room_, "", true, true, true);
    ASSERT_TRUE(wait_for([&] { return state(*bob_).value("phase", 2) == 0; })) << bob_->state_json();
    EXPECT_EQ(state(*bob_)["exitReason"], rtc::EXIT_KICKED);
    ASSERT_TRUE(wait_for([&] { return in_call(*newer); })) << newer->state_json();
    // Alice takes up the newer connection's picture and messages.
    std::vector<std::uint8_t> pixels(640 * 360 * 4), message(136, 0xBB), got(1000);
    ASSERT_TRUE(wait_for([&] {
        newer->state_json();
        alice_->state_json();
        std::uint32_t w = 0, h = 0;
        std::uint64_t seq = 0;
        std::int32_t rotation = 0;
        return alice_->copy_frame("bob", 0, pixels.data(), std::uint32_t(pixels.size()), &w, &h, &seq, &rotation) > 0 &&
               state(*alice_).value("remoteVideo", false);
    })) << alice_->state_json();
    char sender[129] = {};
    std::uint32_t n = 0;
    ASSERT_TRUE(wait_for([&] {
        newer->send_message(4, message.data(), std::uint32_t(message.size()));
        alice_->state_json();
        return (n = alice_->pop_message(4, sender, sizeof sender, got.data(), 1000)) > 0;
    }));
    EXPECT_STREQ(sender, "bob");
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + n), message);
}

TEST_F(WebrtcPair, CameraOffIsSeenByTheOther) {
    bob_->set_camera(false);
    ASSERT_TRUE(wait_for([&] { return !state(*alice_).value("remoteVideo", true); })) << alice_->state_json();
    bob_->set_camera(true);
    ASSERT_TRUE(wait_for([&] { return state(*alice_).value("remoteVideo", false); })) << alice_->state_json();
}

}  // namespace

namespace {

// A token of the media server with its expiry moved: well formed, but signed for another text.
std::string tampered(const std::string& token) {
    const auto comma = token.find(',');
    return std::to_string(std::stoull(token.substr(0, comma)) + 1000) + token.substr(comma);
}

TEST_F(WebrtcCall, TokensTheMediaServerMustRefuseAreRefused) {
    auto grant = [&](const std::string& room, int seconds) {
        auto reply = service_->call("POST", "_test/rtc/token", {{"roomId", room}, {"seconds", seconds}});
        EXPECT_EQ(reply.status, 200) << reply.raw;
        return std::make_pair(reply.body.value("token", std::string()), reply.body.value("privateMapKey", std::string()));
    };
    const auto good = grant("guarded", 300);
    const auto other = grant("elsewhere", 300);
    const auto expired = grant("guarded", -10);
    struct Case {
        const char* name;
        std::string user_sig, room_key;
        std::int32_t error;
    };
    const Case cases[] = {
        {"forged test signature", sig("mallory", "not-the-secret"), "", rtc::ERR_SIGNATURE_REFUSED},
        {"expired test signature", sig("late", SECRET, unix_now() - 3600), "", rtc::ERR_SIGNATURE_REFUSED},
        {"forged API token", tampered(good.first), good.second, rtc::ERR_SIGNATURE_REFUSED},
        {"forged room token", good.first, tampered(good.second), rtc::ERR_ROOM_TOKEN_REFUSED},
        {"expired room token", good.first, expired.second, rtc::ERR_ROOM_TOKEN_REFUSED},
        {"room token of another room", good.first, other.second, rtc::ERR_ROOM_TOKEN_REFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = host();
        h->enter_room(APP_ID, "mallory", c.user_sig, "guarded", c.room_key, true, true, true);
        ASSERT_TRUE(wait_for([&] { return state(*h).value("phase", 1) == 0; })) << h->state_json();
        EXPECT_EQ(state(*h)["error"], c.error);
        EXPECT_EQ(state(*h)["status"], "腾讯入房失败");
    }
    // The same room with the good tokens: admitted.
    auto h = host();
    h->enter_room(APP_ID, "mallory", good.first, "guarded", good.second, true, true, true);
    ASSERT_TRUE(wait_for([&] { return in_call(*h); })) << h->state_json();
}

TEST_F(WebrtcCall, RenewalWithANewRoomTokenKeepsTheCall) {
    auto token = [&](int seconds) {
        auto reply = service_->call("POST", "_test/rtc/token", {{"roomId", "renewed"}, {"seconds", seconds}});
        EXPECT_EQ(reply.status, 200) << reply.raw;
        return std::make_pair(reply.body.value("token", std::string()), reply.body.value("privateMapKey", std::string()));
    };
    const auto first = token(3);
    auto alice = host();
    alice->enter_room(APP_ID, "alice", first.first, "renewed", first.second, true, true, true);
    ASSERT_TRUE(wait_for([&] { return in_call(*alice); })) << alice->state_json();
    ASSERT_TRUE(alice->update_private_map_key(token(300).second));
    // The first room token runs out; members who come now are taken up with the new one.
    std::this_thread::sleep_for(4s);
    auto bob = host();
    bob->enter_room(APP_ID, "bob", sig("bob"), "renewed", "", true, true, true);
    ASSERT_TRUE(wait_for([&] {
        bob->state_json();  // its step starts its camera
        return state(*alice).value("firstRemote", false);
    })) << alice->state_json();
    EXPECT_EQ(state(*alice)["phase"], 2);
    EXPECT_EQ(state(*alice)["remoteUser"], "bob");
}

}  // namespace

namespace {

// A PulseAudio daemon of the test's own with one null sink, "speaker", whose monitor
// tells what the sink played.
class SoundServer {
public:
    // `module`: one more module to load, e.g. a source of its own.
    explicit SoundServer(std::string module = "") {
        char pattern[] = "/tmp/yalo-sound-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir_ = pattern;
        socket_ = dir_ + "/native";
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with the test, however the test ends
            setenv("HOME", dir_.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
            const std::string native = "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1";
            std::freopen("/dev/null", "w", stderr);
            const std::string extra = "--load=" + module;
            execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                   "--use-pid-file=no", ("--load=" + native).c_str(),
                   "--load=module-null-sink sink_name=speaker rate=48000 channels=1",
                   module.empty() ? static_cast<char*>(nullptr) : extra.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200 && !std::filesystem::exists(socket_); ++i) std::this_thread::sleep_for(20ms);
    }
    ~SoundServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    bool running() const { return pid_ > 0 && std::filesystem::exists(socket_); }
    std::string address() const { return "unix:" + socket_; }

private:
    pid_t pid_ = -1;
    std::string dir_, socket_;
};

// What the speaker played during `seconds`: mono samples at 48 kHz.
std::vector<std::int16_t> record_speaker(double seconds) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "pulsesrc device=speaker.monitor ! audioconvert ! audioresample ! "
        "audio/x-raw,format=S16LE,channels=1,rate=48000 ! appsink name=out sync=false",
        &error);
    if (error || !pipeline) return {};
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<std::int16_t> samples;
    const auto wanted = static_cast<std::size_t>(seconds * 48000);
    while (samples.size() < wanted) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 2 * GST_SECOND);
        if (!sample) break;
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const auto* p = reinterpret_cast<const std::int16_t*>(map.data);
            samples.insert(samples.end(), p, p + map.size / 2);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(out);
    gst_object_unref(pipeline);
    return samples;
}

double rms(const std::vector<std::int16_t>& s) {
    double sum = 0;
    for (auto v : s) sum += double(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

// The strongest frequency between 100 and 2000 Hz, in steps of 5 Hz (Goertzel's
// filter on each); gaps in the sound do not move it.
double frequency(const std::vector<std::int16_t>& s) {
    double best = 0, best_power = 0;
    for (double f = 100; f <= 2000; f += 5) {
        const double k = 2 * std::cos(2 * M_PI * f / 48000);
        double a = 0, b = 0;
        for (auto v : s) {
            const double c = v + k * a - b;
            b = a;
            a = c;
        }
        const double power = a * a + b * b - k * a * b;
        if (power > best_power) {
            best_power = power;
            best = f;
        }
    }
    return best;
}

struct Entered : rtc::EngineCallback {
    std::atomic<std::int64_t> result{0};
    std::atomic<bool> heard{false};
    void on_enter_room(std::int64_t r) override { result = r == 0 ? 1 : r; }
    void on_first_audio_frame(const char*) override { heard = true; }
};

// The sender as `from` and the receiver as "ear" in `room`; true once both are in.
bool enter_both(rtc::Engine& sender, rtc::Engine& receiver, Entered& sent, Entered& got, const char* room,
                const char* from) {
    rtc::EnterParams params;
    params.sdk_app_id = APP_ID;
    params.str_room_id = room;
    params.user_id = from;
    params.user_sig = rtc_auth::sign_user_sig(SECRET, APP_ID, from, unix_now());
    sender.enter_room(params, rtc::SCENE_VIDEO_CALL);
    params.user_id = "ear";
    params.user_sig = rtc_auth::sign_user_sig(SECRET, APP_ID, "ear", unix_now());
    receiver.enter_room(params, rtc::SCENE_VIDEO_CALL);
    return wait_for([&] { return sent.result > 0 && got.result > 0; });
}

TEST_F(WebrtcCall, ATonePlayedOnOneSideIsHeardFromTheOthersSpeaker) {
    SoundServer sound;
    ASSERT_TRUE(sound.running()) << "pulseaudio did not start";
    setenv("PULSE_SERVER", sound.address().c_str(), 1);
    // Declared before the engines, so they outlive the engines' callbacks when a check ends the test early.
    Entered sent, got;
    auto sender = rtc::make_webrtc_engine();
    auto receiver = rtc::make_webrtc_engine();
    sender->add_callback(&sent);
    receiver->add_callback(&got);
    for (auto* engine : {sender.get(), receiver.get()}) {
        engine->enable_custom_audio_capture(true);
        engine->enable_custom_video_capture(rtc::STREAM_MAIN, true);
    }
    receiver->set_audio_playout_volume(100);
    receiver->mute_all_remote_audio(true);
    ASSERT_TRUE(enter_both(*sender, *receiver, sent, got, "sound", "tone"));
    sender->start_local_audio(rtc::AUDIO_QUALITY_SPEECH);

    // 440 Hz at a third of full scale, 20 ms a frame, from a thread of its own.
    std::atomic<bool> stop{false};
    std::thread tone([&] {
        std::vector<std::int16_t> frame(320);
        std::uint64_t n = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            for (auto& v : frame) v = static_cast<std::int16_t>(11000 * std::sin(2 * M_PI * 440 * double(n++) / 16000));
            rtc::AudioFrame f;
            f.data = reinterpret_cast<const std::uint8_t*>(frame.data());
            f.length = std::uint32_t(frame.size() * 2);
            f.sample_rate = 16000;
            f.channels = 1;
            sender->send_custom_audio_data(f);
            next += 20ms;
            std::this_thread::sleep_until(next);
        }
    });
    // A failed check returns early: the thread ends first, or std::thread's destructor aborts the run.
    struct Joined {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joined() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } joined{stop, tone};
    ASSERT_TRUE(wait_for([&] { return got.heard.load(); }));
    // Muted: the speaker stays silent although the sound arrives.
    const auto silent = record_speaker(0.5);
    receiver->mute_all_remote_audio(false);
    // Unmuted: the sound reaches the speaker within a few recordings (a slow machine takes
    // longer to start playing again).
    std::vector<std::int16_t> heard;
    for (int attempt = 0; attempt < 5; ++attempt) {
        heard = record_speaker(1.0);
        if (heard.size() >= 40000u && rms(heard) > 2000.0) break;
    }
    stop = true;
    tone.join();
    receiver->exit_room();
    sender->exit_room();
    ASSERT_GE(heard.size(), 40000u);
    EXPECT_LT(rms(silent), 100.0);
    EXPECT_GT(rms(heard), 2000.0);
    EXPECT_NEAR(frequency(heard), 440.0, 10.0);
    unsetenv("PULSE_SERVER");
    receiver->remove_callback(&got);
    sender->remove_callback(&sent);
}

}  // namespace

namespace {

TEST(LoopbackOnly, CandidatesOffLoopbackAreCaught) {
    struct Case {
        const char* candidate;
        bool loopback;
    };
    const Case cases[] = {
        {"candidate:1 1 udp 2015363327 127.0.0.1 34928 typ host", true},
        {"candidate:2 1 UDP 2015363327 127.0.0.53 5000 typ host", true},
        {"candidate:3 1 udp 2015363327 ::1 5000 typ host", true},
        {"candidate:4 1 udp 2015363327 192.0.2.2 34928 typ host", false},
        {"candidate:5 1 udp 1677729535 198.51.100.7 4000 typ srflx raddr 127.0.0.1 rport 3", false},
        {"candidate:6 1 udp 2015363327 fd00::2 5000 typ host", false},
        {"candidate:7 1 udp 2015363327 1270.0.0.1 5000 typ host", false},
        {"candidate:8 1 udp 2015363327", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidate);
        EXPECT_EQ(rtc::candidate_on_loopback(c.candidate), c.loopback);
        const std::string sdp = std::string("v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=candidate:9 1 udp 1 127.0.0.1 "
                                            "9 typ host\r\na=") +
                                c.candidate + "\r\n";
        if (*c.candidate) {
            EXPECT_EQ(rtc::sdp_candidates_on_loopback(sdp), c.loopback);
        }
    }
    EXPECT_TRUE(rtc::sdp_candidates_on_loopback("v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"));
}

// The server is on loopback when its host is, not when the text merely contains a
// loopback-looking piece.
TEST(LoopbackOnly, ServerAddressByItsHost) {
    const std::pair<const char*, bool> cases[] = {
        {"ws://127.0.0.1:8188/", true},
        {"http://localhost:8088/janus", true},
        {"wss://[::1]:8989/janus", true},
        {"HTTP://LOCALHOST./janus", false},
        {"http://0x7f.1:8088/janus", true},
        {"wss://media.example/janus?next=ws://127.0.0.1", false},
        {"https://127.0.0.1.media.example/janus", false},
        {"https://media.example/janus#://localhost", false},
        {"wss://127.1.2.3/janus", false},
        {"not an address ://127.0.0.1", false},
    };
    for (const auto& [url, loopback] : cases) EXPECT_EQ(rtc::server_on_loopback(url), loopback) << url;
}

}  // namespace

namespace {

// Without the test picture the call takes the desktop's devices: the microphone from the
// sound server (here the speaker's monitor), the camera if there is one (this machine has
// none: no picture is sent and none is counted), the others' sound to the speaker.
TEST_F(WebrtcCall, ACallWithoutTheTestPictureUsesTheDesktopsDevices) {
    SoundServer sound;
    ASSERT_TRUE(sound.running()) << "pulseaudio did not start";
    setenv("PULSE_SERVER", sound.address().c_str(), 1);
    auto alice = host();
    auto bob = host();
    alice->enter_room(APP_ID, "alice", sig("alice"), "devices", "", false, true, true);
    bob->enter_room(APP_ID, "bob", sig("bob"), "devices", "", true, true, true);
    ASSERT_TRUE(wait_for([&] {
        auto a = state(*alice), b = state(*bob);
        return a.value("remoteVideo", false) && b.value("remoteAudio", false) && a.contains("cameraDeviceCount") &&
               b.value("decodedAudioFrames", 0) > 0 && a.value("decodedAudioFrames", 0) > 0 &&
               !b.value("remoteVideo", false);
    })) << alice->state_json() << "\n" << bob->state_json();
    EXPECT_EQ(state(*alice)["cameraDeviceCount"], 0);
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(state(*bob).value("remoteVideo", false)) << "a picture without a camera";
    EXPECT_EQ(state(*bob).value("remoteFrames", 0), 0) << "a picture without a camera";
    // Bob's test tone (sent by his host's step) plays from alice's speaker.
    auto recording = std::async(std::launch::async, [] { return record_speaker(2.0); });
    while (recording.wait_for(10ms) != std::future_status::ready) {
        alice->state_json();
        bob->state_json();
    }
    const auto heard = recording.get();
    alice->leave();
    bob->leave();
    unsetenv("PULSE_SERVER");
    ASSERT_GE(heard.size(), 80000u);
    EXPECT_GT(rms(heard), 20.0);
    EXPECT_NEAR(frequency(heard), 440.0, 10.0);
}

}  // namespace

namespace {

TEST_F(WebrtcCall, CustomMessagesKeepTheChannelsLimits) {
    auto engine = rtc::make_webrtc_engine();
    Entered entered;
    engine->add_callback(&entered);
    std::vector<std::uint8_t> data(rtc::MAX_COMMAND_BYTES + 1, 7);
    EXPECT_FALSE(engine->send_custom_cmd_msg(3, data.data(), 200, false, false)) << "outside a room";
    rtc::EnterParams params;
    params.sdk_app_id = APP_ID;
    params.str_room_id = "limits";
    params.user_id = "alone";
    params.user_sig = sig("alone");
    engine->enter_room(params, rtc::SCENE_VIDEO_CALL);
    ASSERT_TRUE(wait_for([&] { return entered.result > 0; }));
    ASSERT_TRUE(wait_for([&] { return engine->send_custom_cmd_msg(1, data.data(), 1, true, true); }));
    std::this_thread::sleep_for(1s);  // a fresh second for the rate
    struct Case {
        std::uint32_t cmd, length;
        bool sent;
    };
    const Case cases[] = {
        {0, 10, false}, {11, 10, false}, {3, 0, false}, {3, rtc::MAX_COMMAND_BYTES + 1, false},
        {rtc::MAX_COMMAND_ID, rtc::MAX_COMMAND_BYTES, true}, {1, 1, true},
    };
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cmd) + " / " + std::to_string(c.length));
        EXPECT_EQ(engine->send_custom_cmd_msg(c.cmd, data.data(), c.length, false, false), c.sent);
        sent += c.sent;
    }
    // At most 30 a second, refused ones not counted.
    while (sent < int(rtc::MAX_COMMANDS_PER_SECOND)) {
        ASSERT_TRUE(engine->send_custom_cmd_msg(4, data.data(), 136, false, false)) << sent;
        ++sent;
    }
    EXPECT_FALSE(engine->send_custom_cmd_msg(4, data.data(), 136, false, false));
    engine->exit_room();
    engine->remove_callback(&entered);
}

}  // namespace

namespace {

// A media server whose room events the test sends (tests/call/scripted_janus.py).
class ScriptedRoom {
public:
    ScriptedRoom() {
        pipe_ = popen("exec /usr/bin/python3 " YALO_SOURCE_DIR "/tests/call/scripted_janus.py", "r");
        char line[32] = {};
        if (pipe_ && std::fgets(line, sizeof line, pipe_)) url_ = "http://127.0.0.1:" + std::string(line, std::strcspn(line, "\n"));
    }
    ~ScriptedRoom() {
        if (!url_.empty()) rtc::janus::http_request("POST", url_ + "/_script/quit", "{}", 2000);
        if (pipe_) pclose(pipe_);
    }
    const std::string& url() const { return url_; }
    void send(const Json& data) const {
        ASSERT_EQ(rtc::janus::http_request("POST", url_ + "/_script/event", data.dump(), 2000).status, 200);
    }
    // The event's data exactly as given.
    void send_raw(const std::string& data) const {
        ASSERT_EQ(rtc::janus::http_request("POST", url_ + "/_script/raw", data, 2000).status, 200);
    }

private:
    FILE* pipe_ = nullptr;
    std::string url_;
};

struct Availability : rtc::EngineCallback {
    std::mutex mu;
    std::map<std::string, bool> audio, video;
    std::atomic<std::int64_t> entered{0};
    void on_enter_room(std::int64_t r) override { entered = r == 0 ? 1 : r; }
    void on_user_audio_available(const char* id, bool on) override {
        std::lock_guard guard(mu);
        audio[id] = on;
    }
    void on_user_video_available(const char* id, bool on) override {
        std::lock_guard guard(mu);
        video[id] = on;
    }
    std::optional<bool> of(std::map<std::string, bool>& told, const std::string& id) {
        std::lock_guard guard(mu);
        auto it = told.find(id);
        return it == told.end() ? std::nullopt : std::optional<bool>(it->second);
    }
};

// Enters the scripted media server's room `room_id` as "alice" with a server token;
// false when the room refused.
bool enter_scripted(rtc::Engine& engine, const char* room_id, Availability& told) {
    rtc::EnterParams params;
    params.sdk_app_id = APP_ID;
    params.str_room_id = room_id;
    params.user_id = "alice";
    params.user_sig = "4000000000,janus,janus.plugin.videoroom:c2lnbmVk";  // a server token: used as it is
    engine.enter_room(params, rtc::SCENE_VIDEO_CALL);
    return wait_for([&] { return told.entered.load() != 0; }) && told.entered.load() > 0;
}

// A member's media as the room's moderator set it, whatever the order in which the room
// tells it: a mute can come before the member is announced (the announcement waits for
// the member's connection), and an announcement repeated later does not lift it.
TEST(ModeratedMember, AMuteToldBeforeTheMemberIsAnnouncedHolds) {
    ScriptedRoom room;
    ASSERT_FALSE(room.url().empty()) << "the scripted media server did not start";
    Availability told;
    auto engine = rtc::make_webrtc_engine({room.url(), true});
    engine->add_callback(&told);
    ASSERT_TRUE(enter_scripted(*engine, "moderated", told)) << "refused";

    const Json bob = {{"id", "bob"},
                      {"display", "bob"},
                      {"streams", Json::array({Json{{"type", "video"}, {"mid", "video0"}, {"mindex", 0}},
                                               Json{{"type", "audio"}, {"mid", "audio1"}, {"mindex", 1}}})}};
    auto moderation = [&](const char* what) {
        return Json{{"videoroom", "event"}, {"room", "moderated"}, {"id", "bob"}, {"mid", "audio1"}, {"moderation", what}};
    };
    const Json announced = {{"videoroom", "event"}, {"room", "moderated"}, {"publishers", Json::array({bob})}};
    room.send(moderation("muted"));
    room.send(announced);
    ASSERT_TRUE(wait_for([&] { return told.of(told.video, "bob") == true; }));
    EXPECT_NE(told.of(told.audio, "bob"), true) << "muted before the announcement";
    room.send(announced);
    EXPECT_FALSE(wait_for([&] { return told.of(told.audio, "bob") == true; }, 1s)) << "announced again";
    room.send(moderation("unmuted"));
    ASSERT_TRUE(wait_for([&] { return told.of(told.audio, "bob") == true; })) << "the mute lifted";
    engine->exit_room();
    engine->remove_callback(&told);
}

// Answers of a hostile or broken media server: one nested far deeper than any answer
// (its copy once overflowed the stack) and one far larger than any answer are refused;
// the call goes on and reads the next event (two refused answers in a row end it).
TEST(HostileAnswers, DeepAndOversizedAnswersAreRefusedAndTheCallGoesOn) {
    ScriptedRoom room;
    ASSERT_FALSE(room.url().empty()) << "the scripted media server did not start";
    Availability told;
    auto engine = rtc::make_webrtc_engine({room.url(), true});
    engine->add_callback(&told);
    ASSERT_TRUE(enter_scripted(*engine, "hostile", told)) << "refused";

    auto announce = [](const std::string& id, const std::string& display) {
        const Json member = {{"id", id},
                             {"display", display},
                             {"streams", Json::array({Json{{"type", "video"}, {"mid", "video0"}, {"mindex", 0}}})}};
        return Json{{"videoroom", "event"}, {"room", "hostile"}, {"publishers", Json::array({member})}};
    };
    const std::size_t depth = 100'000;
    room.send_raw(R"({"videoroom": "event", "room": "hostile", "publishers": )" + std::string(depth, '[') +
                  std::string(depth, ']') + "}");
    room.send(announce("bob", "bob"));
    room.send(announce("big", std::string(rtc::janus::MAX_ANSWER_BYTES, 'x')));
    room.send(announce("carol", "carol"));
    ASSERT_TRUE(wait_for([&] { return told.of(told.video, "bob") == true; })) << "the call stopped reading events";
    ASSERT_TRUE(wait_for([&] { return told.of(told.video, "carol") == true; })) << "the call stopped reading events";
    EXPECT_EQ(told.of(told.video, "big"), std::nullopt) << "an answer beyond the size limit was read";
    engine->exit_room();
    engine->remove_callback(&told);
}

// The media server's address that the service names passes the client's transfer rule:
// https, or plain http to a loopback host while the service itself is on loopback, and
// no user info.
TEST(MediaServerAddress, TheTransferRuleDecides) {
    struct Case {
        const char* service;
        const char* media_server;
        const char* accepted;  // null: refused
    } cases[] = {
        {"http://127.0.0.1:8790/", "http://127.0.0.1:8088/janus", "http://127.0.0.1:8088/janus"},
        {"http://127.0.0.1:8790", "http://[::1]:8088/janus", "http://[::1]:8088/janus"},
        {"https://classroom.example/", "https://media.example/janus", "https://media.example/janus"},
        {"http://localhost:8790/", "HTTPS://Media.Example:443/janus/", "https://media.example/janus"},
        {"http://127.0.0.1:8790/", "http://192.0.2.1:8088/janus", nullptr},
        {"http://127.0.0.1:8790/", "http://localhost:8088/janus", nullptr},
        {"https://classroom.example/", "http://127.0.0.1:8088/janus", nullptr},
        {"http://127.0.0.1:8790/", "https://user:secret@media.example/janus", nullptr},
        {"http://127.0.0.1:8790/", "ftp://127.0.0.1/janus", nullptr},
        {"http://127.0.0.1:8790/", "not an address", nullptr},
    };
    for (const auto& c : cases) {
        auto r = rtc::check_media_server(c.service, c.media_server);
        if (c.accepted) {
            ASSERT_TRUE(r) << c.service << " " << c.media_server;
            EXPECT_EQ(*r, c.accepted);
        } else {
            ASSERT_FALSE(r) << c.service << " " << c.media_server;
            EXPECT_EQ(r.error(), rtc::MEDIA_SERVER_REFUSED_TEXT);
        }
    }
}

// A service that names a plain-http media server elsewhere: the entry is refused with
// the refusal's text before anything goes there; without any service address the
// engine posts the signature nowhere and fails at once.
TEST(MediaServerAddress, APlainHttpMediaServerElsewhereIsRefused) {
    ScriptedRoom room;
    ASSERT_FALSE(room.url().empty()) << "the scripted media server did not start";
    ASSERT_EQ(rtc::janus::http_request("POST", room.url() + "/_script/server", R"({"url": "http://192.0.2.1:8088/janus"})",
                                       2000)
                  .status,
              200);
    Availability told;
    auto engine = rtc::make_webrtc_engine({room.url(), true});
    engine->add_callback(&told);
    rtc::EnterParams params;
    params.sdk_app_id = APP_ID;
    params.str_room_id = "elsewhere";
    params.user_id = "alice";
    params.user_sig = "4000000000,janus,janus.plugin.videoroom:c2lnbmVk";
    engine->enter_room(params, rtc::SCENE_VIDEO_CALL);
    ASSERT_TRUE(wait_for([&] { return told.entered.load() != 0; }));
    EXPECT_EQ(told.entered.load(), rtc::ERR_MEDIA_SERVER_REFUSED);
    engine->remove_callback(&told);

    // Through the call host, as the application sees it: the refusal's text.
    unsetenv(rtc::SERVICE_URL_VARIABLE);
    unsetenv(rtc::CLASSROOM_URL_VARIABLE);
    int window = 0;
    call::Host::Options options;
    options.window = &window;
    options.window_visible = [](void*) { return true; };
    call::Host host(std::move(options));
    host.set_service(room.url() + "/");
    host.enter_room(APP_ID, "alice", params.user_sig, "elsewhere", "", true, false, false);
    auto state = [&] { return Json::parse(host.state_json()); };
    ASSERT_TRUE(wait_for([&] { return state().value("phase", -1) == 0; }));
    EXPECT_EQ(state()["error"], rtc::ERR_MEDIA_SERVER_REFUSED);
    EXPECT_EQ(state()["status"], rtc::MEDIA_SERVER_REFUSED_TEXT);

    Entered nowhere;
    auto lost = rtc::make_webrtc_engine();
    lost->add_callback(&nowhere);
    lost->enter_room(params, rtc::SCENE_VIDEO_CALL);
    ASSERT_TRUE(wait_for([&] { return nowhere.result.load() != 0; }));
    EXPECT_EQ(nowhere.result.load(), rtc::ERR_RELAY_UNREACHABLE);
    lost->remove_callback(&nowhere);
}

}  // namespace

namespace {

// The share of 20 ms windows that carry sound (a tenth of the loudest window's level).
double sounding_share(const std::vector<std::int16_t>& s) {
    constexpr std::size_t WINDOW = 960;
    std::vector<double> levels;
    for (std::size_t at = 0; at + WINDOW <= s.size(); at += WINDOW)
        levels.push_back(rms(std::vector<std::int16_t>(s.begin() + std::ptrdiff_t(at), s.begin() + std::ptrdiff_t(at + WINDOW))));
    if (levels.empty()) return 0;
    const double loudest = *std::max_element(levels.begin(), levels.end());
    if (loudest < 100) return 0;
    return double(std::count_if(levels.begin(), levels.end(), [&](double l) { return l > loudest / 10; })) /
           double(levels.size());
}

// A microphone whose latency swings by a second and more (a sine source of the sound
// server; Bluetooth and network sources behave so): the call sends all of it, not the
// few per cent that fit a short capture buffer.
TEST_F(WebrtcCall, AMicrophoneWithSwingingLatencyIsSentWhole) {
    SoundServer sound("module-sine-source source_name=swinging frequency=440");
    ASSERT_TRUE(sound.running()) << "pulseaudio did not start";
    setenv("PULSE_SERVER", sound.address().c_str(), 1);
    ASSERT_EQ(std::system("pactl set-default-source swinging"), 0);
    Entered sent, got;
    auto sender = rtc::make_webrtc_engine();
    auto receiver = rtc::make_webrtc_engine();
    sender->add_callback(&sent);
    receiver->add_callback(&got);
    sender->enable_custom_video_capture(rtc::STREAM_MAIN, true);
    receiver->enable_custom_audio_capture(true);
    receiver->enable_custom_video_capture(rtc::STREAM_MAIN, true);
    receiver->set_audio_playout_volume(100);
    ASSERT_TRUE(enter_both(*sender, *receiver, sent, got, "swing", "mic"));
    sender->start_local_audio(rtc::AUDIO_QUALITY_SPEECH);
    ASSERT_TRUE(wait_for([&] { return got.heard.load(); }));
    std::this_thread::sleep_for(yalo::test::scaled_wait(2000ms));  // past the source's first swing
    // A short capture buffer sends a few per cent in every window. A machine busy with
    // other tests can starve one window of the receiver or of this recording, so a
    // window at the share is waited for, a few at most.
    std::vector<std::int16_t> heard;
    for (int window = 0; window < 4; ++window) {
        heard = record_speaker(3.0);
        if (heard.size() >= 120000u && sounding_share(heard) > 0.9) break;
    }
    // The microphone changed mid-call (another swinging source made the default, as the
    // desktop's sound settings do): the call follows it and still sends it whole.
    ASSERT_EQ(std::system("pactl load-module module-sine-source source_name=other frequency=660 >/dev/null"), 0);
    ASSERT_EQ(std::system("pactl set-default-source other"), 0);
    std::vector<std::int16_t> changed;
    for (int window = 0; window < 6; ++window) {
        changed = record_speaker(3.0);
        if (changed.size() >= 120000u && sounding_share(changed) > 0.9 && std::abs(frequency(changed) - 660.0) < 10)
            break;
    }
    receiver->exit_room();
    sender->exit_room();
    unsetenv("PULSE_SERVER");
    receiver->remove_callback(&got);
    sender->remove_callback(&sent);
    ASSERT_GE(heard.size(), 120000u);
    EXPECT_GT(sounding_share(heard), 0.9) << "rms " << rms(heard);
    EXPECT_NEAR(frequency(heard), 440.0, 10.0);
    ASSERT_GE(changed.size(), 120000u);
    EXPECT_NEAR(frequency(changed), 660.0, 10.0) << "the changed microphone";
    EXPECT_GT(sounding_share(changed), 0.9) << "the changed microphone, rms " << rms(changed);
}

}  // namespace
