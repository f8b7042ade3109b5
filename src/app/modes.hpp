#pragma once
// The one reading of the command line: every flag is a whole argument matched byte for
// byte, and the result is handed down as shell::Modes.
#include <span>
#include <string>
#include <string_view>

#include "shell/modes.hpp"

namespace app {

// True when any argument, the program path included, equals `flag` exactly.
bool has_flag(std::span<const std::string> args, std::string_view flag);

// The view flags; the program path counts as an argument.
shell::ViewFlags view_flags(std::span<const std::string> args);

// All of a run's modes.
shell::Modes read_modes(std::span<const std::string> args);

// The first run of `runs`, in table order, whose flag is present; null when none is.
const shell::HeadlessRun* select_headless(std::span<const std::string> args,
                                          std::span<const shell::HeadlessRun> runs);

}  // namespace app
