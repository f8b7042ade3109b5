/*
 * Turns an invitation into one line of text and back, refusing text whose prefix, Base64, JSON,
 * tenant or token does not fit.
 */
#include "control/invitation.hpp"

#include "control/address.hpp"
#include "core/base64.hpp"
#include "core/json/codec.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"

namespace control {
std::string invitation_code(const Invitation& invitation) {
    return std::string(INVITATION_PREFIX) + core::base64url_encode(core::json::dump(invitation.to_json()));
}

core::Result<Invitation> parse_invitation_code(std::string_view text) {
    // Measured before trimming, so surrounding white space counts: 1024 bytes pass, 1025 fail.
    // This bounds the decoding work below.
    if (text.size() > INVITATION_LIMIT) return core::fail("邀请码过长");
    std::string_view code = core::trim_white_space(text);
    if (!code.starts_with(INVITATION_PREFIX)) return core::fail("邀请码格式无效");
    auto bytes = core::base64url_decode(code.substr(INVITATION_PREFIX.size()));
    if (!bytes) return core::fail("邀请码格式无效");
    auto invitation = core::json::from_slice<Invitation>(*bytes);
    if (!invitation) return core::fail("邀请码格式无效");
    // Well-formed JSON is not enough: the tenant must read as a UUID and the token must have 1 to
    // 200 bytes.
    if (!core::Uuid::parse(invitation->tenant)) return core::fail("邀请码机构无效");
    if (invitation->token.empty() || invitation->token.size() > 200) return core::fail("邀请码无效");
    return std::move(*invitation);
}

}  // namespace control
