#pragma once
// Where every shared video stands and whether it plays, from the confirmed playback
// states, the local intents and the service time; and the position a playback
// write carries.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "workspace/cloud_scene/replica.hpp"

namespace workspace::cloud_scene {

struct VideoPosition {
    core::Uuid id;
    double seconds = 0;
    bool playing = false;
    bool operator==(const VideoPosition&) const = default;
};

// The position of a playback write: a playing intent advances by the whole
// milliseconds since it was made (saturating), then the limit caps it.
std::uint64_t playback_write_position(const PlaybackIntent& intent, Monotonic::time_point now,
                                      std::optional<std::uint64_t> limit_ms);

// One alignment pass. `server_now_ms`: the plain service time estimate (no
// uncertainty margin); `players`: the board players' current positions in seconds.
std::vector<VideoPosition> align_playback(const SceneReplica& replica, std::int64_t server_now_ms, bool has_client,
                                          const std::map<core::Uuid, double>& players, Monotonic::time_point now);

}  // namespace workspace::cloud_scene
