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
    return test_support::open_view(app(), Scene{std::move(build)}, size, "test");
}

}  // namespace gui_test

namespace {
// Every test runs with the application in place.
struct AppEnvironment : ::testing::Environment {
    void SetUp() override { gui_test::app(); }
};
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);
}  // namespace
