#pragma once
// The login kept across runs: one entry per service address in the system credential
// store, holding the issuer, client id and refresh token as compact JSON.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "control/login_session.hpp"
#include "core/result.hpp"

namespace control::auth {

inline constexpr std::string_view CREDENTIAL_TARGET = "com.ravelot.classroom.oidc";
inline constexpr int CREDENTIAL_NOT_FOUND = -25300;
// The desktop has no credential store at all (not a refusal of one that exists).
inline constexpr int CREDENTIAL_NO_STORE = -25291;
inline constexpr std::size_t CREDENTIAL_READ_LIMIT = 32768;
inline constexpr std::string_view EMAIL_ISSUER = "urn:ravelot:email";

namespace texts {
inline constexpr std::string_view SAVE_FAILED = "无法保存登录";
inline constexpr std::string_view STORE_REFUSED = "无法保存到系统凭证库；请允许 Yalo 访问系统凭证库";
inline constexpr std::string_view NOT_KEPT = "本机没有系统凭证库，本次登录只在这次运行中有效，下次启动需重新登录";
}  // namespace texts

// SHA-256 of the service address text, 64 lower-case hex digits.
std::string credential_account(std::string_view base_text);

// The stored bytes, or the store's code (-25300 none, -1 anything else).
std::expected<std::string, int> credential_read(std::string_view target, std::string_view account);
std::expected<void, int> credential_write(std::string_view target, std::string_view account, std::string_view bytes);
std::expected<void, int> credential_delete(std::string_view target, std::string_view account);

// Writes the session's login when it is to be kept and has a refresh token; leaves the
// store alone otherwise. Used after a refresh. On a desktop without a credential store
// the login lasts for this run only: that is no failure, and nothing is written
// anywhere else.
core::Status save_login(std::string_view base_text, const LoginSession& session);

// The store after a successful sign-in: like save_login, but a login to be kept that
// has no refresh token deletes the entry saved before for this service, so that a
// previous account's login is not restored in its place at the next start. A sign-in
// not to be kept leaves the store alone.
core::Status keep_login_after_sign_in(std::string_view base_text, const LoginSession& session);

// True once per run, the first time after a login to be kept found no credential store:
// the sign-in pages then say that this login will not be kept.
bool take_not_kept_notice();

}  // namespace control::auth
