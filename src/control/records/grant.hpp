#pragma once
// Media credentials of one participant for the real-time room of a class session.
// Eleven required texts, none checked here: acceptance belongs to the requester.
#include <string>

#include "core/json/codec.hpp"

namespace control {

struct Grant {
    std::string provider;
    std::string class_session_id;
    std::string participant_id;
    std::string media_epoch;
    std::string app_id;
    std::string vendor_user_id;
    std::string provider_room_id;
    std::string token;            // credential: keep in memory only, never log
    std::string private_map_key;  // credential: keep in memory only, never log
    std::string expires_at;
    std::string room_protection;

    static constexpr auto json_fields() {
        namespace cj = core::json;
        return cj::record<Grant>(
            "struct Grant", cj::field("provider", &Grant::provider),
            cj::field("classSessionId", &Grant::class_session_id), cj::field("participantId", &Grant::participant_id),
            cj::field("mediaEpoch", &Grant::media_epoch), cj::field("appId", &Grant::app_id),
            cj::field("vendorUserId", &Grant::vendor_user_id), cj::field("providerRoomId", &Grant::provider_room_id),
            cj::field("token", &Grant::token), cj::field("privateMapKey", &Grant::private_map_key),
            cj::field("expiresAt", &Grant::expires_at), cj::field("roomProtection", &Grant::room_protection));
    }
    CORE_JSON_BYTE_RECORD(Grant)
    bool operator==(const Grant&) const = default;
};

}  // namespace control
