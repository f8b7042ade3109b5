#pragma once
// Application start: the one main window and its root view.
#include <span>
#include <string>

#include "gui/gui.hpp"
#include "shell/modes.hpp"

namespace workspace {

// The root view of every window: renders its one child unchanged.
struct WindowRoot {
    gui::AnyView child;
    gui::AnyElement render(gui::Window& window, gui::Context<WindowRoot>& cx);
};

// Runs once on the UI thread when the application has started.
void start_windows(gui::App& app, shell::ViewFlags flags);

// The title of the main window for these flags.
std::string window_title(const shell::ViewFlags& flags);

// The demo workbench is the root: "--ui-smoke" or "--demo-ui", unless a board
// self-test or the studio outranks it.
bool demo_root(const shell::ViewFlags& flags, std::span<const std::string> args);

// No argument after the program path ends in "-smoke" or is "--demo-ui" or "--studio".
bool plain_product_use(const std::vector<std::string>& args);

// The font check of the window's construction: an empty text when the system fonts
// work, else the fatal message.
std::string check_fonts();

}  // namespace workspace

namespace checks {
// Ends a stalled self-test run: after 30 s writes "SMOKE_TIMEOUT" and exits with code 2.
gui::Task<> smoke_timeout_watchdog();
}  // namespace checks
