/*
 * Sends the requests that read, renew, move and hand over one PDF's shared view, and merges the
 * answers into a local copy. Requests funnel through send, which vets an answer before returning
 * it. SharedReading starts from a vetted state; move_view numbers a local move and holds it as
 * pending, apply_state takes in newer states and retires pending or live views they overtake.
 * Reading the view prefers pending, then a fresh live view, then the confirmed anchor.
 */
#include "control/pdf_view/pdf_view.hpp"

#include <cmath>

#include "control/scene/scene.hpp"

namespace control::pdf_view {

namespace {

// The last sequence move_view can hand out: at this value it refuses, so the increment never
// passes it.
constexpr std::uint64_t SEQUENCE_MAX = 9223372036854775807ull;

// Both bounds are inclusive; NaN and infinities fail.
bool within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// A state without a controller passes. An expiry must parse as a time, but one already past is
// accepted here; lease checks compare it with the clock later.
core::Status check_taken_in(const State& state) {
    if (auto ok = check_anchor(state.anchor); !ok) return ok;
    if (state.controller && !model::rfc3339_to_ms(state.controller->expires_at))
        return core::fail(std::string(texts::BAD_EXPIRY));
    return core::ok();
}

std::string counter(std::uint64_t value) { return std::to_string(value); }

}  // namespace

core::Status check_anchor(const Anchor& a) {
    if (within(a.point.x, 0, 1) && within(a.point.y, 0, 1) && within(a.viewport.x, -128, 129) &&
        within(a.viewport.y, -128, 129) && within(a.zoom, 0.5, 8))
        return core::ok();
    return core::fail(std::string(texts::ANCHOR_RANGE));
}

// A request failure is returned as it came. A received state must pass the range and expiry
// checks, then match the requested instance and session, before a caller sees it.
core::Result<State> send(const SessionClient& session, const core::Uuid& instance, std::string_view suffix,
                         std::optional<Json> body) {
    auto path = scene::classroom_path(session, "materials/" + instance.to_string() + "/view" + std::string(suffix));
    if (!path) return core::fail(std::move(path.error()));
    // Holds a placeholder failure until one of the two branches overwrites it.
    core::Result<State> answer = core::fail(std::string());
    if (body) {
        (*body)["connectionId"] = session.connection_id;
        (*body)["leaseTerm"] = session.lease_term;
        answer = session.client.request<State>("POST", *path, std::move(body));
    } else {
        answer = session.client.request<State>("GET", *path);
    }
    if (!answer) return answer;
    if (auto ok = check_taken_in(*answer); !ok) return core::fail(std::move(ok.error()));
    if (answer->instance_id != instance || answer->class_session_id.to_string() != session.session_id)
        return core::fail(std::string(texts::WRONG_SOURCE));
    return answer;
}

// The epoch and revision come from the caller's state, so a renewal states which version it was
// based on.
core::Result<State> renew(const SessionClient& session, const core::Uuid& instance, const State& state) {
    Json body = Json::object();
    body["controlEpoch"] = state.control_epoch.to_string();
    body["expectedViewRevision"] = state.revision.to_string();
    return send(session, instance, "/renew", std::move(body));
}

core::Result<State> update_view(const SessionClient& session, const core::Uuid& instance, const ReadingMove& move) {
    if (auto ok = check_anchor(move.anchor); !ok) return core::fail(std::move(ok.error()));
    Json body = Json::object();
    // Counters travel as decimal text, since values above 2^53 lose digits in a reader that keeps
    // JSON numbers as doubles.
    body["controlEpoch"] = counter(move.control_epoch);
    body["sequence"] = counter(move.sequence);
    body["anchor"] = move.anchor.to_json();
    return send(session, instance, "", std::move(body));
}

core::Result<State> set_control(const SessionClient& session, const core::Uuid& instance,
                                std::uint64_t expected_control_epoch, const std::optional<core::Uuid>& owner) {
    Json body = Json::object();
    body["expectedControlEpoch"] = counter(expected_control_epoch);
    // Without an owner the member is left out altogether, not sent as null.
    if (owner) body["ownerParticipantId"] = owner->to_string();
    return send(session, instance, "/control", std::move(body));
}

core::Result<SharedReading> SharedReading::from_state(State state) {
    if (auto ok = check_taken_in(state); !ok) return core::fail(std::move(ok.error()));
    SharedReading reading;
    // Read before the state is moved from. Local numbering continues from the confirmed one: a
    // state at sequence 7 makes the first move 8.
    reading.local_sequence_ = state.sequence.value();
    reading.confirmed_ = std::move(state);
    return reading;
}

// Every refusal returns before the first member is changed, so a failed or ignored state leaves
// the reading as it was.
core::Result<bool> SharedReading::apply_state(State next) {
    if (auto ok = check_taken_in(next); !ok) return core::fail(std::move(ok.error()));
    const State& c = confirmed_;
    if (next.instance_id != c.instance_id || next.asset_version_id != c.asset_version_id ||
        next.class_session_id != c.class_session_id)
        return core::fail(std::string(texts::OTHER_INSTANCE));
    // Tested before epoch and sequence, so a late answer is quietly ignored instead of failing as
    // a step backwards.
    if (next.revision < c.revision) return false;
    if (next.revision == c.revision) {
        if (next.equals(c)) return false;
        return core::fail(std::string(texts::SAME_REVISION));
    }
    const std::uint64_t seq = next.sequence.value();
    if (next.control_epoch < c.control_epoch) return core::fail(std::string(texts::BACKWARDS));
    if (next.control_epoch == c.control_epoch) {
        if (next.sequence < c.sequence) return core::fail(std::string(texts::BACKWARDS));
        // Local moves may be ahead of the service. With local sequence 9 and pending move 9, a
        // state at 7 keeps both; a state at 9 drops the pending move.
        local_sequence_ = std::max(local_sequence_, seq);
        if (pending_ && pending_->sequence <= seq) pending_.reset();
    } else {
        // Sequences count within one control epoch, so the local number is replaced even if it
        // falls, say from 12 to 0, and moves of the old epoch are dropped.
        live_.reset();
        pending_.reset();
        local_sequence_ = seq;
    }
    if (live_ && live_->sequence <= seq) live_.reset();
    confirmed_ = std::move(next);
    return true;
}

core::Result<ReadingMove> SharedReading::move_view(const Anchor& anchor, const ReadingIdentity& identity,
                                                   std::int64_t now_ms) {
    if (auto ok = check_anchor(anchor); !ok) return core::fail(std::move(ok.error()));
    if (!model::Controller::is_held_by(confirmed_.controller, identity, now_ms)) {
        // Without the lease the unconfirmed move is given up, so the view falls back to the shared
        // one.
        pending_.reset();
        return core::fail(std::string(texts::LEASE_LOST));
    }
    if (local_sequence_ >= SEQUENCE_MAX) return core::fail(std::string(texts::SEQUENCE_LIMIT));
    ++local_sequence_;
    // Replaces any earlier pending move; only the newest is kept.
    pending_ = ReadingMove{confirmed_.control_epoch.value(), local_sequence_, anchor};
    return *pending_;
}

Anchor SharedReading::current_view_at(const ReadingIdentity& identity, std::int64_t now_ms,
                                      Monotonic::time_point mono) const {
    if (pending_ && model::Controller::is_held_by(confirmed_.controller, identity, now_ms)) return pending_->anchor;
    return shared_view_at(now_ms, mono);
}

Anchor SharedReading::shared_view_at(std::int64_t now_ms, Monotonic::time_point mono) const {
    if (confirmed_.controller && live_) {
        auto expires = model::rfc3339_to_ms(confirmed_.controller->expires_at);
        // Whole seconds, rounded down: a live view aged 2999 ms counts as 2 and is still used, at
        // 3000 ms it is not. Age uses the steady clock, so wall clock changes do not affect it.
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(mono - live_->arrived).count();
        if (expires && *expires > now_ms && age < 3) return live_->anchor;
    }
    return confirmed_.anchor;
}

}  // namespace control::pdf_view
