#pragma once
// Application start: the one main window and its root view.
#include <cstddef>
#include <functional>
#include <string>

#include "gui/gui.hpp"
#include "shell/modes.hpp"

namespace app {

// The root view of every window: renders its one child unchanged.
struct WindowRoot {
    gui::AnyView child;
    gui::AnyElement render(gui::Window& window, gui::Context<WindowRoot>& cx);
};

// Runs once on the UI thread when the application has started.
void start_windows(gui::App& app, const shell::Modes& modes);

// The main window's first bounds and minimum size: 1300 x 900 centred on the display's
// available area where that fits it, else that area; the minimum 1000 x 720, but never
// more than the area. Without a display, 1300 x 900 at the origin.
struct StartGeometry {
    gui::Bounds bounds;
    gui::Size min_size;
};
StartGeometry start_geometry(std::optional<gui::Bounds> available);

// The title of the main window for these flags.
std::string window_title(const shell::ViewFlags& flags);

// The demo workbench is the root: "--ui-smoke" or "--demo-ui", unless a board
// self-test or the studio outranks it.
bool demo_root(const shell::Modes& modes);

// The font check of the window's construction: an empty text when the system fonts
// work, else the fatal message.
std::string check_fonts();
// Its verdict from the number of font families and, asked only when those are enough,
// the number of distinct glyph ids the probe shaped to.
std::string font_check_failure(std::size_t family_names, const std::function<std::size_t()>& distinct_glyph_ids);

}  // namespace app
