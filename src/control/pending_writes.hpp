#pragma once
// The journal of writes whose outcome the client has not seen: each write's
// fingerprint keeps its idempotency key until an outcome drops it, so that a repeat
// of an unfinished write is recognised by the service.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace control {

class PendingWrites {
public:
    static constexpr std::size_t CAPACITY = 128;

    // "METHOD:path:sha256(compact body)"; a missing body counts as {}.
    static std::string fingerprint(std::string_view method, std::string_view path,
                                   const nlohmann::ordered_json* body);

    // The key already journalled for the fingerprint, or a new random one inserted.
    const std::string& key_for(const std::string& fingerprint);
    bool contains(const std::string& fingerprint) const { return keys_.count(fingerprint) != 0; }
    bool full() const { return keys_.size() >= CAPACITY; }
    void remove(const std::string& fingerprint) { keys_.erase(fingerprint); }
    void clear() { keys_.clear(); }
    std::size_t size() const { return keys_.size(); }

private:
    std::unordered_map<std::string, std::string> keys_;
};

}  // namespace control
