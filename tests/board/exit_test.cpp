// The process ends while the board reads a PDF or renders one of its pages in the
// background: it ends cleanly. Each case runs in a child process (one application per
// process, and the child's must still be in place when the process ends).
#include <sys/wait.h>

#include <QThreadPool>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fixture.hpp"
#include "support/pdf_pages.hpp"

namespace {

using namespace std::chrono_literals;

// A static that takes its time to go, as another library's teardown may: made before any
// job, it goes after the PDF engine's statics, and a job still running then calls into
// the engine while the process ends.
struct SlowToGo {
    ~SlowToGo() { std::this_thread::sleep_for(1s); }
};

bool jobs_running() { return QThreadPool::globalInstance()->activeThreadCount() > 0; }

void child(const std::string& work) {
    static SlowToGo slow;
    // The engine has read a document before: its statics are in place.
    auto t = board_test::open_board();
    t->settle = false;
    t->update([](scene::Board& b, auto& cx) { b.open_pdf(std::nullopt, std::nullopt, cx); });
    ASSERT_TRUE(t->wait([&] { return !t->read().loading; }));
    ASSERT_EQ(t->read().model.doc.objects.size(), 1u);
    ASSERT_TRUE(board_test::app().run_until([] { return !jobs_running(); }, 5s));
    const auto path = std::filesystem::path(::testing::TempDir()) / ("board-exit-" + std::to_string(getpid()) + ".pdf");
    if (work == "read") {
        // A long document: the engine takes a while to read it.
        std::ofstream(path, std::ios::binary) << test_support::pdf_with_pages(2000);
        t->update([&](scene::Board& b, auto& cx) { b.open_pdf(path.string(), std::nullopt, cx); });
    } else {
        // The next frame asks for the page's raster.
        t->draw();
        ASSERT_FALSE(t->read().pending_textures.empty());
    }
    ASSERT_TRUE(board_test::app().run_until(jobs_running, 5s));
    std::error_code ignored;
    std::filesystem::remove(path, ignored);  // a running read holds the bytes
    std::exit(0);
}

TEST(BoardExit, TheProcessEndsCleanlyUnderARunningReadOrRender) {
    if (const char* work = std::getenv("YALO_BOARD_EXIT_CHILD")) {
        child(work);
        std::_Exit(4);  // a step above failed
    }
    for (const std::string work : {"read", "render"}) {
        const std::string command = "YALO_BOARD_EXIT_CHILD=" + work + " QT_QPA_PLATFORM=offscreen /proc/" +
                                    std::to_string(getpid()) +
                                    "/exe --gtest_filter=BoardExit.TheProcessEndsCleanlyUnderARunningReadOrRender "
                                    ">/dev/null 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status)) << work << ": the child ended by a signal: " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << work;
    }
}

}  // namespace
