#pragma once
// The studio's teaching canvas: the canvas model, the PDF open on it with its page
// images, and the painter's caches and counters.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "gui/gui.hpp"
#include "model/canvas.hpp"
#include "pdf/pdf.hpp"
#include "studio/pdf_pages.hpp"

namespace studio {

struct CanvasStats {
    std::uint64_t strokes = 0;
    std::uint64_t points = 0;
    double build_ms = 0;
    std::uint64_t frames = 0;
};

struct BoardPdf {
    pdf::PdfDocument document;
    PdfPages<gui::Image> pages;
};

// Page revision, page, view origin, zoom, canvas origin.
using StrokePathsKey = std::tuple<std::uint64_t, std::uint64_t, float, float, float, float, float>;

// Extent that a fit shows: the demo layout, or card 0 with its margin on every side.
model::Vec2 fit_extent(const model::CanvasModel& model, bool pdf_open);
// Zoom and view origin that centre `extent` in a canvas of `size`.
std::pair<float, model::Vec2> fit_values(model::Vec2 size, model::Vec2 extent);
// The dot grid: one point per page point whose coordinates are multiples of 24, over the
// element, in window coordinates.
std::vector<gui::Point> grid_dots(gui::Bounds element, model::Vec2 view_origin, float zoom);
// Zoom by `factor` about `centre` (element space), within the model's zoom bounds.
void zoom_about(model::CanvasModel& model, model::Vec2 centre, float factor);

struct Board {
    model::CanvasModel model;
    std::optional<std::uint64_t> failed_page;
    std::optional<StrokePathsKey> stroke_paths_key;
    std::optional<BoardPdf> pdf;
    std::string pdf_status;
    struct StrokePath {
        gui::Path path;
        std::uint32_t color;
        float width;
    };
    std::vector<StrokePath> stroke_paths;
    std::vector<gui::Path> live_paths;
    std::chrono::steady_clock::time_point stats_at = std::chrono::steady_clock::now();
    gui::FocusHandle focus_handle;
    std::uint64_t pdf_generation = 0;
    std::uint64_t documents_opened = 0;  // source of document tags
    gui::Bounds bounds;
    std::uint64_t live_built = 0;
    double build_ms = 0;
    std::uint64_t draws = 0;
    std::uint64_t pdf_paints = 0;

    static Board create(gui::Context<Board>& cx);
    gui::AnyElement render(gui::Window& window, gui::Context<Board>& cx);

    void paint_canvas(gui::Bounds canvas, gui::Painter& painter);
    void fit_view(gui::Context<Board>& cx);
    void announce_change(gui::Context<Board>& cx);
    void commit_and_refresh(gui::Context<Board>& cx);
    void undo_redo(bool redo, gui::Context<Board>& cx);
    void zoom_by(float factor, gui::Context<Board>& cx);
    void go_to_page(std::size_t index, gui::Context<Board>& cx);
    // The toolbar's actions: each commits the gesture first and ends with the canvas
    // focused in `window` and the statistics announced. The pen colour takes no focus.
    void set_tool(model::CanvasTool tool, gui::Window& window, gui::Context<Board>& cx);
    void undo_on_page(gui::Window& window, gui::Context<Board>& cx);
    void redo_on_page(gui::Window& window, gui::Context<Board>& cx);
    void clear_page_strokes(gui::Window& window, gui::Context<Board>& cx);
    void set_pen_width(float width, gui::Window& window, gui::Context<Board>& cx);
    void set_pen_colour(std::uint32_t colour, gui::Context<Board>& cx);
    void add_stress_test(gui::Window& window, gui::Context<Board>& cx);
    void zoom_out(gui::Window& window, gui::Context<Board>& cx);
    void zoom_in(gui::Window& window, gui::Context<Board>& cx);
    void reset_view(gui::Window& window, gui::Context<Board>& cx);
    void open_test_pdf(gui::Window& window, gui::Context<Board>& cx);
    void previous_page(gui::Window& window, gui::Context<Board>& cx);
    void next_page(gui::Window& window, gui::Context<Board>& cx);
    void ui_smoke_step(std::uint8_t step, gui::Context<Board>& cx);
    CanvasStats stats() const;

    void open_pdf(std::optional<std::filesystem::path> path, gui::Context<Board>& cx);
    void ensure_page_image(gui::Context<Board>& cx);
    using LoadResult = core::Result<std::pair<pdf::PdfDocument, gui::Image>>;
    void apply_loaded_pdf(LoadResult result, std::uint64_t generation, gui::Context<Board>& cx);
    // `generation`: the open count when the render began; `document`: the tag of the
    // document it renders, which keeps a page of the previous document out of a newer one.
    void apply_page_image(core::Result<gui::Image> result, std::uint64_t generation, std::uint64_t document,
                          std::uint64_t page, gui::Context<Board>& cx);

    // One line of text at a page position, in the platform's UI font, scaled with the view.
    void paint_text(gui::Painter& painter, float x, float y, std::string_view text, float size,
                    std::uint32_t color) const;
    // Caches the finished 97-point segments of the stroke being drawn (neighbours share
    // a point); the rest, from `live_built`, is the tail painted afresh.
    void advance_live_segments(const model::Stroke& stroke);

    // One window-space path per stroke that yields one, in list order, with its colour.
    std::vector<StrokePath> visible_stroke_paths(const std::vector<model::Stroke>& strokes) const;
    // Window-space path of a run of points of a stroke of the current page.
    std::optional<gui::Path> stroke_path(const model::Stroke& stroke, std::size_t first, std::size_t count,
                                         gui::Point canvas_origin) const;

private:
    void on_mouse_down(const gui::MouseDownEvent& e, gui::Window& w, gui::Context<Board>& cx);
    void on_mouse_move(const gui::MouseMoveEvent& e, gui::Context<Board>& cx);
    void on_mouse_up(const gui::MouseUpEvent& e, gui::Context<Board>& cx);
    void on_mouse_up_out(gui::Context<Board>& cx);
    void on_scroll_wheel(const gui::ScrollWheelEvent& e, gui::Context<Board>& cx);
    void on_key_down(const gui::KeyDownEvent& e, gui::Context<Board>& cx);
    void reset_live();
    void focus_and_announce(gui::Window& window, gui::Context<Board>& cx);
    void draw_canvas(gui::Painter& painter);
};

}  // namespace studio
