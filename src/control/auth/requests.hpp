#pragma once
// The two token-less requests that the sign-in services share, read by the sign-in
// answer rule (the response rule of the service client).
#include <string_view>

#include "control/auth/records.hpp"
#include "control/client.hpp"

namespace control::auth {

// GET "v1/auth/config" without a token.
core::Result<Configuration> fetch_config(const ControlClient& client);

// POSTs a JSON object to a sign-in path (relative to the service address) without a
// token and reads the issued tokens.
core::Result<Tokens> post_json(const ControlClient& client, std::string_view path, const Json& body);

// A sign-in path joined to the service address; none when it does not parse.
std::optional<Url> sign_in_url(const ControlClient& client, std::string_view path);

}  // namespace control::auth
