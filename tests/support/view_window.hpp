#pragma once
// A test window showing one view entity, drawn once when opened and closed when dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "gui/gui.hpp"

namespace test_support {

template <class V>
struct ViewWindow {
    gui::App* app = nullptr;
    gui::Entity<V> scene;
    gui::WindowHandle handle;
    gui::Window& window() const { return *handle.get(); }
    ~ViewWindow() {
        if (auto* w = handle.get()) w->close();
        if (app) app->run_for(std::chrono::milliseconds(1));
    }
};

// Opens a window of `size` titled `title` showing a view made of `state`.
template <class V>
std::unique_ptr<ViewWindow<V>> open_view(gui::App& app, V state, gui::Size size, const char* title) {
    auto t = std::make_unique<ViewWindow<V>>();
    t->app = &app;
    t->scene = app.create<V>([&](gui::Context<V>&) { return std::move(state); });
    gui::WindowOptions options;
    options.bounds = gui::Bounds{{0, 0}, size};
    options.title = title;
    auto scene = t->scene;
    auto handle = app.open_window(options, [scene](gui::Window&, gui::App&) { return gui::AnyView(scene); });
    EXPECT_TRUE(handle.has_value());
    t->handle = handle.value_or(gui::WindowHandle{});
    t->window().draw_now();
    return t;
}

}  // namespace test_support
