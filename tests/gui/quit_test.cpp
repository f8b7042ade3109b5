// Quitting or ending the process while a background job runs: the job ends first, in a
// child process (one application per process, and this one must go).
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

// A static made by a running job, as a library's lazily made lock is: it goes first when
// the process ends, and ends the process with 3 if the job still uses it then.
struct UsedByTheJob {
    std::atomic<bool> busy{false};
    ~UsedByTheJob() {
        if (busy.load()) std::_Exit(3);
    }
};

gui::Task<> job_with_a_static(std::shared_ptr<std::atomic<bool>> started) {
    co_await gui::background([started] {
        static UsedByTheJob used;
        used.busy.store(true);
        started->store(true);
        std::this_thread::sleep_for(300ms);
        used.busy.store(false);
    });
}

TEST(Quit, AProcessEndingWithItsAppInPlaceWaitsForTheRunningJob) {
    if (std::getenv("YALO_GUI_EXIT_CHILD")) {
        auto started = std::make_shared<std::atomic<bool>>(false);
        gui::spawn(job_with_a_static(started)).detach();
        ASSERT_TRUE(gui_test::app().run_until([&] { return started->load(); }, 5s));
        // The application is never destroyed: statics go while the job sleeps.
        std::exit(0);
    }
    const std::string command = "YALO_GUI_EXIT_CHILD=1 QT_QPA_PLATFORM=offscreen /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=Quit.AProcessEndingWithItsAppInPlaceWaitsForTheRunningJob >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
