/*
 * Decides when a room view requests a media grant and when its call is joined, renewed, ended and
 * joined again. tick() compares two copies of the room state, ends media that no longer fits and
 * returns flags; begin_request and begin_renewal capture the state a request rests on, and
 * on_grant and on_renewal check that capture against a fresh copy before touching the call. Ending
 * media raises grant_generation, so an answer still under way finds a different number and is
 * ignored.
 */
#include "workspace/room/grant.hpp"

#include "workspace/room/rules.hpp"

namespace workspace::room {

using control::room::json_equal;
using control::room::member;
using control::room::RoomState;

namespace {

const control::Json& plan_of(const RoomState& state) { return member(state.snapshot, "mediaPlan"); }

bool ended(const RoomState& state) { return control::room::session_status(state) == "ended"; }

}  // namespace

// Both limits are inclusive: with a grant in use until 100 s, a renewal answered at exactly 100 s
// is already too late.
bool renewal_too_late(std::optional<Clock::time_point> in_use, Clock::time_point new_deadline, Clock::time_point now) {
    return !in_use || now >= *in_use || now >= new_deadline;
}

// A nil id or an epoch of 0 gives none. on_grant and on_renewal store that result as it is, so the
// call then runs without a live context.
std::optional<LiveContext> live_context_of(const control::Grant& grant) {
    auto session = core::Uuid::parse(grant.class_session_id);
    auto epoch = control::room::parse_room_seq(control::Json(grant.media_epoch));
    if (!session || session->is_nil() || epoch == 0) return std::nullopt;
    return LiveContext{*session, epoch};
}

std::string GrantMachine::key_for(const control::Json& snapshot) {
    const control::Json& id = member(member(snapshot, "session"), "id");
    return "classroom-" + (id.is_string() ? id.get<std::string>() : std::string());
}

// Phase 3 (leaving) does not count, so a call already on its way out is not by itself a reason for
// end_media to act.
bool GrantMachine::runs_here(const CallPort& call) const {
    auto phase = call.phase();
    return call.room_key() == room_key && phase && (*phase == 1 || *phase == 2);
}

bool GrantMachine::idle(const CallPort& call) {
    auto phase = call.phase();
    return !phase || *phase == 0;
}

// Clears media_restart in every case, so a caller that wants the call back must set it afterwards.
bool GrantMachine::end_media(CallPort& call) {
    media_restart = false;
    live_context.reset();
    if (!grant_pending && !grant_expiry && !runs_here(call)) return false;
    ++grant_generation;
    grant_pending = false;
    grant_expiry.reset();
    if (call.room_key() == room_key) call.hang_up();
    return true;
}

TickResult GrantMachine::tick(const RoomState& old, const RoomState& now, CallPort& call, Clock::time_point t) {
    TickResult result;
    if (now.connected) {
        auto [audio, video] = control::room::my_publish_permissions(now);
        call.apply_permissions(room_key, audio, video);
    }
    // A new connection, lease term or media binding counts as a change even while the room stays
    // connected, because grants are requested for these values.
    const bool unchanged = now.connected && !ended(now) && now.connection_id == old.connection_id &&
                           now.lease_term == old.lease_term &&
                           media_binding_unchanged(plan_of(now), plan_of(old), member(now.participant, "id"));
    if (!unchanged) {
        if (ended(now)) {
            result.notify |= end_media(call);
            media_restart = false;
        } else if (media_restart || grant_pending || runs_here(call)) {
            // While the room stays away this repeats every tick: redraw only on a change.
            result.notify |= end_media(call) || call_notice != texts::RECONNECTING;
            // Set after end_media, which has just cleared it; the block at the end of tick turns
            // it into a rejoin.
            media_restart = true;
            call_notice = texts::RECONNECTING;
        } else {
            result.notify |= end_media(call);
            media_restart = false;
        }
    }
    if (grant_expiry) {
        // The call ended by itself: its grant is forgotten, nothing is renewed.
        if (call.room_key() == room_key && idle(call)) result.notify |= end_media(call);
        // Asked again because the line above may have dropped the grant. Expiry brings no rejoin
        // in this tick, since end_media clears media_restart.
        if (grant_expiry && t >= *grant_expiry) {
            end_media(call);
            call_notice = texts::GRANT_EXPIRED;
            result.notify = true;
        }
    }
    result.took_state = now.change_count != old.change_count;
    const RoomState& state = result.took_state ? now : old;
    // For a join at 0 s this holds from 60 s on, at each tick until begin_renewal marks a request
    // as pending.
    if (grant_expiry && !grant_pending && t >= renew_at) result.renew = true;
    if (media_restart && state.connected && !ended(state) && has_window) {
        const control::Json& bindings = member(plan_of(state), "bindings");
        bool bound = false;
        if (bindings.is_array())
            for (const auto& b : bindings)
                if (json_equal(member(b, "participantId"), member(state.participant, "id"))) {
                    bound = true;
                    break;
                }
        // While the old call is still leaving, media_restart stays set and a later tick tries
        // again; once raised, rejoin is not repeated. The flag starts as true, so a first join can
        // also come this way.
        if (bound && idle(call) && !grant_pending) {
            media_restart = false;
            result.rejoin = true;
        }
    }
    return result;
}

std::optional<GrantRequest> GrantMachine::begin_request(const RoomState& state, const CallPort& call,
                                                        bool synthetic) {
    auto phase = call.phase();
    if (grant_pending || (phase && *phase > 0)) return std::nullopt;
    ++grant_generation;
    grant_pending = true;
    call_notice = texts::CONNECTING;
    synthetic_media = synthetic;
    return GrantRequest{grant_generation, state.connection_id, state.lease_term, plan_of(state),
                        member(state.participant, "id"), synthetic};
}

// Keeps the generation, since the call goes on; an end_media in the meantime still voids the
// answer. Nothing here checks for a pending request: tick raises renew only when there is none.
GrantRequest GrantMachine::begin_renewal(const RoomState& state) {
    grant_pending = true;
    return GrantRequest{grant_generation, state.connection_id, state.lease_term, plan_of(state),
                        member(state.participant, "id"), synthetic_media};
}

bool GrantMachine::stale(const GrantRequest& request, const RoomState& fresh) const {
    return !fresh.connected || ended(fresh) || fresh.connection_id != request.connection_id ||
           fresh.lease_term != request.lease_term ||
           !media_binding_unchanged(plan_of(fresh), request.media_plan, request.participant_id);
}

bool GrantMachine::on_grant(GrantAnswer answer, const GrantRequest& request, const RoomState& fresh, CallPort& call,
                            Clock::time_point t) {
    // Comes before grant_pending is cleared: an outdated answer must not release the flag of a
    // newer request.
    if (request.generation != grant_generation) return false;
    grant_pending = false;
    if (stale(request, fresh)) {
        call_notice = texts::ROOM_CHANGED;
        return true;
    }
    if (!answer) {
        call.diagnostics("grant-failed");
        call_notice = answer.error();
        return true;
    }
    // Rights are checked before the call is joined, not reported after.
    auto protection = check_room_protection(answer->grant.room_protection, allow_unprotected);
    if (!protection.join) {
        call.diagnostics("grant-failed");
        call_notice = protection.notice;
        return true;
    }
    call.diagnostics("grant-ready");
    auto [audio, video] = control::room::my_publish_permissions(fresh);
    auto joined = call.join(room_key, answer->grant, request.synthetic, audio, video);
    if (!joined) {
        call.diagnostics("native-join-failed");
        call_notice = joined.error();
        return true;
    }
    grant_expiry = answer->expires;
    renew_at = t + RENEW_AFTER;
    live_context = live_context_of(answer->grant);
    call_notice = protection.notice;
    return true;
}

bool GrantMachine::on_renewal(GrantAnswer answer, const GrantRequest& request, const RoomState& fresh,
                              CallPort& call, Clock::time_point t) {
    if (request.generation != grant_generation) return false;
    grant_pending = false;
    // A stale renewal changes neither the call nor its deadline; reacting to the changed room is
    // left to tick.
    if (stale(request, fresh)) return false;
    // The failures below end the call at once, even if the grant in use has time left.
    auto fail = [&](std::string text) {
        end_media(call);
        call_notice = std::move(text);
        return true;
    };
    if (!answer) return fail(answer.error());
    if (renewal_too_late(grant_expiry, answer->expires, t)) return fail(std::string(texts::GRANT_EXPIRED));
    auto protection = check_room_protection(answer->grant.room_protection, allow_unprotected);
    if (!protection.join) return fail(protection.notice);
    auto renewed = call.renew(room_key, grant_expiry, answer->grant, answer->expires, t);
    if (!renewed) return fail(renewed.error());
    grant_expiry = *renewed;
    renew_at = t + RENEW_AFTER;
    live_context = live_context_of(answer->grant);
    return true;
}

}  // namespace workspace::room
