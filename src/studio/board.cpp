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

constexpr std::size_t SEGMENT = 97;  // points per cached segment of the stroke being drawn
constexpr auto DRAWING_STATS_EVERY = std::chrono::milliseconds(500);

const gui::Hsla BACKGROUND = gui::rgb(0xF3F1EC);
const gui::Hsla SHEET = gui::rgb(0xFFFFFF);
const gui::Hsla NOTE = gui::rgb(0xFFF4C2);
const gui::Hsla PICTURE = gui::rgb(0xDCE8E2);
const gui::Hsla OUTLINE = gui::rgb(0xD9D4CA);
const gui::Hsla SELECTED = gui::rgb(0x3B82C4);

// Releasing through the app also drops the copies the windows keep for drawing.
auto image_release(gui::App& app) {
    return [&app](const gui::Image& image) {
        if (!image.is_null()) app.drop_image(image);
    };
}

// Boxed across threads, as the board scene does.
using LoadBox = std::shared_ptr<Board::LoadResult>;
using RenderBox = std::shared_ptr<core::Result<gui::Image>>;

Board::LoadResult load_job(const std::optional<std::filesystem::path>& path) {
    auto document = path ? pdf::open_local_file(*path) : pdf::open_test_document();
    if (!document) return core::fail(document.error());
    auto raster = pdf::render_page(*document, 0);
    if (!raster) return core::fail(raster.error());
    return std::pair{std::move(*document), pdf::bgra_to_image(std::move(*raster))};
}

gui::Task<> load_task(gui::WeakEntity<Board> board, std::shared_ptr<const std::optional<std::filesystem::path>> path,
                      std::uint64_t generation) {
    std::function<LoadBox()> job = [path] { return std::make_shared<Board::LoadResult>(load_job(*path)); };
    LoadBox result = co_await gui::background(job);
    (void)board.update(
        [&](Board& b, gui::Context<Board>& cx) { b.apply_loaded_pdf(std::move(*result), generation, cx); });
}

gui::Task<> render_task(gui::WeakEntity<Board> board, std::shared_ptr<const pdf::PdfDocument> document,
                        std::uint64_t tag, std::uint64_t page) {
    std::function<RenderBox()> job = [document, page]() -> RenderBox {
        auto raster = pdf::render_page(*document, static_cast<std::uint32_t>(page));
        if (!raster) return std::make_shared<core::Result<gui::Image>>(core::fail(raster.error()));
        return std::make_shared<core::Result<gui::Image>>(pdf::bgra_to_image(std::move(*raster)));
    };
    RenderBox result = co_await gui::background(job);
    (void)board.update([&](Board& b, gui::Context<Board>& cx) { b.apply_page_image(std::move(*result), tag, page, cx); });
}

}  // namespace

Vec2 fit_extent(const model::CanvasModel& model, bool pdf_open) {
    if (!pdf_open) return {870, 590};
    const auto& card = model.doc().card(0);
    return {card.position.x + card.size.x + 50, card.position.y + card.size.y + 38};
}

std::pair<float, Vec2> fit_values(Vec2 size, Vec2 extent) {
    const float zx = size.x / extent.x;
    const float zy = size.y / extent.y;
    float z = std::isnan(zy) ? zx : std::min(zx, zy);
    z = std::min(1.0F, std::max(0.35F, z));
    return {z, {(size.x - z * extent.x) * 0.5F, (size.y - z * extent.y) * 0.5F}};
}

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
                         cx.listener([](Board& b, const gui::MouseUpEvent&, gui::Window&, gui::Context<Board>& c) {
                             b.on_mouse_up(c);
                         }))
            .on_mouse_up_out(gui::MouseButton::Left,
                             cx.listener([](Board& b, const gui::MouseUpEvent&, gui::Window&,
                                            gui::Context<Board>& c) { b.on_mouse_up(c); }))
            .on_scroll_wheel(cx.listener([](Board& b, const gui::ScrollWheelEvent& e, gui::Window&,
                                            gui::Context<Board>& c) { b.on_wheel(e, c); }))
            .on_key_down(cx.listener([](Board& b, const gui::KeyDownEvent& e, gui::Window&,
                                        gui::Context<Board>& c) { b.on_key_down(e, c); })));
}

void Board::paint_canvas(gui::Bounds canvas, gui::Painter& painter) {
    bounds = canvas;
    const auto start = std::chrono::steady_clock::now();
    painter.push_mask(bounds);
    draw_canvas(painter);
    painter.pop_mask();
    build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (draws++ == 0) {
        std::fputs("QT_PAINT_OK: native canvas rendered\n", stderr);
        std::fflush(stderr);
    }
}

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
    if (count == 1) path.line_to(w({head.x + 0.1F, head.y + 0.1F}));
    for (std::size_t i = first + 1; i < first + count; ++i) path.line_to(w(stroke.points[i]));
    return path;
}

