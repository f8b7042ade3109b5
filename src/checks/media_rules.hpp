#pragma once
// The decisions of the classroom media check over what it observes of the call and
// the room, apart from the views and the waits that feed them: when media counts as
// confirmed, when a renewal observation fails, when a permission step has settled,
// when a replacement room carries media. Times are given, so tables can drive them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "checks/media_barrier.hpp"
#include "core/result.hpp"
#include "workspace/room/media_probe.hpp"

namespace checks::room_media {

using Json = nlohmann::ordered_json;

// What `RoomView::test_media_probe` returns.
using MediaProbe = workspace::room::MediaProbe;

// An unsigned number of a status value; absent or not such a number reads 0.
std::uint64_t unsigned_of(const Json& status, std::string_view key);
// `mediaPlan`.`mediaEpoch` of a room snapshot when it is a JSON text, else empty.
std::string epoch_text(const Json& snapshot);
// The status "exitReason" when it is an unsigned number; absent, negative, fractional
// or of another kind: none.
std::optional<std::uint64_t> exit_reason_of(const Json& status);

// The base media check: confirmed once, in the room with the peer, audio is above 15
// and frames above the first frames seen plus 10; over at the first probe that finds
// it confirmed with 13 whole seconds gone; failed at 45 (or the limit given).
class BaseMediaCheck {
public:
    static constexpr std::uint64_t MIN_AUDIO = 15;
    static constexpr std::uint64_t MIN_FRAMES = 10;
    static constexpr std::int64_t HOLD_SECONDS = 13;
    static constexpr std::int64_t LIMIT_SECONDS = 45;

    explicit BaseMediaCheck(Clock::time_point start, std::int64_t limit = LIMIT_SECONDS)
        : start_(start), limit_(limit) {}
    WaitState observe(const MediaProbe& probe, Clock::time_point now);
    bool confirmed() const { return confirmed_; }
    std::optional<std::uint64_t> first_frames() const { return first_frames_; }
    static std::string failure(const MediaProbe& probe);

private:
    Clock::time_point start_;
    std::int64_t limit_;
    std::optional<std::uint64_t> first_frames_;
    bool confirmed_ = false;
};

// The teacher's auto-join check on one probe, while its marker file is missing.
enum class AutoJoin { Nothing, WriteMarker, PeerFirst };
AutoJoin auto_join(const MediaProbe& probe, bool marker_exists);

// --- renewal -------------------------------------------------------------------

struct RenewalBaseline {
    std::string epoch;
    Clock::time_point deadline;  // the original media deadline
    std::uint64_t frames = 0;
    std::uint64_t audio = 0;
};

struct RenewalObservation {
    MediaProbe probe;
    std::string epoch;
    std::optional<Clock::time_point> media_deadline;
    std::uint64_t map_key_updates = 0;
};

inline constexpr std::uint64_t MIN_KEY_UPDATES = 4;
inline constexpr std::int64_t RENEWAL_OBSERVE_SECONDS = 5;
inline constexpr std::int64_t RENEWAL_TAIL_SECONDS = 15;

// The end of the expiry phase, 15 s after the original deadline; none when the clock
// cannot hold that instant.
std::optional<Clock::time_point> renewal_end(Clock::time_point deadline);

// One observation of the expiry phase; updates the stored frames and audio.
core::Status renewal_observe(RenewalBaseline& stored, const RenewalObservation& seen, Clock::time_point now);

// The restore wait after the fresh grant: the first probe in the room with the peer
// sets the baseline; then frames and audio must both grow by more than 10.
class RestoreWait {
public:
    bool observe(const MediaProbe& probe);

private:
    std::optional<std::pair<std::uint64_t, std::uint64_t>> baseline_;
};

// --- permission ------------------------------------------------------------------

struct PermissionRow {
    std::uint32_t step;
    std::string_view field;  // empty: a step without a permission change
    bool allowed;
    bool audio;  // expected: the student's own microphone, or the student's audio reaching the teacher
    bool video;
    int epoch;
};

inline constexpr std::array<PermissionRow, 6> PERMISSION_STEPS{{
    {0, "audio", false, false, true, 2},
    {1, "video", false, false, false, 3},
    {2, "audio", true, false, false, 4},
    {3, "", false, true, false, 4},
    {4, "video", true, true, false, 5},
    {5, "", false, true, true, 5},
}};

// "PERMISSION_STEP {} field={} allowed={} before_audio={} before_video={} epoch={}"
std::string permission_step_line(const PermissionRow& row, const Json& participant, std::string_view epoch);

// What one settle observation reads.
struct SettleView {
    std::string room_error;
    bool command_pending = false;
    std::string epoch;
    Json status;  // the media session's status
    std::uint64_t frames = 0;
};

// The teacher's settle rules: the baseline restarts whenever audio moves while it is
// expected off; settled once more than 0.9 s have passed since the baseline.
class TeacherSettle {
public:
    static constexpr auto QUIET = std::chrono::milliseconds(900);
    // True when settled; a failure text ends the check.
    core::Result<bool> observe(const PermissionRow& row, const SettleView& view, Clock::time_point now);

private:
    struct Baseline {
        Clock::time_point at;
        std::uint64_t frames;
        std::uint64_t audio;
    };
    std::optional<Baseline> baseline_;
};

// The steps common to both sides (room error, pending command, epoch, in the room
// with the peer); a failure text ends the check, false waits.
core::Result<bool> settle_preconditions(const PermissionRow& row, const SettleView& view);
// The student's rule: its own microphone and camera as expected.
bool student_settled(const PermissionRow& row, const Json& status);
// The student's prohibition probe, after trying the devices: a bypass is the failure.
core::Status prohibition_held(std::uint32_t step, const Json& status);

// --- rotation --------------------------------------------------------------------

// In the new room when the epoch changed, the peer is present, the call is in the room
// and frames are not 0; passed when, there, audio is at least 16 and frames more than
// 10 above the first frames seen in the new room.
class RotationCheck {
public:
    explicit RotationCheck(std::string old_epoch) : old_epoch_(std::move(old_epoch)) {}
    bool observe(const std::string& epoch, const MediaProbe& probe);
    static std::string failure(const std::string& epoch, const MediaProbe& probe);

private:
    std::string old_epoch_;
    std::optional<std::uint64_t> first_frames_;
};

}  // namespace checks::room_media
