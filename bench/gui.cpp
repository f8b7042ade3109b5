// One frame of 1,000 elements with text: our framework (render a fresh tree, lay it out
// with our flexbox, paint with QPainter) against the same content in Qt Widgets (kept
// widgets, layout invalidated and the window painted again). Prints both and the ratio.
// A board of 4,000 objects (pictures, strokes, labels) painted under a zoom, against the
// same scene in a QGraphicsView. And a frame in which only a 640 x 360 tile changed (a
// layer), against a full frame of the same window.
#include <benchmark/benchmark.h>

#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QPainterPath>
#include <QRandomGenerator>

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include <cstdio>
#include <map>

#include "recorder.hpp"
#include "gui/gui.hpp"

namespace {

// Three scenes are built once, each held by a heap fixture that lives until the process ends, and
// the benchmarks repaint them. Each timed pass changes a frame counter or a transform, or
// invalidates a layout, then paints synchronously, so no event loop wait is counted. The first
// fixture creates the gui::App that the other two fetch with gui::App::get(), which is why main
// builds them in that order before any timing. Afterwards main looks the times up by benchmark
// name, so renaming a benchmark function means changing its string there too.
constexpr int CARDS = 100;        // each card: the card, 4 cells, 4 texts and a spacer = 10 elements
// Wide enough for four cards a row and no fifth: 4 * 310 + 3 * 4 + 2 * 8 = 1268. The 25 rows need
// 25 * 36 + 24 * 4 + 16 = 1012 of the height, so all cards are in view.
constexpr gui::Size FRAME{1300, 1100};

const char* const WORDS[] = {"课程", "Lesson 12", "白板标注", "已发布"};

// The text of the second cell depends on the frame's parity: card 7 reads "Lesson 127" on even
// frames and "Lesson 128" on odd ones, so consecutive frames differ in 100 texts.
struct Grid {
    int frame = 0;
    gui::Div render(gui::Window&, gui::Context<Grid>&) {
        auto root = gui::div().size_full().flex().flex_wrap().gap(gui::px(4)).p(gui::px(8)).bg(gui::rgb(0xF4F7FA))
                        .text_size(gui::px(13)).text_color(gui::rgb(0x26374B));
        for (int i = 0; i < CARDS; ++i) {
            auto card = gui::div().flex().items_center().gap(gui::px(6)).w(gui::px(310)).h(gui::px(36)).px(gui::px(8))
                            .bg(gui::white()).border(gui::px(1)).border_color(gui::rgb(0xDDE5EE)).rounded(gui::px(6));
            // Each builder call takes the element by move and hands it back, so the result has to
            // be assigned to card again before the next cell is added.
            for (int c = 0; c < 4; ++c)
                card = std::move(card).child(gui::div().px(gui::px(6)).py(gui::px(2)).rounded(gui::px(4))
                                                 .bg(c == 3 ? gui::rgb(0xEAF2F9) : gui::white())
                                                 .whitespace_nowrap()
                                                 .child(std::string(WORDS[c]) + (c == 1 ? std::to_string(i + frame % 2) : "")));
            // The growing spacer takes the width the cells leave over, as addStretch does in the
            // Qt row.
            card = std::move(card).child(gui::div().flex_1());
            root = std::move(root).child(std::move(card));
        }
        return root;
    }
};

// Members are initialised in declaration order, and this order matters: argc and argv must exist
// before app, and app before grid, which it creates. The argument storage sits beside app because
// a QApplication goes on referring to it.
struct Fixture {
    int argc = 1;
    char arg0[8] = "bench";
    char* argv[2] = {arg0, nullptr};
    gui::App app{argc, argv};
    gui::Entity<Grid> grid = app.create<Grid>([](gui::Context<Grid>&) { return Grid{}; });
    gui::WindowHandle window;
    QWidget* widgets = nullptr;

