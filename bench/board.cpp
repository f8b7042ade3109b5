// The board with 4,000 objects (pictures, PDF pages, ink strokes; part of them off
// view): one frame laid out and painted, and a pen stroke's time from input to painted
// frame, on the real scene::Board against the same scene in Qt's QGraphicsView
// (pictures, pages and strokes cached in device coordinates; the PDF objects' fills and
// labels as items too). Prints both and the ratios.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <map>

#include "recorder.hpp"
#include "gui/gui.hpp"
#include "pdf/image.hpp"
#include "pdf/pdf.hpp"
#include "scene/board.hpp"

namespace {

// By i % 4 these become 1,000 pictures, 1,000 PDF pages and 2,000 ink strokes.
constexpr int OBJECTS = 4000;
constexpr gui::Size FRAME{1300, 900};
constexpr int COLUMNS = 80;       // 80 x 50 cells of 30 x 26: 2400 x 1300 board units,
constexpr float CELL_X = 30, CELL_Y = 26;  // about half of them in the 1300 x 900 view
constexpr int STROKE_POINTS = 60;

// The window's root view; it does nothing but wrap the board in an element at each render.
struct Root {
    gui::AnyView child;
    gui::AnyElement render(gui::Window&, gui::Context<Root>&) { return std::make_unique<gui::ViewElement>(child); }
};

// Makes a sine stroke in the object's own coordinates. For 40 x 30 the x values run from 2 to 38
// and the y values stay within 15 ± 10; the phase shifts the curve so that neighbouring strokes
// differ.
std::vector<scene::Vec2> wave(float w, float h, int phase) {
    std::vector<scene::Vec2> pts;
    for (int j = 0; j < STROKE_POINTS; ++j)
        pts.push_back({2 + (w - 4) * j / (STROKE_POINTS - 1), h / 2 + (h / 3) * std::sin((j + phase) / 6.0f)});
    return pts;
}

QImage qimage_of(const std::vector<std::uint8_t>& bgra, int w, int h) {
    // This QImage merely borrows the caller's bytes. The copy on return owns its pixels, which
    // matters because the buffer is moved away or goes out of scope soon after.
    QImage image(bgra.data(), w, h, w * 4, QImage::Format_ARGB32_Premultiplied);
    return image.copy();
}

// Holds both scenes, filled from the same rectangles, pixels and points, so the benchmarks compare
// equal content. Members are initialised in the order of declaration: argc and argv before app,
// and app before the entities it creates.
struct Fixture {
    int argc = 1;
    char arg0[8] = "bench";
    char* argv[2] = {arg0, nullptr};
    gui::App app{argc, argv};
    gui::Entity<scene::media::MediaSession> media =
        app.create<scene::media::MediaSession>([](auto& cx) { return scene::media::MediaSession::create(cx); });
    gui::Entity<scene::Board> board;
    gui::WindowHandle window;
    QGraphicsScene* qscene = nullptr;
    QGraphicsView* view = nullptr;
    QGraphicsPathItem* qt_stroke = nullptr;
    // Qt paints into this image, which has the size of the board's frame.
    QImage target{int(FRAME.width), int(FRAME.height), QImage::Format_ARGB32_Premultiplied};
    // Number of objects in view, counted once at the end of the constructor and reported with the
    // results.
    std::size_t visible = 0;

