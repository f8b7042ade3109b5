// Camera health transitions over a controlled clock.
#include <gtest/gtest.h>

#include "scene/media/camera_health.hpp"

namespace {

using scene::media::CameraHealth;
using scene::media::CameraHealthTracker;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Feeds hand-made call states with made-up time points to the camera health tracker and checks the
// health it reports. running builds the state of a joined call whose camera is on and whose single
// device has delivered the given number of frames. The first test gives each row a new tracker, so
// rows cannot influence each other; the second drives one tracker along a timeline, where each
// expectation rests on the updates before it.
Json running(std::uint64_t frames, std::uint64_t attempt = 1) {
    return Json{{"phase", 2},          {"camera", true},         {"cameraStartRequested", true},
                {"cameraAttempt", attempt}, {"localFrames", frames}, {"cameraDeviceCount", 1}};
}

TEST(CameraHealth, StatesBeforeTheCameraRuns) {
    struct Case {
        Json state;
        CameraHealth health;
    };
    // The rows also fix precedence and number types. A denied permission counts even with the
    // camera switched off, and a device count of 0 gives Missing despite 50 frames. The
    // floating-point values 2.0 and 0.0 are not taken for the integers 2 and 0.
    const Case cases[] = {
        {nullptr, CameraHealth::Off},
        {Json{{"phase", 2.0}}, CameraHealth::Off},
        {Json{{"phase", 3}}, CameraHealth::Off},
        {Json{{"phase", 1}}, CameraHealth::Connecting},
        {Json{{"phase", 2}, {"camera", false}, {"cameraPermission", "denied"}}, CameraHealth::PermissionDenied},
        {Json{{"phase", 2}, {"camera", true}, {"cameraPermission", "restricted"}}, CameraHealth::PermissionDenied},
        {Json{{"phase", 2}, {"camera", true}, {"cameraPermission", "pending"}}, CameraHealth::PermissionPending},
        {Json{{"phase", 2}, {"camera", false}, {"cameraPermission", "authorized"}}, CameraHealth::Off},
        {Json{{"phase", 2}, {"camera", true}}, CameraHealth::Starting},
        {[] { auto s = running(50); s["cameraDeviceCount"] = 0; return s; }(), CameraHealth::Missing},
        {[] { auto s = running(0); s["cameraDeviceCount"] = 0.0; return s; }(), CameraHealth::Starting},
    };
    for (const Case& c : cases) {
        CameraHealthTracker tracker;
        tracker.update(c.state, std::chrono::steady_clock::time_point{});
        EXPECT_EQ(tracker.health(), c.health) << c.state.dump();
    }
}

TEST(CameraHealth, RunningCameraMovesThroughLiveAndInterrupted) {
    CameraHealthTracker t;
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    // update returns whether the health changed, so a repeated Live below gives false.
    EXPECT_TRUE(t.update(running(0), t0));
    EXPECT_EQ(t.health(), CameraHealth::Starting);
    EXPECT_TRUE(t.update(running(3), t0 + 1s));
    EXPECT_EQ(t.health(), CameraHealth::Live);
    EXPECT_FALSE(t.update(running(3), t0 + 8900ms));  // 7.9 s after the last growth
    EXPECT_EQ(t.health(), CameraHealth::Live);
    // The count last grew at t0 + 1s, so exactly 8 s have passed: the limit itself already counts
    // as interrupted.
    EXPECT_TRUE(t.update(running(3), t0 + 9s));
    EXPECT_EQ(t.health(), CameraHealth::Interrupted);
    // A new attempt restarts the window without frames seen.
    EXPECT_TRUE(t.update(running(3, 2), t0 + 10s));
    EXPECT_EQ(t.health(), CameraHealth::Starting);
    // Again 8 s without growth, but this attempt has shown no frame yet, so the result is NoFrames
    // and not Interrupted.
    EXPECT_TRUE(t.update(running(3, 2), t0 + 18s));
    EXPECT_EQ(t.health(), CameraHealth::NoFrames);
    // A counter that went down is like a new attempt.
    t.update(running(5, 2), t0 + 19s);
    EXPECT_EQ(t.health(), CameraHealth::Live);
    t.update(running(1, 2), t0 + 20s);
    EXPECT_EQ(t.health(), CameraHealth::Starting);
    // Leaving the room and coming back starts a fresh window.
    t.update(Json{{"phase", 0}}, t0 + 21s);
    EXPECT_EQ(t.health(), CameraHealth::Off);
    // Without a fresh window the unchanged count of 1, last reported at t0 + 20s, would be 20 s
    // old and far past the limit.
    t.update(running(1, 2), t0 + 40s);
    EXPECT_EQ(t.health(), CameraHealth::Starting);
    t.update(running(2, 2), t0 + 41s);
    EXPECT_EQ(t.health(), CameraHealth::Live);
}

}  // namespace
