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
