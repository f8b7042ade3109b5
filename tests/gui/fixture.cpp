/*
 * Creates the one application of the test run and opens test windows on it. The application is
 * built on the first call of app() and shared by every later one; open() goes through app() too,
 * so a window can't come before it. Its assets are two SVG pictures held in memory.
 */
#include "fixture.hpp"

#include "support/app_end.hpp"

namespace gui_test {

namespace {
// Qt needs argc and argv to stay valid as long as the application lives, hence static storage.
int argc = 1;
char arg0[] = "test_gui";
char* argv[] = {arg0, nullptr};

// Two pictures for the SVG tests: an icon in currentColor and a scene in colours of its own.
constexpr std::string_view TEST_ICON =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="4">)"
    R"(<path d="M2 12h20M12 2v20"/></svg>)";
constexpr std::string_view TEST_SCENE =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 20"><rect width="40" height="20" fill="#336699"/>)"
    R"(<rect x="20" width="20" height="20" fill="#cc3300"/></svg>)";

gui::AssetSource test_assets() {
    gui::AssetSource source;
    // The views point at constants with static storage, so they stay valid after the call.
    source.load = [](std::string_view name) -> std::optional<std::string_view> {
        if (name == "test-icon.svg") return TEST_ICON;
        if (name == "test-scene.svg") return TEST_SCENE;
        return std::nullopt;
    };
    source.list = [](std::string_view) { return std::vector<std::string>{}; };
    return source;
}

gui::App* instance = nullptr;
[[maybe_unused]] auto* const instance_end = test_support::end_after_tests(instance);
}  // namespace

gui::App& app() {
    if (!instance) instance = new gui::App(argc, argv, test_assets());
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
// GoogleTest takes ownership of the environment and deletes it, so nothing here does.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);
}  // namespace
