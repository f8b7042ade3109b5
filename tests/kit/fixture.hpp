#pragma once
// One offscreen application for the test run (Qt allows one per process), with the
// built-in assets and the kit's key bindings.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "gui/gui.hpp"
#include "support/view_window.hpp"
#include "workspace/input/text_input.hpp"

namespace kit_test {

gui::App& app();

// A view that renders whatever the test gives it.
struct Scene {
    std::function<gui::AnyElement(gui::Window&, gui::Context<Scene>&)> build;
    int activations = 0;
    gui::AnyElement render(gui::Window& w, gui::Context<Scene>& cx) { return build(w, cx); }
};

using TestWindow = test_support::ViewWindow<Scene>;

std::unique_ptr<TestWindow> open(std::function<gui::AnyElement(gui::Window&, gui::Context<Scene>&)> build,
                                 gui::Size size = {400, 300});

template <class E>
gui::AnyElement any(E&& e) {
    return gui::AnyView::to_any(std::forward<E>(e));
}

// A field with `content`, caret at `caret`.
gui::Entity<workspace::input::TextInput> field(std::string content, std::size_t caret = 0, bool masked = false);

// Runs f(TextInput&, Context&) inside an update of the field.
template <class F>
decltype(auto) edit(const gui::Entity<workspace::input::TextInput>& f, F&& fn) {
    return f.update([&](workspace::input::TextInput& t, gui::Context<workspace::input::TextInput>& cx) -> decltype(auto) {
        return fn(t, cx);
    });
}

// A pixel of an image as 0xRRGGBB.
std::uint32_t rgb_at(const gui::Image& image, float x, float y);

}  // namespace kit_test
