#pragma once
// One application for the whole test run (Qt allows one per process), offscreen.
#include <gtest/gtest.h>

#include <functional>

#include "gui/gui.hpp"
#include "support/view_window.hpp"

namespace gui_test {

gui::App& app();

// A view that renders whatever the test gives it.
struct Scene {
    std::function<gui::AnyElement(gui::Window&)> build;
    gui::AnyElement render(gui::Window& w, gui::Context<Scene>&) { return build(w); }
};

// Opens a window of the given size showing `build`, drawn once.
using TestWindow = test_support::ViewWindow<Scene>;
std::unique_ptr<TestWindow> open(std::function<gui::AnyElement(gui::Window&)> build, gui::Size size = {400, 300});

template <class E>
gui::AnyElement any(E&& e) {
    return gui::AnyView::to_any(std::forward<E>(e));
}

}  // namespace gui_test
