#pragma once
// The studio's paint self-test: sixteen passes of the canvas smoke step, each once the
// current page shows a rendered PDF page, then the board's counters are checked.
#include <cstdint>
#include <string>

#include "gui/gui.hpp"
#include "studio/board.hpp"

namespace checks {

// Runs one pass on the board; false when the board is not ready for it yet. At pass 15
// checks the counters, prints the success line and quits; a failed check ends the run.
bool assert_studio_board_smoke(studio::Board& board, std::uint8_t pass, gui::Context<studio::Board>& cx);

// The failed condition of the final pass, or empty when all hold.
std::string studio_smoke_failure(const studio::Board& board);
// "SMOKE_OK frames=... cpu_paint_ms=..." for the board.
std::string studio_smoke_line(const studio::Board& board);

// Forced draw, then the pass; false when it did not run.
core::Result<bool> studio_paint_step(gui::WindowHandle window, gui::Entity<studio::Board> board, std::uint8_t pass);

gui::Task<> paint_check_loop(gui::WindowHandle window, gui::Entity<studio::Board> board);

}  // namespace checks

#include <chrono>
#include <functional>
#include <variant>

#include <nlohmann/json.hpp>

#include "studio/studio.hpp"

namespace checks {

// The call sequence of the studio's media check, over one host state per call.
struct CallProbe {
    using Clock = std::chrono::steady_clock;
    std::uint8_t stage = 0;
    std::optional<Clock::time_point> media_at;
    bool leave_requested = false;
    Clock::time_point progress_at;
};

// What the sequence does to the studio and the output.
struct CallProbeEffects {
    std::function<void()> join;                                  // synthetic media
    std::function<void()> show_video;                            // scene video, media notice 0
    std::function<void()> leave;
    std::function<void(const std::string&)> print;               // one line on standard error
};

struct ProbeNotYet {};
struct ProbeFinished {};
struct ProbeFailed {
    std::string text;
};
using ProbeResult = std::variant<ProbeNotYet, ProbeFinished, ProbeFailed>;

ProbeResult call_probe_step(CallProbe& probe, const nlohmann::ordered_json& state, const std::string& rtc_error,
                            CallProbe::Clock::time_point now, const CallProbeEffects& fx);

// The embed sequence: the native web page and video player through scene changes, one
// stage per call.
struct EmbedProbe {
    using Clock = std::chrono::steady_clock;
    std::uint32_t stage = 0;
    std::uint64_t recorded_ms = 0;  // the video position when the canvas was shown
    Clock::time_point progress_at;
};

struct EmbedProbeEffects {
    std::function<void(studio::StudioScene)> show;  // sets the scene and re-renders
    std::function<void(std::int32_t)> notice;       // the host's media notice
    std::function<void()> load_sample;               // the https sample page
    std::function<void(const std::string&)> print;
};

ProbeResult embed_probe_step(EmbedProbe& probe, const nlohmann::ordered_json& state, EmbedProbe::Clock::time_point now,
                             const EmbedProbeEffects& fx);

// The https sample page of the last stage: YALO_EMBED_SAMPLE_URL when set, else the public one.
std::string embed_sample_address(const char* setting);

// The media loop's limit: counted in whole seconds, so 65.9 s is still in time and the
// first pass after 66 s is not. The loop passes it lengthened for the instrumented builds.
inline constexpr std::int64_t MEDIA_CHECK_LIMIT = 65;
bool media_check_timed_out(std::chrono::steady_clock::duration elapsed, std::int64_t limit = MEDIA_CHECK_LIMIT);

// What the media loop lends the probe on every call: the sequence (call with rtc, else
// embed), the state of each and the embed sequence's sample page.
struct StudioProbe {
    using Clock = std::chrono::steady_clock;
    bool rtc = false;
    CallProbe call;
    EmbedProbe embed;
    std::string sample;
    StudioProbe(bool rtc, std::string sample, Clock::time_point started);
};

// A forced draw of the studio window; fails when the window is gone.
core::Result<void> studio_frame_step(gui::WindowHandle window);
// One step of the probe's sequence on the studio, inside its update.
ProbeResult studio_status_probe(studio::Studio& studio, StudioProbe& probe, gui::Context<studio::Studio>& cx);

// Every 200 ms: a forced draw, then the probe; ends the run on its outcome or after 65 s.
gui::Task<> media_check_loop(gui::WindowHandle window, gui::Entity<studio::Studio> studio, bool rtc);

}  // namespace checks
