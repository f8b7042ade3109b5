/*
 * Paints a teaching canvas of cards and pen strokes, over mock courseware or a PDF, and turns
 * mouse, wheel and key input into changes of the canvas model. Each paint records the canvas
 * bounds, which input handlers subtract to get canvas positions. Actions that change the page or
 * view first finish the gesture in progress and drop its cached segments. Loading and page
 * rendering run in the background and return with a generation number, so results from before the
 * newest open are ignored.
 */
#include "studio/board.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "core/text.hpp"
#include "pdf/image.hpp"

namespace studio {

namespace {

using model::Vec2;

constexpr std::size_t SEGMENT = 97;  // points per cached segment of the stroke being drawn; neighbours share one
constexpr auto DRAWING_STATS_EVERY = std::chrono::milliseconds(500);

const gui::Hsla BACKGROUND = gui::rgb(0xE3EAE3);
const gui::Hsla GRID = gui::rgb(0xC3D0C3);
const gui::Hsla SHEET = gui::rgb(0xFFFFFF);
const gui::Hsla SELECTED = gui::rgb(0x28785E);

// Releasing through the app also drops the copies the windows keep for drawing.
auto image_release(gui::App& app) {
    // Holds the app by reference, so the callback must be used up before the call that received
    // the app returns.
    return [&app](const gui::Image& image) {
        if (!image.is_null()) app.drop_image(image);
    };
}

// Boxed across threads, as the board scene does.
using LoadBox = std::shared_ptr<Board::LoadResult>;
using RenderBox = std::shared_ptr<core::Result<gui::Image>>;

// Without a path the built-in test document is opened. Page 0 is rendered in the same job, so a
// document reaches the board only together with a first picture; a failure of either part gives a
// single error.
Board::LoadResult load_job(const std::optional<std::filesystem::path>& path) {
    auto document = path ? pdf::open_local_file(*path) : pdf::open_test_document();
    if (!document) return core::fail(document.error());
    auto raster = pdf::render_page(*document, 0);
    if (!raster) return core::fail(raster.error());
    return std::pair{std::move(*document), pdf::bgra_to_image(std::move(*raster))};
}

// The weak handle does not keep the board alive while the file loads. If the board has gone by
// then, the update's outcome is ignored and the result is dropped with the box.
gui::Task<> load_task(gui::WeakEntity<Board> board, std::shared_ptr<const std::optional<std::filesystem::path>> path,
                      std::uint64_t generation) {
    std::function<LoadBox()> job = [path] { return std::make_shared<Board::LoadResult>(load_job(*path)); };
    LoadBox result = co_await gui::background(job);
    (void)board.update(
        [&](Board& b, gui::Context<Board>& cx) { b.apply_loaded_pdf(std::move(*result), generation, cx); });
}

// The job shares ownership of the document, so it stays valid if the board opens another one
// meanwhile. Generation, tag and page come back unchanged, and apply_page_image uses them to
// decide whether the picture is still wanted.
gui::Task<> render_task(gui::WeakEntity<Board> board, std::shared_ptr<const pdf::PdfDocument> document,
                        std::uint64_t generation, std::uint64_t tag, std::uint64_t page) {
    std::function<RenderBox()> job = [document, page]() -> RenderBox {
        auto raster = pdf::render_page(*document, static_cast<std::uint32_t>(page));
        if (!raster) return std::make_shared<core::Result<gui::Image>>(core::fail(raster.error()));
        return std::make_shared<core::Result<gui::Image>>(pdf::bgra_to_image(std::move(*raster)));
    };
    RenderBox result = co_await gui::background(job);
    (void)board.update([&](Board& b, gui::Context<Board>& cx) {
        b.apply_page_image(std::move(*result), generation, tag, page, cx);
    });
}

}  // namespace

// Gives the page area that should fit into the view. For a PDF it is the far corner of the first
// card plus a margin: a card at (40, 40) of 800 x 600 gives 890 x 678. The mock page has a fixed
// extent.
Vec2 fit_extent(const model::CanvasModel& model, bool pdf_open) {
    if (!pdf_open) return {870, 590};
    const auto& card = model.doc().card(0);
    return {card.position.x + card.size.x + 50, card.position.y + card.size.y + 38};
}

// Takes the smaller of the two ratios, limits it to 0.35 to 1 and centres the result. A 435 x 590
// view of an 870 x 590 extent gives ratios 0.5 and 1, so zoom 0.5 and origin (0, 147.5). When the
// lower limit applies, the origin can turn negative and the overflow is shared by both sides.
std::pair<float, Vec2> fit_values(Vec2 size, Vec2 extent) {
    const float zx = size.x / extent.x;
    const float zy = size.y / extent.y;
    // A NaN height ratio gives way to the width ratio. A NaN still left after that becomes 0.35 in
    // the next line, because std::max returns its first argument when the comparison is false.
    float z = std::isnan(zy) ? zx : std::min(zx, zy);
    z = std::min(1.0F, std::max(0.35F, z));
    return {z, {(size.x - z * extent.x) * 0.5F, (size.y - z * extent.y) * 0.5F}};
}

// Keeps the page point under c in place. Going from zoom 1 to 2 with c.x = 100 and origin 0 moves
// the origin to -100, and page x 100 lands on 100 again. The new origin uses the limited zoom, so
// the view does not drift once a limit is reached. The old zoom must not be zero.
void zoom_about(model::CanvasModel& model, Vec2 c, float factor) {
    const float z0 = model.zoom;
    const float z1 = std::min(model::CanvasModel::max_zoom, std::max(model::CanvasModel::min_zoom, z0 * factor));
    model.zoom = z1;
    const float r = 1.0F / z0;
    model.view_origin = {c.x - z1 * ((c.x - model.view_origin.x) * r), c.y - z1 * ((c.y - model.view_origin.y) * r)};
}

Board Board::create(gui::Context<Board>&) {
    Board b;
    b.focus_handle = gui::FocusHandle::create();
    return b;
}

gui::AnyElement Board::render(gui::Window&, gui::Context<Board>& cx) {
    // The paint callback gets a weak handle, so the element tree does not keep the board alive.
    gui::WeakEntity<Board> weak = cx.weak_entity();
    auto canvas = gui::canvas([weak](gui::Bounds b, gui::Window&, gui::Painter& p) {
                      (void)weak.update([&](Board& board, gui::Context<Board>&) { board.paint_canvas(b, p); });
                  }).size_full();
    return std::make_unique<gui::Div>(
        gui::div()
            .id("teaching-canvas")
            .size_full()
            .overflow_hidden()
            .track_focus(focus_handle)
            .key_context("Board")
            .child(std::move(canvas))
            .on_mouse_down(gui::MouseButton::Left,
                           cx.listener([](Board& b, const gui::MouseDownEvent& e, gui::Window& w,
                                          gui::Context<Board>& c) { b.on_mouse_down(e, w, c); }))
            .on_mouse_move(cx.listener([](Board& b, const gui::MouseMoveEvent& e, gui::Window&,
                                          gui::Context<Board>& c) { b.on_mouse_move(e, c); }))
            .on_mouse_up(gui::MouseButton::Left,
                         cx.listener([](Board& b, const gui::MouseUpEvent& e, gui::Window&, gui::Context<Board>& c) {
                             b.on_mouse_up(e, c);
                         }))
            .on_mouse_up_out(gui::MouseButton::Left,
                             cx.listener([](Board& b, const gui::MouseUpEvent&, gui::Window&,
                                            gui::Context<Board>& c) { b.on_mouse_up_out(c); }))
            // The wheel is the canvas's own: nothing behind it scrolls as well.
            .on_scroll_wheel(cx.listener([](Board& b, const gui::ScrollWheelEvent& e, gui::Window& w,
                                            gui::Context<Board>& c) {
                b.on_scroll_wheel(e, c);
                w.stop_propagation();
            }))
            .on_key_down(cx.listener([](Board& b, const gui::KeyDownEvent& e, gui::Window&,
                                        gui::Context<Board>& c) { b.on_key_down(e, c); })));
}

// The stored bounds are what the mouse, zoom and fit code works with until the next paint. The
// mask clips the grid, cards and strokes that reach past the canvas. build_ms covers the issuing
// of the paint calls made here.
void Board::paint_canvas(gui::Bounds canvas, gui::Painter& painter) {
    bounds = canvas;
    const auto start = std::chrono::steady_clock::now();
    painter.push_mask(bounds);
    draw_canvas(painter);
    painter.pop_mask();
    build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The marker is printed on this board's first paint only.
    if (draws++ == 0) {
        std::fputs("QT_PAINT_OK: native canvas rendered\n", stderr);
        std::fflush(stderr);
    }
}

// Converts a run of points to window positions: page position plus the stroke's offset, times
// zoom, plus view origin, plus canvas origin. With point 10, offset 40, zoom 2, view origin 5 and
// canvas origin 100 that is 50 * 2 + 5 + 100 = 205. An empty run, or one past the end of the
// stroke, gives no path.
std::optional<gui::Path> Board::stroke_path(const model::Stroke& stroke, std::size_t first, std::size_t count,
                                            gui::Point origin) const {
    if (count == 0 || first + count > stroke.points.size()) return std::nullopt;
    const Vec2 offset = model.doc().offset_of(stroke);
    const float z = model.zoom;
    auto w = [&](Vec2 q) {
        return gui::Point{(q.x + offset.x) * z + model.view_origin.x + origin.x,
                          (q.y + offset.y) * z + model.view_origin.y + origin.y};
    };
    gui::Path path;
    const Vec2 head = stroke.points[first];
    path.move_to(w(head));
    // A lone point has no segment to stroke, so a tiny line is added to make a tap visible as a
    // dot.
    if (count == 1) path.line_to(w({head.x + 0.1F, head.y + 0.1F}));
    for (std::size_t i = first + 1; i < first + count; ++i) path.line_to(w(stroke.points[i]));
    return path;
}

namespace {

// The mock courseware, in page units relative to its card.
struct MockQuad {
    float x, y, w, h, radius;
    std::uint32_t color;
};
// Position and size are in page units; paint_text applies the zoom.
struct MockText {
    float x, y, size;
    std::uint32_t color;
    const char* text;
};

// Painted in this order, so where shapes overlap the later one lies on top.
constexpr MockQuad READING_QUADS[] = {
    {45, 302, 126, 10, 5, 0xE5E9D9},  {83, 266, 45, 41, 5, 0xC69E7D},   {103, 203, 3, 68, 1, 0x789369},
    {75, 219, 31, 17, 8, 0xB0C18B},   {106, 198, 32, 18, 9, 0x94AE78},  {156, 192, 26, 26, 13, 0xEDDFA0},
};
constexpr MockText READING_LINES[] = {
    {222, 200, 16, 0x58705B, "I am a little seed."},
    {222, 229, 16, 0x58705B, "I need sun and rain."},
    {222, 258, 16, 0x58705B, "One day, I will grow"},
    {222, 287, 16, 0x58705B, "into a big tree."},
    {28, 350, 16, 0x29493E, "What does a seed need to grow?"},
    {29, 391, 14, 0x80958A, "1. It needs"},
};
constexpr MockQuad ANSWER_LINE_1{128, 416, 295, 1, 0, 0xDCE4D5};
constexpr MockText SECOND_QUESTION{29, 439, 14, 0x80958A, "2. It needs"};
constexpr MockQuad ANSWER_LINE_2{128, 464, 295, 1, 0, 0xDCE4D5};
constexpr MockText READING_HINT{28, 482, 11, 0x80958A, "在这页上写写画画；选择素材后拖动，笔迹会跟随。"};
// Indexed by page; draw_canvas uses the last pair for later pages as well.
constexpr const char* TITLES[3][2] = {{"A little seed,", "a big adventure."},
                                      {"Hello, sunshine!", "Watch it grow."},
                                      {"Let's draw a tree.", "Make it your own."}};
constexpr MockText NOTE_LINES[] = {
    {18, 50, 19, 0x796A3C, "试试移动这张便签"},
    {18, 87, 13, 0x92825A, "按 V 选择，拖动素材。"},
    {18, 113, 13, 0x92825A, "按 P 画笔，在便签上标记。"},
    {18, 139, 11, 0xA2936A, "拖动后标记仍跟随素材。"},
};
constexpr MockQuad PICTURE_QUADS[] = {
    {16, 44, 203, 99, 4, 0xD2DFC1}, {30, 104, 174, 26, 13, 0xA9BF94}, {103, 67, 4, 50, 1, 0x74925D},
    {80, 66, 27, 17, 8, 0x91AD77},  {107, 52, 29, 20, 10, 0x91AD77},  {176, 55, 22, 22, 11, 0xEEE0AC},
};
constexpr const char* CARD_LABELS[3] = {"阅读课件 · 本地模拟内容", "便签 · 可拖动", "图片素材 · 示意"};

gui::Quad rounded(gui::Bounds b, float radius, gui::Hsla color) {
    auto q = gui::fill(b, color);
    q.corner_radii = {radius, radius, radius, radius};
    return q;
}

}  // namespace

// Places dots 24 page units apart, shifted so that they travel with the view. At zoom 1 a view
// origin of -10 puts the first column 14 pixels in, the same place as an origin of 14.
std::vector<gui::Point> grid_dots(gui::Bounds element, model::Vec2 view_origin, float zoom) {
    std::vector<gui::Point> dots;
    const float m = 24.0F * zoom;
    auto remainder = [m](float v) {
        // std::fmod keeps the sign of its input, so a negative rest is moved up by one spacing.
        // Without that the first dot would start outside the element and the far edge could be
        // left bare.
        float r = std::fmod(v, m);
        return r < 0 ? r + m : r;
    };
    const float ox = remainder(view_origin.x), oy = remainder(view_origin.y);
    auto count = [](float v) {
        if (!(v > 0)) return 0;  // NaN too
        // Casting a float that does not fit into an int is undefined, so large values are capped
        // first. The constant rounds to 2^31 as a float, which makes the >= comparison necessary.
        return v >= 2147483647.0F ? 2147483647 : static_cast<int>(v);
    };
    const int rows = count(element.size.height / m + 1);
    // The extra one covers the leading edge: a width of 100 at spacing 24 gives 5.17, so 5
    // columns. A dot that falls past the edge is clipped by the mask.
    const int cols = count(element.size.width / m + 1);
    if (rows <= 0 || cols <= 0) return dots;
    dots.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            dots.push_back({element.origin.x + ox + static_cast<float>(j) * m, element.origin.y + oy + static_cast<float>(i) * m});
    return dots;
}

// Takes page coordinates, already including the card's position. The font size is scaled before
// shaping, so glyphs and the 1.35 line height follow the zoom.
void Board::paint_text(gui::Painter& painter, float x, float y, std::string_view text, float size,
                       std::uint32_t color) const {
    gui::TextRun run;
    // One run has to span the whole text, and its length is in bytes, as size() gives it for the
    // Chinese strings too.
    run.len = text.size();
    run.font = gui::Font{".AppleSystemUIFont", 400, false};
    run.color = gui::rgb(color);
    const float scaled = size * model.zoom;
    const auto line = gui::text_system::shape_line(text, scaled, std::span(&run, 1));
    auto painted = painter.paint_line(line,
                                      {x * model.zoom + model.view_origin.x + bounds.origin.x,
                                       y * model.zoom + model.view_origin.y + bounds.origin.y},
                                      1.35F * scaled);
    // The rest of the canvas still paints.
    if (!painted) std::fprintf(stderr, "TEXT_PAINT_ERROR: %s\n", painted.error().c_str());
}

// Painted from back to front: background, grid, cards, finished strokes, then the stroke being
// drawn. Strokes therefore lie above all cards, whichever card they belong to.
void Board::draw_canvas(gui::Painter& painter) {
    painter.paint_quad(gui::fill(bounds, BACKGROUND));
    for (const auto& dot : grid_dots(bounds, model.view_origin, model.zoom))
        painter.paint_quad(gui::fill({dot, {1, 1}}, GRID));

    const auto& doc = model.doc();
    const float z = model.zoom;
    // A rectangle of a card in page units (relative to the card) in the window.
    auto window_rect = [&](const model::Card& c, float x, float y, float w, float h) {
        return gui::Bounds{{(c.position.x + x) * z + model.view_origin.x + bounds.origin.x,
                            (c.position.y + y) * z + model.view_origin.y + bounds.origin.y},
                           {w * z, h * z}};
    };
    auto quad = [&](const model::Card& c, const MockQuad& q) {
        painter.paint_quad(rounded(window_rect(c, q.x, q.y, q.w, q.h), q.radius * z, gui::rgb(q.color)));
    };
    auto text = [&](const model::Card& c, const MockText& t) {
        paint_text(painter, c.position.x + t.x, c.position.y + t.y, t.text, t.size, t.color);
    };
    for (std::size_t k = 0; k < doc.cards.size(); ++k) {
        const auto& c = doc.cards[k];
        if (pdf) {
            // The shadow is a card-sized quad shifted by (3, 5) and painted first, so only its
            // right and lower edges stay visible.
            quad(c, {3, 5, c.size.x, c.size.y, 3, 0xCBD7CC});
            const auto sheet = window_rect(c, 0, 0, c.size.x, c.size.y);
            painter.paint_quad(gui::fill(sheet, SHEET));
            // Without a cached picture the card shows a text instead: the failure message if this
            // page's render failed, otherwise the "rendering" one.
            if (const gui::Image* image = pdf->pages.find(model.page)) {
                if (auto painted = painter.paint_image(*image, sheet))
                    ++pdf_paints;
                else
                    std::fprintf(stderr, "PDF_PAINT_ERROR: %s\n", painted.error().c_str());
            } else {
                text(c, {30, 45, 16, 0x80958A, failed_page == model.page ? "页面加载失败，请重新打开" : "正在渲染页面…"});
            }
        } else {
            quad(c, {3, 5, c.size.x, c.size.y, 6, 0xCBD7CC});
            quad(c, {0, 0, c.size.x, c.size.y, 6, k == 1 ? 0xF7EDC9U : 0xFFFEFAU});
            quad(c, {0, 0, c.size.x, 30, 6, k == 1 ? 0xF0E3B7U : 0xF1F4ECU});
            if (k < 3) text(c, {12, 8, 11, 0x80958A, CARD_LABELS[k]});
            if (k == 0) {
                // Pages past the third reuse the third title.
                const std::size_t title = std::min<std::size_t>(model.page, 2);
                text(c, {28, 60, 10, 0x859570, "READING TOGETHER"});
                text(c, {28, 92, 34, 0x29493E, TITLES[title][0]});
                text(c, {28, 138, 28, 0x29493E, TITLES[title][1]});
                for (const auto& q : READING_QUADS) quad(c, q);
                for (const auto& t : READING_LINES) text(c, t);
                quad(c, ANSWER_LINE_1);
                text(c, SECOND_QUESTION);
                quad(c, ANSWER_LINE_2);
                text(c, READING_HINT);
            } else if (k == 1) {
                for (const auto& t : NOTE_LINES) text(c, t);
            } else if (k == 2) {
                for (const auto& q : PICTURE_QUADS) quad(c, q);
            }
        }
        // The outline is painted along with its card, so a later card that overlaps this one
        // covers it.
        if (model.tool == model::CanvasTool::Select && model.selected == k) {
            auto outline = gui::outline(window_rect(c, 0, 0, c.size.x, c.size.y), SELECTED, 2);
            const float r = pdf ? 0.0F : 6.0F;
            outline.corner_radii = {r, r, r, r};
            painter.paint_quad(outline);
        }
    }

    // Finished strokes: rebuilt only when the page, its revision or the view changed.
    const StrokePathsKey key{doc.revision, model.page,           model.view_origin.x, model.view_origin.y,
                             model.zoom,   bounds.origin.x, bounds.origin.y};
    // Cached paths hold finished window positions and widths, so the key includes everything that
    // enters them. The page is part of it because two pages can have the same revision. The
    // segments of the stroke being drawn are built from the same view and go stale at the same
    // moment, hence the reset.
    if (stroke_paths_key != key) {
        stroke_paths = visible_stroke_paths(doc.strokes);
        stroke_paths_key = key;
        reset_live();
    }
    for (const auto& [path, color, width] : stroke_paths) painter.stroke_path(path, width, gui::rgb(color));

    // The stroke being drawn: finished 97-point segments are kept, the tail is rebuilt.
    if (const auto* drawing = std::get_if<model::gesture::Drawing>(&model.gesture)) {
        const auto& s = drawing->stroke;
        advance_live_segments(s);
        const float width = s.width * z;
        for (const auto& path : live_paths) painter.stroke_path(path, width, gui::rgb(s.color));
        // The tail begins at the point where the last kept segment ended, so the two join without
        // a gap.
        if (auto tail = stroke_path(s, live_built, s.points.size() - live_built, bounds.origin))
            painter.stroke_path(*tail, width, gui::rgb(s.color));
    }
}

std::vector<Board::StrokePath> Board::visible_stroke_paths(const std::vector<model::Stroke>& strokes) const {
    std::vector<StrokePath> paths;
    for (const auto& s : strokes)
        if (auto path = stroke_path(s, 0, s.points.size(), bounds.origin))
            paths.push_back({std::move(*path), s.color, s.width * model.zoom});
    return paths;
}

// Moves full segments of the growing stroke into the cache, so a repaint rebuilds just the tail.
// With 200 points it keeps 0 to 96 and 96 to 192 and leaves 192 to 199. The strict comparison
// leaves at least two points after a kept segment, so the tail is not mistaken for a single dot.
void Board::advance_live_segments(const model::Stroke& s) {
    while (live_built + SEGMENT < s.points.size()) {
        if (auto path = stroke_path(s, live_built, SEGMENT, bounds.origin)) live_paths.push_back(*path);
        // Steps by 96, one less than the segment length, so that neighbours share a point.
        live_built += SEGMENT - 1;
    }
}

// The paths and the index belong together: an index left over from one stroke would skip the
// beginning of the next.
void Board::reset_live() {
    live_paths.clear();
    live_built = 0;
}

// Counts the strokes stored on the current page, so one still held by the gesture is not included.
// The build time and draw count come from the latest paint.
CanvasStats Board::stats() const {
    CanvasStats s{0, 0, build_ms, draws};
    for (const auto& stroke : model.doc().strokes) {
        ++s.strokes;
        s.points += stroke.points.size();
    }
    return s;
}

// Also restarts the interval by which on_mouse_move limits statistics during a gesture.
void Board::announce_change(gui::Context<Board>& cx) {
    cx.emit(stats());
    stats_at = std::chrono::steady_clock::now();
    cx.notify();
}

// The gesture is finished first so that the statistics sent afterwards include its result. Most
// actions begin here, before they touch the page, the view or the history.
void Board::commit_and_refresh(gui::Context<Board>& cx) {
    model.finish_gesture();
    reset_live();
    announce_change(cx);
}

// Relies on the bounds of the last paint. The gesture is committed under the old zoom and origin,
// and the second notify is for the view change made after it.
void Board::fit_view(gui::Context<Board>& cx) {
    commit_and_refresh(cx);
    auto [z, origin] = fit_values({bounds.size.width, bounds.size.height}, fit_extent(model, pdf.has_value()));
    model.zoom = z;
    model.view_origin = origin;
    cx.notify();
}

// A gesture in progress is finished before the history moves, so it cannot carry on over a
// document that has changed beneath it. The second announcement reports the counts after the step.
void Board::undo_redo(bool redo, gui::Context<Board>& cx) {
    commit_and_refresh(cx);
    if (redo) model.doc().redo_step();
    else model.doc().undo_step();
    announce_change(cx);
}

// Zooms about the middle of the canvas. The gesture ends first because its points were taken at
// the old zoom.
void Board::zoom_by(float factor, gui::Context<Board>& cx) {
    const Vec2 c{bounds.size.width * 0.5F, bounds.size.height * 0.5F};
    model.finish_gesture();
    zoom_about(model, c, factor);
    reset_live();
    announce_change(cx);
}

void Board::go_to_page(std::size_t index, gui::Context<Board>& cx) {
    commit_and_refresh(cx);
    model.finish_gesture();
    // Too large an index lands on the last page, so callers may pass page + 1 freely. There must
    // be at least one page, since size() - 1 would wrap around otherwise.
    model.page = std::min(index, model.pages.size() - 1);
    // The selection is a card index of the page being left, and clearing failed_page lets a page
    // that failed before be tried again.
    model.selected.reset();
    failed_page.reset();
    ensure_page_image(cx);
    announce_change(cx);
}

void Board::focus_and_announce(gui::Window& window, gui::Context<Board>& cx) {
    window.focus(focus_handle);
    announce_change(cx);
}

void Board::set_tool(model::CanvasTool tool, gui::Window& window, gui::Context<Board>& cx) {
    // Finished while the old tool is still set, so the gesture ends under the tool that began it.
    model.finish_gesture();
    model.tool = tool;
    commit_and_refresh(cx);
    focus_and_announce(window, cx);
}

void Board::undo_on_page(gui::Window& window, gui::Context<Board>& cx) {
    commit_and_refresh(cx);
    model.doc().undo_step();
    focus_and_announce(window, cx);
}

void Board::redo_on_page(gui::Window& window, gui::Context<Board>& cx) {
    commit_and_refresh(cx);
    model.doc().redo_step();
    focus_and_announce(window, cx);
}

void Board::clear_page_strokes(gui::Window& window, gui::Context<Board>& cx) {
    commit_and_refresh(cx);
    model.doc().clear_strokes();
    focus_and_announce(window, cx);
}

void Board::set_pen_width(float width, gui::Window& window, gui::Context<Board>& cx) {
    commit_and_refresh(cx);
    model.width = width;
    focus_and_announce(window, cx);
}

// Takes no window and so leaves the keyboard focus where it is, unlike the other pen and page
// actions.
void Board::set_pen_colour(std::uint32_t colour, gui::Context<Board>& cx) {
    commit_and_refresh(cx);
    model.color = colour;
    cx.notify();
}

void Board::add_stress_test(gui::Window& window, gui::Context<Board>& cx) {
    commit_and_refresh(cx);
    model.add_stress_strokes();
    focus_and_announce(window, cx);
}

void Board::zoom_out(gui::Window& window, gui::Context<Board>& cx) {
    // The exact inverse of the zoom_in factor, so one step out and one in restore the zoom, apart
    // from rounding and the zoom limits.
    zoom_by(1.0F / 1.15F, cx);
    focus_and_announce(window, cx);
}

void Board::zoom_in(gui::Window& window, gui::Context<Board>& cx) {
    zoom_by(1.15F, cx);
    focus_and_announce(window, cx);
}

void Board::reset_view(gui::Window& window, gui::Context<Board>& cx) {
    fit_view(cx);
    focus_and_announce(window, cx);
}

void Board::open_test_pdf(gui::Window& window, gui::Context<Board>& cx) {
    // No path stands for the built-in test document; see load_job.
    open_pdf(std::nullopt, cx);
    focus_and_announce(window, cx);
}

void Board::previous_page(gui::Window& window, gui::Context<Board>& cx) {
    // The first page is handled separately because 0 - 1, as a std::size_t, would be a huge index
    // that go_to_page cuts down to the last page.
    go_to_page(model.page == 0 ? 0 : model.page - 1, cx);
    focus_and_announce(window, cx);
}

void Board::next_page(gui::Window& window, gui::Context<Board>& cx) {
    go_to_page(model.page + 1, cx);
    focus_and_announce(window, cx);
}

// Takes the focus so that key presses reach the board, and clears the segment cache, whose index
// must start at 0 for a new stroke.
void Board::on_mouse_down(const gui::MouseDownEvent& e, gui::Window& w, gui::Context<Board>& cx) {
    w.focus(focus_handle);
    reset_live();
    model.pointer_down(e.position.x - bounds.origin.x, e.position.y - bounds.origin.y);
    cx.notify();
}

void Board::on_mouse_move(const gui::MouseMoveEvent& e, gui::Context<Board>& cx) {
    // Plain hovering causes neither model changes nor repaints.
    if (std::holds_alternative<model::gesture::Idle>(model.gesture)) return;
    // A release the canvas never saw: commit now.
    if (e.pressed_button != gui::MouseButton::Left) {
        commit_and_refresh(cx);
        return;
    }
    model.pointer_move(e.position.x - bounds.origin.x, e.position.y - bounds.origin.y);
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stats_at);
    // Statistics walk all strokes of the page, so during a gesture they go out at most about twice
    // a second; moves in between just ask for a repaint.
    if (since > DRAWING_STATS_EVERY) {
        announce_change(cx);
        return;
    }
    cx.notify();
}

