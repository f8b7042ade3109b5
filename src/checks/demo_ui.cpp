/*
 * Walks the demo workbench through a scripted tour that ends in a success line or in fail_run.
 * demo_ui_smoke paces it with timers and runs the steps inside window updates: thirteen routes,
 * then a test video that must load, play and stop on navigation, then the free board's painting
 * and the log's error count. Later steps build on what earlier ones leave behind, such as the
 * stroke drawn at step 7, so their order matters. Steps return failures as text and leave ending
 * the process to the driver.
 */
#include "checks/demo_ui.hpp"

#include <chrono>
#include <cstdio>

#include "checks/board_drivers.hpp"
#include "core/wait_scale.hpp"
#include "scene/checks.hpp"
#include "shell/process_logger.hpp"

namespace checks {

namespace demo_ui {

namespace {

using Tag = Route::Tag;
using Cx = gui::Context<AppRoot>;

void line(std::string_view text) {
    std::fputs((std::string(text) + "\n").c_str(), stderr);
    std::fflush(stderr);
}

void draw(gui::Window& window) {
    // The frame is drawn within the current update because callers read render and draw counts
    // straight after it.
    window.refresh();
    window.draw_now();
}

std::string list_text(const std::vector<std::uint8_t>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + std::to_string(items[i]);
    return text + "]";
}

std::size_t object_count(const gui::Entity<workspace::classroom::ClassroomView>& view) {
    return view.read().board.read().model.doc.objects.size();
}

// Removes 2, moves 4 up, adds 2 back on course 1's page; the other courses' pages stay
// as they were.
core::Status preparation_edit(const AppRoot& r) {
    auto it = r.preparations.find(1);
    if (it == r.preparations.end()) return core::fail("no entry found for key");
    // Copies taken before the edit. They are matched by position afterwards, which needs the map
    // to be walked in the same order both times, so no page may be added or removed in between.
    std::vector<std::vector<std::uint8_t>> others;
    for (const auto& [course, page] : r.preparations)
        if (course != 1) others.push_back(page.read().items);
    it->second.update([](workspace::preparation::PreparationView& v, gui::Context<workspace::preparation::PreparationView>& pcx) {
        // Starting from 1, 2, 3, 4, the removal leaves 1, 3, 4, the move gives 1, 4, 3, and the
        // addition puts 2 at the end: 1, 4, 3, 2.
        v.remove_item(2);
        v.move_up(4);
        pcx.notify();
        v.add_item(2);
    });
    const std::vector<std::uint8_t> expected = {1, 4, 3, 2};
    const auto& items = it->second.read().items;
    if (items != expected) return core::fail("preparation order " + list_text(items) + " != " + list_text(expected));
    // Advances only for courses other than 1, since && skips its second operand for course 1.
    std::size_t i = 0;
    for (const auto& [course, page] : r.preparations)
        if (course != 1 && page.read().items != others[i++])
            return core::fail("the preparation of course " + std::to_string(course) + " changed with course 1's");
    return core::ok();
}

core::Status stroke(const AppRoot& r) {
    auto view = r.classroom();
    if (!view) return core::fail("no classroom after entering one");
    view->read().board.update([](scene::Board& b, gui::Context<scene::Board>& bcx) {
        // One press, one move and the finish make a single stroke. The check for exactly one
        // object therefore also needs the board to be empty beforehand.
        b.pointer_down({60, 60});
        b.pointer_move({120, 100});
        b.finish_gesture();
        b.sync_resources(bcx);
    });
    if (auto n = object_count(*view); n != 1) return core::fail("board objects after the stroke: " + std::to_string(n) + " != 1");
    return core::ok();
}

core::Status retained(const AppRoot& r) {
    // Runs after the classroom has been left and entered again: a count of 1 shows that the stroke
    // survived the change of route.
    auto view = r.classroom();
    if (!view) return core::fail("the classroom was not kept");
    if (auto n = object_count(*view); n != 1) return core::fail("board objects kept: " + std::to_string(n) + " != 1");
    return core::ok();
}

}  // namespace

// route_step picks its extra checks by index into this list: 3 is course 1's preparation page, 7
// the first visit to classroom 1, 9 the return from home and 11 the return from classroom 2. A
// route inserted before these shifts them, and the indices there must follow.
const std::array<Route, 13> ROUTES = {
    Route::plain(Tag::Home),       Route::plain(Tag::Courses),     Route::of(Tag::Course, 1),
    Route::of(Tag::Preparation, 1), Route::plain(Tag::Library),    Route::plain(Tag::Schedule),
    Route::plain(Tag::Settings),   Route::of(Tag::Classroom, 1),   Route::plain(Tag::Home),
    Route::of(Tag::Classroom, 1),  Route::of(Tag::Classroom, 2),   Route::of(Tag::Classroom, 1),
    Route::plain(Tag::FreeBoard),
};

core::Status route_step(gui::Window& window, const gui::Entity<AppRoot>& root, const Route& route, std::uint64_t step) {
    root.update([&](AppRoot& r, Cx& cx) { r.navigate(route, cx); });
    draw(window);
    const AppRoot& r = root.read();
    if (!(r.route == route)) return core::fail("route " + to_string(r.route) + " != " + to_string(route));
    // renders is compared as a running total while steps count from 0, so the tour needs at least
    // 1 render by step 0 and 13 by step 12.
    if (r.renders <= step)
        return core::fail("renders " + std::to_string(r.renders) + " not above step " + std::to_string(step));
    core::Status extra = core::ok();
    if (step == 3) extra = preparation_edit(r);
    else if (step == 7) extra = stroke(r);
    else if (step == 9 || step == 11) extra = retained(r);
    if (!extra) return extra;
    line("UI_ROUTE_OK " + to_string(route));
    return core::ok();
}

core::Status open_test_video(const gui::Entity<AppRoot>& root, const std::string& path) {
    // The tour ends on the free board, so classroom 1 has to be opened again before its board can
    // take the video.
    root.update([](AppRoot& r, Cx& cx) { r.navigate(Route::of(Tag::Classroom, 1), cx); });
    auto view = root.read().classroom();
    if (!view) return core::fail("no classroom for the test video");
    view->read().board.update([&](scene::Board& b, gui::Context<scene::Board>& bcx) { b.insert_video(path, bcx); });
    return core::ok();
}

core::Result<bool> video_nav_step(gui::Window& window, const gui::Entity<AppRoot>& root) {
    draw(window);
    auto view = root.read().classroom();
    if (!view) return core::fail("no classroom while the test video loads");
    // Holding the board's own handle lets the checks below read it after the root has moved to
    // another route.
    auto board = view->read().board;
    auto state = board.read().video_selection();
    // A video that isn't ready is no failure: the driver calls again after its next wait, and no
    // command has been sent yet.
    if (!state || !state->ready) return false;
    board.update([](scene::Board& b, gui::Context<scene::Board>& bcx) {
        b.video_command(3, 1.0, bcx);
        b.video_command(1, 0.0, bcx);
    });
    state = board.read().video_selection();
    if (!state || !state->playing) return core::fail("the test video did not start playing");
    root.update([](AppRoot& r, Cx& cx) { r.navigate(Route::plain(Tag::Home), cx); });
    // The selection is read anew after each change. A selection that has vanished fails here just
    // like a video that is still playing.
    state = board.read().video_selection();
    if (!state || state->playing) return core::fail("navigation left video playing");
    // free_board_step expects the free board to be on show when it draws next.
    root.update([](AppRoot& r, Cx& cx) { r.navigate(Route::plain(Tag::FreeBoard), cx); });
    line(VIDEO_LINE);
    return true;
}

core::Status free_board_step(gui::Window& window, const gui::Entity<AppRoot>& root) {
    draw(window);
    const auto& free = root.read().freeboard;
    if (!free) return core::fail("no free board");
    if (auto draws = free->read().board.read().draws; draws == 0) return core::fail("the free board never painted");
    return core::ok();
}

core::Result<std::string> closing_line(std::uint64_t error_records) {
    if (error_records != 0)
        return core::fail("process log Error records: " + std::to_string(error_records) + " != 0");
    return std::string(SUCCESS_LINE);
}

}  // namespace demo_ui

gui::Task<> demo_ui_smoke(gui::WindowHandle window, gui::Entity<workspace::AppRoot> root) {
    using namespace std::chrono_literals;
    for (std::uint64_t step = 0; step < demo_ui::ROUTES.size(); ++step) {
        co_await gui::timer(150ms);
        auto ran = window.update([&](gui::Window& w, gui::App&) { return demo_ui::route_step(w, root, demo_ui::ROUTES[step], step); });
        if (!ran) fail_run("UI smoke window closed early: " + ran.error());
        if (!*ran) fail_run(ran->error());
    }
    auto opened = window.update([&](gui::Window&, gui::App&) {
        return demo_ui::open_test_video(root, scene::checks::packaged_test_video());
    });
    if (!opened) fail_run("UI smoke window closed: " + opened.error());
    if (!*opened) fail_run(opened->error());
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        co_await gui::timer(60ms);
        auto done = window.update([&](gui::Window& w, gui::App&) { return demo_ui::video_nav_step(w, root); });
        if (!done) fail_run("UI smoke window closed: " + done.error());
        if (!*done) fail_run(done->error());
        if (**done) break;
        // Tested after the step, so a video that becomes ready on the last pass still succeeds.
        // The time counts from just after the video was inserted.
        if (std::chrono::steady_clock::now() - start >= core::scaled_wait(8s)) fail_run("UI video load timeout");
    }
    auto painted = window.update([&](gui::Window& w, gui::App&) { return demo_ui::free_board_step(w, root); });
    if (!painted) fail_run("UI smoke window closed: " + painted.error());
    if (!*painted) fail_run(painted->error());
    // The log is checked before the success line, so a run with errors never shows it.
    auto closing = demo_ui::closing_line(shell::ProcessLogger::error_count());
    if (!closing) fail_run(closing.error());
    std::fputs((*closing + "\n").c_str(), stderr);
    std::fflush(stderr);
    // Quitting comes last, once the success line has been flushed.
    auto quit = window.update([](gui::Window&, gui::App& app) { app.quit(); });
    if (!quit) fail_run("UI smoke quit failed: " + quit.error());
}

}  // namespace checks
