#pragma once
// E-mail sign-in: a one-time code sent to the address, then optionally a password.
// The classroom service is the provider; its logins carry the issuer
// "urn:ravelot:email".
#include <optional>
#include <string>
#include <string_view>

#include "control/auth/records.hpp"
#include "control/client.hpp"

namespace control::email_auth {

core::Result<auth::Challenge> send_code(const ControlClient& client, std::string_view address);

// With a password the challenge and code are not sent. On success the new session is
// in the client's slot and the journal is empty.
core::Status sign_in(const ControlClient& client, std::string_view address, std::string_view challenge,
                     std::string_view code, std::optional<std::string_view> password, bool persist);

// Both tokens exactly 43 bytes, a lifetime of 1 to 900 s; the session changes only
// when all hold.
core::Status apply_tokens(LoginSession& session, auth::Tokens tokens);

// Renews the session's tokens in place and saves the login again.
core::Status refresh(const ControlClient& client, LoginSession& session);

core::Status revoke(const ControlClient& client, std::string_view refresh_token);

core::Status set_password(const ControlClient& client, std::string_view password);

// The headless e-mail sign-in self-test; prints its success line.
core::Status run_email_auth_smoke();

}  // namespace control::email_auth
