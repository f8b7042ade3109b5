#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "src/video_rules.hpp"
#include "support.hpp"
#include "yalo_native.h"

namespace {

using namespace std::chrono_literals;
using platform_test::pump_until;

const std::string VIDEO = std::string(YALO_SOURCE_DIR) + "/assets/video-test.mp4";

nlohmann::json state(YaloVideo* video) { return nlohmann::json::parse(yalo_video_state_json(video)); }

struct Player {
    YaloVideo* video;
    explicit Player(const std::string& path, double start = 0) : video(yalo_video_open(path.c_str(), start)) {
        platform_test::ensure_app();
    }
    ~Player() { yalo_video_destroy(video); }
    nlohmann::json state() const { return ::state(video); }
    bool wait(const std::function<bool(const nlohmann::json&)>& done) const {
        return pump_until([&] { return done(state()); }, 10s);
    }
};

TEST(Video, FrameSizes) {
    struct Case { std::uint32_t w, h, fw, fh; };
    const Case cases[] = {{1920, 1080, 1280, 720}, {4096, 2160, 1280, 674}, {1000, 500, 1000, 500},
                          {7, 3, 6, 2},            {1, 1, 2, 2},            {320, 240, 320, 240}};
    for (const auto& c : cases) {
        const auto [w, h] = yalo_native::video::frame_size(c.w, c.h);
        EXPECT_EQ(w, c.fw) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.fh) << c.w << "x" << c.h;
    }
    double target = -1;
    EXPECT_TRUE(yalo_native::video::seek_target(1e9, 60, target));
    EXPECT_EQ(target, 60);
    EXPECT_TRUE(yalo_native::video::seek_target(-5, 60, target));
    EXPECT_EQ(target, 0);
    EXPECT_TRUE(yalo_native::video::seek_target(90, NAN, target));
    EXPECT_EQ(target, 90);
    EXPECT_FALSE(yalo_native::video::seek_target(INFINITY, 60, target));
    EXPECT_FALSE(yalo_native::video::seek_target(NAN, 60, target));
}

TEST(Video, OpensPlaysSeeksPausesAndDeliversFrames) {
    platform_test::ensure_app();
    Player player(VIDEO);
    ASSERT_NE(player.video, nullptr);
    ASSERT_TRUE(player.wait([](const auto& s) { return s["ready"] == true && s["width"] == 640; }))
        << player.state().dump();
    auto s = player.state();
    EXPECT_EQ(s["height"], 360);
    EXPECT_EQ(s["playing"], false);
    EXPECT_EQ(s["error"], "");
    EXPECT_NEAR(s["duration"].get<double>(), 10.0, 0.1);

    yalo_video_action(player.video, 3, 1.0);
    EXPECT_EQ(player.state()["muted"], true);
    yalo_video_action(player.video, 3, NAN);
    EXPECT_EQ(player.state()["muted"], true);
    yalo_video_action(player.video, 3, 0.0);
    EXPECT_EQ(player.state()["muted"], false);

    std::vector<uint8_t> buffer(YALO_VIDEO_MAX_FRAME_BYTES);
    int w = 0, h = 0;
    yalo_video_action(player.video, 1, 0);
    ASSERT_TRUE(player.wait([](const auto& st) { return st["playing"] == true && st["position"].template get<double>() > 0.2; }))
        << player.state().dump();
    int copied = 0;
    ASSERT_TRUE(pump_until([&] {
        player.state();
        copied = yalo_video_copy_frame(player.video, buffer.data(), static_cast<uint32_t>(buffer.size()), &w, &h);
        return copied > 0;
    }, 10s));
    EXPECT_EQ(copied, 640 * 360 * 4);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    // The test picture is colourful: not every pixel equals the first, and alpha is opaque.
    bool varied = false;
    for (int i = 0; i < copied; i += 4) {
        EXPECT_EQ(buffer[static_cast<std::size_t>(i) + 3], 255) << i;
        if (std::memcmp(&buffer[static_cast<std::size_t>(i)], buffer.data(), 3) != 0) varied = true;
        if (buffer[static_cast<std::size_t>(i) + 3] != 255) break;
    }
    EXPECT_TRUE(varied);

    yalo_video_action(player.video, 0, 0);
    ASSERT_TRUE(player.wait([](const auto& st) { return st["playing"] == false; }));

    yalo_video_action(player.video, 2, 1.0);
    ASSERT_TRUE(player.wait([](const auto& st) {
        return st["seeking"] == false && std::abs(st["position"].template get<double>() - 1.0) < 0.15;
    })) << player.state().dump();
    yalo_video_action(player.video, 2, -5.0);
    ASSERT_TRUE(player.wait([](const auto& st) { return st["position"].template get<double>() < 0.1; }))
        << player.state().dump();
    yalo_video_action(player.video, 2, 1e9);
    ASSERT_TRUE(player.wait([](const auto& st) { return st["position"].template get<double>() > 9.8; }))
        << player.state().dump();

    // While paused after the seek: a buffer one byte short gets nothing, a full one gets
    // the new frame once, and a second copy without a new frame gets nothing.
    yalo_video_action(player.video, 2, 0.5);
    ASSERT_TRUE(player.wait([](const auto& st) { return st["seeking"] == false; }));
    platform_test::pump_for(200ms);
    player.state();
    EXPECT_EQ(yalo_video_copy_frame(player.video, buffer.data(), 640 * 360 * 4 - 1, &w, &h), 0);
    EXPECT_EQ(yalo_video_copy_frame(player.video, buffer.data(), 640 * 360 * 4, &w, &h), 640 * 360 * 4);
    EXPECT_EQ(yalo_video_copy_frame(player.video, buffer.data(), 640 * 360 * 4, &w, &h), 0);
}

TEST(Video, PlayAfterTheEndStartsFromTheBeginning) {
    platform_test::ensure_app();
    Player player(VIDEO);
    ASSERT_TRUE(player.wait([](const auto& s) { return s["ready"] == true; }));
    yalo_video_action(player.video, 2, 9.8);
    yalo_video_action(player.video, 1, 0);
    ASSERT_TRUE(player.wait([](const auto& s) { return s["playing"] == false && s["position"].template get<double>() > 9.5; }))
        << player.state().dump();
    yalo_video_action(player.video, 1, 0);
    ASSERT_TRUE(player.wait([](const auto& s) {
        return s["playing"] == true && s["position"].template get<double>() < 1.0;
    })) << player.state().dump();
}

TEST(Video, StartPositionIsAppliedOnceWhenReady) {
    platform_test::ensure_app();
    Player player(VIDEO, 1.5);
    ASSERT_TRUE(player.wait([](const auto& s) {
        return s["ready"] == true && s["seeking"] == false && s["position"].template get<double>() > 1.3;
    })) << player.state().dump();
}

TEST(Video, UndecodableFileReportsTheDecodeError) {
    platform_test::ensure_app();
    platform_test::TempDir dir;
    const auto path = (dir.path / "broken.mp4").string();
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("this is not a video", f);
    std::fclose(f);
    Player player(path);
    ASSERT_TRUE(player.wait([](const auto& s) { return !s["error"].template get<std::string>().empty(); }));
    EXPECT_EQ(player.state()["error"], "视频解码失败，请检查文件编码或 Windows 媒体组件");
    EXPECT_EQ(yalo_video_probe(path.c_str()), 0);
}

TEST(Video, ProbeDecodesThePackagedVideo) {
    platform_test::ensure_app();
    EXPECT_EQ(yalo_video_probe(VIDEO.c_str()), 1);
}

}  // namespace
