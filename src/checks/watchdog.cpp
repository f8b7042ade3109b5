/*
 * Ends a hung self-test from a coroutine, flushing first because std::_Exit skips the normal
 * stream cleanup.
 */
#include "checks/watchdog.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace checks {

gui::Task<> smoke_timeout_watchdog() {
    co_await gui::timer(std::chrono::seconds(30));
    std::fputs("SMOKE_TIMEOUT\n", stderr);
    std::fflush(stderr);
    std::_Exit(2);
}

}  // namespace checks
