#include "fixture.hpp"

#include "support/ui_app.hpp"

namespace kit_test {

gui::App& app() { return test_support::ui_app("test_kit"); }

namespace {
// The application exists before any test runs, also when a single test is run alone.
struct AppEnvironment : ::testing::Environment {
    void SetUp() override { app(); }
};
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);
}  // namespace

TestWindow::~TestWindow() {
    if (auto* w = handle.get()) w->close();
    app().run_for(std::chrono::milliseconds(1));
}

std::unique_ptr<TestWindow> open(std::function<gui::AnyElement(gui::Window&, gui::Context<Scene>&)> build,
                                 gui::Size size) {
    auto t = std::make_unique<TestWindow>();
    t->scene = app().create<Scene>([&](gui::Context<Scene>&) { return Scene{std::move(build)}; });
    gui::WindowOptions options;
    options.bounds = gui::Bounds{{0, 0}, size};
    options.title = "kit";
    auto scene = t->scene;
    auto handle = app().open_window(options, [scene](gui::Window&, gui::App&) { return gui::AnyView(scene); });
    EXPECT_TRUE(handle.has_value());
    t->handle = *handle;
    t->window().draw_now();
    return t;
}

gui::Entity<workspace::input::TextInput> field(std::string content, std::size_t caret, bool masked) {
    auto f = workspace::input::TextInput::create(app(), "占位", workspace::ui::SharedText(std::move(content)), masked,
                                                 false);
    edit(f, [&](workspace::input::TextInput& t, auto&) { t.selected_range = {caret, caret}; });
    return f;
}

std::uint32_t rgb_at(const gui::Image& image, float x, float y) {
    gui::Rgba p = image.pixel(int(x), int(y));
    return (std::uint32_t(p.r) << 16) | (std::uint32_t(p.g) << 8) | p.b;
}

}  // namespace kit_test
