#pragma once
// The board video-object self-test: one numbered step per call on the real players.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "gui/gui.hpp"
#include "scene/board.hpp"

namespace scene::video_checks {

struct State {
    std::uint32_t step = 0;
    std::string video_path;
    Id first, second;
    std::uint64_t frame_baseline = 0;
    std::optional<gui::Image> saved_image;
    std::chrono::steady_clock::time_point step_start = std::chrono::steady_clock::now();
    double paused_at = 0;
};

core::Result<bool> step(gui::Window& window, const gui::Entity<Board>& board, State& state);

}  // namespace scene::video_checks
