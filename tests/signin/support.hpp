/*
 * Replaces the platform's credential functions with a map in memory. A test calls install first,
 * which empties the map, clears the refusal flags and registers call; the flags are set after
 * that. The state is static because call is registered as a plain function pointer and has no
 * object to work on, so tests in one process share it. name_for builds the entry name from a
 * client's base address, for looking into the map directly.
 */
#pragma once
// Shared pieces of the sign-in tests: an in-memory credential store whose writes can
// be refused, and a client of a stand-in service.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "control/auth/platform.hpp"
#include "control/auth/saved_login.hpp"
#include "control/client.hpp"

namespace signin_test {

struct MemoryStore {
    static inline std::map<std::string, std::string> entries;
    static inline bool refuse_writes = false;
    static inline bool refuse_deletes = false;
    // A desktop without any store: every operation answers so.
    static inline bool no_store = false;

    // Operation 0 reads, 1 writes and 2 deletes. A read returns the byte count, and the others
    // return 0 on success. Reading or deleting a missing entry gives -25300.
    static std::int32_t call(std::int32_t op, const char* name, std::uint8_t* buffer, std::int32_t length) {
        if (no_store) return control::auth::CREDENTIAL_NO_STORE;
        auto found = entries.find(name);
        if (op == 0) {
            if (found == entries.end()) return -25300;
            // A buffer that is too small is refused before anything is copied.
            if (static_cast<std::int32_t>(found->second.size()) > length) return -1;
            std::memcpy(buffer, found->second.data(), found->second.size());
            return static_cast<std::int32_t>(found->second.size());
        }
        if (op == 1) {
            if (refuse_writes) return -1;
            entries[name] = std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
            return 0;
        }
        if (op == 2) {
            if (refuse_deletes) return -1;
            if (found == entries.end()) return -25300;
            entries.erase(found);
            return 0;
        }
        return -1;
    }
    static void install() {
        entries.clear();
        refuse_writes = false;
        refuse_deletes = false;
        no_store = false;
        control::auth::set_platform({&call, nullptr});
    }
    static std::string name_for(const control::ControlClient& client) {
        return std::string(control::auth::CREDENTIAL_TARGET) + "/" +
               control::auth::credential_account(client.base_text());
    }
};

inline control::ControlClient client_of(const std::string& url) {
    control::ControlClient::Options options;
    options.timeout = std::chrono::milliseconds(5000);
    auto client = control::ControlClient::create(url, options);
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

template <class T>
std::string error_of(const core::Result<T>& result) {
    // The marker makes an unexpected success show up as a readable mismatch.
    return result ? std::string("<succeeded>") : result.error();
}

}  // namespace signin_test
