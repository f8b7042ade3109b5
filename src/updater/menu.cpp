/*
 * Connects the menu's two actions to the native updater and to the application's quit, and ties
 * the updater's clean-up to the quit hook, so leaving through the menu reaches it too.
 */
#include "updater/menu.hpp"

#include "yalo_native.h"

namespace updater {

void install_menu(gui::App& app, std::uintptr_t main_window) {
    // Set before init, so the updater knows its owner window from the start.
    yalo_updater_set_window(main_window);
    app.on_action<updates::CheckForUpdates>([](const updates::CheckForUpdates&, gui::App&) {
        yalo_updater_check_with_ui();
    });
    app.on_action<updates::Quit>([](const updates::Quit&, gui::App& a) { a.quit(); });
    app.set_menus({gui::Menu{MENU_TITLE,
                             {gui::MenuItem{CHECK_ITEM, gui::AnyAction::of<updates::CheckForUpdates>()},
                              gui::MenuItem{"", gui::AnyAction()},
                              gui::MenuItem{QUIT_ITEM, gui::AnyAction::of<updates::Quit>()}}}});
    app.on_quit(&cleanup_on_quit);
    yalo_updater_init();
}

void cleanup_on_quit(gui::App&) { yalo_updater_cleanup(); }

}  // namespace updater
