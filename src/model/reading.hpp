#pragma once
// Shared PDF reading: the viewpoint (`Anchor`), the holder of reading control
// (`Controller`) and the shared state of one PDF material instance (`State`).
#include <optional>
#include <string>

#include "model/board.hpp"

namespace model {

struct Anchor {
    core::Uuid page_id;
    ReadingPoint point;
    ReadingPoint viewport;
    double zoom = 0;

    static constexpr auto json_fields() {
        return cj::record<Anchor>("struct Anchor", cj::field("pageId", &Anchor::page_id),
                                  cj::field("point", &Anchor::point), cj::field("viewport", &Anchor::viewport),
                                  cj::field("zoom", &Anchor::zoom));
    }
    CORE_JSON_VALUE_RECORD(Anchor)
    CORE_JSON_WRITER(Anchor)
    bool operator==(const Anchor&) const = default;  // the same as equals()

    // Numeric equality: NaN never equals, 0 equals -0.
    bool equals(const Anchor& other) const {
        return page_id == other.page_id && point.x == other.point.x && point.y == other.point.y &&
               viewport.x == other.viewport.x && viewport.y == other.viewport.y && zoom == other.zoom;
    }
};

// Who "I" am for reading-control leases.
struct ReadingIdentity {
    core::Uuid participant_id;
    core::Uuid connection_id;
    std::uint64_t participant_version = 0;
    std::uint64_t lease_term = 0;
    bool operator==(const ReadingIdentity&) const = default;
};

// Milliseconds since 1970 of an RFC 3339 date and time ("T", "t" or a blank between
// date and time, optional fraction (truncated to ms), "Z"/"z" or a +hh:mm/-hh:mm
// offset); nothing for any other text.
std::optional<std::int64_t> rfc3339_to_ms(std::string_view text);

struct Controller {
    core::Uuid participant_id;
    core::uint63 participant_version;
    core::Uuid connection_id;
    core::uint63 lease_term;
    std::string expires_at;  // RFC 3339 text, checked by its users

    static constexpr auto json_fields() {
        return cj::record<Controller>("struct Controller", cj::field("participantId", &Controller::participant_id),
                                      cj::field("participantVersion", &Controller::participant_version),
                                      cj::field("connectionId", &Controller::connection_id),
                                      cj::field("leaseTerm", &Controller::lease_term),
                                      cj::field("expiresAt", &Controller::expires_at));
    }
    CORE_JSON_VALUE_RECORD(Controller)
    bool operator==(const Controller&) const = default;

    // True when a controller is present, its participant id and version, connection id
    // and lease term all equal the identity's, and `now_ms` (service time, ms since
    // 1970) is earlier than its "expiresAt"; an "expiresAt" that is no RFC 3339 text
    // gives false.
    static bool is_held_by(const std::optional<Controller>& controller, const ReadingIdentity& identity,
                           std::int64_t now_ms);
};

struct State {
    core::Uuid instance_id;
    core::Uuid asset_version_id;
    core::Uuid class_session_id;
    core::uint63 revision;
    core::uint63 control_epoch;
    core::uint63 sequence;
    Anchor anchor;
    std::optional<Controller> controller;  // may be left out at the end of the array form

    static constexpr auto json_fields() {
        return cj::record<State>("struct State", cj::field("instanceId", &State::instance_id),
                                 cj::field("assetVersionId", &State::asset_version_id),
                                 cj::field("classSessionId", &State::class_session_id),
                                 cj::field("revision", &State::revision),
                                 cj::field("controlEpoch", &State::control_epoch),
                                 cj::field("sequence", &State::sequence), cj::field("anchor", &State::anchor),
                                 cj::defaulted_field("controller", &State::controller));
    }
    CORE_JSON_RECORD(State)

    bool equals(const State& other) const {
        return revision == other.revision && control_epoch == other.control_epoch &&
               sequence == other.sequence && instance_id == other.instance_id &&
               asset_version_id == other.asset_version_id && class_session_id == other.class_session_id &&
               anchor.equals(other.anchor) && controller == other.controller;
    }
    bool operator==(const State&) const = default;  // the same as equals()
    // A deep copy (the copy owns its texts).
    State copy() const { return *this; }
};

}  // namespace model
