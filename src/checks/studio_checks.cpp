/*
 * Two self-tests that drive the studio from timer loops. The paint loop forces a draw and then
 * runs one numbered smoke pass on the board, repeating the same number until the board was ready
 * for it. The media loop draws, reads the host's state and feeds it to one of two stage machines,
 * the embed sequence or the call sequence, which act on the studio only through the effects handed
 * to them. Their progress lives in the StudioProbe owned by the loop, so each step can return at
 * once and resume on the next round. Results leave as lines on standard error.
 */
#include "checks/studio_checks.hpp"

#include <cstdio>

#include "core/text.hpp"
#include "core/wait_scale.hpp"

namespace checks {

// The conditions are tested in order and only the first failure is reported. The stroke count must
// match exactly, while the draw and paint counters are lower bounds. The null test of pdf has to
// stay ahead of the cache test, which dereferences it.
std::string studio_smoke_failure(const studio::Board& b) {
    if (b.draws < 10) return "canvas drew " + std::to_string(b.draws) + " frames, fewer than 10";
    if (b.pdf_paints < 10) return "PDF page painted " + std::to_string(b.pdf_paints) + " times, fewer than 10";
    const auto strokes = b.model.doc().strokes.size();
    if (strokes != 101) return "current page holds " + std::to_string(strokes) + " strokes, expected 101";
    if (!b.pdf) return "no PDF open";
    if (b.pdf->pages.cache.size() > studio::PAGE_CACHE_LIMIT)
        return std::to_string(b.pdf->pages.cache.size()) + " cached pages, more than 3";
    return {};
}

std::string studio_smoke_line(const studio::Board& b) {
    char ms[64];
    std::snprintf(ms, sizeof ms, "%.2f", b.build_ms);
    return "SMOKE_OK frames=" + std::to_string(b.draws) + " pdf_paints=" + std::to_string(b.pdf_paints) +
           " strokes=" + std::to_string(b.model.doc().strokes.size()) +
           " cached_pages=" + std::to_string(b.pdf ? b.pdf->pages.cache.size() : 0) + " cpu_paint_ms=" + ms;
}

bool assert_studio_board_smoke(studio::Board& b, std::uint8_t pass, gui::Context<studio::Board>& cx) {
    // Without a cached image of the current page the pass is not used up: the board is notified
    // and false makes the loop try the same number again.
    if (!b.pdf || !b.pdf->pages.find(b.model.page)) {
        cx.notify();
        return false;
    }
    b.ui_smoke_step(pass, cx);
    if (pass == 15) {
        if (auto failure = studio_smoke_failure(b); !failure.empty()) core::fatal("SMOKE_FAILED: " + failure);
        std::fprintf(stderr, "%s\n", studio_smoke_line(b).c_str());
        std::fflush(stderr);
        cx.app().quit();
    }
    return true;
}

core::Result<bool> studio_paint_step(gui::WindowHandle window, gui::Entity<studio::Board> board, std::uint8_t pass) {
    return window.update([&](gui::Window& w, gui::App&) {
        // The draw comes before the pass, so a round whose pass is refused still draws the window,
        // and the pass acts on a board that has just been drawn.
        w.refresh();
        w.draw_now();
        return board.update([&](studio::Board& b, gui::Context<studio::Board>& cx) {
            return assert_studio_board_smoke(b, pass, cx);
        });
    });
}

gui::Task<> paint_check_loop(gui::WindowHandle window, gui::Entity<studio::Board> board) {
    std::uint8_t pass = 0;
    for (;;) {
        co_await gui::timer(std::chrono::milliseconds(32));
        auto ran = studio_paint_step(window, board, pass);
        // A failed update ends the loop without a message, unlike a pass that was merely refused,
        // which is retried after the next 32 ms.
        if (!ran) co_return;
        if (!*ran) continue;
        // Leaves before the increment: pass 15 has already asked the application to quit and must
        // not be followed by a pass 16.
        if (pass == 15) co_return;
        ++pass;
    }
}

}  // namespace checks

