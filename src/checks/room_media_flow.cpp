/*
 * Provides the output line and the waiting loops that the media check's drivers share. Both loops
 * measure from their own start against a scaled limit, and end the run on a timeout instead of
 * returning an error. A normal return therefore means that the condition held.
 */
#include "checks/room_media_flow.hpp"

#include <cstdio>

#include "checks/media_barrier.hpp"
#include "core/wait_scale.hpp"

namespace checks::room_media {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

void must(const core::Status& status) {
    if (!status) fail_run(status.error());
}

// A file that is already there costs no sleep. With a limit of 10 and a period of 50 ms, an
// unscaled wait makes roughly 200 checks.
gui::Task<> meet(const std::function<bool()>& ready, std::chrono::milliseconds period, std::int64_t limit,
                 const std::string& message) {
    const Wait wait{Clock::now(), core::scaled_seconds(limit)};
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
    const Wait wait{Clock::now(), core::scaled_seconds(limit)};
    for (;;) {
        co_await gui::timer(period);
        const bool done = check();
        const WaitState state = wait.check(done, Clock::now());
        if (state == WaitState::Done) co_return;
        // The text is built only now, so it can describe what the last check saw.
        if (state == WaitState::Failed) fail_run(message());
    }
}

gui::Task<> meet_pair(const BarrierFolder& barrier, const std::function<std::string(std::string_view)>& name,
                      std::string_view role, std::string_view contents, const std::string& message) {
    // Written before waiting; if both sides waited first, neither would ever see the other's file.
    must(barrier.write_own(name(role), contents));
    const std::function<bool()> both = [&] { return barrier.both_exist(name("teacher"), name("student")); };
    co_await meet(both, std::chrono::milliseconds(50), 10, message);
}

}  // namespace checks::room_media
