#pragma once
// What the parts of the material library share: the answer rules and the asset paths.
#include <string>
#include <string_view>

#include "control/materials.hpp"

namespace control::materials::detail {

inline const std::string BAD_ANSWER = "素材服务响应格式错误";

// "...（HTTP {}）" with the status in place of the placeholder.
std::string with_status(std::string_view text, long status);

// An id taken from a service answer, as one path segment.
core::Result<std::string> service_segment(std::string_view id);

// "asset-api/v1/tenants/{tenant}/assets/{asset}{tail}".
core::Result<std::string> asset_rest(std::string_view tenant, std::string_view asset_id, std::string_view tail);

// The manifest of the asset's current version.
core::Result<std::string> manifest_path(std::string_view tenant, const Asset& asset);

}  // namespace control::materials::detail
