// The studio: page-cache rules with scripted renders, the page texts, fitting and
// zooming, the studio window offscreen, and the paint self-test run.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <QImage>
#include <QPainter>

#include "checks/studio_checks.hpp"
#include "core/text.hpp"
#include "core/wait_scale.hpp"
#include "gui/gui.hpp"
#include "gui/qt_detail.hpp"
#include "rtc_auth/credentials.hpp"
#include "studio/pdf_pages.hpp"
#include "studio/studio.hpp"
#include "support/app_end.hpp"
#include "support/stand_in.hpp"
#include "support/test_credentials.hpp"

namespace {

using studio::PdfPages;

struct Released {
    std::vector<int> images;
    auto fn() {
        return [this](int image) { images.push_back(image); };
    }
};

TEST(StudioPages, CacheKeepsThreeMostRecentlyUsed) {
    PdfPages<int> pages;
    pages.document = 1;
    Released released;
    pages.cache.emplace_back(0, 100);
    // page: expected to start a render; then the render lands with image page+100.
    struct Step {
        std::uint64_t page;
        bool renders;
        std::vector<std::uint64_t> after;  // cache keys front to back
        std::vector<int> released;
    };
    const std::vector<Step> steps = {
        {1, true, {0, 1}, {}},
        {2, true, {0, 1, 2}, {}},
        {0, false, {1, 2, 0}, {}},  // a hit moves to the back
        {3, true, {2, 0, 3}, {101}},
        {2, false, {0, 3, 2}, {101}},
        {1, true, {3, 2, 1}, {101, 100}},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(pages.begin_render(s.page, std::nullopt), s.renders) << s.page;
        if (s.renders) {
            EXPECT_TRUE(pages.rendering);
            EXPECT_FALSE(pages.begin_render(s.page + 10, std::nullopt)) << "one render at a time";
            EXPECT_TRUE(pages.accept(1, s.page, static_cast<int>(s.page) + 100, released.fn()));
        }
        std::vector<std::uint64_t> keys;
        for (const auto& [p, image] : pages.cache) keys.push_back(p);
        EXPECT_EQ(keys, s.after) << s.page;
        EXPECT_EQ(released.images, s.released) << s.page;
        EXPECT_LE(pages.cache.size(), studio::PAGE_CACHE_LIMIT);
    }
}

TEST(StudioPages, FailedPagesAndForeignRenders) {
    PdfPages<int> pages;
    pages.document = 1;
    Released released;
    // A failed render clears the flight but adds nothing; the failed page is not asked again.
    ASSERT_TRUE(pages.begin_render(4, std::nullopt));
    EXPECT_TRUE(pages.accept(1, 4, std::nullopt, released.fn()));
    EXPECT_FALSE(pages.rendering);
    EXPECT_TRUE(pages.cache.empty());
    EXPECT_FALSE(pages.begin_render(4, 4));
    EXPECT_TRUE(pages.begin_render(4, std::nullopt));

    // A render of the previous document lands after another document opened with a
    // render of its own in flight: dropped, and the new flight stays marked.
    PdfPages<int> next;
    next.document = 2;
    ASSERT_TRUE(next.begin_render(1, std::nullopt));
    EXPECT_FALSE(next.accept(1, 1, 999, released.fn()));
    EXPECT_TRUE(next.rendering);
    EXPECT_TRUE(next.cache.empty());
    EXPECT_TRUE(next.accept(2, 1, 201, released.fn()));
    EXPECT_EQ(next.find(1) ? *next.find(1) : 0, 201);

    // A page that lands twice keeps one entry, the newer image.
    EXPECT_TRUE(next.accept(2, 1, 202, released.fn()));
    ASSERT_EQ(next.cache.size(), 1U);
    EXPECT_EQ(next.cache.front(), (std::pair<std::uint64_t, int>{1, 202}));
    EXPECT_EQ(released.images, (std::vector<int>{201}));
}

TEST(StudioTexts, Table) {
    struct Case {
        std::string got, want;
    };
    const std::vector<Case> cases = {
        {studio::zoom_label(1.0F), "100%"},
        {studio::zoom_label(0.35F), "35%"},
        {studio::zoom_label(1.2F * 1.2F), "144%"},
        {studio::zoom_label(2.5F), "250%"},
        {studio::page_label(0, 4), "1 / 4"},
        {studio::stroke_count_line({101, 8600, 0, 0}), "101 笔  /  8600 点"},
        {studio::build_note({0, 0, 1.005, 42}),
         "最近一次画布构建：1.00 ms\n已绘制 42 帧\n仅 CPU 绘制指令耗时，\n不是输入到屏幕的延迟。"},
        {studio::first_path(std::nullopt).value_or("<none>"), "<none>"},
        {studio::first_path(std::vector<std::string>{}).value_or("<none>"), "<none>"},
        {studio::first_path(std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf"}).value_or("<none>"), "a.pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(StudioView, FitAndZoom) {
    struct Case {
        model::Vec2 size;
        float zoom;
        model::Vec2 origin;
    };
    const model::Vec2 demo{870, 590};
    const std::vector<Case> cases = {
        {{870, 590}, 1.0F, {0, 0}},
        {{435, 590}, 0.5F, {0, 147.5F}},
        {{100, 100}, 0.35F, {(100 - 0.35F * 870) * 0.5F, (100 - 0.35F * 590) * 0.5F}},
        {{5000, 5000}, 1.0F, {(5000 - 870) * 0.5F, (5000 - 590) * 0.5F}},
        {{0, 0}, 0.35F, {-0.35F * 870 * 0.5F, -0.35F * 590 * 0.5F}},
    };
    for (const auto& c : cases) {
        auto [z, origin] = studio::fit_values(c.size, demo);
        EXPECT_FLOAT_EQ(z, c.zoom) << c.size.x;
        EXPECT_FLOAT_EQ(origin.x, c.origin.x) << c.size.x;
        EXPECT_FLOAT_EQ(origin.y, c.origin.y) << c.size.x;
    }

    model::CanvasModel pdf = model::CanvasModel::with_page_sizes({{600, 700}});
    EXPECT_EQ(studio::fit_extent(pdf, true), (model::Vec2{700, 776}));
    EXPECT_EQ(studio::fit_extent(pdf, false), demo);

    // The page point under the centre stays put; the zoom stops at its bounds.
    model::CanvasModel m;
    m.view_origin = {13, -7};
    const model::Vec2 c{400, 300};
    const auto before = m.to_page(c.x, c.y);
    studio::zoom_about(m, c, 1.2F);
    EXPECT_FLOAT_EQ(m.zoom, 1.2F);
    EXPECT_NEAR(m.to_page(c.x, c.y).x, before.x, 1e-3);
    EXPECT_NEAR(m.to_page(c.x, c.y).y, before.y, 1e-3);
    studio::zoom_about(m, c, 100);
    EXPECT_FLOAT_EQ(m.zoom, 2.5F);
    studio::zoom_about(m, c, 0.0001F);
    EXPECT_FLOAT_EQ(m.zoom, 0.35F);
}

// The studio window offscreen, driven through its buttons and keys.
struct Root {
    gui::AnyView child;
    gui::AnyElement render(gui::Window&, gui::Context<Root>&) { return std::make_unique<gui::ViewElement>(child); }
};

gui::App* instance = nullptr;
[[maybe_unused]] auto* const instance_end = test_support::end_after_tests(instance);

gui::App& app() {
    static int argc = 1;
    static char arg0[] = "test_studio";
    static char* argv[] = {arg0, nullptr};
    if (!instance) instance = new gui::App(argc, argv, {});
    return *instance;
}

// A text line of the canvas that cannot be painted says so once on standard error and
// painting goes on; a painted one says nothing.
TEST(StudioCanvas, ATextLineThatCannotBePaintedIsReported) {
    auto board = app().create<studio::Board>([](gui::Context<studio::Board>& cx) { return studio::Board::create(cx); });
    auto paint_into = [&](QImage& image) {
        QPainter qp(&image);
        gui::detail::PainterImpl impl{&qp, {}, {}};
        gui::Painter painter(&impl);
        ::testing::internal::CaptureStderr();
        board.read().paint_text(painter, 10, 10, "阅读 Reading", 24, 0x000000);
        board.read().paint_text(painter, 10, 60, "第二行", 24, 0x000000);
        return ::testing::internal::GetCapturedStderr();
    };
    QImage unallocated;
    EXPECT_EQ(paint_into(unallocated),
              "TEXT_PAINT_ERROR: the painter is not active\nTEXT_PAINT_ERROR: the painter is not active\n");
    QImage image(200, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    EXPECT_EQ(paint_into(image), "");
    int dark = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) dark += qGray(image.pixel(x, y)) < 128;
    EXPECT_GT(dark, 20) << "the first line is painted";
}

TEST(StudioWindow, ButtonsDriveTheCanvasAndThePdfLoads) {
    gui::Entity<studio::Studio> studio;
    gui::WindowOptions options;
    options.bounds = gui::Bounds{{0, 0}, {1300, 1200}};  // tall enough for the whole sidebar
    auto handle = app().open_window(options, [&](gui::Window& w, gui::App&) {
        auto host = scene::media::NativeHost::create(reinterpret_cast<void*>(w.native_handle()));
        studio = app().create<studio::Studio>(
            [&](gui::Context<studio::Studio>& cx) { return studio::Studio::create(host, cx); });
        return gui::AnyView(app().create<Root>([&](gui::Context<Root>&) { return Root{gui::AnyView(studio)}; }));
    });
    ASSERT_TRUE(handle.has_value());
    gui::Window& w = *handle->get();
    auto board = studio.read().board;
    w.draw_now();
    EXPECT_EQ(board.read().draws, 1U);

    // The call panel's lines stay inside its 130 px and its padding, each tall enough to be read.
    const auto panel = w.element_bounds("call-panel");
    ASSERT_TRUE(panel);
    for (const char* id : {"room", "rtc-join", "call-status", "call-statistics"}) {
        const auto line = w.element_bounds(id);
        ASSERT_TRUE(line) << id;
        EXPECT_GE(line->size.height, 10) << id;
        EXPECT_GE(line->origin.y, panel->origin.y + 12) << id;
        EXPECT_LE(line->bottom(), panel->bottom() - 12 + 0.5) << id;
        EXPECT_LE(line->right(), panel->right() - 12 + 0.5) << id;
    }

    // The call panel before any call; a bad room name never reaches the host.
    ASSERT_TRUE(app().run_until([&] { return !studio.read().host_state.is_null(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(studio::in_call(studio.read().host_state));
    studio.update([](studio::Studio& s, auto&) { s.room_name = "no spaces"; });
    ASSERT_TRUE(w.simulate_click("rtc-join"));
    EXPECT_EQ(studio.read().notice, "房间名格式无效");
    EXPECT_EQ(studio.read().host->state().value("phase", -1), 0);

    // Another scene puts the canvas away; back on the PDF scene it is there again.
    ASSERT_TRUE(w.simulate_click("scene-web"));
    EXPECT_EQ(studio.read().scene, studio::StudioScene::Web);
    w.draw_now();
    const auto draws = board.read().draws;
    w.draw_now();
    EXPECT_EQ(board.read().draws, draws) << "no canvas outside the PDF scene";
    ASSERT_TRUE(w.simulate_click("scene-pdf"));
    w.draw_now();
    EXPECT_EQ(board.read().draws, draws + 1);

    // Tools and pen settings through the buttons.
    ASSERT_TRUE(w.simulate_click("select"));
    EXPECT_EQ(board.read().model.tool, model::CanvasTool::Select);
    ASSERT_TRUE(w.simulate_click("thick"));
    EXPECT_EQ(board.read().model.width, 7.0F);
    ASSERT_TRUE(w.simulate_click("blue"));
    EXPECT_EQ(board.read().model.color, 0x5A83AEU);
    ASSERT_TRUE(w.simulate_click("pen"));
    w.draw_now();

    // A press on the canvas draws; a key then switches the tool on the focused canvas.
    const gui::Bounds b = board.read().bounds;
    w.simulate_click(gui::Point{b.origin.x + 100, b.origin.y + 100});
    EXPECT_EQ(board.read().model.doc().strokes.size(), 1U);
    w.simulate_keystrokes("h");
    EXPECT_EQ(board.read().model.tool, model::CanvasTool::Pan);
    ASSERT_TRUE(w.simulate_click("stress"));
    app().run_until([&] { return studio.read().canvas_stats.strokes == 101; }, std::chrono::seconds(5));
    EXPECT_EQ(studio.read().canvas_stats.points, 8001U);
    ASSERT_TRUE(w.simulate_click("undo"));
    EXPECT_EQ(board.read().model.doc().strokes.size(), 100U);

    // The test PDF replaces the demo pages; page moves render the others.
    ASSERT_TRUE(w.simulate_click("demo-pdf"));
    EXPECT_EQ(board.read().pdf_status, "正在读取 PDF…");
    ASSERT_TRUE(app().run_until(
        [&] {
            w.draw_now();
            return board.read().pdf.has_value();
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(board.read().model.pages.size(), 4U);
    EXPECT_TRUE(board.read().model.doc().strokes.empty());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.simulate_click("next"));
    EXPECT_EQ(board.read().model.page, 3U);
    ASSERT_TRUE(app().run_until(
        [&] {
            w.draw_now();
            return board.read().pdf->pages.find(3) != nullptr && !board.read().pdf->pages.rendering;
        },
        std::chrono::seconds(20)));
    EXPECT_LE(board.read().pdf->pages.cache.size(), 3U);
    EXPECT_GT(board.read().pdf_paints, 0U);

    // A page move and a failed open at once: the open document stays and still gets its page.
    board.update([](studio::Board& b, auto& cx) {
        b.go_to_page(1, cx);
        b.open_pdf(std::filesystem::path(::testing::TempDir()) / "studio-absent.pdf", cx);
    });
    ASSERT_TRUE(app().run_until(
        [&] {
            w.draw_now();
            const auto& b = board.read();
            return b.pdf_status != "正在读取 PDF…" && b.pdf->pages.find(1) != nullptr && !b.pdf->pages.rendering;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(board.read().model.pages.size(), 4U);
    EXPECT_EQ(board.read().model.page, 1U);

    // A render begun before another open is dropped when it lands, even for the document
    // still shown, and keeps the flight marked; the failed open then frees it.
    // A page other than the one shown that has no image: the cache holds page 1 and at most two others.
    std::uint64_t absent = 0;
    while (board.read().pdf->pages.find(absent) != nullptr || absent == 1) ++absent;
    ASSERT_LT(absent, 4U);
    board.update([absent](studio::Board& b, auto& cx) {
        const auto generation = b.pdf_generation;
        const auto tag = b.pdf->pages.document;
        b.open_pdf(std::filesystem::path(::testing::TempDir()) / "studio-absent.pdf", cx);
        b.pdf->pages.rendering = true;  // the render below, still out
        b.apply_page_image(gui::Image::from_bgra(1, 1, {255, 255, 255, 255}), generation, tag, absent, cx);
        EXPECT_EQ(b.pdf->pages.find(absent), nullptr) << "stale render taken";
        EXPECT_TRUE(b.pdf->pages.rendering);
    });
    ASSERT_TRUE(app().run_until([&] { return board.read().pdf_status != "正在读取 PDF…"; }, std::chrono::seconds(20)));
    EXPECT_FALSE(board.read().pdf->pages.rendering) << "the failed open leaves the flight marked";
    EXPECT_EQ(board.read().pdf->pages.find(absent), nullptr);
    EXPECT_NE(board.read().pdf->pages.find(1), nullptr);

    // A frame read back: the sheet of the PDF page is white inside the canvas.
    w.draw_now();
    auto image = w.render_to_image();
    if (const char* dir = std::getenv("YALO_STUDIO_PNG")) (void)image.save_png(dir);
    const gui::Bounds sheet = board.read().bounds;
    const auto& card = board.read().model.doc().card(0);
    const float z = board.read().model.zoom;
    const auto o = board.read().model.view_origin;
    const auto px = image.pixel(static_cast<int>(sheet.origin.x + o.x + (card.position.x + 5) * z),
                                static_cast<int>(sheet.origin.y + o.y + (card.position.y + 5) * z));
    EXPECT_GE(px.r, 245);
    EXPECT_GE(px.g, 245);
    EXPECT_GE(px.b, 245);
    // Beside the sheet, the canvas background with its first grid dot.
    const auto dots = studio::grid_dots(sheet, o, z);
    ASSERT_FALSE(dots.empty());
    const float m = 24 * z;
    const auto dot = image.pixel(static_cast<int>(std::lround(dots[0].x)), static_cast<int>(std::lround(dots[0].y)));
    const auto bg = image.pixel(static_cast<int>(dots[0].x + m / 2), static_cast<int>(dots[0].y + m / 2));
    EXPECT_EQ((std::array<int, 3>{dot.r, dot.g, dot.b}), (std::array<int, 3>{0xC3, 0xD0, 0xC3}));
    EXPECT_EQ((std::array<int, 3>{bg.r, bg.g, bg.b}), (std::array<int, 3>{0xE3, 0xEA, 0xE3}));
    w.close();
    app().run_for(std::chrono::milliseconds(1));
}

// The studio's tasks: the PDF pick takes the first of the chosen paths, a cancel
// changes nothing, and a studio gone before the answer drops it.
TEST(StudioWindow, PdfPickTasks) {
    const std::string missing = ::testing::TempDir() + "studio-missing.pdf";
    std::vector<std::optional<std::vector<std::string>>> answers = {
        std::nullopt, std::vector<std::string>{}, std::vector<std::string>{missing, "/b.pdf", "/c.pdf"}};
    std::vector<std::string> asked;
    gui::Entity<studio::Studio> studio;
    gui::WindowOptions options;
    options.bounds = gui::Bounds{{0, 0}, {1300, 900}};
    auto handle = app().open_window(options, [&](gui::Window& w, gui::App&) {
        auto host = scene::media::NativeHost::create(reinterpret_cast<void*>(w.native_handle()));
        studio = app().create<studio::Studio>(
            [&](gui::Context<studio::Studio>& cx) { return studio::Studio::create(host, cx); });
        return gui::AnyView(app().create<Root>([&](gui::Context<Root>&) { return Root{gui::AnyView(studio)}; }));
    });
    ASSERT_TRUE(handle.has_value());
    gui::Window& w = *handle->get();
    w.draw_now();
    app().set_path_prompter([&](const gui::PathPromptOptions& o) {
        asked.push_back(o.prompt);
        auto a = answers.front();
        answers.erase(answers.begin());
        return a;
    });
    auto board = studio.read().board;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(w.simulate_click("open-pdf"));
        app().run_for(std::chrono::milliseconds(50));
        EXPECT_EQ(board.read().pdf_generation, 0U) << "a cancel or an empty answer opens nothing";
    }
    ASSERT_TRUE(w.simulate_click("open-pdf"));
    ASSERT_TRUE(app().run_until([&] { return board.read().pdf_generation == 1 && board.read().pdf_status != "正在读取 PDF…"; },
                                std::chrono::seconds(10)));
    EXPECT_TRUE(board.read().pdf_status.starts_with("无法读取文件：")) << board.read().pdf_status;
    EXPECT_FALSE(board.read().pdf.has_value()) << "a failed load keeps the demo pages";
    EXPECT_EQ(asked, (std::vector<std::string>(3, "选择本地 PDF")));

    // Studio and window gone before the dialog answers: the dialog task still holds the
    // board until its answer, then lets it go; nothing breaks.
    bool answered = false;
    bool board_held = false;
    const auto weak_board = board.downgrade();
    const auto weak_studio = studio.downgrade();
    app().set_path_prompter([&](const gui::PathPromptOptions&) {
        answered = true;
        // The dialog is open until the studio has really gone with its window.
        EXPECT_TRUE(app().run_until([&] { return weak_studio.is_released(); },
                                    core::scaled_wait(std::chrono::seconds(10))));
        board_held = !weak_board.is_released();
        return std::optional<std::vector<std::string>>(std::vector<std::string>{missing});
    });
    studio.update([](studio::Studio& s, gui::Context<studio::Studio>& cx) { s.pick_pdf(cx); });
    w.close();
    studio = {};
    board = {};
    ASSERT_TRUE(app().run_until([&] { return answered && weak_board.is_released(); },
                                core::scaled_wait(std::chrono::seconds(10))));
    EXPECT_TRUE(board_held) << "the board went before the dialog answered";
    app().set_path_prompter(nullptr);
}

TEST(StudioModes, SmokePaintsThePdfAndTheStrokes) {
    const std::string err = ::testing::TempDir() + "studio-smoke.err";
    const std::string command =
        "QT_QPA_PLATFORM=offscreen '" + std::string(YALO_EXECUTABLE) + "' --smoke 2>'" + err + "' >/dev/null";
    const int status = std::system(command.c_str());
    std::ifstream in(err);
    std::vector<std::string> lines;
    std::string all;
    for (std::string line; std::getline(in, line);) lines.push_back(line), all += line + "\n";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << all;
    const std::regex ok(R"(SMOKE_OK frames=(\d+) pdf_paints=(\d+) strokes=101 cached_pages=([0-3]) cpu_paint_ms=\d+\.\d\d)");
    int loaded = 0, smoke = 0;
    for (const auto& l : lines) {
        std::smatch m;
        if (l == "PDF_LOADED_OK: 4 pages") ++loaded;
        if (std::regex_match(l, m, ok)) {
            ++smoke;
            EXPECT_GE(std::stoi(m[1]), 10) << l;
            EXPECT_GE(std::stoi(m[2]), 10) << l;
        }
    }
    EXPECT_EQ(loaded, 1) << all;
    EXPECT_EQ(smoke, 1) << all;
}

}  // namespace

namespace {

// A studio in a window of its own, closed with the object.
struct StudioWindow {
    gui::Entity<studio::Studio> studio;
    std::optional<gui::WindowHandle> handle;
    explicit StudioWindow(gui::Size size = {1300, 900}) {
        gui::WindowOptions options;
        options.bounds = gui::Bounds{{0, 0}, size};
        auto opened = app().open_window(options, [&](gui::Window& w, gui::App&) {
            auto host = scene::media::NativeHost::create(reinterpret_cast<void*>(w.native_handle()));
            studio = app().create<studio::Studio>(
                [&](gui::Context<studio::Studio>& cx) { return studio::Studio::create(host, cx); });
            return gui::AnyView(app().create<Root>([&](gui::Context<Root>&) { return Root{gui::AnyView(studio)}; }));
        });
        if (opened) handle = *opened;
        window().draw_now();
    }
    ~StudioWindow() {
        if (auto* w = handle ? handle->get() : nullptr) w->close();
        app().run_for(std::chrono::milliseconds(1));
    }
    gui::Window& window() { return *handle->get(); }
    gui::Entity<studio::Board> board() { return studio.read().board; }
    const model::CanvasModel& model() { return board().read().model; }
    gui::Point canvas_point(float x, float y) {
        const auto b = board().read().bounds;
        return {b.origin.x + x, b.origin.y + y};
    }
};

}  // namespace

// A studio window with the media check running, closed at once; ends the process.
[[noreturn]] void close_the_window_mid_check() {
    StudioWindow sw;
    gui::spawn(checks::media_check_loop(*sw.handle, sw.studio, false)).detach();
    sw.window().close();
    app().run_for(std::chrono::seconds(5));
    std::_Exit(3);
}

// The media check ends with its failure when its window goes mid-check, not in silence.
TEST(StudioMediaCheckDeathTest, AWindowClosedMidCheckFailsTheCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(close_the_window_mid_check(), testing::ExitedWithCode(1), "MEDIA_CHECK_FAILED: ");
}

// Keys act on the focused canvas; "z" undoes with the platform modifier only, not with Ctrl.
TEST(StudioInput, KeysOnTheFocusedCanvas) {
    StudioWindow sw;
    ASSERT_TRUE(sw.handle.has_value());
    auto& w = sw.window();
    // Two strokes on page 0, the press giving the canvas the focus.
    w.simulate_click(sw.canvas_point(300, 300));
    w.simulate_click(sw.canvas_point(320, 300));
    ASSERT_EQ(sw.model().doc().strokes.size(), 2U);

    struct Case {
        const char* keys;
        std::size_t strokes;
        model::CanvasTool tool;
        std::size_t page;
    };
    using T = model::CanvasTool;
    const std::vector<Case> cases = {
        {"z", 2, T::Pen, 0},            {"ctrl-z", 2, T::Pen, 0},       {"shift-ctrl-z", 2, T::Pen, 0},
        {"cmd-z", 1, T::Pen, 0},        {"shift-cmd-z", 2, T::Pen, 0},  {"v", 2, T::Select, 0},         {"shift-h", 2, T::Pan, 0},
        {"ctrl-p", 2, T::Pen, 0},       {"left", 2, T::Pen, 0},         {"right", 0, T::Pen, 1},
        {"pagedown", 0, T::Pen, 2},     {"pagedown", 0, T::Pen, 2},     {"pageup", 0, T::Pen, 1},
        {"left", 2, T::Pen, 0},         {"q", 2, T::Pen, 0},
    };
    for (const auto& c : cases) {
        w.simulate_keystrokes(c.keys);
        EXPECT_EQ(sw.model().doc().strokes.size(), c.strokes) << c.keys;
        EXPECT_EQ(sw.model().tool, c.tool) << c.keys;
        EXPECT_EQ(sw.model().page, c.page) << c.keys;
        EXPECT_EQ(sw.studio.read().canvas_stats.strokes, c.strokes) << c.keys << ": the page's statistics published";
    }

    // Escape and a page move drop the selection; both announce the page's statistics.
    w.simulate_keystrokes("v");
    const auto card = sw.model().doc().card(0);
    const float z = sw.model().zoom;
    const auto o = sw.model().view_origin;
    w.simulate_click(sw.canvas_point(o.x + (card.position.x + 10) * z, o.y + (card.position.y + 10) * z));
    ASSERT_EQ(sw.model().selected, std::optional<std::size_t>(0));
    w.simulate_keystrokes("escape");
    EXPECT_FALSE(sw.model().selected.has_value());
    w.simulate_click(sw.canvas_point(o.x + (card.position.x + 10) * z, o.y + (card.position.y + 10) * z));
    ASSERT_TRUE(sw.model().selected.has_value());
    w.simulate_keystrokes("left");
    EXPECT_FALSE(sw.model().selected.has_value()) << "a page move on page 0 still clears the selection";
    EXPECT_EQ(sw.studio.read().canvas_stats.strokes, 2U);
}

// The wheel pans by pixels (lines count 20), and zooms about the pointer with Ctrl or
// the platform modifier.
TEST(StudioInput, WheelPansAndZooms) {
    StudioWindow sw;
    ASSERT_TRUE(sw.handle.has_value());
    auto& w = sw.window();
    const gui::Point at = sw.canvas_point(200, 150);
    struct Case {
        const char* name;
        gui::ScrollDelta delta;
        gui::Modifiers mods;
        float zoom_factor;
        model::Vec2 shift;  // of the view origin, when the zoom stays
    };
    gui::Modifiers ctrl;
    ctrl.control = true;
    gui::Modifiers platform;
    platform.platform = true;
    const std::vector<Case> cases = {
        {"3 lines pan", {true, {0, 3}}, {}, 1, {0, 60}},
        {"3 pixels pan", {false, {0, 3}}, {}, 1, {0, 3}},
        {"sideways", {false, {-7, 0}}, {}, 1, {-7, 0}},
        {"ctrl zooms out a line", {true, {0, 1}}, ctrl, std::exp(-0.12F), {}},
        {"platform zooms in", {true, {0, -1}}, platform, std::exp(0.12F), {}},
    };
    for (const auto& c : cases) {
        const auto before = sw.model();
        const auto page_point = before.to_page(200, 150);
        w.simulate_scroll(at, c.delta, c.mods);
        const auto& after = sw.model();
        EXPECT_NEAR(after.zoom, before.zoom * c.zoom_factor, 1e-4) << c.name;
        if (c.zoom_factor == 1) {
            EXPECT_FLOAT_EQ(after.view_origin.x, before.view_origin.x + c.shift.x) << c.name;
            EXPECT_FLOAT_EQ(after.view_origin.y, before.view_origin.y + c.shift.y) << c.name;
        } else {
            EXPECT_NEAR(after.to_page(200, 150).x, page_point.x, 1e-2) << c.name;
            EXPECT_NEAR(after.to_page(200, 150).y, page_point.y, 1e-2) << c.name;
        }
    }
    // At the upper bound a further zoom in changes nothing, the point under the pointer included.
    sw.board().update([](studio::Board& b, auto&) { b.model.zoom = 2.5F; });
    const auto before = sw.model().view_origin;
    w.simulate_scroll(at, {true, {0, -4}}, ctrl);
    EXPECT_FLOAT_EQ(sw.model().zoom, 2.5F);
    EXPECT_FLOAT_EQ(sw.model().view_origin.x, before.x);
    EXPECT_FLOAT_EQ(sw.model().view_origin.y, before.y);
}

// Pointer moves: none while no gesture runs (not even a redraw), a point while the left
// button is held, and a commit when the release was missed; a page move far past the end
// lands on the last page.
TEST(StudioInput, PointerMovesAndAMissedRelease) {
    StudioWindow sw;
    ASSERT_TRUE(sw.handle.has_value());
    auto& w = sw.window();
    auto board = sw.board();
    std::uint64_t redraws = 0;
    auto watcher = app().create<int>([&](gui::Context<int>& cx) {
        cx.observe(board, [&](int&, const gui::Entity<studio::Board>&, gui::Context<int>&) { ++redraws; }).detach();
        return 0;
    });
    using Held = std::optional<gui::MouseButton>;
    const Held left = gui::MouseButton::Left;

    w.simulate_mouse_move(sw.canvas_point(300, 300), left);
    w.simulate_mouse_move(sw.canvas_point(310, 300));
    EXPECT_EQ(redraws, 0u) << "no gesture, no redraw";
    EXPECT_TRUE(sw.model().doc().strokes.empty());

    w.simulate_mouse_down(sw.canvas_point(300, 300));
    EXPECT_GT(redraws, 0u) << "a press redraws";
    w.simulate_mouse_move(sw.canvas_point(320, 310), left);
    const auto* drawing = std::get_if<model::gesture::Drawing>(&sw.model().gesture);
    ASSERT_NE(drawing, nullptr);
    EXPECT_EQ(drawing->stroke.points.size(), 2u);
    EXPECT_TRUE(sw.model().doc().strokes.empty()) << "still being drawn";

    // The release happened outside the window's sight: the next move without the button commits.
    w.simulate_mouse_move(sw.canvas_point(330, 320));
    EXPECT_TRUE(std::holds_alternative<model::gesture::Idle>(sw.model().gesture));
    ASSERT_EQ(sw.model().doc().strokes.size(), 1u);
    EXPECT_EQ(sw.model().doc().strokes[0].points.size(), 2u) << "the move that commits adds no point";
    EXPECT_EQ(sw.studio.read().canvas_stats.strokes, 1u);

    board.update([](studio::Board& b, gui::Context<studio::Board>& cx) { b.go_to_page(1000, cx); });
    EXPECT_EQ(sw.model().page, sw.model().pages.size() - 1);
}

// The stroke being drawn is kept in 97-point segments that share their end points; the
// tail after them is painted afresh.
TEST(StudioInput, LiveStrokeSegments) {
    struct Case {
        std::size_t points;
        std::size_t segments;
        std::uint64_t tail_from;
    };
    const std::vector<Case> cases = {{1, 0, 0}, {97, 0, 0}, {98, 1, 96}, {193, 1, 96}, {194, 2, 192}, {290, 3, 288}};
    for (const auto& c : cases) {
        studio::Board b;
        model::Stroke s;
        s.color = 0x364D43;
        s.width = 3;
        for (std::size_t i = 0; i < c.points; ++i) s.points.push_back({float(i), float(i % 7)});
        b.advance_live_segments(s);
        EXPECT_EQ(b.live_paths.size(), c.segments) << c.points;
        EXPECT_EQ(b.live_built, c.tail_from) << c.points;
        // Growing by one point after a segment was taken keeps the segments built so far.
        s.points.push_back({0, 0});
        b.advance_live_segments(s);
        EXPECT_GE(b.live_paths.size(), c.segments) << c.points;
        EXPECT_LT(s.points.size() - b.live_built, 98U) << "the tail holds at most 97 points";
    }
}

// Finished strokes become one path each, in stroke order with their colours; a stroke
// without points gives none, and a single point still gives one.
TEST(StudioCanvas, VisibleStrokePaths) {
    struct Case {
        std::vector<std::size_t> points;  // per stroke
        std::vector<std::uint32_t> colours;  // of the paths, in order
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{3}, {0x10}},
        {{0}, {}},
        {{3, 0, 1}, {0x10, 0x12}},
        {{0, 2, 5}, {0x11, 0x12}},
    };
    for (const auto& c : cases) {
        studio::Board b;
        b.model.zoom = 2;
        std::vector<model::Stroke> strokes;
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            model::Stroke s;
            s.color = 0x10 + static_cast<std::uint32_t>(i);
            s.width = 3;
            for (std::size_t k = 0; k < c.points[i]; ++k) s.points.push_back({float(k), float(k)});
            strokes.push_back(s);
        }
        std::vector<std::uint32_t> colours;
        for (const auto& p : b.visible_stroke_paths(strokes)) {
            colours.push_back(p.color);
            EXPECT_FLOAT_EQ(p.width, 6) << "the stroke's width times the zoom";
        }
        EXPECT_EQ(colours, c.colours) << c.points.size();
    }
}

// The dot grid starts within one step of the element's corner whatever the view origin,
// negative ones included, and marks page points that are multiples of 24.
TEST(StudioCanvas, TheGridStartsWithinOneStepOfTheElement) {
    struct Case {
        model::Vec2 origin;
        float zoom;
    };
    const Case cases[] = {{{0, 0}, 1}, {{-30, -50}, 1}, {{-24, -48}, 1}, {{1000.5F, -0.25F}, 0.35F}, {{-7, 13}, 2.5F}};
    const gui::Bounds element{{10, 20}, {300, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.origin.x << "," << c.origin.y << " zoom " << c.zoom);
        const auto dots = studio::grid_dots(element, c.origin, c.zoom);
        ASSERT_FALSE(dots.empty());
        const float m = 24 * c.zoom;
        EXPECT_GE(dots.front().x, element.origin.x);
        EXPECT_LT(dots.front().x, element.origin.x + m);
        EXPECT_GE(dots.front().y, element.origin.y);
        EXPECT_LT(dots.front().y, element.origin.y + m);
        const float page_x = (dots.front().x - element.origin.x - c.origin.x) / m;
        EXPECT_NEAR(page_x, std::round(page_x), 1e-3);
        const auto rows = static_cast<std::size_t>(element.size.height / m + 1);
        const auto cols = static_cast<std::size_t>(element.size.width / m + 1);
        EXPECT_EQ(dots.size(), rows * cols);
    }
}

// The painter's stroke caches: an unchanged frame repaints the cached paths, and a pan by
// one pixel rebuilds the finished strokes' paths and the live segments in that frame.
TEST(StudioCanvas, APanRebuildsTheStrokeCachesAnUnchangedFrameKeepsThem) {
    auto board = app().create<studio::Board>([](gui::Context<studio::Board>& cx) { return studio::Board::create(cx); });
    QImage image(640, 480, QImage::Format_ARGB32_Premultiplied);
    auto paint = [&] {
        QPainter qp(&image);
        gui::detail::PainterImpl impl{&qp, {}, {}};
        gui::Painter painter(&impl);
        board.update([&](studio::Board& b, auto&) { b.paint_canvas({{0, 0}, {640, 480}}, painter); });
    };
    auto stroke = [](std::size_t points) {
        model::Stroke s;
        s.color = 0x364D43;
        s.width = 3;
        for (std::size_t i = 0; i < points; ++i) s.points.push_back({float(i), float(i % 5)});
        return s;
    };
    board.update([&](studio::Board& b, auto&) { b.model.doc().strokes.push_back(stroke(5)); });
    paint();
    EXPECT_EQ(board.read().stroke_paths.size(), 1U);

    // Neither the revision nor the view changed: the cached paths are painted as they are.
    board.update([&](studio::Board& b, auto&) {
        b.model.doc().strokes.push_back(stroke(5));
        b.model.gesture = model::gesture::Drawing{stroke(200)};
    });
    paint();
    EXPECT_EQ(board.read().stroke_paths.size(), 1U);
    EXPECT_EQ(board.read().live_paths.size(), 2U);
    EXPECT_EQ(board.read().live_built, 192U);
    board.update([](studio::Board& b, auto&) { b.live_paths.push_back(b.live_paths.front()); });
    paint();
    EXPECT_EQ(board.read().live_paths.size(), 3U) << "segments once built are reused";

    board.update([](studio::Board& b, auto&) { b.model.view_origin.x += 1; });
    paint();
    EXPECT_EQ(board.read().stroke_paths.size(), 2U) << "the pan rebuilt the finished strokes";
    EXPECT_EQ(board.read().live_paths.size(), 2U) << "the pan emptied the live segments";
    EXPECT_EQ(board.read().live_built, 192U);
}

// The scene bar drives the native host's views: the scene notice, playback that stops
// behind the canvas, the test page, the back command and the two file pickers.
TEST(StudioWindow, SceneBarDrivesTheNativeViews) {
    StudioWindow sw;
    ASSERT_TRUE(sw.handle.has_value());
    auto& w = sw.window();
    auto host = sw.studio.read().host;
    auto state = [&] { return host->state(); };
    ASSERT_TRUE(app().run_until([&] { return studio::flag_true(state(), "videoReady"); }, std::chrono::seconds(20)))
        << state().dump();

    ASSERT_TRUE(w.simulate_click("scene-video"));
    EXPECT_EQ(sw.studio.read().scene, studio::StudioScene::Video);
    EXPECT_EQ(state().value("scene", -1), 1);
    ASSERT_TRUE(app().run_until(
        [&] {
            w.draw_now();
            return studio::flag_true(state(), "videoPlaying") && studio::flag_true(state(), "videoVisible");
        },
        std::chrono::seconds(20)))
        << state().dump();
    ASSERT_TRUE(w.simulate_click("scene-pdf"));
    EXPECT_EQ(state().value("scene", -1), 0);
    EXPECT_FALSE(studio::flag_true(state(), "videoPlaying")) << "the canvas pauses the video behind it";
    EXPECT_FALSE(studio::flag_true(state(), "videoVisible"));

    // Back on the web page while the canvas shows: the command goes, the scene stays.
    ASSERT_TRUE(w.simulate_click("web-back"));
    EXPECT_EQ(sw.studio.read().scene, studio::StudioScene::Pdf);
    // The address prompt answers nothing on this platform: nothing changes.
    ASSERT_TRUE(w.simulate_click("open-web"));
    EXPECT_EQ(sw.studio.read().scene, studio::StudioScene::Pdf);
    ASSERT_TRUE(w.simulate_click("web-demo"));
    EXPECT_EQ(sw.studio.read().scene, studio::StudioScene::Web);
    EXPECT_EQ(state().value("scene", -1), 2);
    ASSERT_TRUE(app().run_until([&] { return studio::flag_true(state(), "webReady"); }, std::chrono::seconds(20)))
        << state().dump();
    // The built-in page itself: its field takes text and its button counts. Under load the
    // view has reported ready for the blank page it starts from, before the built-in page
    // came, and the check then found no field: it is asked again, a few times at most.
    bool checked = false;
    for (int ask = 0; ask < 3 && !checked; ++ask) {
        ASSERT_TRUE(app().run_until([&] { return studio::flag_true(state(), "webReady"); }, std::chrono::seconds(20)))
            << state().dump();
        host->media_notice(0);
        checked = app().run_until([&] { return studio::flag_true(state(), "webTest"); }, std::chrono::seconds(10));
    }
    ASSERT_TRUE(checked) << state().dump();

    // The video dialog: a cancel changes nothing; of three paths the first plays.
    std::vector<std::optional<std::vector<std::string>>> answers = {
        std::nullopt, std::vector<std::string>{studio::test_video_path({}), "/b.mp4", "/c.mp4"}};
    std::vector<std::string> asked;
    app().set_path_prompter([&](const gui::PathPromptOptions& o) {
        asked.push_back(o.prompt);
        auto a = answers.front();
        answers.erase(answers.begin());
        return a;
    });
    ASSERT_TRUE(w.simulate_click("open-video"));
    app().run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sw.studio.read().scene, studio::StudioScene::Web);
    ASSERT_TRUE(w.simulate_click("open-video"));
    ASSERT_TRUE(app().run_until([&] { return sw.studio.read().scene == studio::StudioScene::Video; },
                                std::chrono::seconds(5)));
    ASSERT_TRUE(app().run_until(
        [&] {
            w.draw_now();
            return studio::flag_true(state(), "videoPlaying");
        },
        std::chrono::seconds(20)))
        << state().dump();
    EXPECT_EQ(asked, (std::vector<std::string>(2, "选择 MP4 / MOV 视频")));
    app().set_path_prompter(nullptr);
}

// The demo pages as painted: the card chrome and colours, the titles per page, and the
// call preview's caption keeping its run of blanks between the two labels.
TEST(StudioWindow, DemoReadingPageAndCaption) {
    StudioWindow sw({1300, 1000});
    ASSERT_TRUE(sw.handle.has_value());
    auto& w = sw.window();
    sw.board().update([](studio::Board& b, gui::Context<studio::Board>& cx) { b.fit_view(cx); });
    w.draw_now();
    const auto& m = sw.model();
    const float z = m.zoom;
    const auto o = m.view_origin;
    const auto origin = sw.board().read().bounds.origin;
    auto at = [&](const gui::Image& image, std::size_t card, float x, float y) {
        const auto& c = m.doc().card(card);
        const auto p = image.pixel(static_cast<int>(origin.x + o.x + (c.position.x + x) * z),
                                   static_cast<int>(origin.y + o.y + (c.position.y + y) * z));
        return std::array<int, 3>{p.r, p.g, p.b};
    };
    auto image = w.render_to_image();
    if (const char* png = std::getenv("YALO_STUDIO_DEMO_PNG")) (void)image.save_png(png);
    using Rgb = std::array<int, 3>;
    EXPECT_EQ(at(image, 1, 100, 160), (Rgb{0xF7, 0xED, 0xC9})) << "the sticky note's body";
    EXPECT_EQ(at(image, 1, 200, 15), (Rgb{0xF0, 0xE3, 0xB7})) << "the sticky note's band";
    EXPECT_EQ(at(image, 0, 440, 15), (Rgb{0xF1, 0xF4, 0xEC})) << "the reading page's band";
    EXPECT_EQ(at(image, 2, 20 + 190, 50), (Rgb{0xD2, 0xDF, 0xC1})) << "the picture's meadow";
    EXPECT_EQ(at(image, 0, 110, 300), (Rgb{0xC6, 0x9E, 0x7D})) << "the seed's pot";

    // The title line differs between the first and the second page.
    auto title_ink = [&](const gui::Image& img) {
        int dark = 0;
        for (float x = 28; x < 330; x += 1)
            for (float y = 95; y < 130; y += 1) dark += at(img, 0, x, y)[0] < 0x80;
        return dark;
    };
    const int first = title_ink(image);
    EXPECT_GT(first, 50) << "\"A little seed,\" is drawn";
    ASSERT_TRUE(w.simulate_click("next"));
    ASSERT_EQ(sw.model().page, 1U);
    w.draw_now();
    const int second = title_ink(w.render_to_image());
    EXPECT_GT(second, 50);
    EXPECT_NE(first, second) << "\"Hello, sunshine!\" stands on the second page";

    // The caption above the call preview: the widest run of empty columns between its
    // two labels is the 35 blanks, not one.
    int top = 68, bottom = 68 + 40;
    std::vector<bool> ink(340, false);
    for (int x = 12; x < 352; ++x)
        for (int y = top; y < bottom; ++y) {
            const auto p = image.pixel(x, y);
            if (p.r < 0xE0) ink[x - 12] = true;
        }
    int widest = 0, run = 0;
    bool seen = false;
    for (bool b : ink) {
        if (b) {
            if (seen) widest = std::max(widest, run);
            seen = true;
            run = 0;
        } else {
            ++run;
        }
    }
    const float blank = gui::text_system::line_width(" ", 11, gui::Font{"Segoe UI"});
    EXPECT_GE(widest, static_cast<int>(30 * blank)) << "blank width " << blank;
}

// The https sample page's self-signed certificate is refused by the web view unless the
// setting names that very certificate.
TEST(StudioWindow, SamplePageTrustedOnlyThroughTheSetting) {
    yalo::test::StandIn service;
    auto sample = service.call("POST", "_test/sample-page");
    ASSERT_EQ(sample.status, 200) << sample.raw;
    const std::string url = sample.body.value("url", "");
    struct Case {
        const char* name;
        std::string setting;
        bool loads;
    };
    // A real certificate, but another page's: a second service makes its own.
    yalo::test::StandIn elsewhere;
    auto other_page = elsewhere.call("POST", "_test/sample-page");
    ASSERT_EQ(other_page.status, 200) << other_page.raw;
    const std::string other = other_page.body.value("certificate", "");
    const std::vector<Case> cases = {
        {"no setting", "", false},
        {"another certificate", other, false},
        {"the page's certificate", sample.body.value("certificate", ""), true},
    };
    for (const auto& c : cases) {
        setenv("YALO_WEB_TRUSTED_CERT", c.setting.c_str(), 1);
        StudioWindow sw;
        ASSERT_TRUE(sw.handle.has_value());
        auto host = sw.studio.read().host;
        host->load_web(url);
        std::string status;
        ASSERT_TRUE(app().run_until(
            [&] {
                auto state = host->state();
                status = state.value("webStatus", "");
                return studio::flag_true(state, "webReady") || status == "网页证书不受信任";
            },
            std::chrono::seconds(20)))
            << c.name << ": " << host->state().dump();
        EXPECT_EQ(studio::flag_true(host->state(), "webReady"), c.loads) << c.name << ": " << status;
        if (c.loads) EXPECT_EQ(host->state().value("webTitle", ""), "Example Domain");
        else EXPECT_EQ(status, "网页证书不受信任") << c.name;
    }
    unsetenv("YALO_WEB_TRUSTED_CERT");
}

// A file the player cannot play is reported in the state and on the page; a good one
// afterwards clears it. A video chosen after the studio is gone changes nothing.
TEST(StudioWindow, VideoErrorsAndAGoneStudio) {
    const std::string bad = ::testing::TempDir() + "studio-not-a-video.mp4";
    {
        std::ofstream out(bad, std::ios::binary);
        out << std::string(4096, 'x');
    }
    {
        StudioWindow sw;
        ASSERT_TRUE(sw.handle.has_value());
        auto host = sw.studio.read().host;
        sw.studio.update([&](studio::Studio& s, gui::Context<studio::Studio>& cx) { s.open_video_path(bad, cx); });
        ASSERT_TRUE(app().run_until([&] { return host->state().contains("videoError"); }, std::chrono::seconds(20)))
            << host->state().dump();
        const auto line = studio::scene_status(studio::StudioScene::Video, "", host->state());
        EXPECT_TRUE(line.starts_with("视频无法播放（\"")) << line;
        EXPECT_FALSE(studio::flag_true(host->state(), "videoReady"));
        host->load_web(studio::test_video_path({}));
        ASSERT_TRUE(app().run_until([&] { return studio::flag_true(host->state(), "videoReady"); },
                                    std::chrono::seconds(20)))
            << host->state().dump();
        EXPECT_FALSE(host->state().contains("videoError"));
    }

    StudioWindow sw;
    ASSERT_TRUE(sw.handle.has_value());
    bool answered = false;
    app().set_path_prompter([&](const gui::PathPromptOptions&) {
        answered = true;
        return std::optional<std::vector<std::string>>(std::vector<std::string>{bad});
    });
    std::weak_ptr<scene::media::NativeHost> host = sw.studio.read().host;
    sw.studio.update([](studio::Studio& s, gui::Context<studio::Studio>& cx) { s.pick_video(cx); });
    sw.window().close();
    sw.studio = {};
    app().run_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(answered);
    EXPECT_TRUE(host.expired()) << "the pick task keeps neither the studio nor its host";
    app().set_path_prompter(nullptr);
}

// The status loop and a PDF load in flight hold their entities weakly: a studio closed
// while its PDF loads is freed at once, and the loop's timer ends at its next expiry.
TEST(StudioWindow, TasksEndWithTheirEntities) {
    const std::size_t timers_before = gui::detail::pending_timers();
    gui::WeakEntity<studio::Studio> gone_studio;
    gui::WeakEntity<studio::Board> gone_board;
    {
        StudioWindow sw;
        ASSERT_TRUE(sw.handle.has_value());
        ASSERT_TRUE(app().run_until([&] { return gui::detail::pending_timers() > timers_before; },
                                    core::scaled_wait(std::chrono::seconds(5))))
            << "the status loop waits on a timer";
        gone_studio = sw.studio.downgrade();
        gone_board = sw.board().downgrade();
        sw.board().update([](studio::Board& b, gui::Context<studio::Board>& cx) { b.open_pdf(std::nullopt, cx); });
        ASSERT_EQ(sw.board().read().pdf_status, "正在读取 PDF…");
        sw.window().close();
        sw.studio = {};
    }
    EXPECT_TRUE(gone_studio.is_released()) << "the status loop keeps the studio alive";
    EXPECT_TRUE(gone_board.is_released()) << "the PDF load keeps the board alive";
    EXPECT_TRUE(app().run_until([&] { return gui::detail::pending_timers() <= timers_before; },
                                core::scaled_wait(std::chrono::seconds(5))))
        << gui::detail::pending_timers() << " timer(s) still pending";
}

// The test video beside the executable when there is one, else the project's; the test
// page with CRLF line ends and the elements the web check works on.
TEST(StudioTexts, TestVideoPathAndTestPage) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "studio-exe";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "assets");
    const auto project = (std::filesystem::path(YALO_SOURCE_DIR) / "assets" / "video-test.mp4").string();
    EXPECT_EQ(studio::test_video_path(dir / "yalo-classroom"), project) << "nothing beside it yet";
    std::ofstream(dir / "assets" / "video-test.mp4") << "x";
    EXPECT_EQ(studio::test_video_path(dir / "yalo-classroom"), (dir / "assets" / "video-test.mp4").string());
    EXPECT_EQ(studio::test_video_path({}), project);
    EXPECT_EQ(studio::test_video_path("yalo-classroom"), project) << "no parent folder";
    // The host takes text: a folder name that is no UTF-8 reaches it repaired.
    const std::filesystem::path odd = std::filesystem::path(::testing::TempDir()) / "studio-exe-\xff";
    std::filesystem::remove_all(odd);
    std::filesystem::create_directories(odd / "assets");
    std::ofstream(odd / "assets" / "video-test.mp4") << "x";
    const std::string odd_path = studio::test_video_path(odd / "yalo-classroom");
    EXPECT_TRUE(core::is_valid_utf8(odd_path)) << odd_path;
    EXPECT_EQ(odd_path, core::to_valid_utf8((odd / "assets" / "video-test.mp4").string()));
    EXPECT_NE(odd_path.find("studio-exe-\xEF\xBF\xBD/assets/video-test.mp4"), std::string::npos) << odd_path;

    const std::string& page = studio::test_page();
    EXPECT_EQ(page.size(), 1503u);
    EXPECT_TRUE(page.starts_with("<!doctype html>\r\n<html lang=\"zh\">\r\n"));
    EXPECT_TRUE(page.ends_with("</html>\r\n"));
    for (std::size_t at = page.find('\n'); at != std::string::npos; at = page.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && page[at - 1] == '\r') << "a bare line feed at " << at;
    for (const char* id : {"id=\"answer\"", "id=\"count\"", "id=\"result\"", "id=\"ball\"", "id=\"bottom\""})
        EXPECT_NE(page.find(id), std::string::npos) << id;
    EXPECT_EQ(page.find('\0'), std::string::npos);
}

// The pen colours as painted: the current one wears a white ring, the others none; a
// click moves the ring and colours the next stroke, and ends a gesture in progress.
TEST(StudioWindow, ColourSwatchesMarkThePenColour) {
    StudioWindow sw({1300, 1200});
    ASSERT_TRUE(sw.handle.has_value());
    auto& w = sw.window();
    struct Swatch {
        const char* id;
        std::uint32_t colour;
    };
    const std::vector<Swatch> swatches = {
        {"red", 0xD36555}, {"blue", 0x5A83AE}, {"green", 0x52846A}, {"gold", 0xCAA64D}, {"ink", 0x364D43}};
    auto near = [](gui::Rgba p, std::uint32_t c) {
        const int want[3] = {int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF)};
        const int got[3] = {p.r, p.g, p.b};
        for (int i = 0; i < 3; ++i)
            if (std::abs(want[i] - got[i]) > 12) return false;
        return true;
    };
    // The ring is on the one swatch of `ringed`, judged by its left edge and its middle.
    auto expect_ring = [&](const char* ringed) {
        w.draw_now();
        const auto image = w.render_to_image();
        for (const auto& s : swatches) {
            const auto b = w.element_bounds(s.id);
            ASSERT_TRUE(b) << s.id;
            EXPECT_NEAR(b->size.width, 22, 0.5) << s.id;
            EXPECT_NEAR(b->size.height, 22, 0.5) << s.id;
            const int y = static_cast<int>(b->center().y);
            const auto edge = image.pixel(static_cast<int>(std::lround(b->origin.x + 1)), y);
            const auto middle = image.pixel(static_cast<int>(b->center().x), y);
            EXPECT_TRUE(near(middle, s.colour)) << s.id;
            const bool ring = std::string_view(s.id) == ringed;
            EXPECT_TRUE(near(edge, ring ? 0xFFFFFFU : s.colour)) << s.id << " ringed: " << ringed << " edge "
                                                                 << int(edge.r) << "," << int(edge.g) << "," << int(edge.b);
        }
    };
    expect_ring("red");
    ASSERT_TRUE(w.simulate_click("ink"));
    EXPECT_EQ(sw.model().color, 0x364D43U);
    expect_ring("ink");
    w.simulate_click(sw.canvas_point(300, 300));
    ASSERT_FALSE(sw.model().doc().strokes.empty());
    EXPECT_EQ(sw.model().doc().strokes.back().color, 0x364D43U);

    // The ringed swatch again: the ring stays, and a stroke being drawn is committed.
    const auto strokes = sw.model().doc().strokes.size();
    sw.board().update([](studio::Board& b, auto&) {
        b.model.pointer_down(320, 320);
        b.model.pointer_move(340, 330);
    });
    ASSERT_TRUE(std::holds_alternative<model::gesture::Drawing>(sw.model().gesture));
    ASSERT_TRUE(w.simulate_click("ink"));
    EXPECT_TRUE(std::holds_alternative<model::gesture::Idle>(sw.model().gesture));
    EXPECT_EQ(sw.model().doc().strokes.size(), strokes + 1);
    expect_ring("ink");
}

// The zoom buttons step by 1.15 (and its single-precision reciprocal) about the canvas
// centre, and stop at 2.5 and 0.35.
TEST(StudioWindow, ZoomButtonsStepAboutTheCentreWithinTheBounds) {
    StudioWindow sw;
    ASSERT_TRUE(sw.handle.has_value());
    auto& w = sw.window();
    struct Run {
        const char* button;
        std::vector<float> zooms;  // after each press, from 1.0
    };
    const std::vector<Run> runs = {
        {"zoom-in", {1.15F, 1.3225F, 1.520875F, 1.749006F, 2.011357F, 2.313061F, 2.5F, 2.5F}},
        {"zoom-out", {0.869565F, 0.756144F, 0.657516F, 0.571753F, 0.497177F, 0.432328F, 0.375937F, 0.35F, 0.35F}},
    };
    for (const auto& run : runs) {
        sw.board().update([](studio::Board& b, auto&) {
            b.model.zoom = 1.0F;
            b.model.view_origin = {40, -25};
        });
        const auto size = sw.board().read().bounds.size;
        ASSERT_GT(size.width, 0) << "painted once";
        const model::Vec2 centre{size.width * 0.5F, size.height * 0.5F};
        const auto under_centre = sw.model().to_page(centre.x, centre.y);
        for (std::size_t i = 0; i < run.zooms.size(); ++i) {
            SCOPED_TRACE(std::string(run.button) + " press " + std::to_string(i + 1));
            ASSERT_TRUE(w.simulate_click(run.button));
            EXPECT_NEAR(sw.model().zoom, run.zooms[i], 1e-5);
            const auto now_under = sw.model().to_page(centre.x, centre.y);
            EXPECT_NEAR(now_under.x, under_centre.x, 1e-2);
            EXPECT_NEAR(now_under.y, under_centre.y, 1e-2);
        }
    }
}

// The call controls' message: a credential failure says why and reaches no host; the
// next join that reads its credentials clears it. The toggles ask the host for the
// opposite of its own flag, a call or not.
TEST(StudioWindow, JoinMessagesAndDeviceToggles) {
    StudioWindow sw;
    ASSERT_TRUE(sw.handle.has_value());
    auto& w = sw.window();
    auto host_state = [&] { return sw.studio.read().host->state(); };
    for (const auto* key : {"mic", "camera"}) {
        const char* button = std::string_view(key) == "mic" ? "rtc-mic" : "rtc-camera";
        const bool before = studio::flag_true(host_state(), key);
        ASSERT_TRUE(w.simulate_click(button));
        EXPECT_EQ(studio::flag_true(host_state(), key), !before) << key;
        ASSERT_TRUE(w.simulate_click(button));
        EXPECT_EQ(studio::flag_true(host_state(), key), before) << key;
    }

    setenv("YALO_TRTC_ENV", (::testing::TempDir() + "studio-no-credentials.env").c_str(), 1);
    const auto missing = rtc_auth::load_credentials();
    ASSERT_FALSE(missing);
    ASSERT_TRUE(w.simulate_click("rtc-join"));
    EXPECT_EQ(sw.studio.read().notice, missing.error());
    EXPECT_EQ(host_state().value("phase", -1), 0) << "nothing reached the host";
    ASSERT_TRUE(w.simulate_click("rtc-leave"));
    EXPECT_EQ(sw.studio.read().notice, missing.error()) << "a leave without a call changes nothing";
    EXPECT_EQ(host_state().value("phase", -1), 0);

    // Credentials that can be read: the message goes as the host is asked to enter.
    setenv("YALO_TRTC_ENV", test_support::write_test_credentials("studio-join-", "studio-user", "s").c_str(), 1);
    setenv("YALO_DEV_TEST_CREDENTIALS", "1", 1);
    setenv("YALO_RTC_SERVICE_URL", "http://127.0.0.1:9", 1);  // nothing listens: the entry fails
    ASSERT_TRUE(rtc_auth::load_credentials());
    ASSERT_TRUE(w.simulate_click("rtc-synthetic"));
    EXPECT_EQ(sw.studio.read().notice, "");
    ASSERT_TRUE(w.simulate_click("rtc-leave"));
    EXPECT_TRUE(app().run_until([&] { return host_state().value("phase", -1) == 0; },
                                core::scaled_wait(std::chrono::seconds(10))))
        << host_state().dump();
    for (const char* name : {"YALO_TRTC_ENV", "YALO_DEV_TEST_CREDENTIALS", "YALO_RTC_SERVICE_URL"}) unsetenv(name);
}
