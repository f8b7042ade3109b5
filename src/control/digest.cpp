/*
 * Computes SHA-256 through one OpenSSL context: the constructor starts it, update feeds it bytes
 * in pieces of any size, and hex finishes it as 64 lower-case digits. Once hex has run, the object
 * takes no further update or hex call. An OpenSSL failure goes to core::fatal, not to the caller.
 */
#include "control/digest.hpp"

#include <openssl/evp.h>

#include "core/openssl.hpp"
#include "core/text.hpp"

namespace control {

// unique_ptr needs the complete type to destroy it, so ~Sha256 has to be defined after this point.
struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    core::keep_openssl_until_exit();
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
        core::fatal("SHA-256 could not start");
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) core::fatal("SHA-256 could not read");
}

std::string Sha256::hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(state_->ctx, out, &len) != 1) core::fatal("SHA-256 could not finish");
    static const char* digits = "0123456789abcdef";
    std::string text;
    text.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // High half first: the byte 0xa7 is written as "a7".
        text.push_back(digits[out[i] >> 4]);
        text.push_back(digits[out[i] & 15]);
    }
    return text;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.hex();
}

}  // namespace control
