/*
 * Backs the kit tests with one shared application and small helpers that open a window, prepare a
 * text field and read a pixel. Each helper that needs the application gets it through the same
 * accessor, which the registered environment calls before the first test.
 */
#include "fixture.hpp"

#include "support/ui_app_end.hpp"

namespace kit_test {

gui::App& app() { return test_support::ui_app("test_kit"); }

namespace {
// The application exists before any test runs, also when a single test is run alone.
struct AppEnvironment : ::testing::Environment {
    void SetUp() override { app(); }
};
// The test framework takes ownership of the environment and deletes it, so nothing here may.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);
}  // namespace

std::unique_ptr<TestWindow> open(std::function<gui::AnyElement(gui::Window&, gui::Context<Scene>&)> build,
                                 gui::Size size) {
    return test_support::open_view(app(), Scene{std::move(build)}, size, "kit");
}

gui::Entity<workspace::input::TextInput> field(std::string content, std::size_t caret, bool masked) {
    auto f = workspace::input::TextInput::create(app(), "占位", workspace::ui::SharedText(std::move(content)), masked,
                                                 false);
    // The caret is a byte offset and goes in as an empty selection.
    edit(f, [&](workspace::input::TextInput& t, auto&) { t.selected_range = {caret, caret}; });
    return f;
}

std::uint32_t rgb_at(const gui::Image& image, float x, float y) {
    // Coordinates are cut to whole pixels, and alpha is dropped.
    gui::Rgba p = image.pixel(int(x), int(y));
    return (std::uint32_t(p.r) << 16) | (std::uint32_t(p.g) << 8) | p.b;
}

}  // namespace kit_test
