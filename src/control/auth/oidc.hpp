#pragma once
// OpenID Connect sign-in: authorization code with PKCE (S256) in the browser, back
// through a loopback redirect (RFC 8252), tokens checked, tried on the service, stored.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/auth/listener.hpp"
#include "control/auth/records.hpp"
#include "control/client.hpp"

namespace control::auth {

// Shows the finished authorization URL (the system browser, or a test driver).
using Opener = std::function<core::Status(const std::string& url)>;

struct SignInOptions {
    ListenerOptions listener;
};

core::Status oidc_sign_in(const ControlClient& client, const std::atomic<bool>& cancel, const Opener& opener,
                          bool persist, const SignInOptions& options = {});

// The sign-in of the sign-in pages: the system browser, the login kept.
core::Status sign_in_with_browser(const ControlClient& client, const std::atomic<bool>& cancel);

core::Result<Discovery> discover(const ControlClient& client, const Configuration& config);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// One request to the token endpoint (a public client: no Authorization header).
core::Result<Token> token_request(const ControlClient& client, std::string_view endpoint, const FormPairs& pairs);

// Checks a token answer and, only when every check passes, writes it into the session.
core::Status apply_token_response(LoginSession& session, const Token& token);

// application/x-www-form-urlencoded, as the URL standard serialises it.
std::string form_encode(const FormPairs& pairs);

// The authorization endpoint with the seven request pairs appended after any query it
// has; "登录地址无效" when the endpoint is not an absolute URL.
core::Result<std::string> authorization_url(std::string_view endpoint, std::string_view client_id,
                                            std::string_view redirect_uri, std::string_view state,
                                            std::string_view challenge);

core::Status open_in_browser(const std::string& url);

}  // namespace control::auth
