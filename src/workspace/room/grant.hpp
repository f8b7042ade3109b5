#pragma once
// The call of a room view: when to request the media grant, when a grant is stale,
// expired or due for renewal, and when the call is ended and joined again. Pure state
// over the room state copies and a port to the call, so that it runs on a fake room.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "control/media/grant.hpp"
#include "control/room/room.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace workspace::room {

using Clock = std::chrono::steady_clock;

// What the machine reads from and does on the call (the media session).
class CallPort {
public:
    virtual ~CallPort() = default;
    virtual std::optional<std::string> room_key() const = 0;
    // Status "phase": 0 idle, 1 entering, 2 in the room, 3 leaving; absent = idle.
    virtual std::optional<std::uint64_t> phase() const = 0;
    virtual void hang_up() = 0;
    virtual void apply_permissions(const std::string& room_key, bool audio, bool video) = 0;
    virtual core::Status join(const std::string& room_key, const control::Grant& grant, bool synthetic, bool audio,
                              bool video) = 0;
    // The running call takes the new grant's key: the new deadline, or the refusal.
    virtual core::Result<Clock::time_point> renew(const std::string& room_key,
                                                  std::optional<Clock::time_point> in_use,
                                                  const control::Grant& grant, Clock::time_point new_deadline,
                                                  Clock::time_point now) = 0;
    virtual void diagnostics(std::string_view event) = 0;
};

// A renewal is too late when the grant in use is unset or has run out, or the new one has.
bool renewal_too_late(std::optional<Clock::time_point> in_use, Clock::time_point new_deadline, Clock::time_point now);

// The values a grant request captured when it was made.
struct GrantRequest {
    std::uint64_t generation = 0;
    std::string connection_id;
    std::string lease_term;
    control::Json media_plan;
    control::Json participant_id;
    bool synthetic = false;
};

using GrantAnswer = core::Result<control::media::GrantResult>;

// The class session and media epoch of the grant that the call runs under: what the
// live channels stamp on and require of every payload.
struct LiveContext {
    core::Uuid class_session;
    std::uint64_t media_epoch = 0;
    bool operator==(const LiveContext&) const = default;
};
// None when the grant's texts do not read as a non-nil id and a non-zero epoch.
std::optional<LiveContext> live_context_of(const control::Grant& grant);

struct TickResult {
    bool rejoin = false;     // request a grant now (with `synthetic_media`)
    bool renew = false;      // request a renewal now
    bool notify = false;     // the view changed
    bool took_state = false; // the change counter moved: the view takes the new copy
};

class GrantMachine {
public:
    static constexpr std::chrono::seconds RENEW_AFTER{60};

    std::string room_key;
    std::string call_notice;
    std::uint64_t grant_generation = 0;
    bool grant_pending = false;
    std::optional<Clock::time_point> grant_expiry;
    Clock::time_point renew_at;
    bool synthetic_media = false;
    bool media_restart = true;
    bool has_window = false;
    // Set while a grant of this room is held (joined, renewed); cleared with it.
    std::optional<LiveContext> live_context;
    // The explicit development setting that lets a room without protection be joined.
    bool allow_unprotected = false;

    // "classroom-" and the snapshot's session id text.
    static std::string key_for(const control::Json& snapshot);

    bool runs_here(const CallPort& call) const;
    static bool idle(const CallPort& call);

    // One room-state tick from the copy `old` to the fresh copy `now` (without taking it).
    TickResult tick(const control::room::RoomState& old, const control::room::RoomState& now, CallPort& call,
                    Clock::time_point t);
    // Ends a request, a grant or a call of this room; true when it changed anything.
    bool end_media(CallPort& call);
    // Starts a request: none while one is pending or the call is not idle.
    std::optional<GrantRequest> begin_request(const control::room::RoomState& state, const CallPort& call,
                                              bool synthetic);
    // A renewal with the current generation.
    GrantRequest begin_renewal(const control::room::RoomState& state);
    // Applies an answer; true when the view is to be notified.
    bool on_grant(GrantAnswer answer, const GrantRequest& request, const control::room::RoomState& fresh,
                  CallPort& call, Clock::time_point t);
    bool on_renewal(GrantAnswer answer, const GrantRequest& request, const control::room::RoomState& fresh,
                    CallPort& call, Clock::time_point t);

private:
    bool stale(const GrantRequest& request, const control::room::RoomState& fresh) const;
};

}  // namespace workspace::room