#include <cstdlib>


namespace checks {

namespace {

bool positive_int(const nlohmann::ordered_json& state, const char* key) {
    auto it = state.find(key);
    if (it == state.end()) return false;
    // Unsigned values are read as such first, because one above the signed 64-bit maximum would
    // turn negative in the signed read below and be refused.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>() > 0;
    return it->is_number_integer() && it->get<std::int64_t>() > 0;
}

bool is_true(const nlohmann::ordered_json& state, const char* key) {
    auto it = state.find(key);
    return it != state.end() && it->is_boolean() && it->get<bool>();
}

// A non-negative integer member, else 0.
std::uint64_t ms_of(const nlohmann::ordered_json& state, const char* key) { return studio::count_of(state, key); }

bool at_least(const nlohmann::ordered_json& state, const char* key, std::uint64_t n) {
    auto it = state.find(key);
    if (it == state.end() || !(it->is_number_unsigned() || it->is_number_integer())) return false;
    // Negative numbers are refused before the unsigned read, where -1 would become
    // 18446744073709551615 and satisfy every bound. Floating-point values were already refused
    // above, even whole ones.
    if (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() < 0) return false;
    return it->get<std::uint64_t>() >= n;
}

bool above(const nlohmann::ordered_json& state, const char* key, double n) {
    auto it = state.find(key);
    return it != state.end() && it->is_number() && it->get<double>() > n;
}

// Not the negation of is_true: a missing or non-boolean member is neither true nor false, so both
// helpers refuse it.
bool is_false(const nlohmann::ordered_json& state, const char* key) {
    auto it = state.find(key);
    return it != state.end() && it->is_boolean() && !it->get<bool>();
}

}  // namespace

std::string embed_sample_address(const char* setting) {
    return setting && *setting ? std::string(setting) : std::string(studio::SAMPLE_ADDRESS) + "/";
}

// Each call examines one stage and advances by at most one. A stage whose condition is not met
// stays put and is tried again with the next state, except stage 4, which fails at once. Effects
// run only on the call that leaves a stage, so none is repeated while waiting.
ProbeResult embed_probe_step(EmbedProbe& p, const nlohmann::ordered_json& state, EmbedProbe::Clock::time_point now,
                             const EmbedProbeEffects& fx) {
    using studio::StudioScene;
    // Anything but an object is read as an empty one, so the lookups below miss. The printed lines
    // still dump the state as it came.
    const nlohmann::ordered_json s = state.is_object() ? state : nlohmann::ordered_json::object();
    bool moved = true;
    switch (p.stage) {
        case 0:
            if (!(is_true(s, "webReady") && is_true(s, "videoReady"))) moved = false;
            else fx.show(StudioScene::Web), fx.notice(0);
            break;
        case 1:
            if (!is_true(s, "webTest")) moved = false;
            else fx.show(StudioScene::Video), fx.notice(0);
            break;
        case 2:
            if (!(is_true(s, "videoVisible") && at_least(s, "videoMs", 1201) && above(s, "materialWidth", 300) &&
                  above(s, "materialHeight", 200))) {
                moved = false;
            } else {
                fx.show(StudioScene::Pdf);
                // The position comes from the state passed to this call, not from one read after
                // the scene change. It is the reference for the pause test in stage 4.
                p.recorded_ms = ms_of(s, "videoMs");
            }
            break;
        // Passes unconditionally, which puts one more loop round between hiding the video and
        // judging whether it stopped.
        case 3: break;
        case 4: {
            const std::uint64_t ms = ms_of(s, "videoMs");
            // The smaller value is subtracted from the larger because the type is unsigned:
            // recorded 1300 and now 1280 give 20, not a huge wrapped number. From 1300, a position
            // of 1450 is a drift of 150 and passes, while 1451 fails.
            const std::uint64_t drift = ms > p.recorded_ms ? ms - p.recorded_ms : p.recorded_ms - ms;
            if (!is_false(s, "videoPlaying") || drift > 150) return ProbeFailed{"VIDEO_DID_NOT_PAUSE"};
            fx.show(StudioScene::Video);
            fx.notice(2);
            break;
        }
        case 5:
            if (!at_least(s, "videoMs", 4801)) moved = false;
            else fx.notice(0);
            break;
        case 6:
            if (!(is_true(s, "videoPlaying") && at_least(s, "videoMs", 5501))) moved = false;
            else fx.show(StudioScene::Web), fx.notice(1);
            break;
        case 7:
            if (!is_true(s, "webPersist")) moved = false;
            else fx.load_sample();
            break;
        case 8: {
            auto title = s.find("webTitle");
            // Readiness alone does not tell which page is loaded, so the title must match exactly.
            // A page with another title keeps this stage waiting until the loop's time limit.
            if (is_true(s, "webReady") && title != s.end() && title->is_string() && *title == "Example Domain") {
                fx.print("EMBED_SMOKE_OK WebKit_input=true WebKit_click=true WebKit_scroll=true "
                         "WebKit_state_preserved=true external_https=true AVPlayer_display=true play_pause_seek=true "
                         "hidden_video_paused=true " +
                         state.dump());
                return ProbeFinished{};
            }
            moved = false;
            break;
        }
        default: moved = false; break;
    }
    if (moved) ++p.stage;
    // Runs after the increment, so the line names the stage now being waited for. Calls that
    // finish or fail return earlier and print no progress.
    if (now - p.progress_at >= std::chrono::seconds(5)) {
        fx.print("MEDIA_CHECK_PROGRESS stage=" + std::to_string(p.stage) + " " + state.dump());
        p.progress_at = now;
    }
    return ProbeNotYet{};
}

// Unlike the embed sequence, one call may pass several milestones. The join is requested on the
// first call, before errors are looked at; after that media_at and leave_requested, not the stage,
// record how far the call has come.
ProbeResult call_probe_step(CallProbe& p, const nlohmann::ordered_json& state, const std::string& rtc_error,
                            CallProbe::Clock::time_point now, const CallProbeEffects& fx) {
    const nlohmann::ordered_json object = state.is_object() ? state : nlohmann::ordered_json::object();
    if (p.stage == 0) {
        fx.join();
        p.stage = 1;
    }
    if (!rtc_error.empty()) return ProbeFailed{rtc_error};
    // The mere presence of the member counts, so an error of null fails the probe too.
    if (auto it = object.find("error"); it != object.end()) return ProbeFailed{"RTC_ERROR " + it->dump()};
    // Every media condition must hold in the same state. Once that happened, media_at stays set
    // and later states are not held to them again.
    if (!p.media_at && studio::in_call(object) && is_true(object, "firstRemote") && positive_int(object, "rxVideo") &&
        positive_int(object, "txVideo") && positive_int(object, "rxFps") && is_true(object, "firstAudio") &&
        positive_int(object, "rxAudio")) {
        p.media_at = now;
        fx.print("RTC_MEDIA_OK " + object.dump());
        fx.show_video();
    }
    // Keeps the call up for eight seconds after media was first seen: with media at 12 s, the
    // first call at 20 s or later asks to leave. The flag keeps the request from being sent again
    // while the exit is awaited.
    if (!p.leave_requested && p.media_at && now - *p.media_at >= std::chrono::seconds(8)) {
        fx.leave();
        p.leave_requested = true;
    }
    // The exit may already show in the state read at the call that asked for it.
    if (p.leave_requested && is_true(object, "exitSeen")) {
        fx.print("RTC_SMOKE_OK native_macos=true synthetic=true hardware_capture=false exit_callback=true");
        return ProbeFinished{};
    }
    if (now - p.progress_at >= std::chrono::seconds(5)) {
        fx.print("MEDIA_CHECK_PROGRESS stage=" + std::to_string(p.stage) + " " + state.dump());
        p.progress_at = now;
    }
    return ProbeNotYet{};
}

bool media_check_timed_out(std::chrono::steady_clock::duration elapsed, std::int64_t limit) {
    return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() > limit;
}

namespace {

void say(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    // Flushed here because the failure paths leave through std::_Exit, which need not write out
    // buffered streams.
    std::fflush(stderr);
}

}  // namespace

core::Result<void> studio_frame_step(gui::WindowHandle window) {
    return window.update([](gui::Window& w, gui::App&) {
        // A whole frame, not only what was notified since the last one.
        w.refresh();
        w.draw_now();
    });
}

StudioProbe::StudioProbe(bool rtc, std::string sample, Clock::time_point started)
    : rtc(rtc), sample(std::move(sample)) {
    // Both clocks start with the loop. Left at the clock's epoch, the five-second test would
    // normally hold on the first step and print a progress line straight away.
    call.progress_at = started;
    embed.progress_at = started;
}

// The effects capture the studio, the context and the probe by reference, so they are built anew
// on each call and must not be kept beyond it. Only the sequence chosen by rtc is stepped; the
// other one's state stays untouched.
ProbeResult studio_status_probe(studio::Studio& s, StudioProbe& probe, gui::Context<studio::Studio>& cx) {
    if (!probe.rtc) {
        EmbedProbeEffects fx{
            [&](studio::StudioScene scene) { s.set_scene(scene, cx); },
            [&](std::int32_t code) { s.host->media_notice(code); },
            [&] { s.host->load_web(probe.sample); },
            say,
        };
        return embed_probe_step(probe.embed, s.host->state(), EmbedProbe::Clock::now(), fx);
    }
    CallProbeEffects fx{
        [&] { s.join_rtc(true, cx); },
        [&] {
            s.set_scene(studio::StudioScene::Video, cx);
            s.host->media_notice(0);
        },
        [&] { s.host->leave_room(); },
        say,
    };
    return call_probe_step(probe.call, s.host->state(), s.notice, CallProbe::Clock::now(), fx);
}

gui::Task<> media_check_loop(gui::WindowHandle window, gui::Entity<studio::Studio> studio, bool rtc) {
    const auto started = CallProbe::Clock::now();
    const auto sample_setting = core::env("YALO_EMBED_SAMPLE_URL");
    StudioProbe probe(rtc, embed_sample_address(sample_setting ? sample_setting->c_str() : nullptr), started);
    // A window or studio gone (closed mid-check) fails the check with the update's text.
    const auto fail_check = [](const std::string& text) {
        say("MEDIA_CHECK_FAILED: " + text);
        // Ends the process on the spot, without destructors or exit handlers. Since this never
        // returns, the code after each call may rely on the result holding a value.
        std::_Exit(1);
    };
    for (;;) {
        co_await gui::timer(std::chrono::milliseconds(200));
        if (auto drawn = studio_frame_step(window); !drawn) fail_check(drawn.error());
        auto outcome = window.update([&](gui::Window&, gui::App&) {
            return studio.update([&](studio::Studio& s, gui::Context<studio::Studio>& cx) {
                return studio_status_probe(s, probe, cx);
            });
        });
        if (!outcome) fail_check(outcome.error());
        // The outcome is looked at before the time limit, so a probe that finishes or fails in the
        // last round is reported as such and not as a timeout.
        if (std::holds_alternative<ProbeFinished>(*outcome)) {
            if (auto* w = window.get()) w->app().quit();
            co_return;
        }
        if (auto* failed = std::get_if<ProbeFailed>(&*outcome)) {
            say("MEDIA_CHECK_FAILED: " + failed->text);
            std::_Exit(1);
        }
        if (media_check_timed_out(CallProbe::Clock::now() - started, core::scaled_seconds(MEDIA_CHECK_LIMIT))) {
            say("MEDIA_CHECK_TIMEOUT");
            // Exit status 2 sets a timeout apart from a failed check, which exits with 1.
            std::_Exit(2);
        }
    }
}

}  // namespace checks
