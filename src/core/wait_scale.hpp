#pragma once
// How many times longer the self-tests and the tests may wait for what they wait for.
// The instrumented builds run several times slower: their test runs set
// YALO_TEST_WAIT_SCALE (above 1, at most 20). It only ever lengthens a time limit;
// what is waited for stays the same.
#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace core {

inline double wait_scale() {
    static const double scale = [] {
        const char* value = std::getenv("YALO_TEST_WAIT_SCALE");
        const double s = value ? std::atof(value) : 1.0;
        return s > 1.0 && s <= 20.0 ? s : 1.0;
    }();
    return scale;
}

inline std::chrono::milliseconds scaled_wait(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(limit.count()) * wait_scale()));
}

// A limit counted in whole seconds.
inline std::int64_t scaled_seconds(std::int64_t limit) {
    return static_cast<std::int64_t>(static_cast<double>(limit) * wait_scale());
}

// A limit counted in checks.
inline std::uint32_t scaled_checks(std::uint32_t limit) {
    return static_cast<std::uint32_t>(static_cast<double>(limit) * wait_scale());
}

}  // namespace core
