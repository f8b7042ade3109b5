#pragma once
#include <openssl/crypto.h>

namespace core {

// Called before each first use of OpenSSL (ours and curl's). OpenSSL would otherwise
// register its cleanup at exit when first used, which runs before statics created
// earlier (a test's application, requests still ending) and frees state they still
// reach; the process's end frees it anyway.
inline void keep_openssl_until_exit() {
    static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    (void)started;
}

}  // namespace core