void Board::draw_canvas(gui::Painter& painter) {
    painter.paint_quad(gui::fill(bounds, BACKGROUND));
    const auto& doc = model.doc();
    const float z = model.zoom;
    auto window_rect = [&](const model::Card& c) {
        return gui::Bounds{{c.position.x * z + model.view_origin.x + bounds.origin.x,
                            c.position.y * z + model.view_origin.y + bounds.origin.y},
                           {c.size.x * z, c.size.y * z}};
    };
    for (std::size_t i = 0; i < doc.cards.size(); ++i) {
        const auto r = window_rect(doc.cards[i]);
        const gui::Hsla fill = pdf ? SHEET : (i == 1 ? NOTE : i == 2 ? PICTURE : SHEET);
        auto sheet = gui::outline(r, OUTLINE, 1);
        sheet.background = fill;
        painter.paint_quad(sheet);
        if (pdf && i == 0) {
            if (const gui::Image* image = pdf->pages.find(model.page)) {
                painter.paint_image(*image, r);
                ++pdf_paints;
            }
        }
        if (model.tool == model::CanvasTool::Select && model.selected == i)
            painter.paint_quad(gui::outline(r, SELECTED, 2));
    }

    // Finished strokes: rebuilt only when the page, its revision or the view changed.
    const StrokePathsKey key{doc.revision, model.page,           model.view_origin.x, model.view_origin.y,
                             model.zoom,   bounds.origin.x, bounds.origin.y};
    if (stroke_paths_key != key) {
        stroke_paths.clear();
        for (const auto& s : doc.strokes)
            if (auto path = stroke_path(s, 0, s.points.size(), bounds.origin))
                stroke_paths.push_back({*path, s.color, s.width * z});
        stroke_paths_key = key;
        reset_live();
    }
    for (const auto& [path, color, width] : stroke_paths) painter.stroke_path(path, width, gui::rgb(color));

    // The stroke being drawn: finished 97-point segments are kept, the tail is rebuilt.
    if (const auto* drawing = std::get_if<model::gesture::Drawing>(&model.gesture)) {
        const auto& s = drawing->stroke;
        while (live_built + SEGMENT < s.points.size()) {
            if (auto path = stroke_path(s, live_built, SEGMENT + 1, bounds.origin)) live_paths.push_back(*path);
            live_built += SEGMENT;
        }
        const float width = s.width * z;
        for (const auto& path : live_paths) painter.stroke_path(path, width, gui::rgb(s.color));
        if (auto tail = stroke_path(s, live_built, s.points.size() - live_built, bounds.origin))
            painter.stroke_path(*tail, width, gui::rgb(s.color));
    }
}

void Board::reset_live() {
    live_paths.clear();
    live_built = 0;
}

CanvasStats Board::stats() const {
    CanvasStats s{0, 0, build_ms, draws};
    for (const auto& stroke : model.doc().strokes) {
        ++s.strokes;
        s.points += stroke.points.size();
    }
    return s;
}

void Board::announce_change(gui::Context<Board>& cx) {
    cx.emit(stats());
    stats_at = std::chrono::steady_clock::now();
    cx.notify();
}

void Board::commit_and_refresh(gui::Context<Board>& cx) {
    model.finish_gesture();
    reset_live();
    announce_change(cx);
}

void Board::fit_view(gui::Context<Board>& cx) {
    commit_and_refresh(cx);
    auto [z, origin] = fit_values({bounds.size.width, bounds.size.height}, fit_extent(model, pdf.has_value()));
    model.zoom = z;
    model.view_origin = origin;
    cx.notify();
}

void Board::undo_redo(bool redo, gui::Context<Board>& cx) {
    commit_and_refresh(cx);
    if (redo) model.doc().redo_step();
    else model.doc().undo_step();
    announce_change(cx);
}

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
    model.page = std::min(index, model.pages.size() - 1);
    model.selected.reset();
    failed_page.reset();
    ensure_page_image(cx);
    announce_change(cx);
}

void Board::set_tool(model::CanvasTool tool, gui::Context<Board>& cx) {
    model.finish_gesture();
    model.tool = tool;
    reset_live();
    announce_change(cx);
}

void Board::clear_page(gui::Context<Board>& cx) {
    commit_and_refresh(cx);
    model.doc().clear_strokes();
    announce_change(cx);
}

void Board::add_stress(gui::Context<Board>& cx) {
    commit_and_refresh(cx);
    model.add_stress_strokes();
    announce_change(cx);
}

void Board::on_mouse_down(const gui::MouseDownEvent& e, gui::Window& w, gui::Context<Board>& cx) {
    w.focus(focus_handle);
    reset_live();
    model.pointer_down(e.position.x - bounds.origin.x, e.position.y - bounds.origin.y);
    cx.notify();
}

void Board::on_mouse_move(const gui::MouseMoveEvent& e, gui::Context<Board>& cx) {
    if (std::holds_alternative<model::gesture::Idle>(model.gesture)) return;
    // A release the canvas never saw: commit now.
    if (e.pressed_button != gui::MouseButton::Left) {
        commit_and_refresh(cx);
        return;
    }
    model.pointer_move(e.position.x - bounds.origin.x, e.position.y - bounds.origin.y);
    if (std::holds_alternative<model::gesture::Drawing>(model.gesture) &&
        std::chrono::steady_clock::now() - stats_at >= DRAWING_STATS_EVERY) {
        announce_change(cx);
        return;
    }
    cx.notify();
}

