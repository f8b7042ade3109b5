#pragma once
// Media credentials of the current room connection, accepted only when they belong
// exactly to this session, participant and media plan and expire plausibly.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "control/records/grant.hpp"
#include "control/room/session_client.hpp"

namespace control::media {

using Monotonic = std::chrono::steady_clock;

struct GrantResult {
    Grant grant;
    Monotonic::time_point expires;  // local expiry
};

core::Result<GrantResult> request_grant(const room::SessionClient& session, const Json& media_plan,
                                        std::string_view participant_id);

// The checks of an answer, with the clocks given (tests): t0 is when the request
// began, `utc_now_ms` the wall-clock time of the check.
core::Result<GrantResult> check_grant(Grant grant, const room::SessionClient& session, const Json& media_plan,
                                      const Json& binding, std::string_view participant_id,
                                      Monotonic::time_point t0, std::int64_t utc_now_ms);

// A non-zero unsigned 32-bit decimal text, one leading "+" allowed.
bool is_app_id(std::string_view text);

namespace texts {
inline constexpr std::string_view NOT_READY = "音视频连接尚未准备好，请重试";
inline constexpr std::string_view MISMATCH = "媒体凭证与当前课堂不一致";
inline constexpr std::string_view BAD_EXPIRY = "媒体凭证期限无效";
inline constexpr std::string_view EXPIRY_RANGE = "媒体凭证已过期或期限异常";
}  // namespace texts

}  // namespace control::media