    Fixture() {
        auto m = media;
        board = app.create<scene::Board>([&](gui::Context<scene::Board>& cx) { return scene::Board::create(m, cx); });
        auto b = board;
        auto root = app.create<Root>([&](gui::Context<Root>&) { return Root{gui::AnyView(b)}; });
        gui::WindowOptions o;
        o.bounds = gui::Bounds{{0, 0}, FRAME};
        window = *app.open_window(o, [root](gui::Window&, gui::App&) { return gui::AnyView(root); });

        // Three pictures as the picture loader leaves them (2048 on the long side), one
        // four-page PDF.
        std::vector<std::pair<scene::Id, gui::Image>> pictures;
        std::vector<QPixmap> qt_pictures;
        for (int p = 0; p < 3; ++p) {
            std::vector<std::uint8_t> px(2048u * 1536u * 4u);
            for (std::size_t i = 0; i < px.size(); i += 4) {
                // Blue follows the column and green the row: column 2047 gives 255 and row 1535
                // gives 255. The p * 60 shifts blue for each picture and wraps in the byte, so
                // column 2047 of picture 2 gives 375 - 256 = 119.
                px[i] = static_cast<std::uint8_t>(i / 4 % 2048 / 8 + p * 60);
                px[i + 1] = static_cast<std::uint8_t>(i / 4 / 2048 / 6);
                px[i + 2] = 120;
                // Full opacity makes straight and premultiplied colour the same, so the
                // premultiplied QImage format fits these bytes.
                px[i + 3] = 255;
            }
            // Has to come before the next line, which moves px away.
            qt_pictures.push_back(QPixmap::fromImage(qimage_of(px, 2048, 1536)));
            pictures.emplace_back(scene::Id::random(), pdf::bgra_to_image(std::move(px), 2048, 1536));
        }
        auto document = *pdf::open_test_document();
        scene::Id doc_id = scene::Id::random();
        // One shared list of page sizes serves all the PDF objects instead of a copy in each.
        auto sizes = std::make_shared<const std::vector<std::pair<float, float>>>(document.page_sizes);
        std::vector<QPixmap> qt_pages;
        for (std::uint32_t page = 0; page < sizes->size(); ++page) {
            auto r = *pdf::render_page(document, page);
            qt_pages.push_back(QPixmap::fromImage(qimage_of(r.bytes, int(r.width), int(r.height))));
        }

        qscene = new QGraphicsScene;
        qscene->setItemIndexMethod(QGraphicsScene::BspTreeIndex);
        qscene->setBackgroundBrush(QColor(0x24, 0x26, 0x28));
        board.update([&](scene::Board& bd, gui::Context<scene::Board>&) {
            // Image objects carry just an id, so the board needs the pictures under those ids
            // before it can paint them.
            for (const auto& [id, img] : pictures) bd.images.emplace(id, img);
            bd.pdfs.emplace(doc_id, document);
            for (int i = 0; i < OBJECTS; ++i) {
                // Objects of 40 x 30 in cells of 30 x 26 overlap their neighbours by 10 and 4
                // units. Object 81 is in column 1, row 1, and so starts at (40, 36).
                scene::Rect r{10 + (i % COLUMNS) * CELL_X, 10 + (i / COLUMNS) * CELL_Y, 40, 30};
                if (i % 4 == 0) {
                    bd.model.doc.add({scene::Id::random(), "图", std::nullopt, scene::Content::Image{pictures[i % 3].first}, r});
                    auto* item = qscene->addPixmap(qt_pictures[i % 3]);
                    item->setTransformationMode(Qt::SmoothTransformation);
                    // 40 / 2048 shrinks the picture to the object's width; the smooth
                    // transformation set above applies to this reduction.
                    item->setScale(r.width / 2048.0);
                    // Centres the picture vertically in its rectangle. Here its height is 1536 *
                    // 40 / 2048 = 30, exactly that of the object, so the offset is 0; it would
                    // matter for other proportions.
                    item->setPos(r.x, r.y + (r.height - 1536 * r.width / 2048) / 2);
                    item->setCacheMode(QGraphicsItem::DeviceCoordinateCache);
                } else if (i % 4 == 1) {
                    std::uint64_t page = i % sizes->size();
                    // The height follows the page's own proportions, so the object is as tall as
                    // its page needs and not 30 units.
                    float h = r.width * (*sizes)[page].second / (*sizes)[page].first;
                    bd.model.doc.add({scene::Id::random(), "课件", std::nullopt, scene::Content::Pdf{sizes, doc_id, page},
                                      {r.x, r.y, r.width, h}});
                    // The same content as the board paints: the object's fill, the white
                    // page, its picture and the label above.
                    qscene->addRect(r.x, r.y, r.width, h, Qt::NoPen, QColor(0x3A, 0x3E, 0x40));
                    qscene->addRect(r.x, r.y, r.width, h, Qt::NoPen, Qt::white);
                    auto* item = qscene->addPixmap(qt_pages[page]);
                    item->setTransformationMode(Qt::SmoothTransformation);
                    // Divides by the width of the rendered pixmap, since the raster need not have
                    // the page's nominal size.
                    item->setScale(r.width / qt_pages[page].width());
                    item->setPos(r.x, r.y);
                    item->setCacheMode(QGraphicsItem::DeviceCoordinateCache);
                    auto* label = qscene->addSimpleText(QString::fromUtf8("课件 · %1/%2").arg(page + 1).arg(sizes->size()));
                    label->setBrush(QColor(0xC5, 0xD3, 0xCA));
                    QFont font = label->font();
                    font.setPixelSize(12);
                    label->setFont(font);
                    // The label sits 22 units above the object's top edge, outside its rectangle.
                    label->setPos(r.x, r.y - 22);
                } else {
                    // Using i as the phase gives neighbouring strokes different shapes.
                    auto pts = wave(r.width, r.height, i);
                    // The board's points stay relative to the object and are stored with the size
                    // they were drawn for. The Qt path below adds r.x and r.y instead, because its
                    // item stays at the origin.
                    bd.model.doc.add({scene::Id::random(), "笔迹", std::nullopt,
                                      scene::Content::Ink{std::make_shared<std::vector<scene::Vec2>>(pts),
                                                          {r.width, r.height}, 0xD36D61, 3},
                                      r});
                    QPainterPath path;
                    path.moveTo(r.x + pts[0].x, r.y + pts[0].y);
                    for (auto p : pts) path.lineTo(r.x + p.x, r.y + p.y);
                    auto* item = qscene->addPath(path, QPen(QColor(0xD3, 0x6D, 0x61), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                    item->setCacheMode(QGraphicsItem::DeviceCoordinateCache);
                }
            }
        });
        view = new QGraphicsView(qscene);
        view->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        // Without a frame and scroll bars the viewport has the full 1300 x 900, so scene units map
        // one to one to target pixels.
        view->setFrameShape(QFrame::NoFrame);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->resize(int(FRAME.width), int(FRAME.height));
        view->setSceneRect(0, 0, FRAME.width, FRAME.height);
        // The view is laid out as if shown, but no window appears.
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->show();
        // Added last, so it lies above the other items. It has no cache mode because its path
        // changes at each pen move.
        qt_stroke = qscene->addPath(QPainterPath(), QPen(QColor(0xDF, 0x8A, 0x72), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));

        // Warm up: frames until every visible page and stroke is painted from its raster.
        app.run_until(
            [&] {
                // The count is taken before the draw and compared after it: if it has not risen,
                // that frame painted no stroke as a path. Together with an empty pending_textures
                // this means later frames measure the settled state.
                auto before = board.read().ink_path_paints;
                window.get()->draw_now();
                board.update([](scene::Board&, gui::Context<scene::Board>& cx) { cx.notify(); });
                const auto& bd = board.read();
                return bd.pending_textures.empty() && bd.ink_path_paints == before;
            },
            std::chrono::seconds(120));
        const auto& bd = board.read();
        // Uses the zoom, pan and bounds the board has after the warm-up frames.
        for (const auto& o : bd.model.doc.objects)
            if (scene::object_visible(o.rect, bd.model.zoom, bd.model.pan, bd.bounds)) ++visible;
        // One untimed Qt render, the counterpart of the board's warm-up. The painter ends with the
        // constructor, before a benchmark opens its own on the same image.
        QPainter p(&target);
        view->render(&p);
    }
};

// Built on the first call, which main makes before the benchmarks run, so no timing includes the
// setup. It is not deleted, so the window, scene and application are not torn down at exit.
Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

void BM_BoardFrame(benchmark::State& state) {
    auto& f = fixture();
    gui::Window& w = *f.window.get();
    // ink_path_paints keeps counting across runs, so the counter below reports the difference. A
    // vector_ink of 0 means no stroke was painted as a path during the run.
    auto vector_before = f.board.read().ink_path_paints;
    for (auto _ : state) {
        // The notify asks the board for a new paint before each draw; qscene->update() has the
        // same role in the Qt benchmark.
        f.board.update([](scene::Board&, gui::Context<scene::Board>& cx) { cx.notify(); });
        w.draw_now();
    }
    state.counters["visible"] = static_cast<double>(f.visible);
    state.counters["vector_ink"] = static_cast<double>(f.board.read().ink_path_paints - vector_before);
    state.counters["textures"] = static_cast<double>(f.board.read().textures.size());
}
BENCHMARK(BM_BoardFrame)->Unit(benchmark::kMillisecond);

void BM_QGraphicsViewFrame(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        f.qscene->update();
        // Created in each iteration and ended by its destructor, so opening and closing the
        // painter are part of the Qt time.
        QPainter p(&f.target);
        f.view->render(&p);
    }
}
BENCHMARK(BM_QGraphicsViewFrame)->Unit(benchmark::kMillisecond);

// One pointer move of a pen stroke through the window, then the painted frame.
void BM_BoardPenMove(benchmark::State& state) {
    auto& f = fixture();
    gui::Window& w = *f.window.get();
    f.board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) { b.set_tool(scene::Tool::Pen, &w, cx); });
    // Paints the change of tool before timing starts.
    w.draw_now();
    int n = 0;
    for (auto _ : state) {
        // After 400 moves the stroke is finished and a new one begins, which keeps its length
        // bounded. At n = 0 this presses the button for the first stroke.
        if (n % 400 == 0) {
            w.simulate_mouse_up({700, 450});
            w.simulate_mouse_move({300, 200});
            w.simulate_mouse_down({300, 200});
        }
        // x runs from 300 to 1098 and y from 100 to 300, which stays inside the 1300 x 900 window.
        float x = 300 + (n % 400) * 2.0f, y = 200 + 100 * std::sin(n / 20.0f);
        w.simulate_mouse_move({x, y}, gui::MouseButton::Left);
        w.draw_now();
        ++n;
    }
    // Finishes the stroke still being drawn, so that it can be stepped back with the others.
    w.simulate_mouse_up({700, 450});
    // Leave the board as it was for the other runs.
    f.board.update([](scene::Board& b, gui::Context<scene::Board>& cx) {
        while (b.model.doc.objects.size() > OBJECTS) b.model.doc.step_history(false);
        // The library may call this function several times with growing iteration counts. Clearing
        // the list after stepping back keeps one call's strokes from adding to the next.
        b.model.doc.redo.clear();
        cx.notify();
    });
}
BENCHMARK(BM_BoardPenMove)->Unit(benchmark::kMillisecond);

