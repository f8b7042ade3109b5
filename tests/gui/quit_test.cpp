// Quitting while a background job runs: the application waits for it, in a child process
// (one application per process, and this one must go).
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "fixture.hpp"

namespace {

using namespace std::chrono_literals;

gui::Task<> slow_job(std::shared_ptr<std::atomic<int>> stage) {
    int v = co_await gui::background([stage] {
        std::this_thread::sleep_for(300ms);
        stage->store(1);
        return 7;
    });
    stage->store(v == 7 ? 2 : -1);
}

TEST(Quit, TheAppWaitsForItsRunningBackgroundJob) {
    if (std::getenv("YALO_GUI_QUIT_CHILD")) {
        auto stage = std::make_shared<std::atomic<int>>(0);
        gui::spawn(slow_job(stage)).detach();
        ASSERT_TRUE(gui_test::app().run_until([&] { return false; }, 50ms) == false);  // the job is running
        delete &gui_test::app();
        // The job ended before the app was gone; nothing is left to run after it.
        std::_Exit(stage->load() >= 1 ? 0 : 3);
    }
    const std::string command = "YALO_GUI_QUIT_CHILD=1 QT_QPA_PLATFORM=offscreen /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=Quit.TheAppWaitsForItsRunningBackgroundJob >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
