/*
 * Keeps one login per service address in the system credential store, under the target and the
 * hash of the address. Reads, writes and deletes all pass through call_store, and its negative
 * codes travel up as errors. Saving treats a desktop without a store as success and records that
 * in a flag, which take_not_kept_notice later turns into a single notice.
 */
#include "control/auth/saved_login.hpp"

#include <atomic>
#include <vector>

#include "control/auth/platform.hpp"
#include "control/auth/records.hpp"
#include "control/digest.hpp"

namespace control::auth {
namespace {

std::int32_t call_store(std::int32_t operation, const std::string& name, std::uint8_t* buffer,
                        std::int32_t length) {
    // c_str() would end at an embedded NUL, and the shortened name could address a different
    // entry.
    if (name.find('\0') != std::string::npos) return -1;
    auto store = platform().credential;
    if (!store) return -1;
    return store(operation, name.c_str(), buffer, length);
}

std::string entry_name(std::string_view target, std::string_view account) {
    return std::string(target) + "/" + std::string(account);
}

// Forgets the service's entry; a missing entry, or no store to hold one, counts as forgotten.
bool forget(std::string_view base_text) {
    auto deleted = credential_delete(CREDENTIAL_TARGET, credential_account(base_text));
    // Any other code, such as -1, means that an old entry may still be there, so the caller
    // reports a failure.
    return deleted || deleted.error() == CREDENTIAL_NOT_FOUND || deleted.error() == CREDENTIAL_NO_STORE;
}

std::atomic<bool> login_not_kept{false};
std::atomic<bool> not_kept_said{false};

}  // namespace

std::string credential_account(std::string_view base_text) { return sha256_hex(base_text); }

std::expected<std::string, int> credential_read(std::string_view target, std::string_view account) {
    std::vector<std::uint8_t> buffer(CREDENTIAL_READ_LIMIT, 0);
    std::int32_t n = call_store(0, entry_name(target, account), buffer.data(),
                                static_cast<std::int32_t>(buffer.size()));
    if (n < 0) return std::unexpected(static_cast<int>(n));
    // A count above the buffer size is cut to 32768, so the string never reads past the buffer.
    std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size());
    return std::string(reinterpret_cast<const char*>(buffer.data()), size);
}

std::expected<void, int> credential_write(std::string_view target, std::string_view account,
                                          std::string_view bytes) {
    // The store function takes a non-const pointer, so it gets a copy of the caller's bytes.
    std::vector<std::uint8_t> buffer(bytes.begin(), bytes.end());
    // Checked before the cast below, which could not represent a larger size as a positive length.
    if (buffer.size() > static_cast<std::size_t>(INT32_MAX)) return std::unexpected(-1);
    std::int32_t code = call_store(1, entry_name(target, account), buffer.data(),
                                   static_cast<std::int32_t>(buffer.size()));
    if (code < 0) return std::unexpected(static_cast<int>(code));
    return {};
}

std::expected<void, int> credential_delete(std::string_view target, std::string_view account) {
    std::int32_t code = call_store(2, entry_name(target, account), nullptr, 0);
    if (code < 0) return std::unexpected(static_cast<int>(code));
    return {};
}

core::Status save_login(std::string_view base_text, const LoginSession& session) {
    if (!session.persist || !session.refresh_token) return core::ok();
    Saved saved{session.issuer, session.client_id, *session.refresh_token};
    std::string bytes;
    if (!saved.to_json(bytes)) return core::fail(std::string(texts::SAVE_FAILED));
    auto written = credential_write(CREDENTIAL_TARGET, credential_account(base_text), bytes);
    // Only this code counts as having no store. A process with no credential function installed
    // gets -1 and so ends in STORE_REFUSED.
    if (!written && written.error() == CREDENTIAL_NO_STORE) {
        login_not_kept = true;
        return core::ok();
    }
    if (!written) return core::fail(std::string(texts::STORE_REFUSED));
    return core::ok();
}

// The order matters: exchange runs only once a login was not kept, so an earlier call does not use
// up the notice. When several threads ask, exchange lets just one of them get true.
bool take_not_kept_notice() { return login_not_kept.load() && !not_kept_said.exchange(true); }

core::Status keep_login_after_sign_in(std::string_view base_text, const LoginSession& session) {
    if (!session.persist) return core::ok();
    if (!session.refresh_token) {
        // save_login would return ok here and leave the old entry in place, so this case is
        // handled before it is called.
        if (!forget(base_text)) return core::fail(std::string(texts::STORE_REFUSED));
        return core::ok();
    }
    return save_login(base_text, session);
}

}  // namespace control::auth
