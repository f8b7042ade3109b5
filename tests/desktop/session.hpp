#pragma once
// The in-process rows: one desktop (Xvfb and openbox) and one application on it (Qt
// allows one per process), started before the first test, with the test's own main
// window and the X tools' view of it.
#include <QApplication>
#include <QFileDialog>

#include <algorithm>

#include "desktop.hpp"
#include "gui/gui.hpp"

namespace desktop_test {

using namespace std::chrono_literals;

constexpr int SCREEN_WIDTH = 1920, SCREEN_HEIGHT = 1080;

// One desktop and one application (Qt allows one per process) for the in-process rows.
struct Session {
    Desktop desktop{SCREEN_WIDTH, SCREEN_HEIGHT};
    gui::App* app = nullptr;
};
inline Session* session = nullptr;

inline gui::App& app() { return *session->app; }
inline const Desktop& desktop() { return session->desktop; }

inline bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return app().run_until(done, yalo::test::scaled_wait(limit));
}

struct Root {
    std::function<gui::AnyElement(gui::Window&)> build;
    gui::AnyElement render(gui::Window& w, gui::Context<Root>&) { return build(w); }
};

struct MainWindow {
    gui::Entity<Root> root;
    gui::WindowHandle handle;
    gui::Window& window() const { return *handle.get(); }
    unsigned long x_id() const { return static_cast<unsigned long>(window().native_handle()); }
    ~MainWindow() {
        if (auto* w = handle.get()) w->close();
        app().run_for(1ms);
    }
};

inline std::unique_ptr<MainWindow> open_main(std::function<gui::AnyElement(gui::Window&)> build, gui::Bounds bounds) {
    auto m = std::make_unique<MainWindow>();
    m->root = app().create<Root>([&](gui::Context<Root>&) { return Root{std::move(build)}; });
    gui::WindowOptions options;
    options.bounds = bounds;
    options.title = "desktop test";
    auto root = m->root;
    auto handle = app().open_window(options, [root](gui::Window&, gui::App&) { return gui::AnyView(root); });
    EXPECT_TRUE(handle.has_value());
    m->handle = *handle;
    // Managed, framed and active.
    EXPECT_TRUE(run_until([&] {
        m->window().draw_now();
        auto clients = desktop().clients();
        return std::find(clients.begin(), clients.end(), m->x_id()) != clients.end() &&
               desktop().active() == std::optional(m->x_id());
    })) << "the window manager took the window";
    return m;
}

// A key typed on the keyboard, as the X server delivers it to the focused window.
inline void type_key(const std::string& key) { desktop().run({"xdotool", "key", "--clearmodifiers", key}); }

inline void click_at(int x, int y) {
    desktop().run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
}

inline QFileDialog* open_file_dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

}  // namespace desktop_test
