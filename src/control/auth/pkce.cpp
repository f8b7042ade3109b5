/*
 * Makes the random values and S256 challenges of a sign-in, encoding raw bytes directly as
 * URL-safe text.
 */
#include "control/auth/pkce.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>

#include "core/base64.hpp"
#include "core/openssl.hpp"
#include "core/text.hpp"

namespace control::auth {

std::string base64url(std::string_view bytes) { return core::base64url_encode(bytes); }

std::string random_url_token() {
    unsigned char bytes[32];
    core::keep_openssl_until_exit();
    // Only a return of 1 means the buffer was filled with random bytes; after anything else no
    // token may be built from it.
    if (RAND_bytes(bytes, sizeof bytes) != 1) core::fatal("the system random source failed");
    return base64url(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string code_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    // The 32 raw digest bytes are encoded, not their hex text, which gives 43 characters.
    return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace control::auth