void BM_QGraphicsViewPenMove(benchmark::State& state) {
    auto& f = fixture();
    QPainterPath path;
    int n = 0;
    for (auto _ : state) {
        // Same restart interval and coordinates as the board's benchmark. The new path replaces
        // the old one in a single item, so finished strokes do not stay in the Qt scene.
        if (n % 400 == 0) path = QPainterPath(QPointF(300, 200));
        float x = 300 + (n % 400) * 2.0f, y = 200 + 100 * std::sin(n / 20.0f);
        path.lineTo(x, y);
        // Hands over the whole path so far, up to 400 segments, at each move.
        f.qt_stroke->setPath(path);
        QPainter p(&f.target);
        f.view->render(&p);
        ++n;
    }
}
BENCHMARK(BM_QGraphicsViewPenMove)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    fixture();
    bench::Times times = bench::run_benchmarks(argc, argv);
    double frame = times["BM_BoardFrame"], qt_frame = times["BM_QGraphicsViewFrame"];
    double pen = times["BM_BoardPenMove"], qt_pen = times["BM_QGraphicsViewPenMove"];
    // Both times must be above 0: this avoids a division by zero and leaves the line out when
    // either has no result. A board time of 4 ms against 8 ms gives 0.50, so below 1 the board is
    // faster.
    if (frame > 0 && qt_frame > 0)
        std::printf("frame of %d objects (%zu in view): board %.2f ms, QGraphicsView %.2f ms, ratio board/Qt %.2f\n",
                    OBJECTS, fixture().visible, frame, qt_frame, frame / qt_frame);
    if (pen > 0 && qt_pen > 0)
        std::printf("pen move to painted frame: board %.2f ms, QGraphicsView %.2f ms, ratio board/Qt %.2f\n", pen, qt_pen,
                    pen / qt_pen);
    benchmark::Shutdown();
    return 0;
}
