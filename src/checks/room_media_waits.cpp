/*
 * Two coroutine waits that measure their limit from entry and leave the verdict on each round to
 * one Wait. Both hold their arguments by reference across every suspension, so the caller must
 * keep checks and messages alive until the wait has ended.
 */
#include "checks/room_media_waits.hpp"

#include "checks/board_drivers.hpp"
#include "checks/media_barrier.hpp"

namespace checks::room_media {

gui::Task<> meet(const std::function<bool()>& ready, std::chrono::milliseconds period, std::int64_t limit,
                 const std::string& message) {
    const Wait wait{Clock::now(), limit};
    for (;;) {
        switch (wait.check(ready(), Clock::now())) {
            case WaitState::Done:
                co_return;
            case WaitState::Failed:
                fail_run(message);
            case WaitState::Waiting:
                break;
        }
        co_await gui::timer(period);
    }
}

gui::Task<> poll_until(const std::function<bool()>& check, std::chrono::milliseconds period, std::int64_t limit,
                       const std::function<std::string()>& message) {
    const Wait wait{Clock::now(), limit};
    for (;;) {
        co_await gui::timer(period);
        // Run once per round and reused for both tests below, so a check with side effects is not
        // repeated.
        const bool done = check();
        if (wait.check(done, Clock::now()) == WaitState::Done) co_return;
        if (wait.check(done, Clock::now()) == WaitState::Failed) fail_run(message());
    }
}

}  // namespace checks::room_media
