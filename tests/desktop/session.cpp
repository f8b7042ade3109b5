/*
 * Registers a gtest environment that starts the shared desktop, points DISPLAY and Qt's platform
 * at it, and only then creates the application, which connects to that display. Teardown runs in
 * the reverse order.
 */
#include "session.hpp"

namespace {

using namespace desktop_test;

struct SessionEnvironment : ::testing::Environment {
    void SetUp() override {
        session = new Session;
        ASSERT_TRUE(session->desktop.ready()) << "Xvfb and openbox did not start";
        setenv("DISPLAY", session->desktop.display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", yalo::test::NO_SESSION_BUS, 1);
        // Static, because Qt refers to argc and argv for as long as the application lives.
        static int argc = 1;
        static char arg0[] = "test_desktop";
        static char* argv[] = {arg0, nullptr};
        session->app = new gui::App(argc, argv, {});
    }
    void TearDown() override {
        // The application goes while its display is still there; then the display.
        if (!session) return;
        // Still null when the desktop did not start; deleting null does nothing.
        delete session->app;
        delete session;
        session = nullptr;
    }
};
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

}  // namespace
