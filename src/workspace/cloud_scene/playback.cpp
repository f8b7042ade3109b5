/*
 * Works out video positions as whole milliseconds that stop at the largest value instead of
 * wrapping. A write takes its position from the local intent, while align_playback makes a pass
 * over the confirmed materials, prefers a local intent to the shared state, and turns the result
 * into seconds. While some intent is playing, the first such object drives and the other videos
 * are held still.
 */
#include "workspace/cloud_scene/playback.hpp"

#include <algorithm>
#include <limits>

#include "model/reading.hpp"

namespace workspace::cloud_scene {

namespace {

constexpr auto U64_MAX = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > U64_MAX - b ? U64_MAX : a + b; }

// A start that lies in the future gives 0; without that check the negative count would become a
// huge unsigned number.
std::uint64_t elapsed_ms(Monotonic::time_point since, Monotonic::time_point now) {
    if (now <= since) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

}  // namespace

std::uint64_t playback_write_position(const PlaybackIntent& intent, Monotonic::time_point now,
                                      std::optional<std::uint64_t> limit_ms) {
    std::uint64_t position = intent.position_ms;
    if (intent.playing) position = saturating_add(position, elapsed_ms(intent.at, now));
    if (limit_ms) position = std::min(position, *limit_ms);
    return position;
}

std::vector<VideoPosition> align_playback(const SceneReplica& replica, std::int64_t server_now_ms, bool has_client,
                                          const std::map<core::Uuid, double>& players, Monotonic::time_point now) {
    std::optional<core::Uuid> driving;
    for (const auto& [id, intent] : replica.playback_intents) {
        if (intent.playing) {
            driving = id;
            break;
        }
    }
    std::vector<VideoPosition> out;
    for (const auto& [id, material] : replica.confirmed) {
        if (!material.playback) continue;
        const auto& shared = *material.playback;
        std::uint64_t position;
        bool playing;
        if (auto it = replica.playback_intents.find(id); it != replica.playback_intents.end()) {
            playing = it->second.playing;
            position = playing ? saturating_add(it->second.position_ms, elapsed_ms(it->second.at, now))
                               : it->second.position_ms;
        } else {
            position = shared.position_ms;
            playing = shared.playing;
            if (playing) {
                // An anchor that can't be read or lies ahead of the service time adds nothing, so
                // the video stands at its stored position.
                auto anchor = model::rfc3339_to_ms(shared.anchor_at);
                if (anchor && server_now_ms > *anchor)
                    position = saturating_add(position, static_cast<std::uint64_t>(server_now_ms - *anchor));
            }
        }
        if (!driving || *driving == id) {
            // Capped before the play test, so a video stops at its end: 12000 of 10000 ms becomes
            // 10000, which is no longer below the duration.
            position = std::min(position, shared.duration_ms);
            playing = playing && shared.duration_ms > position && has_client;
        } else {
            playing = false;
            // A held video stays where its player is now. A negative or NaN time fails this test
            // and keeps the position computed above.
            if (auto p = players.find(id); p != players.end() && p->second >= 0) {
                const double ms = p->second * 1000.0;
                // As a double U64_MAX rounds up to 2^64, so the comparison catches values whose
                // cast would be undefined.
                position = ms >= static_cast<double>(U64_MAX) ? U64_MAX : static_cast<std::uint64_t>(ms);
            }
            position = std::min(position, shared.duration_ms);
        }
        out.push_back(VideoPosition{id, static_cast<double>(position) / 1000.0, playing});
    }
    return out;
}

}  // namespace workspace::cloud_scene
