// A web page on a real X server (Xvfb, the X11 platform): never a window of its own on
// the screen, neither parked off screen for its snapshots nor while it is operated, when
// it is a child window of the app window over the canvas. The test starts its own X
// server and runs its second half in a child process of this program on it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fixture.hpp"
#include "support/no_session_bus.hpp"
#include "support/wait_scale.hpp"
#include "support/x_server.hpp"
#include "yalo_native.h"

namespace {

using namespace gui;
using gui_test::any;
using gui_test::app;

constexpr const char* CHILD = "YALO_WEB_X11_CHILD";

std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The ids of the windows that show on the screen as windows of their own: the root's
// children that are mapped (there is no window manager to frame them).
std::vector<std::string> mapped_top_levels() {
    std::vector<std::string> ids;
    const std::string tree = output_of("xwininfo -root -children 2>/dev/null");
    std::size_t at = 0;
    while ((at = tree.find("\n     0x", at)) != std::string::npos) {
        at += 6;
        const std::string id = tree.substr(at, tree.find(' ', at) - at);
        if (output_of("xwininfo -id " + id + " 2>/dev/null").find("Map State: IsViewable") != std::string::npos)
            ids.push_back(id);
    }
    return ids;
}

std::string hex(std::uintptr_t id) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(id));
    return text;
}

// The second half, on the X server the first half started.
TEST(WebOnX11, PagesStayInsideTheAppWindow) {
    if (!std::getenv(CHILD)) GTEST_SKIP() << "run by WebOnX11.NoPageMapsAWindowOfItsOwn on its own X server";
    auto t = gui_test::open([](Window&) { return any(div().size_full().p(px(20)).child(div().id("web").size_full())); },
                            {500, 400});
    Window& w = t->window();
    const std::vector<std::string> only_app{hex(w.native_handle())};
    ASSERT_TRUE(app().run_until([&] { return mapped_top_levels() == only_app; }, yalo::test::scaled_wait(std::chrono::seconds(5))))
        << "the app window shows: " << testing::PrintToString(mapped_top_levels()) << " for " << only_app[0];
    // Every check of the windows on the screen while `done` is waited for. A stray is
    // kept with what the server says of it (name, geometry), so that a failure tells
    // which window it was.
    std::vector<std::string> strays;
    auto watch_until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
        return app().run_until(
            [&] {
                for (const auto& id : mapped_top_levels())
                    if (id != only_app[0]) strays.push_back(id + "\n" + output_of("xwininfo -id " + id + " 2>&1"));
                return done();
            },
            yalo::test::scaled_wait(limit));
    };

    YaloWeb* web = yalo_web_create(w.native_handle(), yalo_web_fixture_address(), yalo_web_fixture_page());
    ASSERT_NE(web, nullptr);
    std::vector<std::uint8_t> pixels(YALO_WEB_SNAPSHOT_BYTES);
    EXPECT_TRUE(watch_until([&] { return yalo_web_copy_snapshot(web, pixels.data(), YALO_WEB_SNAPSHOT_BYTES) > 0; },
                            std::chrono::seconds(30)))
        << "the parked page is drawn for its snapshot";
    EXPECT_TRUE(strays.empty()) << "parked: " << strays.front();

    // Operated: a child window of the app window, over the element.
    w.draw_now();
    const Bounds b = *w.element_bounds("web");
    yalo_web_set_bounds(web, b.origin.x, b.origin.y, b.size.width, b.size.height, 1);
    watch_until([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_TRUE(strays.empty()) << "operated: " << strays.front();
    EXPECT_EQ(output_of("xwininfo -id " + only_app[0] + " -children").find(" 0 children"), std::string::npos)
        << "the page is a child window of the app window";

    // Parked again.
    yalo_web_set_bounds(web, 0, 0, 0, 0, 0);
    watch_until([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_TRUE(strays.empty()) << "parked again: " << strays.front();
    yalo_web_destroy(web);
}

// The first half: an X server of its own, and this program run on it for the second.
TEST(WebOnX11, NoPageMapsAWindowOfItsOwn) {
    if (std::getenv(CHILD)) GTEST_SKIP();
    const yalo::test::XServer server("1280x800x24");
    ASSERT_TRUE(server.ready()) << "Xvfb did not start (scripts/setup-deps installs it)";

    // The second half is bounded: a page that never settles fails here with its output.
    // Its output goes to a file: the web engine's helper processes may outlive it.
    const std::string log = "/tmp/yalo-web-x11-" + std::to_string(getpid()) + ".log";
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(
        yalo::test::scaled_wait(std::chrono::seconds(120)));
    const std::string command = "env DISPLAY=" + server.display() + " QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=" +
                                yalo::test::NO_SESSION_BUS + " " + CHILD + "=1 timeout -k 5 " +
                                std::to_string(limit.count()) + " /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=WebOnX11.PagesStayInsideTheAppWindow > " + log + " 2>&1";
    const int status = std::system(command.c_str());
    std::string out;
    if (FILE* file = std::fopen(log.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) out.append(buffer, n);
        std::fclose(file);
    }
    std::remove(log.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << status << "\n" << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