void Board::on_mouse_up(const gui::MouseUpEvent& e, gui::Context<Board>& cx) {
    // The release point is the gesture's last.
    model.pointer_move(e.position.x - bounds.origin.x, e.position.y - bounds.origin.y);
    commit_and_refresh(cx);
}

// The release happened outside the canvas, so its position is not added and the gesture ends at
// its last recorded move.
void Board::on_mouse_up_out(gui::Context<Board>& cx) { commit_and_refresh(cx); }

void Board::on_scroll_wheel(const gui::ScrollWheelEvent& e, gui::Context<Board>& cx) {
    model.finish_gesture();
    const gui::Point d = e.delta.pixel_delta(20);
    if (e.modifiers.control || e.modifiers.platform) {
        // The page point under the pointer stays where it is.
        const Vec2 t{e.position.x - bounds.origin.x, e.position.y - bounds.origin.y};
        const float z0 = model.zoom;
        // The exponential makes opposite turns cancel out: a delta of 100 multiplies the zoom by
        // about 0.55 and -100 by about 1.82, whose product is 1. The zoom is limited before the
        // origin is computed, as in zoom_about.
        const float z1 = std::min(model::CanvasModel::max_zoom,
                                  std::max(model::CanvasModel::min_zoom, z0 * std::exp(-0.006F * d.y)));
        model.zoom = z1;
        model.view_origin = {t.x - z1 * ((t.x - model.view_origin.x) / z0), t.y - z1 * ((t.y - model.view_origin.y) / z0)};
    } else {
        // The view origin is in window units, so the content moves by the wheel's pixels at any
        // zoom.
        model.view_origin.x += d.x;
        model.view_origin.y += d.y;
    }
    reset_live();
    announce_change(cx);
}

