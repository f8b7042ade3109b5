#pragma once
// The application menu with the update check, and the updater's start and clean-up.
#include <cstdint>

#include "gui/app.hpp"
#include "gui/keys.hpp"

GUI_ACTION(updates, CheckForUpdates)
GUI_ACTION(updates, Quit)

namespace updater {

inline constexpr const char* MENU_TITLE = "quenbrook · 澜禾中文";
inline constexpr const char* CHECK_ITEM = "检查更新…";
inline constexpr const char* QUIT_ITEM = "退出 quenbrook · 澜禾中文";

// Plain product use only: handlers, the menu, the quit hook, then the updater's start.
// `main_window` (its native id) owns the updater's message boxes.
void install_menu(gui::App& app, std::uintptr_t main_window = 0);

// Run when the application quits.
void cleanup_on_quit(gui::App& app);

}  // namespace updater