    Fixture() {
        gui::WindowOptions o;
        o.bounds = gui::Bounds{{0, 0}, FRAME};
        auto g = grid;
        window = *app.open_window(o, [g](gui::Window&, gui::App&) { return gui::AnyView(g); });
        widgets = new QWidget;
        widgets->resize(int(FRAME.width), int(FRAME.height));
        // Spacing, margins, card size and the four columns repeat the numbers of Grid::render and
        // the wrap it gets at this width, so both sides lay out the same picture.
        auto* layout = new QGridLayout(widgets);
        layout->setSpacing(4);
        layout->setContentsMargins(8, 8, 8, 8);
        for (int i = 0; i < CARDS; ++i) {
            auto* card = new QFrame;
            card->setFrameShape(QFrame::StyledPanel);
            card->setFixedSize(310, 36);
            card->setAutoFillBackground(true);
            auto* row = new QHBoxLayout(card);
            row->setContentsMargins(8, 0, 8, 0);
            row->setSpacing(6);
            for (int c = 0; c < 4; ++c) {
                auto* label = new QLabel(QString::fromUtf8(WORDS[c]) + (c == 1 ? QString::number(i) : QString()));
                label->setAutoFillBackground(c == 3);
                label->setContentsMargins(6, 2, 6, 2);
                row->addWidget(label);
            }
            row->addStretch(1);
            layout->addWidget(card, i / 4, i % 4);
        }
        // Has to be set before show(): the widget then counts as visible and gets its layout and
        // polish, but no window appears on the screen.
        widgets->setAttribute(Qt::WA_DontShowOnScreen);
        widgets->show();
    }
};

// Allocated on first use and never deleted, so the App and its widgets do not run their
// destructors among the static ones at exit.
Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

void BM_OurFrame(benchmark::State& state) {
    auto& f = fixture();
    gui::Window& w = *f.window.get();
    for (auto _ : state) {
        f.grid.update([](Grid& g, gui::Context<Grid>& cx) {
            ++g.frame;
            cx.notify();
        });
        w.draw_now();
    }
}
BENCHMARK(BM_OurFrame)->Unit(benchmark::kMillisecond);

void BM_QtWidgetsFrame(benchmark::State& state) {
    auto& f = fixture();
    // Allocated outside the loop, so only layout and painting are timed.
    QImage image(int(FRAME.width), int(FRAME.height), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // activate() does nothing for a layout that is still valid. Invalidating first forces the
        // work, and activating at once keeps it inside the timed pass instead of leaving it to a
        // later event.
        f.widgets->layout()->invalidate();
        f.widgets->layout()->activate();
        QPainter p(&image);
        f.widgets->render(&p);
    }
}
BENCHMARK(BM_QtWidgetsFrame)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- the board

constexpr int OBJECTS = 4000;  // a third each: pictures, strokes of 100 points, labels
constexpr gui::Size BOARD_VIEW{1400, 1000};
// At this zoom the largest random start, (3799, 2699), lands near (1330, 945), so every object
// starts inside the 1400 x 1000 view and skipping hidden objects saves little.
constexpr float ZOOM = 0.35f;

// Which fields count depends on kind: pictures use box and picture, labels use box and label, and
// strokes use points alone, with box left at its default.
struct BoardObject {
    int kind;  // 0 picture, 1 stroke, 2 label
    gui::Bounds box;
    int picture = 0;
    std::vector<gui::Point> points;
    std::string label;
};

// The fill comes first because a new QImage holds undefined pixels. The lines all cross at the
// centre: with side 64, i = 2 runs from (0, 16) to (64, 48). Pen width grows with the side, from 2
// at 64 to 16 at 512.
QImage picture_source(int side, int seed) {
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.fillRect(img.rect(), QColor::fromHsv((seed * 47) % 360, 120, 230));
    p.setPen(QPen(QColor(40, 60, 90), std::max(1, side / 32)));
    for (int i = 0; i < 8; ++i) p.drawLine(0, i * side / 8, side, side - i * side / 8);
    return img;
}

std::vector<BoardObject> board_objects() {
    // A fixed seed gives the same board in every run. All objects draw from one sequence, so one
    // more or one fewer draw for an object moves all those after it.
    QRandomGenerator rng(7);
    std::vector<BoardObject> out;
    for (int i = 0; i < OBJECTS; ++i) {
        BoardObject o;
        o.kind = i % 3;
        const float x = float(rng.bounded(3800)), y = float(rng.bounded(2700));
        if (o.kind == 0) {
            // Pictures fall on multiples of 3, so i % 4 still reaches all four sources: objects 0,
            // 3, 6 and 9 take 0, 3, 2 and 1.
            o.picture = i % 4;
            const float side = 60.f + float((i * 13) % 180);
            o.box = {{x, y}, {side, side * 0.75f}};
        } else if (o.kind == 1) {
            float px = x, py = y;
            for (int k = 0; k < 100; ++k) {
                // bounded(9) gives 0 to 8, so each step moves by -4 to 4 on either axis and the
                // stroke wanders around its start.
                px += float(int(rng.bounded(9)) - 4);
                py += float(int(rng.bounded(9)) - 4);
                o.points.push_back({px, py});
            }
        } else {
            o.box = {{x, y}, {120, 24}};
            o.label = "标注 " + std::to_string(i);
        }
        out.push_back(std::move(o));
    }
    return out;
}

// Images, paths and shaped text are prepared once in the constructor, so a frame pays for painting
// only. strokes and labels hold no object index: they follow the order of objects, and render must
// walk it the same way.
struct Board {
    std::vector<BoardObject> objects = board_objects();
    std::vector<gui::Image> pictures;
    std::vector<gui::Path> strokes;
    std::vector<gui::ShapedLine> labels;
    int frame = 0;
    Board() {
        for (int i = 0; i < 4; ++i) {
            QImage src = picture_source(64 << i, i);  // 64 to 512 px
            // Rows of 32-bit pixels have no padding, so the whole buffer can be copied in one
            // piece. On a little-endian machine ARGB32 lies in memory as B, G, R, A, the order
            // from_bgra takes.
            std::vector<std::uint8_t> bytes(src.constBits(), src.constBits() + src.sizeInBytes());
            pictures.push_back(gui::Image::from_bgra(src.width(), src.height(), std::move(bytes), true));
        }
        for (const auto& o : objects) {
            if (o.kind == 1) {
                gui::Path path;
                path.move_to(o.points[0]);
                for (std::size_t k = 1; k < o.points.size(); ++k) path.line_to(o.points[k]);
                strokes.push_back(std::move(path));
            }
            if (o.kind == 2) {
                // One run covers the whole label, and its length is in bytes, not characters: "标注
                // 2" is 8 in UTF-8.
                gui::TextRun run{o.label.size(), gui::Font{}, gui::rgb(0x26374B)};
                labels.push_back(gui::text_system::shape_line(o.label, 16, std::span(&run, 1)));
            }
        }
    }
    gui::Div render(gui::Window&, gui::Context<Board>&) {
        return gui::div().size_full().bg(gui::rgb(0xFFFFFF)).child(
            gui::canvas([this](gui::Bounds b, gui::Window&, gui::Painter& p) {
                // Odd frames are shifted right by one pixel, so no two consecutive frames are
                // alike.
                p.push_transform(gui::Transform{ZOOM, {b.origin.x + float(frame % 2), b.origin.y}});
                // These counters pair objects with the prepared lists: object 1 takes strokes[0],
                // object 4 strokes[1], object 2 labels[0]. Skipping an object without advancing
                // its counter would give later ones the wrong shape.
                std::size_t stroke = 0, label = 0;
                for (const auto& o : objects) {
                    if (o.kind == 0) p.paint_image(pictures[std::size_t(o.picture)], o.box);
                    else if (o.kind == 1) p.stroke_path(strokes[stroke++], 3, gui::rgb(0xDF8A72));
                    else p.paint_line(labels[label++], o.box.origin, 24);
                }
                p.pop_transform();
            }).size_full());
    }
};

struct BoardFixture {
    gui::Entity<Board> board;
    gui::WindowHandle window;
    QGraphicsScene* scene = nullptr;
    QGraphicsView* view = nullptr;

