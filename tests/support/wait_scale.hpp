#pragma once
// How much longer a test waits for calls to settle. The instrumented builds run the media
// stack several times slower: scripts/test sets YALO_TEST_WAIT_SCALE for them. It only
// ever lengthens a wait; what is waited for stays the same.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace yalo::test {

inline std::chrono::milliseconds scaled_wait(std::chrono::milliseconds limit) {
    static const double scale = [] {
        const char* value = std::getenv("YALO_TEST_WAIT_SCALE");
        const double s = value ? std::atof(value) : 1.0;
        return s > 1.0 && s <= 20.0 ? s : 1.0;
    }();
    return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(limit.count()) * scale));
}

// Checks every `period` until `pred` holds or the scaled limit has passed; then once more.
template <class Pred>
bool poll_scaled(Pred&& pred, std::chrono::milliseconds limit, std::chrono::milliseconds period) {
    const auto end = std::chrono::steady_clock::now() + scaled_wait(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(period);
    }
    return pred();
}

}  // namespace yalo::test
