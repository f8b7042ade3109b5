// The main window on a desktop with a window manager (openbox on Xvfb), started as
// teachers start it: its frame, title bar included, stays on the screen at every scale,
// and it keeps its 1300 x 900 where that fits.
#include <filesystem>

#include "desktop.hpp"

namespace {

using namespace desktop_test;
using namespace std::chrono_literals;

// The real executable, started on its own desktop of the given size at the given scale.
struct Started {
    std::optional<Desktop::Rect> frame, client;
};
Started start_executable(int width, int height, const std::string& scale) {
    Desktop screen(width, height);
    Started out;
    EXPECT_TRUE(screen.ready());
    if (!screen.ready()) return out;
    auto logs = std::filesystem::temp_directory_path() / ("yalo-desktop-" + std::to_string(getpid()));
    pid_t pid = spawn({YALO_EXECUTABLE}, {{"DISPLAY", screen.display()},
                                          {"QT_QPA_PLATFORM", "xcb"},
                                          {"DBUS_SESSION_BUS_ADDRESS", yalo::test::NO_SESSION_BUS},
                                          {"QT_SCALE_FACTOR", scale},
                                          {"QT_AUTO_SCREEN_SCALE_FACTOR", "0"},
                                          {"LOCALAPPDATA", logs.string()}});
    unsigned long window = 0;
    EXPECT_TRUE(until([&] {
        for (auto c : screen.clients())
            if (screen.property(c, "WM_NAME").find("quenbrook") != std::string::npos) window = c;
        return window != 0;
    }, 30s)) << "the main window was mapped";
    if (window) {
        EXPECT_TRUE(until([&] {
            return screen.property(window, "_NET_FRAME_EXTENTS").find('=') != std::string::npos;
        })) << "the window manager framed the window";
        // Its place once the window manager and the application are done with it. Nothing
        // marks the end of their moves, so the frame must be seen unchanged for a quarter
        // second (scaled) of real time.
        auto same = [](const std::optional<Desktop::Rect>& a, const std::optional<Desktop::Rect>& b) {
            return a && b && a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height;
        };
        std::optional<Desktop::Rect> last;
        auto unchanged_since = std::chrono::steady_clock::now();
        EXPECT_TRUE(until([&] {
            auto now = screen.frame(window);
            if (!same(now, last)) {
                last = now;
                unchanged_since = std::chrono::steady_clock::now();
                return false;
            }
            return std::chrono::steady_clock::now() - unchanged_since >= yalo::test::scaled_wait(250ms);
        }, 15s)) << "the frame settled";
        out.frame = last;
        auto info = screen.run({"xwininfo", "-id", std::to_string(window)});
        auto value = [&](const std::string& key) { return std::stoi(info.substr(info.find(key) + key.size())); };
        out.client = Desktop::Rect{value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"),
                                   value("Height:")};
    }
    stop(pid);
    std::filesystem::remove_all(logs);
    return out;
}

TEST(DesktopWindow, TheMainWindowsFrameStaysOnTheScreenAtEveryScale) {
    struct Case {
        int width, height;
        std::string scale;
        int min_width, min_height;  // the client, in physical pixels
        std::optional<std::pair<int, int>> exact;  // the 1300 x 900 size, where it fits
    } cases[] = {
        {1920, 1080, "1", 1000, 720, std::pair(1300, 900)},
        {2880, 1800, "2", 2000, 1440, std::nullopt},  // 1440 x 900 logical: 900 high leaves no room for the title
        {2880, 1800, "1.5", 1500, 1080, std::nullopt},
        {1280, 800, "1", 1000, 720, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + c.scale);
        auto started = start_executable(c.width, c.height, c.scale);
        ASSERT_TRUE(started.frame && started.client);
        const auto& f = *started.frame;
        EXPECT_GE(f.x, 0);
        EXPECT_GE(f.y, 0) << "the title bar is on the screen";
        EXPECT_LE(f.right(), c.width);
        EXPECT_LE(f.bottom(), c.height);
        EXPECT_GE(started.client->width, c.min_width);
        EXPECT_GE(started.client->height, c.min_height);
        if (c.exact) {
            EXPECT_EQ(std::pair(started.client->width, started.client->height), *c.exact);
            EXPECT_NEAR(started.client->x + started.client->width / 2, c.width / 2, 2) << "centred";
        }
    }
}

}  // namespace
