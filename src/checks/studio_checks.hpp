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
