// The studio: page-cache rules with scripted renders, the page texts, fitting and
// zooming, the studio window offscreen, and the paint self-test run.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "gui/gui.hpp"
#include "studio/pdf_pages.hpp"
#include "studio/studio.hpp"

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

gui::App& app() {
    static int argc = 1;
    static char arg0[] = "test_studio";
    static char* argv[] = {arg0, nullptr};
    static gui::App* instance = new gui::App(argc, argv, {});
    return *instance;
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
    // Beside the sheet, the canvas background.
    const auto bg = image.pixel(static_cast<int>(sheet.origin.x + 2), static_cast<int>(sheet.origin.y + 2));
    EXPECT_EQ((std::array<int, 3>{bg.r, bg.g, bg.b}), (std::array<int, 3>{0xF3, 0xF1, 0xEC}));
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

    // Gone before the dialog answers: nothing to update, nothing breaks.
    bool answered = false;
    app().set_path_prompter([&](const gui::PathPromptOptions&) {
        answered = true;
        return std::optional<std::vector<std::string>>(std::vector<std::string>{missing});
    });
    studio.update([](studio::Studio& s, gui::Context<studio::Studio>& cx) { s.pick_pdf(cx); });
    w.close();
    studio = {};
    board = {};
    app().run_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(answered);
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
