// Calls through the media server: two call hosts on the WebRTC engine meet in a room
// of the stand-in's Janus, see each other's test picture, exchange custom messages;
// tokens that Janus must refuse are refused; kicks, mutes and renewals reach the host.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "call_host.hpp"
#include "rtc/webrtc_engine.hpp"
#include "rtc_auth/credentials.hpp"
#include "support/stand_in.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* SECRET = "webrtc-test-secret";
constexpr std::uint32_t APP_ID = 1400000001;

std::uint64_t unix_now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

class WebrtcCall : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("YALO_RTC_SECRET", SECRET, 1);
        service_ = new yalo::test::StandIn();
        setenv(rtc::SERVICE_URL_VARIABLE, service_->url().c_str(), 1);
    }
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
        if (pixels[x * 4 + 1] > 190) {
            if (left < 0) left = static_cast<int>(x);
            right = static_cast<int>(x);
        }
    }
    if (left < 0) return -1;
    return right < static_cast<int>(width) - 1 ? right - 21 : left + 21;
}

TEST_F(WebrtcCall, TwoHostsSeeEachOtherAndExchangeMessages) {
    auto alice = host();
    auto bob = host();
    alice->enter_room(APP_ID, "alice", sig("alice"), "room-a", "", true, true, true);
    bob->enter_room(APP_ID, "bob", sig("bob"), "room-a", "", true, true, true);
    ASSERT_TRUE(wait_for([&] {
        auto a = state(*alice), b = state(*bob);
        return a.value("remoteVideo", false) && b.value("remoteVideo", false);
    })) << alice->state_json() << "\n" << bob->state_json();
    EXPECT_EQ(state(*alice)["remoteUser"], "bob");
    EXPECT_EQ(state(*bob)["remoteUser"], "alice");

    std::vector<std::uint8_t> pixels(640 * 360 * 4);
    std::uint64_t seq = 0;
    std::set<int> positions;
    int frames = 0;
    ASSERT_TRUE(wait_for([&] {
        alice->state_json();
        bob->state_json();
        std::uint32_t w = 0, h = 0;
        std::int32_t rotation = 0;
        std::uint64_t next = 0;
        auto n = bob->copy_frame("alice", seq, pixels.data(), std::uint32_t(pixels.size()), &w, &h, &next, &rotation);
        if (n > 0) {
            EXPECT_EQ(w, 640u);
            EXPECT_EQ(h, 360u);
            seq = next;
            positions.insert(bar_position(pixels, w));
            ++frames;
        }
        return frames >= 5 && positions.size() >= 3;
    })) << frames << " frames " << positions.size() << " positions\n" << bob->state_json();
    EXPECT_EQ(positions.count(-1), 0u);

    std::vector<std::uint8_t> ink(300, 0x33), view(136, 0x44);
    ASSERT_TRUE(wait_for([&] { return alice->send_message(3, ink.data(), std::uint32_t(ink.size())); }));
    std::this_thread::sleep_for(80ms);
    ASSERT_TRUE(alice->send_message(4, view.data(), std::uint32_t(view.size())));
    std::vector<std::uint8_t> got3, got4;
    char sender[129];
    std::vector<std::uint8_t> buffer(1000);
    ASSERT_TRUE(wait_for([&] {
        bob->state_json();
        if (got3.empty()) {
            auto n = bob->pop_message(3, sender, sizeof sender, buffer.data(), 1000);
            if (n) got3.assign(buffer.begin(), buffer.begin() + n);
        }
        if (got4.empty()) {
            auto n = bob->pop_message(4, sender, sizeof sender, buffer.data(), 1000);
            if (n) got4.assign(buffer.begin(), buffer.begin() + n);
        }
        return !got3.empty() && !got4.empty();
    }));
    EXPECT_EQ(got3, ink);
    EXPECT_EQ(got4, view);
    EXPECT_STREQ(sender, "alice");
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
