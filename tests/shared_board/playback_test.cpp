// Shared video playback on a test clock: where each video stands and whether it
// plays, and the position a playback write carries.
#include <gtest/gtest.h>

#include <limits>

#include "model/reading.hpp"
#include "workspace/cloud_scene/core.hpp"
#include "workspace/cloud_scene/playback.hpp"
#include "shared_board/ids.hpp"

namespace {

using namespace workspace::cloud_scene;
using shared_board_test::id_n;
using namespace std::chrono_literals;

// Builds confirmed videos and local playback intents by hand, asks align_playback where they
// stand, and compares the answers by index, lowest id first. Two clocks meet there: a confirmed
// state advances from its text anchor to the service time NOW, while an intent advances from its
// own monotonic time to T0. Stored positions are milliseconds, results are seconds. The last two
// tests leave align_playback aside and check which intents BoardCore keeps after a request and
// which position a write carries.
model::Material video(int n, bool playing, std::uint64_t position, std::string anchor, std::uint64_t duration) {
    model::Material m;
    m.id = id_n(n);
    m.scene_revision = "1";
    m.source = model::MaterialSource{model::MaterialSource::File{id_n(90), id_n(91), id_n(92), id_n(93)}};
    m.playback = model::Playback{playing, position, std::move(anchor), duration};
    return m;
}

// Four seconds after the anchor most cases use, so a video playing from 10000 ms is expected at 10
// + 4 = 14.0 s.
const std::int64_t NOW = *model::rfc3339_to_ms("2030-01-01T00:00:04Z");
const Monotonic::time_point T0{std::chrono::hours(1)};

// The place is the stored position plus the time since the anchor, cut at the duration: 10000 +
// 4000 gives 14.0 s, but 12.0 s and stopped when the video lasts 12000 ms. Elapsed time is never
// negative, so an anchor 5 s ahead leaves 10.0 s, not 5.0 s.
TEST(Playback, ConfirmedStatesAlongTheServiceClock) {
    struct Case {
        const char* name;
        bool playing;
        std::string anchor;
        std::uint64_t duration;
        // False means no connection: the place is still advanced to 14.0 s, and just the playing
        // flag is turned off.
        bool client;
        VideoPosition want;
    } cases[] = {
        {"playing, 4 s since the anchor", true, "2030-01-01T00:00:00Z", 60000, true, {id_n(1), 14.0, true}},
        {"capped at the duration, then stopped", true, "2030-01-01T00:00:00Z", 12000, true, {id_n(1), 12.0, false}},
        {"an anchor after the service time adds nothing", true, "2030-01-01T00:00:09Z", 60000, true,
         {id_n(1), 10.0, true}},
        {"an unreadable anchor adds nothing", true, "yesterday", 60000, true, {id_n(1), 10.0, true}},
        {"paused stays", false, "2030-01-01T00:00:00Z", 60000, true, {id_n(1), 10.0, false}},
        {"without a connection every video pauses at its place", true, "2030-01-01T00:00:00Z", 60000, false,
         {id_n(1), 14.0, false}},
    };
    for (const auto& c : cases) {
        SceneReplica r;
        r.confirmed[id_n(1)] = video(1, c.playing, 10000, c.anchor, c.duration);
        auto out = align_playback(r, NOW, c.client, {}, T0);
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0], c.want) << c.name << ": " << out[0].seconds << " " << out[0].playing;
    }
}