void Board::on_mouse_up(gui::Context<Board>& cx) {
    if (std::holds_alternative<model::gesture::Idle>(model.gesture)) return;
    commit_and_refresh(cx);
}

void Board::on_wheel(const gui::ScrollWheelEvent& e, gui::Context<Board>& cx) {
    model.finish_gesture();
    reset_live();
    const gui::Point d = e.delta.pixel_delta(20);
    if (e.modifiers.control) {
        zoom_about(model, {e.position.x - bounds.origin.x, e.position.y - bounds.origin.y}, std::exp(-0.12F * d.y / 20));
    } else {
        model.view_origin.x += d.x;
        model.view_origin.y += d.y;
    }
    announce_change(cx);
}

void Board::on_key_down(const gui::KeyDownEvent& e, gui::Context<Board>& cx) {
    const auto& k = e.keystroke;
    if (k.key == "z" && k.modifiers.secondary()) {
        undo_redo(k.modifiers.shift, cx);
        return;
    }
    if (k.key == "p") model.finish_gesture(), model.tool = model::CanvasTool::Pen;
    else if (k.key == "v") model.finish_gesture(), model.tool = model::CanvasTool::Select;
    else if (k.key == "h") model.finish_gesture(), model.tool = model::CanvasTool::Pan;
    else if (k.key == "left" || k.key == "pageup") return go_to_page(model.page == 0 ? 0 : model.page - 1, cx);
    else if (k.key == "right" || k.key == "pagedown") return go_to_page(model.page + 1, cx);
    else if (k.key == "escape") model.finish_gesture(), model.selected.reset();
    else return;
    reset_live();
    announce_change(cx);
}

void Board::ui_smoke_step(std::uint8_t step, gui::Context<Board>& cx) {
    const auto& c = model.doc().card(0);
    const Vec2 p{(c.position.x + 30) * model.zoom + model.view_origin.x,
                 (c.position.y + 60) * model.zoom + model.view_origin.y};
    auto require = [](bool ok, const char* what) {
        if (!ok) core::fatal(std::string("assertion failed: ") + what);
    };
    switch (step) {
        case 0: fit_view(cx); break;
        case 1:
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

void Board::open_pdf(std::optional<std::filesystem::path> path, gui::Context<Board>& cx) {
    commit_and_refresh(cx);
    const std::uint64_t g = ++pdf_generation;
    pdf_status = "正在读取 PDF…";
    cx.emit(stats());
    stats_at = std::chrono::steady_clock::now();
    gui::spawn(load_task(cx.weak_entity(), std::make_shared<const std::optional<std::filesystem::path>>(std::move(path)), g))
        .detach();
}

void Board::apply_loaded_pdf(LoadResult result, std::uint64_t generation, gui::Context<Board>& cx) {
    if (generation != pdf_generation) return;
    if (!result) {
        pdf_status = result.error();
        // Renders are tagged with their document, not the load, so one still in flight for
        // the open document lands normally; otherwise ask for the current page again.
        if (pdf) ensure_page_image(cx);
        announce_change(cx);
        return;
    }
    commit_and_refresh(cx);
    if (pdf) pdf->pages.release_all(image_release(cx.app()));
    auto [document, first] = std::move(*result);
    model = model::CanvasModel::with_page_sizes(document.page_sizes);
    pdf_status = document.name;
    const std::size_t count = document.page_sizes.size();
    pdf = BoardPdf{std::move(document), {}};
    pdf->pages.document = ++documents_opened;
    pdf->pages.cache.emplace_back(0, std::move(first));
    failed_page.reset();
    stroke_paths_key.reset();
    fit_view(cx);
    std::fprintf(stderr, "PDF_LOADED_OK: %zu pages\n", count);
    std::fflush(stderr);
    announce_change(cx);
}

void Board::ensure_page_image(gui::Context<Board>& cx) {
    if (!pdf) return;
    const std::uint64_t p = model.page;
    if (!pdf->pages.begin_render(p, failed_page)) return;
    gui::spawn(render_task(cx.weak_entity(), std::make_shared<const pdf::PdfDocument>(pdf->document),
                           pdf->pages.document, p))
        .detach();
}

void Board::apply_page_image(core::Result<gui::Image> result, std::uint64_t document, std::uint64_t page,
                             gui::Context<Board>& cx) {
    if (!pdf) return;
    std::optional<gui::Image> image;
    if (result) image = std::move(*result);
    if (!pdf->pages.accept(document, page, std::move(image), image_release(cx.app()))) return;
    if (result) {
        pdf_status = pdf->document.name;
    } else {
        failed_page = page;
        pdf_status = result.error();
    }
    ensure_page_image(cx);
    announce_change(cx);
}

}  // namespace studio
