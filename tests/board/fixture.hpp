#pragma once
// One offscreen application for the test run and a window whose root is a bare board.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "gui/gui.hpp"
#include "scene/board.hpp"

namespace board_test {

gui::App& app();

struct Root {
    gui::AnyView child;
    gui::AnyElement render(gui::Window&, gui::Context<Root>&) { return std::make_unique<gui::ViewElement>(child); }
};

struct BoardWindow {
    gui::Entity<scene::media::MediaSession> media;
    gui::Entity<scene::Board> board;
    gui::WindowHandle handle;
    bool settle = true;  // the window waits for the board's background work when it goes
    gui::Window& window() const { return *handle.get(); }
    const scene::Board& read() const { return board.read(); }
    template <class F>
    decltype(auto) update(F&& f) {
        return board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) { return f(b, cx); });
    }
    void draw() { window().draw_now(); }
    // Runs the loop until `done` (drawing on the way) or the time (scaled for the
    // instrumented builds) is up.
    bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
    ~BoardWindow();
};

std::unique_ptr<BoardWindow> open_board(gui::Size size = {1000, 720});

}  // namespace board_test
