#pragma once
// Drivers of the board self-tests: each prepares its inputs, runs its step every
// period inside an update of the board window until the step is done, then quits;
// a time limit of its own ends a stalled run.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "gui/gui.hpp"
#include "scene/board.hpp"
#include "scene/checks.hpp"
#include "scene/video_checks.hpp"
#include "shell/modes.hpp"

namespace checks {

struct DriverSpec {
    std::chrono::milliseconds period;
    std::chrono::seconds limit;
    const char* timeout_text;
};

inline constexpr DriverSpec VIDEO_OBJECT_DRIVER{std::chrono::milliseconds(60), std::chrono::seconds(50),
                                                "video smoke timeout at "};
inline constexpr DriverSpec SCENE_RTC_DRIVER{std::chrono::milliseconds(60), std::chrono::seconds(70),
                                             "scene RTC timeout at "};
inline constexpr DriverSpec SCENE_IMPORT_DRIVER{std::chrono::milliseconds(50), std::chrono::seconds(25),
                                                "scene smoke timeout at "};

// Which board driver the flags ask for, by precedence: the video object checks, the
// import checks, the call checks; none opens no board.
enum class BoardDriver : std::uint8_t { None, VideoObject, SceneImport, SceneRtc };
BoardDriver board_driver(const shell::ViewFlags& flags);

// The failure text once the whole seconds of `elapsed` have reached the limit.
std::optional<std::string> timeout_failure(const DriverSpec& spec, std::chrono::steady_clock::duration elapsed,
                                           std::int32_t stage);

// `YALO_VIDEO_TEST_PATH` when set (even empty), else the packaged test video.
std::string video_test_path();

// The fixtures of the import driver in the temporary folder: the PDF named
// "yalo-课件-<uuid>.pdf" and the PNG beside it.
std::filesystem::path import_fixture_pdf_path();
core::Status write_import_fixtures(const std::filesystem::path& pdf, const std::filesystem::path& png);

// Ends the run: the text on standard error, exit code 1.
[[noreturn]] void fail_run(const std::string& text);

// The names the drivers use for the board's own steps.
inline core::Result<bool> video_object_step(gui::Window& window, const gui::Entity<scene::Board>& board,
                                            scene::video_checks::State& state) {
    return scene::video_checks::step(window, board, state);
}
inline core::Result<bool> scene_rtc_step(gui::Window& window, const gui::Entity<scene::Board>& board,
                                         scene::checks::RtcState& state) {
    return scene::checks::rtc_step(window, board, state);
}
inline core::Result<bool> scene_import_step(gui::Window& window, const gui::Entity<scene::Board>& board,
                                            scene::checks::ImportState& state) {
    return scene::checks::import_step(window, board, state);
}

gui::Task<> video_object_checks(gui::WindowHandle window, gui::Entity<scene::Board> board);
gui::Task<> scene_import_checks(gui::WindowHandle window, gui::Entity<scene::Board> board);
gui::Task<> scene_rtc_checks(gui::WindowHandle window, gui::Entity<scene::Board> board);

}  // namespace checks
