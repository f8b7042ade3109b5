#include "fixture.hpp"

namespace gui_test {

namespace {
int argc = 1;
char arg0[] = "test_gui";
char* argv[] = {arg0, nullptr};
}  // namespace

gui::App& app() {
    static gui::App* instance = new gui::App(argc, argv, {});
    return *instance;
}

std::unique_ptr<TestWindow> open(std::function<gui::AnyElement(gui::Window&)> build, gui::Size size) {
    auto t = std::make_unique<TestWindow>();
    t->scene = app().create<Scene>([&](gui::Context<Scene>&) { return Scene{std::move(build)}; });
    gui::WindowOptions options;
    options.bounds = gui::Bounds{{0, 0}, size};
    options.title = "test";
    auto scene = t->scene;
    auto handle = app().open_window(options, [scene](gui::Window&, gui::App&) { return gui::AnyView(scene); });
    EXPECT_TRUE(handle.has_value());
    t->handle = *handle;
    t->window().draw_now();
    return t;
}

}  // namespace gui_test

namespace {
// Every test runs with the application in place.
struct AppEnvironment : ::testing::Environment {
    void SetUp() override { gui_test::app(); }
};
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);
}  // namespace