// The first matching branch wins, and a key with no branch returns before anything is reset or
// announced. Shift turns undo into redo. The tool keys finish the gesture before they change the
// tool, as set_tool does.
void Board::on_key_down(const gui::KeyDownEvent& e, gui::Context<Board>& cx) {
    const auto& k = e.keystroke;
    // Undo and redo take the platform modifier, as on the classroom board.
    if (k.key == "z" && k.modifiers.platform) undo_redo(k.modifiers.shift, cx);
    else if (k.key == "p") model.finish_gesture(), model.tool = model::CanvasTool::Pen;
    else if (k.key == "v") model.finish_gesture(), model.tool = model::CanvasTool::Select;
    else if (k.key == "h") model.finish_gesture(), model.tool = model::CanvasTool::Pan;
    else if (k.key == "left" || k.key == "pageup") go_to_page(model.page == 0 ? 0 : model.page - 1, cx);
    else if (k.key == "right" || k.key == "pagedown") go_to_page(model.page + 1, cx);
    else if (k.key == "escape") model.finish_gesture(), model.selected.reset();
    else return;
    // Every handled key ends the same way, whatever it did.
    reset_live();
    announce_change(cx);
}

// Runs one numbered stage of the canvas self-test. Stages depend on what earlier ones left behind,
// so they have to be called in ascending order. A failed requirement stops the process.
void Board::ui_smoke_step(std::uint8_t step, gui::Context<Board>& cx) {
    const auto& c = model.doc().card(0);
    // A point 30 by 60 page units inside the first card, converted with the current zoom and
    // origin, so it still hits the card after the view has changed.
    const Vec2 p{(c.position.x + 30) * model.zoom + model.view_origin.x,
                 (c.position.y + 60) * model.zoom + model.view_origin.y};
    auto require = [](bool ok, const char* what) {
        if (!ok) core::fatal(std::string("assertion failed: ") + what);
    };
    switch (step) {
        case 0: fit_view(cx); break;
        case 1:
            // Draws a wave 240 pixels wide and leaves the gesture open, so that a paint before the
            // next stage goes through the code for a stroke in progress. Stage 2 commits it.
            model.pointer_down(p.x, p.y);
            for (int i = 1; i <= 600; ++i)
                model.pointer_move(p.x + 0.4F * static_cast<float>(i), p.y + 30 * std::sin(0.04F * static_cast<float>(i)));
            break;
        case 2:
            commit_and_refresh(cx);
            require(!model.doc().strokes.empty() && model.doc().strokes[0].card == std::optional<std::size_t>(0),
                    "b.model.doc().strokes[0].card == Some(0)");
            break;
        case 3:
            model.finish_gesture();
            // Drags the card from the same point with the Select tool.
            model.tool = model::CanvasTool::Select;
            model.pointer_down(p.x, p.y);
            model.pointer_move(p.x + 30, p.y + 35);
            commit_and_refresh(cx);
            break;
        case 4: zoom_by(1.2F, cx); break;
        case 5: model.doc().undo_step(); break;
        case 6: model.doc().redo_step(); break;
        case 7: go_to_page(1, cx); break;
        case 8:
            // Strokes belong to their page, so the second page must not show the one drawn on the
            // first.
            require(model.doc().strokes.empty(), "b.model.doc().strokes.is_empty()");
            go_to_page(0, cx);
            break;
        case 9: model.add_stress_strokes(); break;
        case 10: go_to_page(2, cx); break;
        case 11: go_to_page(3, cx); break;
        case 12:
            require(model.doc().card(0).size.x > model.doc().card(0).size.y,
                    "b.model.doc().cards[0].size.x > b.model.doc().cards[0].size.y");
            go_to_page(1, cx);
            break;
        case 13: go_to_page(0, cx); break;
        default: break;
    }
    cx.notify();
}

