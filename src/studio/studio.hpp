#pragma once
// The studio window: the teaching canvas with its toolbars, page bar and sidebar.
#include <cstdint>
#include <string>

#include "gui/gui.hpp"
#include "studio/board.hpp"

namespace studio {

// Texts of the page that depend on the board.
std::string zoom_label(float zoom);
std::string page_label(std::size_t page, std::size_t pages);
std::string stroke_count_line(const CanvasStats& stats);
std::string build_note(const CanvasStats& stats);

struct Studio {
    gui::Entity<Board> board;
    CanvasStats canvas_stats;
    gui::Subscription stats_subscription;

    static Studio create(gui::Context<Studio>& cx);
    gui::Div render(gui::Window& window, gui::Context<Studio>& cx);

    // The system file dialog; the first chosen path opens on the canvas.
    void pick_pdf(gui::Context<Studio>& cx);
};

// What the file dialog answered: the first path, or none for a cancel or no path.
std::optional<std::string> first_path(const gui::PathPromptAnswer& answer);

}  // namespace studio
