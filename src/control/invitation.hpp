#pragma once
// Invitation codes: "yalo-invite:" and the URL-safe Base64 (no padding) of the
// compact JSON {"tenant", "token"}.
#include <optional>
#include <string>
#include <string_view>

#include "control/records/account.hpp"
#include "core/result.hpp"

namespace control {

inline constexpr std::string_view INVITATION_PREFIX = "yalo-invite:";
inline constexpr std::size_t INVITATION_LIMIT = 1024;

std::string invitation_code(const Invitation& invitation);
core::Result<Invitation> parse_invitation_code(std::string_view text);

}  // namespace control
