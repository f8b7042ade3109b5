// The executable's demo runs, offscreen: "--ui-smoke" with its exact lines, "--demo-ui"
// without a driver or watchdog; and the driver's end in a process whose log holds an
// Error record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "app/modes.hpp"
#include "app/window_root.hpp"
#include "checks/demo_ui.hpp"
#include "core/log.hpp"
#include "fixture.hpp"
#include "shell/process_logger.hpp"
#include "support/executable.hpp"

namespace {

struct Run {
    int code = -1;      // exit code; -1 while running or killed
    bool alive = false;  // still running when the time was up
    std::vector<std::string> lines;  // standard error lines beginning "UI_" or "SMOKE_"
};

// Starts the executable offscreen and reads its standard error for at most `limit`;
// a process still running then is ended.
Run run(const std::vector<std::string>& args, std::chrono::seconds limit) {
    Run result;
    auto child = test_support::start_offscreen(args);
    if (child.pid < 0) return result;
    const pid_t pid = child.pid;
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{child.error_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        ssize_t n = read(child.error_fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // Standard error closes as the process ends; its exit may follow a moment later.
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        usleep(20 * 1000);
    if (ended == 0) {
        result.alive = true;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else {
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    test_support::finish_offscreen(child);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("UI_") || line.starts_with("SMOKE_")) result.lines.push_back(line);
    return result;
}

const std::vector<std::string> SMOKE_LINES = {
    "UI_ROUTE_OK Home",
    "UI_ROUTE_OK Courses",
    "UI_ROUTE_OK Course(CourseId(1))",
    "UI_ROUTE_OK Preparation(CourseId(1))",
    "UI_ROUTE_OK Library",
    "UI_ROUTE_OK Schedule",
    "UI_ROUTE_OK Settings",
    "UI_ROUTE_OK Classroom(CourseId(1))",
    "UI_ROUTE_OK Home",
    "UI_ROUTE_OK Classroom(CourseId(1))",
    "UI_ROUTE_OK Classroom(CourseId(2))",
    "UI_ROUTE_OK Classroom(CourseId(1))",
    "UI_ROUTE_OK FreeBoard",
    "UI_VIDEO_NAV_OK returning_home_pauses=true",
    "UI_SMOKE_OK routes=13 draft_isolated=true board_retained=true",
};

TEST(DemoRuns, UiSmokePrintsItsLinesAndQuits) {
    for (const auto& args : {std::vector<std::string>{"--ui-smoke"}, std::vector<std::string>{"--demo-ui", "--ui-smoke"}}) {
        auto r = run(args, std::chrono::seconds(40));
        EXPECT_FALSE(r.alive) << args.front();
        EXPECT_EQ(r.code, 0) << args.front();
        EXPECT_EQ(r.lines, SMOKE_LINES) << args.front();
    }
}

TEST(DemoRuns, DemoUiHasNoDriverWatchdogMenuOrUpdater) {
    // Past the 30 s of the self-tests' watchdog the demo is still open and has written
    // nothing of a self-test.
    auto r = run({"--demo-ui"}, std::chrono::seconds(32));
    EXPECT_TRUE(r.alive);
    EXPECT_EQ(r.lines, std::vector<std::string>{});
    EXPECT_FALSE(app::read_modes(std::vector<std::string>{"yalo", "--demo-ui"}).plain_product_use);
}

TEST(DemoRuns, RootChoice) {
    struct Case {
        std::vector<std::string> args;
        bool demo;
    };
    const std::vector<Case> cases = {
        {{"yalo"}, false},
        {{"yalo", "--demo-ui"}, true},
        {{"yalo", "--ui-smoke"}, true},
        {{"yalo", "--ui-smoke", "--demo-ui"}, true},
        {{"yalo", "--smoke", "--ui-smoke"}, false},         // the studio outranks the demo
        {{"yalo", "--studio", "--demo-ui"}, false},
        {{"yalo", "--scene-smoke", "--demo-ui"}, false},    // so does a bare board
        {{"yalo", "--demo-ui=1"}, false},                    // whole arguments only
        {{"yalo", "--login-ui-smoke"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(app::demo_root(app::read_modes(c.args)), c.demo) << c.args.back();
}

TEST(DemoRunsDeathTest, AnErrorRecordFailsTheRunWithoutTheSuccessLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto& app = demo_test::app();
            shell::ProcessLogger::install();
            core::log::error("a fault during the demo run");
            demo_test::Demo demo;
            gui::spawn(checks::demo_ui_smoke(demo.handle, demo.root)).detach();
            app.run_for(std::chrono::seconds(25));
            std::_Exit(3);
        },
        testing::ExitedWithCode(1),
        testing::AllOf(testing::HasSubstr("UI_VIDEO_NAV_OK returning_home_pauses=true"),
                       testing::HasSubstr("process log Error records: 1 != 0"), testing::Not(testing::HasSubstr("UI_SMOKE_OK"))));
    EXPECT_EQ(checks::demo_ui::closing_line(0), std::string(checks::demo_ui::SUCCESS_LINE));
    EXPECT_FALSE(checks::demo_ui::closing_line(2).has_value());
}

}  // namespace
