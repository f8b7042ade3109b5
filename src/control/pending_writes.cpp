/*
 * Derives a fingerprint from a write's method, path and body, and maps it to a random key that
 * stays the same until the entry is removed.
 */
#include "control/pending_writes.hpp"

#include "control/digest.hpp"
#include "core/uuid.hpp"

namespace control {

std::string PendingWrites::fingerprint(std::string_view method, std::string_view path,
                                       const nlohmann::ordered_json* body) {
    // Invalid UTF-8 is replaced instead of throwing. Member order is kept, so reordered fields
    // give another fingerprint.
    std::string compact =
        body ? body->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) : std::string("{}");
    std::string out(method);
    out += ':';
    out += path;
    out += ':';
    out += sha256_hex(compact);
    return out;
}

const std::string& PendingWrites::key_for(const std::string& fingerprint) {
    auto found = keys_.find(fingerprint);
    if (found != keys_.end()) return found->second;
    return keys_.emplace(fingerprint, core::Uuid::random().to_string()).first->second;
}

}  // namespace control
