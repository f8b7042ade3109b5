/*
 * Writes warnings and errors as single lines to a stream and counts the errors in one process-wide
 * atomic counter. Records of other levels are dropped, even when log is called without asking
 * enabled first.
 */
#include "shell/process_logger.hpp"

#include <atomic>
#include <cstdlib>
#include <string>

#include "core/text.hpp"

namespace shell {
namespace {
std::atomic<std::uint64_t> g_errors{0};
}

bool ProcessLogger::enabled(core::log::Level level) const {
    return level == core::log::Level::Error || level == core::log::Level::Warn;
}

void ProcessLogger::log(const core::log::Record& record) {
    const char* name;
    if (record.level == core::log::Level::Error) {
        g_errors.fetch_add(1);
        name = "ERROR";
    } else if (record.level == core::log::Level::Warn) {
        name = "WARN";
    } else {
        return;
    }
    // One write per line keeps lines of different threads whole.
    std::string line;
    // The longest frame around a message is "ERROR", ": " and the newline: 5 + 2 + 1 = 8 bytes, so
    // the line needs no second allocation.
    line.reserve(record.message.size() + 8);
    line += name;
    line += ": ";
    line += record.message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

std::uint64_t ProcessLogger::error_count() { return g_errors.load(); }

void ProcessLogger::install() {
    // Static because the sink is registered by address and has to outlive this call.
    static ProcessLogger logger;
    if (!core::log::set_sink(&logger)) {
        core::fatal("install diagnostics: a log sink is already installed");
    }
    core::log::set_max_level(core::log::Level::Warn);
}

}  // namespace shell