    BoardFixture() {
        // Needs the App that fixture() creates, so fixture() must have run before.
        auto& app = gui::App::get();
        board = app.create<Board>([](gui::Context<Board>&) { return Board{}; });
        gui::WindowOptions o;
        o.bounds = gui::Bounds{{0, 0}, BOARD_VIEW};
        auto b = board;
        window = *app.open_window(o, [b](gui::Window&, gui::App&) { return gui::AnyView(b); });
        scene = new QGraphicsScene(0, 0, 4000, 3000);
        const Board& data = board.read();
        for (const auto& o : data.objects) {
            if (o.kind == 0) {
                auto* item = scene->addPixmap(QPixmap::fromImage(picture_source(64 << o.picture, o.picture)));
                item->setTransformationMode(Qt::SmoothTransformation);
                item->setPos(o.box.origin.x, o.box.origin.y);
                // Scales the square source to the object's box. Object 3 has a 512-pixel source
                // and a box of 99 x 74.25, so its factors are about 0.193 and 0.145.
                item->setTransform(QTransform::fromScale(o.box.size.width / float(64 << o.picture),
                                                         o.box.size.height / float(64 << o.picture)));
            } else if (o.kind == 1) {
                QPainterPath path(QPointF(o.points[0].x, o.points[0].y));
                for (std::size_t k = 1; k < o.points.size(); ++k) path.lineTo(o.points[k].x, o.points[k].y);
                // The pen is not cosmetic, so the zoom applies to its width as well: 3 units
                // become about 1.05 pixels.
                scene->addPath(path, QPen(QColor(0xDF, 0x8A, 0x72), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            } else {
                auto* item = scene->addSimpleText(QString::fromStdString(o.label));
                item->setBrush(QColor(0x26, 0x37, 0x4B));
                item->setPos(o.box.origin.x, o.box.origin.y);
            }
        }
        view = new QGraphicsView(scene);
        view->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
        view->setFrameShape(QFrame::NoFrame);
        // The zoomed scene is 1400 x 1050, taller than the view. A vertical scroll bar would
        // appear and take width from the painted area.
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->resize(int(BOARD_VIEW.width), int(BOARD_VIEW.height));
        view->setTransform(QTransform::fromScale(ZOOM, ZOOM));
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->show();
    }
};

BoardFixture& board_fixture() {
    static BoardFixture* f = new BoardFixture;
    return *f;
}

void BM_OurBoardFrame(benchmark::State& state) {
    auto& f = board_fixture();
    gui::Window& w = *f.window.get();
    for (auto _ : state) {
        f.board.update([](Board& b, gui::Context<Board>& cx) {
            ++b.frame;
            cx.notify();
        });
        w.draw_now();
    }
}
BENCHMARK(BM_OurBoardFrame)->Unit(benchmark::kMillisecond);

void BM_QGraphicsViewBoardFrame(benchmark::State& state) {
    auto& f = board_fixture();
    QImage image(int(BOARD_VIEW.width), int(BOARD_VIEW.height), QImage::Format_ARGB32_Premultiplied);
    int frame = 0;
    for (auto _ : state) {
        // The same one-pixel pan as ours, so that nothing is reused from the last frame.
        f.view->setTransform(QTransform::fromScale(ZOOM, ZOOM) * QTransform::fromTranslate(float(++frame % 2), 0));
        QPainter p(&image);
        f.view->render(&p);
    }
}
BENCHMARK(BM_QGraphicsViewBoardFrame)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- a tile that changes alone

struct VideoTile {
    // Two ready images that frame alternates between, so a new video frame costs no decoding or
    // conversion here.
    std::vector<gui::Image> frames;
    int frame = 0;
    VideoTile() {
        for (int i = 0; i < 2; ++i) {
            // The square is squeezed to 640 x 360, since scaled() ignores the aspect ratio by
            // default. Seeds 0 and 5 give hues 0 and 235, so the background changes with each
            // frame.
            QImage src = picture_source(640, i * 5).scaled(640, 360);
            std::vector<std::uint8_t> bytes(src.constBits(), src.constBits() + src.sizeInBytes());
            frames.push_back(gui::Image::from_bgra(640, 360, std::move(bytes), true));
        }
    }
    gui::Div render(gui::Window&, gui::Context<VideoTile>&) {
        return gui::div().size_full().child(gui::img(frames[std::size_t(frame % 2)]).object_fit(gui::ObjectFit::Fill).size_full());
    }
};

// The grid of the first benchmark beside a call tile shown as a layer.
struct CallPage {
    // The grid and the tile are entities of their own, which lets the tile be notified without the
    // page or the grid.
    gui::Entity<Grid> grid;
    gui::Entity<VideoTile> tile;
    gui::Div render(gui::Window&, gui::Context<CallPage>&) {
        return gui::div().size_full().flex_col()
            .child(gui::div().flex_1().child(grid))
            .child(gui::div().flex().h(gui::px(380)).p(gui::px(10)).bg(gui::rgb(0x1B2633))
                       .child(gui::layer(tile).w(gui::px(640)).h(gui::px(360))));
    }
};

struct CallFixture {
    gui::Entity<Grid> grid;
    gui::Entity<VideoTile> tile;
    gui::Entity<CallPage> page;
    gui::WindowHandle window;
    CallFixture() {
        auto& app = gui::App::get();
        grid = app.create<Grid>([](gui::Context<Grid>&) { return Grid{}; });
        tile = app.create<VideoTile>([](gui::Context<VideoTile>&) { return VideoTile{}; });
        auto g = grid;
        auto t = tile;
        page = app.create<CallPage>([g, t](gui::Context<CallPage>&) { return CallPage{g, t}; });
        gui::WindowOptions o;
        // The extra 380 is the tile's strip, 360 plus 10 of padding above and below, so the grid
        // keeps the height it has in the first benchmark.
        o.bounds = gui::Bounds{{0, 0}, {FRAME.width, FRAME.height + 380}};
        auto p = page;
        window = *app.open_window(o, [p](gui::Window&, gui::App&) { return gui::AnyView(p); });
        window.get()->draw_now();
    }
};

CallFixture& call_fixture() {
    static CallFixture* f = new CallFixture;
    return *f;
}

void BM_FullFrameWithTile(benchmark::State& state) {
    auto& f = call_fixture();
    gui::Window& w = *f.window.get();
    for (auto _ : state) {
        // The notify on the page is what asks for the full frame. The tile's counter moves without
        // one, so its picture changes here too, as in the tile-only case.
        f.page.update([](CallPage&, gui::Context<CallPage>& cx) { cx.notify(); });
        f.tile.update([](VideoTile& t, gui::Context<VideoTile>&) { ++t.frame; });
        w.draw_now();
    }
}
BENCHMARK(BM_FullFrameWithTile)->Unit(benchmark::kMillisecond);

void BM_TileOnlyFrame(benchmark::State& state) {
    auto& f = call_fixture();
    gui::Window& w = *f.window.get();
    // Draws whatever is still pending from earlier notifies, so that the timed frames start with
    // the tile as the only change.
    w.draw_now();
    const auto partial = w.layer_frame_count();
    for (auto _ : state) {
        f.tile.update([](VideoTile& t, gui::Context<VideoTile>& cx) {
            ++t.frame;
            cx.notify();
        });
        w.draw_now();
    }
    // Guards the figure: if the count of layer frames has not moved, full frames were timed, and
    // the result is reported as an error.
    if (w.layer_frame_count() == partial) state.SkipWithError("no partial frame was drawn");
}
BENCHMARK(BM_TileOnlyFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    fixture();
    board_fixture();
    call_fixture();
    bench::Times times = bench::run_benchmarks(argc, argv);
    double ours = times["BM_OurFrame"], qt = times["BM_QtWidgetsFrame"];
    // The ratio is printed only when both times are above zero, so a benchmark that yielded no
    // time is never divided by.
    if (ours > 0 && qt > 0)
        std::printf("frame of %d elements: ours %.2f ms, Qt Widgets %.2f ms, ratio ours/Qt %.2f\n", CARDS * 10, ours, qt,
                    ours / qt);
    // The goals in these lines are for the reader: missing one does not change the exit code.
    double board = times["BM_OurBoardFrame"], view = times["BM_QGraphicsViewBoardFrame"];
    if (board > 0 && view > 0)
        std::printf("board of %d objects under a zoom: ours %.2f ms (goal <= 4), QGraphicsView %.2f ms, ratio ours/Qt %.2f "
                    "(goal <= 1.0)\n",
                    OBJECTS, board, view, board / view);
    double full = times["BM_FullFrameWithTile"], tile = times["BM_TileOnlyFrame"];
    if (full > 0 && tile > 0)
        std::printf("only a 640x360 tile changed: %.2f ms, full frame of the same window %.2f ms, ratio %.2f (goal <= 0.25)\n",
                    tile, full, tile / full);
    benchmark::Shutdown();
    return 0;
}
