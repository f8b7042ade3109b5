#pragma once
// The workbench in an offscreen window against the stand-in service: one application
// for the test run (Qt allows one per process), one window and one service per test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gui/gui.hpp"
#include "support/stand_in.hpp"
#include "workspace/product/product_root.hpp"

namespace workbench_test {

gui::App& app();

struct Bench {
    yalo::test::StandIn service;
    gui::Entity<workspace::product::ProductRoot> root;
    gui::WindowHandle handle;

    // Starts the service with `args`, opens the workbench on it and waits for the connection.
    explicit Bench(std::vector<std::string> args = {"--sample"}, gui::Size size = {1300, 900});
    ~Bench();

    gui::Window& window() const { return *handle.get(); }
    const workspace::product::ProductRoot& state() const { return root.read(); }

    // Runs the UI until the workbench is idle (no request running), then draws.
    void wait_idle();
    // Scrolls the page (or the roster list) until the element with this id is in view.
    void reveal(std::string_view id);
    // Draws, clicks the element with this id (it must be shown), draws again.
    void click(std::string_view id);
    bool shows(std::string_view id);
    // Replaces the text of a field through the window: focus, select all, type.
    void type(const gui::Entity<workspace::input::TextInput>& field, const std::string& text);
    // Signs in with a development identity of the stand-in and waits.
    void sign_in(const char* role);
    std::string status() const { return state().status; }
    void save(const std::string& name);
};

}  // namespace workbench_test
