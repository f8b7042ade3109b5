// Process entry: picks the run's mode from whole-argument flags, in a fixed order.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media_diagnostics/log.hpp"
#include "shell/modes.hpp"
#include "shell/process_logger.hpp"

namespace {

// Headless service self-tests, tested in this order; the first present runs.
constexpr std::array<shell::HeadlessRun, 0> HEADLESS_RUNS{};

// Lets the writer put a self-test's last records into the file before the process ends.
void end_process(int code) {
    media_diagnostics::close_and_drain(std::chrono::milliseconds(2000));
    std::fflush(stdout);
    std::exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);

    media_diagnostics::event("app-start", media_diagnostics::Json::object());

    if (const auto* run = shell::select_headless(args, HEADLESS_RUNS)) {
        auto outcome = run->run();
        if (outcome) return 0;
        std::string line = std::string(run->failure_prefix) + outcome.error() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        end_process(1);
    }

    shell::ProcessLogger::install();
    [[maybe_unused]] const shell::ViewFlags flags = shell::view_flags(args);
    return 0;
}
