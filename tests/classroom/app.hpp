#pragma once
// The one application of the test run (Qt allows one per process), made on first use.
#include <string_view>

#include "gui/gui.hpp"

namespace classroom_test {
gui::App& app();
// Draws and tells whether the element with this id is shown.
bool shows(gui::Window& window, std::string_view id);
// Draws, clicks the element with this id (it must be shown), draws again.
void click(gui::Window& window, std::string_view id);
// Gives the control the keyboard focus (it must have one) and types the keys there.
void keys_on(gui::Window& window, const gui::FocusHandle* focus, std::string_view keys);
}
