#pragma once
// PKCE (RFC 7636, S256) and the random values of a sign-in.
#include <string>
#include <string_view>

namespace control::auth {

// URL-safe Base64 without padding (RFC 4648 section 5).
std::string base64url(std::string_view bytes);

// 32 bytes from the system's cryptographic random source, as 43 URL-safe characters.
// Serves as the state and as the code verifier. A random source that fails is a
// broken invariant and stops the program.
std::string random_url_token();

// The S256 code challenge of a verifier: base64url(SHA-256(verifier)).
std::string code_challenge(std::string_view verifier);

}  // namespace control::auth