// Starts loading and returns at once; the current document stays on screen until the new one has
// arrived. Raising the generation makes earlier loads and page renders stale.
void Board::open_pdf(std::optional<std::filesystem::path> path, gui::Context<Board>& cx) {
    commit_and_refresh(cx);
    const std::uint64_t g = ++pdf_generation;
    pdf_status = "正在读取 PDF…";
    // Sent again because the event from the commit above went out before the status text changed.
    cx.emit(stats());
    stats_at = std::chrono::steady_clock::now();
    gui::spawn(load_task(cx.weak_entity(), std::make_shared<const std::optional<std::filesystem::path>>(std::move(path)), g))
        .detach();
}

void Board::apply_loaded_pdf(LoadResult result, std::uint64_t generation, gui::Context<Board>& cx) {
    // If opens 4 and 5 overlap, result 4 is dropped whichever of them finishes first.
    if (generation != pdf_generation) return;
    if (!result) {
        pdf_status = result.error();
        // A render begun before this open was dropped on arrival; the open document asks
        // again, or its current page would read "rendering" with nothing rendering.
        if (pdf) {
            pdf->pages.rendering = false;
            ensure_page_image(cx);
        }
        announce_change(cx);
        return;
    }
    // The gesture has to end in the old model, which is replaced below. The old page pictures are
    // released through the app while the board can still reach them.
    commit_and_refresh(cx);
    if (pdf) pdf->pages.release_all(image_release(cx.app()));
    auto [document, first] = std::move(*result);
    model = model::CanvasModel::with_page_sizes(document.page_sizes);
    pdf_status = document.name;
    // Sizes, name and count are read before the document is moved into the board.
    const std::size_t count = document.page_sizes.size();
    pdf = BoardPdf{std::move(document), {}};
    // A fresh tag per opened document lets a late render of another document be told apart. The
    // first page enters the cache here, already rendered by load_job.
    pdf->pages.document = ++documents_opened;
    pdf->pages.cache.emplace_back(0, std::move(first));
    failed_page.reset();
    // The new model could match the old key in page, revision and view; without this the previous
    // document's strokes could stay on screen.
    stroke_paths_key.reset();
    fit_view(cx);
    std::fprintf(stderr, "PDF_LOADED_OK: %zu pages\n", count);
    std::fflush(stderr);
    announce_change(cx);
}

