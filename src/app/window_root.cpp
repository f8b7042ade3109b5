/*
 * Opens the application's main window and decides what it shows and which self-tests run in it.
 * start_windows works out geometry and title, then creates the root inside the window's builder
 * callback: a bare board, the studio, the demo workbench or the product workbench, in that order
 * of precedence. The builder leaves the created entity in one of four optionals, and the code
 * after it uses whichever is filled to set the focus and start the matching checks.
 */
#include "app/window_root.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

#include "checks/board_drivers.hpp"
#include "checks/demo_ui.hpp"
#include "checks/login_ui.hpp"
#include "checks/product_ui.hpp"
#include "checks/room_media.hpp"
#include "checks/studio_checks.hpp"
#include "checks/watchdog.hpp"
#include "core/text.hpp"
#include "scene/board.hpp"
#include "scene/media/media_session.hpp"
#include "scene/media/native_host.hpp"
#include "studio/studio.hpp"
#include "updater/menu.hpp"
#include "workspace/app_root.hpp"
#include "workspace/input/actions.hpp"
#include "workspace/product/product_root.hpp"

namespace app {

namespace {

constexpr float WIDTH = 1300, HEIGHT = 900, MIN_WIDTH = 1000, MIN_HEIGHT = 720;

}  // namespace

gui::AnyElement WindowRoot::render(gui::Window&, gui::Context<WindowRoot>&) {
    return std::make_unique<gui::ViewElement>(child);
}

StartGeometry start_geometry(std::optional<gui::Bounds> available) {
    if (!available) return {{{0, 0}, {WIDTH, HEIGHT}}, {MIN_WIDTH, MIN_HEIGHT}};
    const float w = std::min(WIDTH, available->size.width), h = std::min(HEIGHT, available->size.height);
    // Half the spare space goes on each side, added to the area's own origin. An area of 1920 x
    // 1055 at (0, 25) puts the window at (310, 102.5); one of 1200 x 800 has no spare space, so
    // the window covers it and the minimum stays 1000 x 720.
    return {{{available->origin.x + (available->size.width - w) / 2, available->origin.y + (available->size.height - h) / 2},
             {w, h}},
            {std::min(MIN_WIDTH, w), std::min(MIN_HEIGHT, h)}};
}

std::string window_title(const shell::ViewFlags& flags) {
    // Only the studio flag changes the title, so board and demo runs without it carry the
    // product's title and version.
    if (flags.studio) return "quenbrook · 原生媒体实验室";
    return std::string("quenbrook · 澜禾中文 ") + YALO_VERSION;
}

std::string font_check_failure(std::size_t family_names, const std::function<std::size_t()>& distinct_glyph_ids) {
    // Eleven families is the least that passes. Returning here first means no text is shaped when
    // the backend is missing.
    if (family_names <= 10) return "native font backend missing";
    if (distinct_glyph_ids() < 4) return "no real glyphs shaped";
    return {};
}

std::string check_fonts() {
    return font_check_failure(gui::text_system::all_font_names().size(), [] {
        // The probe has seven different characters, counting the space, as the l repeats. Text
        // shaped to one placeholder glyph throughout would give a set of size 1 and fall short of
        // the 4 required.
        const std::string probe = "Hello 中文";
        // size() counts bytes, not characters, so the run covers the Chinese part of the probe as
        // well.
        gui::TextRun run{probe.size(), gui::Font{".AppleSystemUIFont", 400, false}, gui::rgb(0x29493E)};
        auto line = gui::text_system::shape_line(probe, 18, std::span(&run, 1));
        auto ids = line.glyph_ids();
        return std::set<std::uint32_t>(ids.begin(), ids.end()).size();
    });
}

void start_windows(gui::App& app, const shell::Modes& modes) {
    const shell::ViewFlags& flags = modes.view;
    // 1. The text-input and workbench key bindings, before any view exists.
    workspace::input::bind_keys(app);

    // 2. Watchdog for the self-test runs.
    if (flags.smoke || flags.ui_smoke) gui::spawn(checks::smoke_timeout_watchdog()).detach();

    // 3. Centred bounds and title.
    const StartGeometry start = start_geometry(app.primary_display_available_bounds());
    gui::WindowOptions options;
    options.bounds = start.bounds;
    options.min_size = start.min_size;
    options.keep_frame_on_screen = true;
    options.title = window_title(flags);

    // 4. The window, with the font check before any view exists.
    const auto driver = checks::board_driver(flags);
    const bool board_run = driver != checks::BoardDriver::None;
    // These live outside the builder because it returns just the root view, while the steps after
    // open_window need the typed entities. The builder captures them by reference and fills one of
    // them.
    std::optional<gui::Entity<scene::Board>> board;
    std::optional<gui::Entity<studio::Studio>> studio_root;
    std::optional<gui::Entity<workspace::product::ProductRoot>> product;
    const bool demo_run = demo_root(modes);
    std::optional<gui::Entity<workspace::AppRoot>> demo;
    auto window = app.open_window(options, [&](gui::Window& window, gui::App& app) -> gui::AnyView {
        if (auto failure = check_fonts(); !failure.empty()) core::fatal(failure);
        std::fputs("TEXT_SHAPE_OK: native Latin and Chinese glyphs available\n", stderr);
        std::fflush(stderr);
        // The board self-tests: a bare board with a fresh media session of its own.
        if (board_run) {
            auto media = app.create<scene::media::MediaSession>(
                [](gui::Context<scene::media::MediaSession>& cx) { return scene::media::MediaSession::create(cx); });
            board = app.create<scene::Board>(
                [&](gui::Context<scene::Board>& cx) { return scene::Board::create(media, cx); });
            return app.create<WindowRoot>([&](gui::Context<WindowRoot>&) { return WindowRoot{gui::AnyView(*board)}; });
        }
        if (flags.studio) {
            // The host is made from the native window handle, so it can't be created before the
            // builder receives the window.
            auto host = scene::media::NativeHost::create(reinterpret_cast<void*>(window.native_handle()));
            studio_root = app.create<studio::Studio>(
                [&](gui::Context<studio::Studio>& cx) { return studio::Studio::create(host, cx); });
            return app.create<WindowRoot>([&](gui::Context<WindowRoot>&) { return WindowRoot{gui::AnyView(*studio_root)}; });
        }
        // The demo workbench, with its self-test or without.
        if (demo_run) {
            demo = workspace::AppRoot::open(app);
            return app.create<WindowRoot>([&](gui::Context<WindowRoot>&) { return WindowRoot{gui::AnyView(*demo)}; });
        }
        // Every other run shows the teacher workbench.
        auto child = workspace::product::ProductRoot::open(app, modes);
        product = child;
        return app.create<WindowRoot>([&](gui::Context<WindowRoot>&) { return WindowRoot{gui::AnyView(child)}; });
    });
    // 5.
    if (!window) core::fatal("fatal: 窗口无法创建：" + window.error());

    // The board driver, by precedence.
    if (board) {
        if (auto* w = window->get()) board->read().focus.focus(*w);
        // A board exists only when the driver is not None, so the last branch can only mean
        // SceneRtc.
        if (driver == checks::BoardDriver::VideoObject) gui::spawn(checks::video_object_checks(*window, *board)).detach();
        else if (driver == checks::BoardDriver::SceneImport) gui::spawn(checks::scene_import_checks(*window, *board)).detach();
        else gui::spawn(checks::scene_rtc_checks(*window, *board)).detach();
    }

    // The studio: the canvas takes the keys and loads the test PDF; the paint check drives
    // it with --smoke, else the view is fitted once the first frame gave it its size.
    if (studio_root) {
        auto studio_board = studio_root->read().board;
        if (auto* w = window->get()) w->focus(studio_board.read().focus_handle);
        studio_board.update([](studio::Board& b, gui::Context<studio::Board>& cx) { b.open_pdf(std::nullopt, cx); });
        // One loop serves both flags; its last argument is true whenever `--rtc-smoke` is given,
        // even beside `--embed-smoke`. The paint check has a test of its own, so both can run
        // together.
        if (flags.rtc_smoke || flags.embed_smoke)
            gui::spawn(checks::media_check_loop(*window, *studio_root, flags.rtc_smoke)).detach();
        if (flags.smoke) gui::spawn(checks::paint_check_loop(*window, studio_board)).detach();
        else if (auto* w = window->get())
            w->on_next_frame([studio_board](gui::Window&, gui::App&) {
                // The entity is captured by value because the callback can run after this
                // function's locals are gone.
                studio_board.update([](studio::Board& b, gui::Context<studio::Board>& cx) { b.fit_view(cx); });
            });
    }

    if (demo) {
        if (auto* w = window->get()) w->focus(demo->read().focus_handle);
        // A run with `--demo-ui` alone gets the same root and focus but no scripted tour.
        if (flags.ui_smoke) gui::spawn(checks::demo_ui_smoke(*window, *demo)).detach();
    }

    // The workbench's self-tests, each once, in their fixed order.
    if (product) {
        for (auto test : workspace::product::self_tests_to_start(modes)) {
            if (test == workspace::product::SelfTest::LoginUi) workspace::product::start_login_ui_smoke(*window, *product);
            if (test == workspace::product::SelfTest::ProductUi) workspace::product::start_product_ui_smoke(*product, *window);
            if (test == workspace::product::SelfTest::ClassroomMedia)
                workspace::product::start_classroom_media_smoke(*window, *product);
        }
    }

    // 6. Closing the window quits the application.
    app.on_window_closed([](gui::App& app) { app.quit(); });

    // 7.
    app.activate(true);

    // 8. Plain product use installs the menu and starts the updater; self-test, demo and
    // studio runs never do.
    if (modes.plain_product_use) updater::install_menu(app, window->get() ? window->get()->native_handle() : 0);
}

// Follows the precedence of the window's builder: `--ui-smoke --studio` gives false, since the
// studio is shown then, and so does `--demo-ui --scene-smoke`. A change of precedence has to be
// made in both places.
bool demo_root(const shell::Modes& modes) {
    if (checks::board_driver(modes.view) != checks::BoardDriver::None || modes.view.studio) return false;
    return modes.view.ui_smoke || modes.demo_ui;
}

}  // namespace app
