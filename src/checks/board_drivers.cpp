/*
 * Runs the board self-tests: each coroutine prepares a state object, has drive step it inside
 * window updates, then quits the application. A step reports failure, not yet or done. Failures
 * and timeouts go to fail_run, which ends the process at once, so the code after drive is reached
 * only on success. drive serves three state types because each has a step member, which it reads
 * for the timeout text.
 */
#include "checks/board_drivers.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/text.hpp"
#include "core/uuid.hpp"
#include "core/wait_scale.hpp"
#include "pdf/pdf.hpp"
#include "scene/checks.hpp"
#include "scene/video_checks.hpp"

namespace checks {

namespace {

using Steady = std::chrono::steady_clock;

// One pass after another until the step reports done; the caller's `done` then runs.
// The limit counts from `start`, which the import driver takes before writing its
// fixtures. It is lengthened for the instrumented builds (YALO_TEST_WAIT_SCALE).
template <class State, class Step>
gui::Task<> drive(DriverSpec spec, Steady::time_point start, gui::WindowHandle window, gui::Entity<scene::Board> board,
                  State* state, Step step) {
    // spec is a copy, so lengthening the limit leaves the header's constants as they are.
    spec.limit = std::chrono::duration_cast<std::chrono::seconds>(core::scaled_wait(spec.limit));
    for (;;) {
        // The limit is tested before the wait, so a pass that begins inside it still runs its
        // step, even if that ends later.
        if (auto failure = timeout_failure(spec, Steady::now() - start, static_cast<std::int32_t>(state->step)))
            fail_run(*failure);
        co_await gui::timer(spec.period);
        // Two results are nested: the outer one fails when the window can't be updated, the inner
        // one when the step fails. The bool inside says whether the test is done.
        auto outcome = window.update([&](gui::Window& w, gui::App&) { return step(w, board, *state); });
        if (!outcome) fail_run("window not found: " + outcome.error());
        if (!*outcome) fail_run(outcome->error());
        if (**outcome) co_return;
    }
}

void quit(gui::WindowHandle window) {
    auto done = window.update([](gui::Window&, gui::App& app) { app.quit(); });
    if (!done) fail_run("quit failed: " + done.error());
}

}  // namespace

BoardDriver board_driver(const shell::ViewFlags& flags) {
    if (flags.video_object_smoke) return BoardDriver::VideoObject;
    if (flags.scene_smoke) return BoardDriver::SceneImport;
    if (flags.scene_rtc_smoke) return BoardDriver::SceneRtc;
    return BoardDriver::None;
}

std::optional<std::string> timeout_failure(const DriverSpec& spec, Steady::duration elapsed, std::int32_t stage) {
    // The cast drops fractions: with a limit of 25 s, 24.9 s counts as 24 and is still in time,
    // while 25.0 s is a timeout.
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) < spec.limit) return std::nullopt;
    return std::string(spec.timeout_text) + std::to_string(stage);
}

std::string video_test_path() {
    if (auto v = core::env("YALO_VIDEO_TEST_PATH")) return *v;
    return scene::checks::packaged_test_video();
}

std::filesystem::path import_fixture_pdf_path() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    // The random id keeps runs that overlap in time from sharing fixtures.
    return dir / std::filesystem::u8path("yalo-课件-" + core::Uuid::random().to_string() + ".pdf");
}

core::Status write_import_fixtures(const std::filesystem::path& pdf, const std::filesystem::path& png) {
    {
        const auto& bytes = pdf::test_document_bytes();
        std::ofstream out(pdf, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The document fits the stream's buffer: a full disk shows only when it is flushed.
        out.close();
        if (!out) return core::fail("PDF fixture not written: " + pdf.string());
    }
    std::vector<std::uint8_t> pixels;
    pixels.reserve(64 * 48 * 4);
    // Each pixel is four bytes: blue 40, green 80, red 180 and full alpha. The 3072 pixels fill
    // the 12288 bytes reserved above.
    for (int i = 0; i < 64 * 48; ++i) pixels.insert(pixels.end(), {40, 80, 180, 255});
    auto saved = gui::Image::from_bgra(64, 48, std::move(pixels)).save_png(png.string());
    if (!saved) return core::fail("PNG fixture not written: " + saved.error());
    return core::ok();
}

void fail_run(const std::string& text) {
    std::fputs((text + "\n").c_str(), stderr);
    std::fflush(stderr);
    // _Exit skips destructors and exit handlers and need not flush streams, hence the flush above.
    std::_Exit(1);
}

gui::Task<> video_object_checks(gui::WindowHandle window, gui::Entity<scene::Board> board) {
    // The coroutine owns the state across its suspensions; drive borrows the raw pointer and has
    // finished before the state is destroyed.
    auto state = std::make_unique<scene::video_checks::State>();
    state->video_path = video_test_path();
    co_await drive(VIDEO_OBJECT_DRIVER, Steady::now(), window, board, state.get(), video_object_step);
    quit(window);
}

gui::Task<> scene_rtc_checks(gui::WindowHandle window, gui::Entity<scene::Board> board) {
    auto state = std::make_unique<scene::checks::RtcState>();
    co_await drive(SCENE_RTC_DRIVER, Steady::now(), window, board, state.get(), scene_rtc_step);
    quit(window);
}

gui::Task<> scene_import_checks(gui::WindowHandle window, gui::Entity<scene::Board> board) {
    auto state = std::make_unique<scene::checks::ImportState>();
    const auto start = Steady::now();
    state->pdf_path = import_fixture_pdf_path();
    state->png_path = state->pdf_path;
    state->png_path.replace_extension("png");
    if (auto written = write_import_fixtures(state->pdf_path, state->png_path); !written) fail_run(written.error());
    co_await drive(SCENE_IMPORT_DRIVER, start, window, board, state.get(), scene_import_step);
    std::error_code ec;
    // remove also returns false for a file that is already gone, so the fixture must still exist
    // after the import.
    if (!std::filesystem::remove(state->pdf_path, ec)) fail_run("PDF fixture not deleted");
    if (!std::filesystem::remove(state->png_path, ec)) fail_run("PNG fixture not deleted");
    quit(window);
}

}  // namespace checks
