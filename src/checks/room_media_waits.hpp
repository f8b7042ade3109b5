#pragma once
// What the classroom media check's sub-tests share: a failure ends the run, and two
// waits with whole-second limits, a meeting (barrier files, checked first) and a poll
// (a period first, then the check).
// GCC 12 destroys a capturing lambda built inside a co_await expression twice: callers
// name their checks and messages first and these take them by reference.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "checks/board_drivers.hpp"
#include "core/result.hpp"
#include "gui/gui.hpp"

namespace checks::room_media {

// The value, or the end of the run with the failure text.
template <class T>
T must(core::Result<T> result) {
    if (!result) fail_run(result.error());
    return std::move(*result);
}

inline void must(const core::Status& status) {
    if (!status) fail_run(status.error());
}

// Checks at once, then every `period` until ready; fails the run with `message` at the
// whole-second limit counted from the call.
gui::Task<> meet(const std::function<bool()>& ready, std::chrono::milliseconds period, std::int64_t limit,
                 const std::string& message);

// Waits one period, then runs the check; fails the run with `message()` at the limit.
gui::Task<> poll_until(const std::function<bool()>& check, std::chrono::milliseconds period, std::int64_t limit,
                       const std::function<std::string()>& message);

}  // namespace checks::room_media
