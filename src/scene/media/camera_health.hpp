#pragma once
// The camera's situation derived from the call host's state on every poll.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/edit.hpp"

namespace scene::media {

// The order matters: the three values after Live are the camera failures.
using CameraHealth = model::CameraHealth;

std::string_view camera_health_name(CameraHealth health);
inline bool is_camera_problem(CameraHealth health) { return health >= CameraHealth::Missing; }

class CameraHealthTracker {
public:
    using Clock = std::chrono::steady_clock;

    // Updates from a host state; true when the health changed.
    bool update(const nlohmann::ordered_json& state, Clock::time_point now);
    CameraHealth health() const { return health_; }

private:
    void reset() {
        progress_at_.reset();
        frames_seen_ = false;
    }

    std::optional<Clock::time_point> progress_at_;
    std::uint64_t last_attempt_ = 0;
    std::uint64_t last_frames_ = 0;
    bool frames_seen_ = false;
    CameraHealth health_ = CameraHealth::Off;
};

}  // namespace scene::media
