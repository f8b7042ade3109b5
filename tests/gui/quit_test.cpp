// Quitting or ending the process while a background job runs: the job ends first, in a
// child process (one application per process, and this one must go).
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "fixture.hpp"

namespace {

using namespace std::chrono_literals;

// Runs the test `name` of this program again as a child, which goes its own way there.
void expect_child_passes(const std::string& name) {
    const std::string command = "YALO_GUI_QUIT_CHILD=1 QT_QPA_PLATFORM=offscreen /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=Quit." + name + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

gui::Task<> slow_job(std::shared_ptr<std::atomic<int>> stage) {
    // A named job: GCC 12 destroys a temporary made inside co_await twice.
    auto job = [stage] {
        std::this_thread::sleep_for(300ms);
        stage->store(1);
        return 7;
    };
    int v = co_await gui::background(std::move(job));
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
    expect_child_passes("TheAppWaitsForItsRunningBackgroundJob");
}

struct Held {
    int value = 0;
};

gui::Task<> waits_long(std::shared_ptr<int> token, gui::Entity<Held> held) {
    co_await gui::timer(1h);
    *token = held.read().value;
}

// A detached task still waiting when the application goes is freed with what it holds:
// its frame, its token, and the entity it kept, whose release still sees the application.
TEST(Quit, DetachedTasksStillWaitingAreFreedWithTheApp) {
    if (std::getenv("YALO_GUI_QUIT_CHILD")) {
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> seen = token;
        auto released = std::make_shared<bool>(false);
        {
            auto held = gui_test::app().create<Held>([&](gui::Context<Held>& cx) {
                cx.on_release([released](Held&, gui::App&) { *released = true; });
                return Held{};
            });
            gui::spawn(waits_long(std::move(token), held)).detach();
        }
        gui_test::app().run_for(20ms);
        if (seen.expired() || *released) std::_Exit(4);  // the task must still be waiting here
        delete &gui_test::app();
        std::_Exit(seen.expired() && *released ? 0 : 3);
    }
    expect_child_passes("DetachedTasksStillWaitingAreFreedWithTheApp");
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
    auto job = [started] {
        static UsedByTheJob used;
        used.busy.store(true);
        started->store(true);
        std::this_thread::sleep_for(300ms);
        used.busy.store(false);
    };
    co_await gui::background(std::move(job));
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
