#pragma once
// The watchdog of the self-test runs that have no end of their own.
#include "gui/gui.hpp"

namespace checks {

// Ends a stalled self-test run: after 30 s writes "SMOKE_TIMEOUT" and exits with code 2.
gui::Task<> smoke_timeout_watchdog();

}  // namespace checks
