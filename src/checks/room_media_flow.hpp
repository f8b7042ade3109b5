#pragma once
// How the classroom media check's drivers run their steps and waits: a step is one
// update of the workbench window (a closed window ends the run), a meeting checks
// first and then sleeps, a poll sleeps first and then checks. Every sub-test's driver
// uses these, so each ends the run the same way.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "checks/board_drivers.hpp"
#include "core/result.hpp"
#include "gui/gui.hpp"

namespace checks {
class BarrierFolder;
}

namespace checks::room_media {

// One line on standard error, flushed.
void say(const std::string& line);

// Runs a step inside one update of the window; a closed window ends the run.
template <class F>
auto step(const gui::WindowHandle& window, F&& f) {
    auto ran = window.update([&](gui::Window& w, gui::App& app) { return f(w, app); });
    if (!ran) fail_run(ran.error());
    if constexpr (!std::is_void_v<typename decltype(ran)::value_type>) return std::move(*ran);
}

template <class T>
T must(core::Result<T> result) {
    if (!result) fail_run(result.error());
    return std::move(*result);
}

void must(const core::Status& status);

// Checks at once, then every `period` until ready; fails with `message` at the
// whole-second limit counted from now.
// (GCC 12 destroys a capturing lambda built inside a co_await expression twice: the
// callers name their checks first and these take them by reference.)
gui::Task<> meet(const std::function<bool()>& ready, std::chrono::milliseconds period, std::int64_t limit,
                 const std::string& message);

// A meeting point of both sides: writes this side's file (`name` of its role) with
// `contents`, then meets the teacher's and the student's file every 50 ms, up to 10 s.
gui::Task<> meet_pair(const BarrierFolder& barrier, const std::function<std::string(std::string_view)>& name,
                      std::string_view role, std::string_view contents, const std::string& message);

// Waits one period, then runs the check; fails with `message()` at the limit.
gui::Task<> poll_until(const std::function<bool()>& check, std::chrono::milliseconds period, std::int64_t limit,
                       const std::function<std::string()>& message);

}  // namespace checks::room_media
