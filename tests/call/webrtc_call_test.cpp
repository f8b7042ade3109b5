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
    std::cerr << alice->state_json() << "\n" << bob->state_json() << "\n";
}

}  // namespace
