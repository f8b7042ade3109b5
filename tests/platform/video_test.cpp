#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include <fstream>
#include <sstream>

#include "video/video_rules.hpp"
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
    // "No new frame" cannot be waited for: a real pause lets any frame still on its way
    // after the seek arrive before the copies are counted.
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

namespace {

// The packaged video with the display matrix of its track set to `turns` clockwise quarter
// turns, as a phone writes a portrait recording.
std::string turned_copy(const platform_test::TempDir& dir, int turns) {
    std::ifstream in(VIDEO, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string bytes = s.str();
    auto tkhd = bytes.find("tkhd");
    EXPECT_NE(tkhd, std::string::npos);
    const std::size_t matrix = tkhd + 4 + 40;  // version 0
    const std::int32_t one = 0x10000;
    const std::int32_t abcd[4][4] = {{one, 0, 0, one}, {0, one, -one, 0}, {-one, 0, 0, -one}, {0, -one, one, 0}};
    const std::size_t fields[4] = {0, 1, 3, 4};
    for (int i = 0; i < 4; ++i) {
        auto v = static_cast<std::uint32_t>(abcd[turns][i]);
        for (int k = 0; k < 4; ++k)
            bytes[matrix + fields[i] * 4 + static_cast<std::size_t>(k)] = static_cast<char>(v >> (24 - 8 * k));
    }
    auto path = (dir.path / ("turned-" + std::to_string(turns) + ".mp4")).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

struct Still {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
    const uint8_t* at(int x, int y) const { return &bytes[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

// The frame at 0.5 s, paused.
Still still_of(const std::string& path) {
    Player player(path);
    Still out;
    EXPECT_TRUE(player.wait([](const auto& s) { return s["ready"] == true && s["width"] != 0; })) << player.state().dump();
    yalo_video_action(player.video, 1, 0);
    EXPECT_TRUE(player.wait([](const auto& st) { return st["position"].template get<double>() > 0.2; }));
    yalo_video_action(player.video, 0, 0);
    EXPECT_TRUE(player.wait([](const auto& st) { return st["playing"] == false; }));
    // The frame shown before the seek is taken here: the player stops waiting for the
    // seek's frame after half a second, and on a busy machine that can come first, which
    // would leave the old frame to the copy below.
    out.bytes.resize(YALO_VIDEO_MAX_FRAME_BYTES);
    player.state();
    (void)yalo_video_copy_frame(player.video, out.bytes.data(), static_cast<uint32_t>(out.bytes.size()), &out.width,
                                &out.height);
    yalo_video_action(player.video, 2, 0.5);
    // Settled at the new position: a frame of it has arrived.
    EXPECT_TRUE(player.wait([](const auto& st) {
        return st["playing"] == false && st["seeking"] == false &&
               std::abs(st["position"].template get<double>() - 0.5) < 0.15;
    })) << player.state().dump();
    EXPECT_TRUE(pump_until([&] {
        player.state();
        return yalo_video_copy_frame(player.video, out.bytes.data(), static_cast<uint32_t>(out.bytes.size()),
                                     &out.width, &out.height) > 0;
    }, 10s));
    auto s = player.state();
    EXPECT_EQ(s["width"], out.width);
    EXPECT_EQ(s["height"], out.height);
    return out;
}

}  // namespace

// A phone's portrait video is stored landscape with a display matrix that turns it: the
// player reports and delivers the turned picture, pixel for pixel.
TEST(Video, StoredRotationIsApplied) {
    platform_test::ensure_app();
    platform_test::TempDir dir;
    const Still upright = still_of(VIDEO);
    ASSERT_EQ(std::pair(upright.width, upright.height), std::pair(640, 360));
    struct Case {
        int turns;
        std::function<std::pair<int, int>(int x, int y)> source;  // of a turned pixel in the stored frame
    } cases[] = {
        {1, [](int x, int y) { return std::pair(y, 359 - x); }},
        {2, [](int x, int y) { return std::pair(639 - x, 359 - y); }},
        {3, [](int x, int y) { return std::pair(639 - y, x); }},
    };
    for (const auto& c : cases) {
        const auto path = turned_copy(dir, c.turns);
        EXPECT_EQ(yalo_native::video::quarter_turns_of_file(path), c.turns);
        const Still turned = still_of(path);
        const auto want = c.turns % 2 ? std::pair(360, 640) : std::pair(640, 360);
        ASSERT_EQ(std::pair(turned.width, turned.height), want) << c.turns << " quarter turns";
        int differing = 0;
        for (int y = 0; y < turned.height; y += 7)
            for (int x = 0; x < turned.width; x += 7) {
                auto [sx, sy] = c.source(x, y);
                const uint8_t* a = turned.at(x, y);
                const uint8_t* b = upright.at(sx, sy);
                for (int k = 0; k < 3; ++k)
                    if (std::abs(int(a[k]) - int(b[k])) > 12) { ++differing; break; }
            }
        EXPECT_EQ(differing, 0) << c.turns << " quarter turns";
    }
    EXPECT_EQ(yalo_native::video::quarter_turns_of_file(VIDEO), 0);
}
