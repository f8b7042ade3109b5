/*
 * Judges single observations of a call and tells the caller to go on waiting, to finish or to
 * fail. The small readers at the top pull numbers and flags out of loosely typed JSON, so a
 * missing or odd value becomes a default instead of an exception. The checks built on them compare
 * counters with a baseline kept from an earlier observation, because a counter above zero alone
 * does not show that media is still flowing. Those baselines live in the check objects or in the
 * caller's RenewalBaseline, so observations must arrive in time order.
 */
#include "checks/media_rules.hpp"

namespace checks::room_media {

std::uint64_t unsigned_of(const Json& status, std::string_view key) {
    if (!status.is_object()) return 0;
    auto it = status.find(key);
    if (it == status.end() || !it->is_number_unsigned()) {
        // The JSON library stores a number built from a signed C++ integer as signed even when it
        // is not negative, so such values are accepted here. Negative and fractional numbers read
        // 0.
        if (it != status.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
            return static_cast<std::uint64_t>(it->get<std::int64_t>());
        return 0;
    }
    return it->get<std::uint64_t>();
}

std::string epoch_text(const Json& snapshot) {
    if (!snapshot.is_object()) return {};
    auto plan = snapshot.find("mediaPlan");
    if (plan == snapshot.end() || !plan->is_object()) return {};
    auto epoch = plan->find("mediaEpoch");
    return epoch != plan->end() && epoch->is_string() ? epoch->get<std::string>() : std::string();
}

// Unlike unsigned_of, this keeps a real reason of 0 apart from a missing one.
std::optional<std::uint64_t> exit_reason_of(const Json& status) {
    if (!status.is_object()) return std::nullopt;
    auto reason = status.find("exitReason");
    if (reason == status.end()) return std::nullopt;
    if (reason->is_number_unsigned()) return reason->get<std::uint64_t>();
    if (reason->is_number_integer() && reason->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(reason->get<std::int64_t>());
    return std::nullopt;
}

WaitState BaseMediaCheck::observe(const MediaProbe& probe, Clock::time_point now) {
    // The first frames value seen at all, in the room or not.
    if (probe.frames != 0 && !first_frames_) first_frames_ = probe.frames;
    if (probe.phase == 2 && probe.peer) {
        // With first frames of 3, confirmation needs at least 14 frames and 16 audio in the same
        // probe. If no frames were ever seen the base is 0 and the test fails. Once set,
        // confirmed_ stays set, even if the peer leaves later.
        const std::uint64_t base = first_frames_.value_or(probe.frames);
        if (probe.audio > MIN_AUDIO && probe.frames > base + MIN_FRAMES) confirmed_ = true;
    }
    // Done is tested before the limit, so media confirmed as late as the probe at the limit still
    // passes. Confirmation at 5 s has to wait for the 13 s mark.
    if (confirmed_ && whole_seconds(start_, now) >= HOLD_SECONDS) return WaitState::Done;
    if (limit_reached(start_, now, limit_)) return WaitState::Failed;
    return WaitState::Waiting;
}

std::string BaseMediaCheck::failure(const MediaProbe& probe) {
    return "classroom media did not arrive phase=" + std::to_string(probe.phase) +
           " frames=" + std::to_string(probe.frames) + " audio=" + std::to_string(probe.audio) +
           " peer=" + (probe.peer ? "true" : "false") + " notice=" + probe.notice;
}

AutoJoin auto_join(const MediaProbe& probe, bool marker_exists) {
    // A peer that is already there on the first probe in the room gives PeerFirst; the marker is
    // meant for a teacher who is in the room alone.
    if (marker_exists || probe.phase != 2) return AutoJoin::Nothing;
    return probe.peer ? AutoJoin::PeerFirst : AutoJoin::WriteMarker;
}

std::optional<Clock::time_point> renewal_end(Clock::time_point deadline) {
    const auto tail = std::chrono::seconds(RENEWAL_TAIL_SECONDS);
    // The tail is subtracted from the maximum instead of added to the deadline, because the
    // addition itself could overflow.
    if (deadline > Clock::time_point::max() - tail) return std::nullopt;
    return deadline + tail;
}

core::Status renewal_observe(RenewalBaseline& stored, const RenewalObservation& seen, Clock::time_point now) {
    const MediaProbe& p = seen.probe;
    // Both counters must have grown since the previous observation, not just since the start. With
    // 200 frames stored, 200 again is a failure, so observations must be far enough apart for new
    // media to arrive.
    if (p.phase != 2 || !p.peer || p.frames <= stored.frames || p.audio <= stored.audio)
        return core::fail("media stopped during renewal: phase=" + std::to_string(p.phase) + " notice=" + p.notice);
    if (seen.epoch != stored.epoch)
        return core::fail("renewal must not rotate the classroom: \"" + stored.epoch + "\" became \"" + seen.epoch +
                          "\"");
    // Stored only after the checks above, so a failure there leaves the baseline as it was. The
    // deadline is never moved here and remains the original one.
    stored.frames = p.frames;
    stored.audio = p.audio;
    // Before the original deadline, growth and an unchanged epoch are enough. From then on the
    // grant must also have been extended and the key updates counted, or media would only be
    // running on the old grant.
    if (now >= stored.deadline) {
        if (!seen.media_deadline || *seen.media_deadline <= stored.deadline)
            return core::fail("media deadline not moved past the original deadline");
        if (seen.map_key_updates < MIN_KEY_UPDATES)
            return core::fail("mapKeyUpdates " + std::to_string(seen.map_key_updates) + " is below " +
                              std::to_string(MIN_KEY_UPDATES));
    }
    return core::ok();
}

bool RestoreWait::observe(const MediaProbe& probe) {
    if (probe.phase != 2 || !probe.peer) return false;
    // The first good probe only sets the baseline. From 100 frames and 40 audio, the wait ends at
    // 111 and 51 or more. A later probe outside the room returns false but keeps the baseline.
    if (!baseline_) {
        baseline_ = {probe.frames, probe.audio};
        return false;
    }
    return probe.frames > baseline_->first + 10 && probe.audio > baseline_->second + 10;
}

std::string permission_step_line(const PermissionRow& row, const Json& participant, std::string_view epoch) {
    auto value = [&](const char* key) {
        // The presence test must come first: operator[] on a const JSON object has no defined
        // result for a missing key.
        if (!participant.is_object() || !participant.contains(key)) return std::string("null");
        return participant[key].dump();
    };
    return "PERMISSION_STEP " + std::to_string(row.step) + " field=" + std::string(row.field) +
           " allowed=" + (row.allowed ? "true" : "false") + " before_audio=" + value("canPublishAudio") +
           " before_video=" + value("canPublishVideo") + " epoch=" + std::string(epoch);
}

namespace {

const Json& at(const Json& status, std::string_view key) {
    // A static null gives the function something lasting to refer to. Otherwise the reference
    // points into status and is valid only as long as that is.
    static const Json none;
    if (!status.is_object()) return none;
    auto it = status.find(key);
    return it == status.end() ? none : *it;
}

// A missing or non-boolean value matches neither true nor false, so an absent flag is never taken
// for "off".
bool is_bool(const Json& v, bool value) { return v.is_boolean() && v.get<bool>() == value; }

}  // namespace

// A room error ends the check even while a command is pending. The epoch is compared as text, so
// row epoch 3 matches "3" only.
core::Result<bool> settle_preconditions(const PermissionRow& row, const SettleView& view) {
    if (!view.room_error.empty()) return core::fail("permission command failed: " + view.room_error);
    if (view.command_pending) return false;
    if (view.epoch != std::to_string(row.epoch)) return false;
    return unsigned_of(view.status, "phase") == 2 && is_bool(at(view.status, "remotePresent"), true);
}

core::Result<bool> TeacherSettle::observe(const PermissionRow& row, const SettleView& view, Clock::time_point now) {
    auto ready = settle_preconditions(row, view);
    // Passes on both a failure and a "not yet". Neither touches the baseline.
    if (!ready || !*ready) return ready;
    // This fails at once instead of waiting, and a status without a "mic" flag fails as well.
    if (!is_bool(at(view.status, "mic"), false)) return core::fail("reconnect reopened teacher's muted microphone");
    if (!is_bool(at(view.status, "remoteVideo"), row.video)) return false;
    const std::uint64_t audio = unsigned_of(view.status, "decodedAudioFrames");
    // Taken at the first observation that meets all conditions so far. Nothing in this class
    // clears it, so an object reused for another row would start from the old baseline.
    if (!baseline_) baseline_ = Baseline{now, view.frames, audio};
    if (!row.audio) {
        // Audio that still moves restarts the quiet window.
        if (audio != baseline_->audio) {
            baseline_ = Baseline{now, view.frames, audio};
            return false;
        }
        if (row.video && view.frames <= baseline_->frames + 5) return false;
    } else {
        // Audio expected on must show growth: from 200 it takes 211, and with video also 56 frames
        // from 50. The baseline stays put here, so growth adds up over several observations.
        if (audio <= baseline_->audio + 10) return false;
        if (row.video && view.frames <= baseline_->frames + 5) return false;
    }
    // Strictly more than the quiet time: exactly 900 ms still waits.
    return now - baseline_->at > QUIET;
}

bool student_settled(const PermissionRow& row, const Json& status) {
    return is_bool(at(status, "mic"), row.audio) && is_bool(at(status, "camera"), row.video);
}

core::Status prohibition_held(std::uint32_t step, const Json& status) {
    if (!is_bool(at(status, "mic"), false)) return core::fail("student bypassed audio prohibition");
    // The camera is tested in step 1 alone, the row that withdraws video; in step 0 video is still
    // expected.
    if (step == 1 && !is_bool(at(status, "camera"), false)) return core::fail("student bypassed video prohibition");
    return core::ok();
}

bool RotationCheck::observe(const std::string& epoch, const MediaProbe& probe) {
    const bool in_new_room = epoch != old_epoch_ && probe.peer && probe.phase == 2 && probe.frames != 0;
    if (!in_new_room) return false;
    // The first probe in the new room never passes, because it only supplies the base for frames.
    // With 5 frames there, 16 are needed; audio is compared with a fixed 16, not with a base.
    if (!first_frames_) {
        first_frames_ = probe.frames;
        return false;
    }
    return probe.audio >= 16 && probe.frames > *first_frames_ + 10;
}

std::string RotationCheck::failure(const std::string& epoch, const MediaProbe& probe) {
    return "replacement room failed epoch=" + epoch + " phase=" + std::to_string(probe.phase) +
           " frames=" + std::to_string(probe.frames) + " notice=" + probe.notice;
}

}  // namespace checks::room_media
