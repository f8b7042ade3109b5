/*
 * Requests media credentials for one participant and gives them a deadline on the steady clock.
 * request_grant finds the participant's binding in the plan, notes the time, sends the request and
 * passes the answer on with that time and the current wall clock. check_grant makes no request and
 * reads no clock itself, so its result depends on its arguments alone.
 */
#include "control/media/grant.hpp"

#include <algorithm>

#include "control/response.hpp"
#include "control/room/room.hpp"
#include "core/text.hpp"
#include "media_diagnostics/log.hpp"
#include "model/reading.hpp"

namespace control::media {

namespace {

// The type is tested first because get_ref throws on a value that is not a string; such a value
// counts as unequal.
bool text_equals(const Json& value, std::string_view text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

std::int64_t utc_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool is_app_id(std::string_view text) {
    auto value = core::parse_decimal(text);
    // "4294967295" is the largest text accepted; "0" and "4294967296" are refused.
    return value && *value != 0 && *value <= 0xFFFFFFFFull;
}

core::Result<GrantResult> check_grant(Grant grant, const room::SessionClient& session, const Json& plan,
                                      const Json& binding, std::string_view participant_id,
                                      Monotonic::time_point t0, std::int64_t utc_now_ms) {
    using room::member;
    // The call layer takes both credentials as C strings.
    if (grant.token.find('\0') != std::string::npos || grant.private_map_key.find('\0') != std::string::npos)
        return core::fail(std::string(control::texts::BAD_FORMAT));
    // Epoch and room must match the plan, the vendor user id the participant's binding, and
    // session and participant the caller's own. Both credentials must have 1 to 8192 bytes. All
    // mismatches give the same text, so the message does not tell which test failed.
    const bool belongs =
        grant.provider == "trtc" && grant.class_session_id == session.session_id &&
        grant.participant_id == participant_id && text_equals(member(plan, "mediaEpoch"), grant.media_epoch) &&
        text_equals(member(binding, "vendorUserId"), grant.vendor_user_id) &&
        text_equals(member(plan, "providerRoomId"), grant.provider_room_id) &&
        media_diagnostics::is_valid_rtc_id(grant.provider_room_id) &&
        media_diagnostics::is_valid_rtc_id(grant.vendor_user_id) && is_app_id(grant.app_id) &&
        !grant.token.empty() && grant.token.size() <= 8192 && !grant.private_map_key.empty() &&
        grant.private_map_key.size() <= 8192;
    if (!belongs) return core::fail(std::string(texts::MISMATCH));
    auto expires = model::rfc3339_to_ms(grant.expires_at);
    if (!expires) return core::fail(std::string(texts::BAD_EXPIRY));
    // Whole seconds, truncated toward zero.
    const std::int64_t remaining = (*expires - utc_now_ms) / 1000;
    // An expiry 14,999 ms ahead counts as 14 seconds and is refused. Up to 310 is accepted, but no
    // more than 300 is used below.
    if (remaining < 15 || remaining > 310) return core::fail(std::string(texts::EXPIRY_RANGE));
    // Counting from the start of the request puts the deadline early by the time the request took:
    // with 120 seconds left after a 2-second request, 118 remain. On the steady clock, later
    // changes of the system time do not move it.
    const auto local = t0 + std::chrono::seconds(std::min<std::int64_t>(remaining, 300));
    return GrantResult{std::move(grant), local};
}

core::Result<GrantResult> request_grant(const room::SessionClient& session, const Json& plan,
                                        std::string_view participant_id) {
    using room::member;
    const Json& bindings = member(plan, "bindings");
    const Json* binding = nullptr;
    if (bindings.is_array()) {
        for (const Json& b : bindings) {
            // The first binding of this participant is used. Without one there is nothing to
            // compare the answer with, so no credentials are requested.
            if (text_equals(member(b, "participantId"), participant_id)) {
                binding = &b;
                break;
            }
        }
    }
    if (!binding) return core::fail(std::string(texts::NOT_READY));
    // Must be read before the request is sent, or the time spent waiting would lengthen the local
    // lifetime.
    const auto t0 = Monotonic::now();
    auto path = tenant_path(session.tenant, "sessions/" + session.session_id + "/credentials");
    if (!path) return core::fail(std::move(path.error()));
    // The session id goes into the path: only a UUID names exactly one segment.
    if (!core::Uuid::parse(session.session_id)) return core::fail(std::string(room::texts::BAD_SESSION_ID));
    Json body = Json::object();
    // Epoch and provider are copied from the same plan that check_grant later compares the answer
    // with.
    body["mediaEpoch"] = member(plan, "mediaEpoch");
    body["provider"] = member(plan, "provider");
    body["connectionId"] = session.connection_id;
    body["leaseTerm"] = session.lease_term;
    auto grant = session.client.request<Grant>("POST", *path, std::move(body));
    if (!grant) return core::fail(std::move(grant.error()));
    return check_grant(std::move(*grant), session, plan, *binding, participant_id, t0, utc_ms());
}

}  // namespace control::media
