// One frame of 1,000 elements with text: our framework (render a fresh tree, lay it out
// with our flexbox, paint with QPainter) against the same content in Qt Widgets (kept
// widgets, layout invalidated and the window painted again). Prints both and the ratio.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include <cstdio>
#include <map>

#include "gui/gui.hpp"

namespace {

constexpr int CARDS = 100;        // each card: the card, 4 cells, 4 texts and a spacer = 10 elements
constexpr gui::Size FRAME{1300, 1100};

const char* const WORDS[] = {"课程", "Lesson 12", "白板标注", "已发布"};

struct Grid {
    int frame = 0;
    gui::Div render(gui::Window&, gui::Context<Grid>&) {
        auto root = gui::div().size_full().flex().flex_wrap().gap(gui::px(4)).p(gui::px(8)).bg(gui::rgb(0xF4F7FA))
                        .text_size(gui::px(13)).text_color(gui::rgb(0x26374B));
        for (int i = 0; i < CARDS; ++i) {
            auto card = gui::div().flex().items_center().gap(gui::px(6)).w(gui::px(310)).h(gui::px(36)).px(gui::px(8))
                            .bg(gui::white()).border(gui::px(1)).border_color(gui::rgb(0xDDE5EE)).rounded(gui::px(6));
            for (int c = 0; c < 4; ++c)
                card = std::move(card).child(gui::div().px(gui::px(6)).py(gui::px(2)).rounded(gui::px(4))
                                                 .bg(c == 3 ? gui::rgb(0xEAF2F9) : gui::white())
                                                 .whitespace_nowrap()
                                                 .child(std::string(WORDS[c]) + (c == 1 ? std::to_string(i + frame % 2) : "")));
            card = std::move(card).child(gui::div().flex_1());
            root = std::move(root).child(std::move(card));
        }
        return root;
    }
};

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
        widgets->setAttribute(Qt::WA_DontShowOnScreen);
        widgets->show();
    }
};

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
    QImage image(int(FRAME.width), int(FRAME.height), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        f.widgets->layout()->invalidate();
        f.widgets->layout()->activate();
        QPainter p(&image);
        f.widgets->render(&p);
    }
}
BENCHMARK(BM_QtWidgetsFrame)->Unit(benchmark::kMillisecond);

class Recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    fixture();
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    double ours = recorder.ms["BM_OurFrame"], qt = recorder.ms["BM_QtWidgetsFrame"];
    if (ours > 0 && qt > 0)
        std::printf("frame of %d elements: ours %.2f ms, Qt Widgets %.2f ms, ratio ours/Qt %.2f\n", CARDS * 10, ours, qt,
                    ours / qt);
    benchmark::Shutdown();
    return 0;
}
