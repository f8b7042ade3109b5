#include "app.hpp"

#include <gtest/gtest.h>

#include "shell/embedded_assets.hpp"
#include "workspace/input/actions.hpp"

namespace classroom_test {

namespace {
int argc = 1;
char arg0[] = "test_classroom";
char* argv[] = {arg0, nullptr};
}  // namespace

gui::App& app() {
    static gui::App* instance = [] {
        auto* a = new gui::App(argc, argv, gui::AssetSource::of<shell::EmbeddedAssets>());
        workspace::input::bind_keys(*a);
        return a;
    }();
    return *instance;
}

bool shows(gui::Window& window, std::string_view id) {
    window.draw_now();
    return window.element_bounds(id).has_value();
}

void click(gui::Window& window, std::string_view id) {
    window.draw_now();
    EXPECT_TRUE(window.simulate_click(id)) << id;
    window.draw_now();
}

}  // namespace classroom_test
