#include "checks/studio_checks.hpp"

#include <cstdio>

#include "core/text.hpp"

namespace checks {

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
        if (!ran) co_return;
        if (!*ran) continue;
        if (pass == 15) co_return;
        ++pass;
    }
}

}  // namespace checks

#include <cstdlib>

#include "yalo_rtc.h"

namespace checks {

namespace {

bool positive_int(const nlohmann::ordered_json& state, const char* key) {
    auto it = state.find(key);
    if (it == state.end()) return false;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>() > 0;
    return it->is_number_integer() && it->get<std::int64_t>() > 0;
}

bool is_true(const nlohmann::ordered_json& state, const char* key) {
    auto it = state.find(key);
    return it != state.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

ProbeResult call_probe_step(CallProbe& p, const nlohmann::ordered_json& state, const std::string& rtc_error,
                            CallProbe::Clock::time_point now, const CallProbeEffects& fx) {
    const nlohmann::ordered_json object = state.is_object() ? state : nlohmann::ordered_json::object();
    if (p.stage == 0) {
        fx.join();
        p.stage = 1;
    }
    if (!rtc_error.empty()) return ProbeFailed{rtc_error};
    if (auto it = object.find("error"); it != object.end()) return ProbeFailed{"RTC_ERROR " + it->dump()};
    if (!p.media_at && studio::in_call(object) && is_true(object, "firstRemote") && positive_int(object, "rxVideo") &&
        positive_int(object, "txVideo") && positive_int(object, "rxFps") && is_true(object, "firstAudio") &&
        positive_int(object, "rxAudio")) {
        p.media_at = now;
        fx.print("RTC_MEDIA_OK " + object.dump());
        fx.show_video();
    }
    if (!p.leave_requested) {
        if (p.media_at && now - *p.media_at >= std::chrono::seconds(8)) {
            fx.leave();
            p.leave_requested = true;
        }
    } else if (is_true(object, "exitSeen")) {
        fx.print("RTC_SMOKE_OK native_macos=true synthetic=true hardware_capture=false exit_callback=true");
        return ProbeFinished{};
    }
    if (now - p.progress_at >= std::chrono::seconds(5)) {
        fx.print("MEDIA_CHECK_PROGRESS stage=" + std::to_string(p.stage) + " " + object.dump());
        p.progress_at = now;
    }
    return ProbeNotYet{};
}

gui::Task<> media_check_loop(gui::WindowHandle window, gui::Entity<studio::Studio> studio, bool rtc) {
    auto say = [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    };
    if (!rtc) {
        // The embedded web page and video player of the native layer are not built yet.
        say("MEDIA_CHECK_FAILED: embedded web view and video player are not available");
        std::_Exit(1);
    }
    const auto started = CallProbe::Clock::now();
    CallProbe probe;
    probe.progress_at = started;
    for (;;) {
        co_await gui::timer(std::chrono::milliseconds(200));
        auto outcome = window.update([&](gui::Window& w, gui::App&) {
            w.draw_now();
            return studio.update([&](studio::Studio& s, gui::Context<studio::Studio>& cx) {
                CallProbeEffects fx{
                    [&] { s.join_rtc(true, cx); },
                    [&] {
                        s.set_scene(studio::StudioScene::Video, cx);
                        yalo_rtc_media_notice(s.host->raw(), 0);
                    },
                    [&] { s.host->leave_room(); },
                    say,
                };
                return call_probe_step(probe, s.host->state(), s.notice, CallProbe::Clock::now(), fx);
            });
        });
        if (!outcome) co_return;
        if (std::holds_alternative<ProbeFinished>(*outcome)) {
            if (auto* w = window.get()) w->app().quit();
            co_return;
        }
        if (auto* failed = std::get_if<ProbeFailed>(&*outcome)) {
            say("MEDIA_CHECK_FAILED: " + failed->text);
            std::_Exit(1);
        }
        if (CallProbe::Clock::now() - started > std::chrono::seconds(65)) {
            say("MEDIA_CHECK_TIMEOUT");
            std::_Exit(2);
        }
    }
}

}  // namespace checks
