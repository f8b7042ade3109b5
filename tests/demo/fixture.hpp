#pragma once
// The demo workbench in a window of the test program, driven through the window.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "gui/gui.hpp"
#include "workspace/app_root.hpp"

namespace demo_test {

gui::App& app();

struct Demo {
    gui::Entity<workspace::AppRoot> root;
    gui::WindowHandle handle;

    explicit Demo(float width = 1300, float height = 900);
    ~Demo();
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;

    gui::Window& window() const { return *handle.get(); }
    const workspace::AppRoot& state() const { return root.read(); }
    const workspace::Route& route() const { return state().route; }
    void navigate(workspace::Route to) const;
    // Draws and tells whether the element with this id is shown.
    bool shows(std::string_view id) const;
    // Draws, clicks the element with this id (it must be shown), draws again.
    void click(std::string_view id) const;
    // With YALO_DEMO_SHOTS set: the window as "<dir>/<name>.png".
    void save(const std::string& name) const;
};

}  // namespace demo_test
