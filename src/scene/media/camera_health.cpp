/*
 * Derives one camera health value from each host state by testing conditions in a fixed order,
 * where the first match wins. Call phase, permission and switches come first and restart the frame
 * watch; after them, the health depends on how long ago the local frame count last rose. The
 * tracker carries that time and count from one update to the next.
 */
#include "scene/media/camera_health.hpp"

namespace scene::media {
namespace {

using Json = nlohmann::ordered_json;

// Accepts signed integers of zero or more as well as unsigned ones; a missing key, a negative
// number or another type gives nothing.
std::optional<std::uint64_t> non_negative(const Json& state, const char* key) {
    if (!state.is_object()) return std::nullopt;
    auto it = state.find(key);
    if (it == state.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    return std::nullopt;
}

bool is_true(const Json& state, const char* key) {
    if (!state.is_object()) return false;
    auto it = state.find(key);
    return it != state.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::string_view camera_health_name(CameraHealth health) { return model::to_string(health); }

bool CameraHealthTracker::update(const Json& state, Clock::time_point now) {
    const CameraHealth before = health_;
    auto decide = [&]() -> CameraHealth {
        auto phase = non_negative(state, "phase");
        if (!phase || (*phase != 1 && *phase != 2)) {
            // Dropping the progress time makes the next active state take a new baseline, so time
            // spent off never counts as a stall.
            reset();
            return CameraHealth::Off;
        }
        if (*phase == 1) {
            reset();
            return CameraHealth::Connecting;
        }
        // An absent permission or any other text falls through to the switches. The find is safe
        // because a phase was read, so the state is an object.
        if (auto it = state.find("cameraPermission"); it != state.end() && it->is_string()) {
            const auto& permission = it->get_ref<const std::string&>();
            if (permission == "denied" || permission == "restricted") {
                reset();
                return CameraHealth::PermissionDenied;
            }
            if (permission == "pending") {
                reset();
                return CameraHealth::PermissionPending;
            }
        }
        if (!is_true(state, "camera")) {
            reset();
            return CameraHealth::Off;
        }
        if (!is_true(state, "cameraStartRequested")) {
            reset();
            return CameraHealth::Starting;
        }
        const std::uint64_t attempt = non_negative(state, "cameraAttempt").value_or(0);
        const std::uint64_t frames = non_negative(state, "localFrames").value_or(0);
        // A first look, a new attempt or a falling count sets a baseline without proving that
        // frames flow; only a later rise does.
        if (!progress_at_ || attempt != last_attempt_ || frames < last_frames_) {
            progress_at_ = now;
            last_attempt_ = attempt;
            frames_seen_ = false;
            last_frames_ = frames;
        } else if (frames > last_frames_) {
            progress_at_ = now;
            frames_seen_ = true;
            last_frames_ = frames;
        }
        // Only an explicit zero means no camera; a missing count is ignored.
        if (auto count = state.find("cameraDeviceCount");
            count != state.end() && count->is_number_integer() && count->get<std::int64_t>() == 0)
            return CameraHealth::Missing;
        auto elapsed = now >= *progress_at_ ? std::chrono::duration_cast<std::chrono::seconds>(now - *progress_at_).count()
                                            : 0;
        // Seconds are cut to whole ones, so the grace lasts just under 8 seconds: at 7.9 a camera
        // without frames is still Starting, at 8.0 it is NoFrames, or Interrupted if frames had
        // flowed.
        if (elapsed <= 7) return frames_seen_ ? CameraHealth::Live : CameraHealth::Starting;
        return frames_seen_ ? CameraHealth::Interrupted : CameraHealth::NoFrames;
    };
    health_ = decide();
    return health_ != before;
}

}  // namespace scene::media