void Board::ensure_page_image(gui::Context<Board>& cx) {
    if (!pdf) return;
    const std::uint64_t p = model.page;
    // Asks the page store before starting anything and passes the failed page along; a refusal
    // means that no task is started.
    if (!pdf->pages.begin_render(p, failed_page)) return;
    // The task gets its own copy of the document, so the background thread does not touch the
    // board's.
    gui::spawn(render_task(cx.weak_entity(), std::make_shared<const pdf::PdfDocument>(pdf->document), pdf_generation,
                           pdf->pages.document, p))
        .detach();
}

void Board::apply_page_image(core::Result<gui::Image> result, std::uint64_t generation, std::uint64_t document,
                             std::uint64_t page, gui::Context<Board>& cx) {
    // A render from before the newest open is stale, even for the document still shown.
    if (!pdf || generation != pdf_generation) return;
    std::optional<gui::Image> image;
    // A failed render goes on as an empty image, so the page store still learns that the render
    // has ended.
    if (result) image = std::move(*result);
    if (!pdf->pages.accept(document, page, std::move(image), image_release(cx.app()))) return;
    if (result) {
        pdf_status = pdf->document.name;
    } else {
        // Makes draw_canvas show the failure text, and go_to_page or a newly loaded document
        // clears it.
        failed_page = page;
        pdf_status = result.error();
    }
    // The user may have turned the page while this render ran, so the page now shown is requested.
    ensure_page_image(cx);
    announce_change(cx);
}

}  // namespace studio
