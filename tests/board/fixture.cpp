/*
 * Gives the board tests one GUI application per process, made on first use and held in a static
 * pointer. A global test environment calls app() before the first test runs. open_board then puts
 * a media session, a board using it and a window showing that board into the application, and
 * draws one frame; wait and the window's destructor run the same application's loop so that
 * background work can finish.
 */
#include "fixture.hpp"

#include "core/wait_scale.hpp"
#include "support/app_end.hpp"

namespace board_test {

namespace {
int argc = 1;
char arg0[] = "test_board";
char* argv[] = {arg0, nullptr};
gui::App* instance = nullptr;
[[maybe_unused]] auto* const instance_end = test_support::end_after_tests(instance);
}  // namespace

gui::App& app() {
    if (!instance) instance = new gui::App(argc, argv, {});
    return *instance;
}

std::unique_ptr<BoardWindow> open_board(gui::Size size) {
    auto t = std::make_unique<BoardWindow>();
    t->media = app().create<scene::media::MediaSession>(
        [](gui::Context<scene::media::MediaSession>& cx) { return scene::media::MediaSession::create(cx); });
    auto media = t->media;
    t->board = app().create<scene::Board>([&](gui::Context<scene::Board>& cx) { return scene::Board::create(media, cx); });
    auto board = t->board;
    auto root = app().create<Root>([&](gui::Context<Root>&) { return Root{gui::AnyView(board)}; });
    gui::WindowOptions options;
    options.bounds = gui::Bounds{{0, 0}, size};
    options.title = "board test";
    auto handle = app().open_window(options, [root](gui::Window&, gui::App&) { return gui::AnyView(root); });
    EXPECT_TRUE(handle.has_value());
    t->handle = *handle;
    t->window().draw_now();
    return t;
}

bool BoardWindow::wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return app().run_until(
        [&] {
            // Drawing comes before the check because a frame is what asks for missing page
            // rasters: a condition on textures could wait in vain without it.
            draw();
            return done();
        },
        core::scaled_wait(limit));
}

BoardWindow::~BoardWindow() {
    // Background rasters and loads end before the test does: the process may exit next.
    if (settle)
        app().run_until([&] { return board.read().pending_textures.empty() && !board.read().loading; },
                        std::chrono::seconds(10));
    if (auto* w = handle.get()) w->close();
    app().run_for(std::chrono::milliseconds(1));
}

}  // namespace board_test

namespace {
struct AppEnvironment : ::testing::Environment {
    void SetUp() override { board_test::app(); }
};
// Registered while statics are initialised, before the tests run; GoogleTest owns and deletes the
// environment.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);
}  // namespace
