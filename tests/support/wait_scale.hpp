#pragma once
// The tests' waits for a condition, their time limits lengthened in the instrumented
// builds (YALO_TEST_WAIT_SCALE, see core/wait_scale.hpp).
#include <chrono>
#include <thread>

#include "core/wait_scale.hpp"

namespace yalo::test {

using core::scaled_wait;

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