// Video 1 is confirmed paused at 0, but its intent started at 2000 ms, 1.5 s before T0, so it
// shows 3.5 s and playing. While that intent plays, video 2 may not run, whatever its confirmed
// state says.
TEST(Playback, APlayingIntentDrivesAndHoldsTheOthers) {
    SceneReplica r;
    r.confirmed[id_n(1)] = video(1, false, 0, "2030-01-01T00:00:00Z", 60000);
    r.confirmed[id_n(2)] = video(2, true, 10000, "2030-01-01T00:00:00Z", 60000);
    r.confirmed[id_n(3)] = model::Material{};  // no playback: not a video
    r.confirmed[id_n(3)].id = id_n(3);
    r.set_playback(id_n(1), PlaybackIntent{true, 2000, T0 - 1500ms});
    auto out = align_playback(r, NOW, true, {{id_n(2), 3.25}}, T0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (VideoPosition{id_n(1), 3.5, true}));
    EXPECT_EQ(out[1], (VideoPosition{id_n(2), 3.25, false})) << "held where its player stands";

    // Without a player the held video keeps its computed position.
    out = align_playback(r, NOW, true, {}, T0);
    EXPECT_EQ(out[1], (VideoPosition{id_n(2), 14.0, false}));

    // A paused intent drives nothing: the others follow their own state.
    r.set_playback(id_n(1), PlaybackIntent{false, 2000, T0});
    // The player position 3.25 is passed again but no longer counts: it matters just for a video
    // that is being held.
    out = align_playback(r, NOW, true, {{id_n(2), 3.25}}, T0);
    EXPECT_EQ(out[0], (VideoPosition{id_n(1), 2.0, false}));
    EXPECT_EQ(out[1], (VideoPosition{id_n(2), 14.0, true}));
}

// The intents are set in the order 3, 2, 1, so the result shows that the driver is chosen by id
// and not by which play came last.
TEST(Playback, EveryIntentIsKeptAndTheFirstPlayingOneDrives) {
    SceneReplica r;
    for (int n : {1, 2, 3}) r.confirmed[id_n(n)] = video(n, false, 0, "2030-01-01T00:00:00Z", 60000);
    r.set_playback(id_n(3), PlaybackIntent{true, 0, T0});
    r.set_playback(id_n(2), PlaybackIntent{false, 5, T0});
    r.set_playback(id_n(1), PlaybackIntent{true, 1000, T0});
    ASSERT_EQ(r.playback_intents.size(), 3u) << "a later play leaves the earlier intents to be written";
    auto out = align_playback(r, NOW, true, {{id_n(3), 7.0}}, T0);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], (VideoPosition{id_n(1), 1.0, true})) << "lowest playing id drives";
    EXPECT_EQ(out[2], (VideoPosition{id_n(3), 7.0, false})) << "held where its player stands";
}

// Unlike set_playback on the replica, which keeps the intents side by side, request_playback drops
// another video's playing intent before it stores a new play.
TEST(PlaybackRequest, APlayTakesTheDriveFromOtherPlaysAPauseDoesNot) {
    BoardCore core;
    const auto t0 = T0;
    core.request_playback(id_n(1), 0, true, t0);
    EXPECT_TRUE(core.replica.playback_intents.empty()) << "nothing is kept while the board may not be edited";

    core.editable = true;
    core.request_playback(id_n(1), 0, true, t0);
    core.request_playback(id_n(2), 5, false, t0);
    ASSERT_EQ(core.replica.playback_intents.size(), 2u) << "a pause leaves the playing intent";
    core.request_playback(id_n(3), 7, true, t0);
    EXPECT_FALSE(core.replica.playback_intents.contains(id_n(1))) << "the earlier play is dropped";
    EXPECT_TRUE(core.replica.playback_intents.contains(id_n(2))) << "a pause stays";
    ASSERT_TRUE(core.replica.playback_intents.contains(id_n(3)));
    EXPECT_EQ(core.replica.playback_intents.at(id_n(3)).position_ms, 7u);
    core.request_playback(id_n(3), 9, true, t0);
    EXPECT_EQ(core.replica.playback_intents.at(id_n(3)).position_ms, 9u) << "its own earlier play is replaced";
}

// A playing intent adds the elapsed time, 1000 + 2500 = 3500, unless the third argument gives a
// lower 3000; a paused one stays at 1000.
TEST(Playback, WritePosition) {
    const PlaybackIntent playing{true, 1000, T0};
    EXPECT_EQ(playback_write_position(playing, T0 + 2500ms, std::nullopt), 3500u);
    EXPECT_EQ(playback_write_position(playing, T0 + 2500ms, 3000u), 3000u);
    EXPECT_EQ(playback_write_position(PlaybackIntent{false, 1000, T0}, T0 + 2500ms, std::nullopt), 1000u);
    // Adding 10000 ms to this start would wrap around to 9994, so the sum has to stop at the
    // largest value.
    const PlaybackIntent near_end{true, std::numeric_limits<std::uint64_t>::max() - 5, T0};
    EXPECT_EQ(playback_write_position(near_end, T0 + 10s, std::nullopt), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
