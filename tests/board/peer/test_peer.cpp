// The remote participant of the board call check: enters a room on the native call
// host with its own test credentials (YALO_TRTC_ENV) and sends the generated test
// picture and tone until it is told to stop (SIGTERM or SIGINT).
//   board_test_peer <room>
// Prints "PEER_IN_ROOM" once the host reports phase 2.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "rtc_auth/credentials.hpp"
#include "yalo_rtc.h"

namespace {
volatile std::sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: board_test_peer <room>\n", stderr);
        return 2;
    }
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    rtc_auth::allow_test_credentials();  // a test program
    auto credentials = rtc_auth::load_credentials();
    if (!credentials) {
        std::fprintf(stderr, "PEER_FAILED: %s\n", credentials.error().c_str());
        return 1;
    }
    int window = 0;  // any non-null handle
    YaloRtcHost* host = yalo_rtc_create(&window);
    if (!host) return 1;
    yalo_rtc_enter_room(host, credentials->sdk_app_id, credentials->user_id.c_str(), credentials->user_sig.c_str(),
                        argv[1], credentials->private_map_key.c_str(), 1, 1, 1);
    bool announced = false;
    while (!stop) {
        // Each state query runs the host's step, which sends the generated media.
        const char* text = yalo_rtc_state_json(host);
        auto state = nlohmann::json::parse(text ? text : "null", nullptr, false);
        if (!announced && state.is_object() && state.value("phase", 0) == 2) {
            std::puts("PEER_IN_ROOM");
            std::fflush(stdout);
            announced = true;
        }
        if (state.is_object() && state.contains("error") && !state["error"].is_null() && !announced) {
            std::fprintf(stderr, "PEER_FAILED: %s\n", state["error"].dump().c_str());
            yalo_rtc_destroy(host);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    yalo_rtc_leave_room(host);
    yalo_rtc_destroy(host);
    return 0;
}
