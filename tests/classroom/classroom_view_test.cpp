// The classroom view as the free board and as the demo classroom, offscreen, driven
// through its window: menus and Escape, tools and palette, the view zoom, files picked
// with the dialog, the object bar with its PDF and video sections, reading away from
// the class page and "恢复跟随", the drawer rows with their insert by click, Enter,
// Space and drag, Tab and Enter on the controls, leaving.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app.hpp"
#include "support/scripted_call_host.hpp"
#include "workspace/classroom/classroom_view.hpp"
#include "yalo_native.h"

namespace {

using classroom_test::app;
namespace cr = workspace::classroom;

struct FreeBoard {
    gui::Entity<cr::ClassroomView> view;
    gui::WindowHandle handle;
    std::vector<cr::ClassroomEvent::Kind> events;
    gui::Subscription subscription;

    explicit FreeBoard(cr::Preparation preparation = {}, std::shared_ptr<const cr::Samples> samples = nullptr,
                       std::string title = "自由白板",
                       std::optional<gui::Entity<scene::media::MediaSession>> given_media = std::nullopt) {
        auto media = given_media ? *given_media : app().create<scene::media::MediaSession>([](gui::Context<scene::media::MediaSession>& cx) {
            return scene::media::MediaSession::create(cx);
        });
        view = cr::ClassroomView::open(app(), std::move(title), media, std::move(preparation), std::move(samples));
        gui::WindowOptions options;
        options.bounds = gui::Bounds{{0, 0}, {1200, 800}};
        options.title = "free board";
        auto v = view;
        handle = *app().open_window(options, [v](gui::Window&, gui::App&) { return gui::AnyView(v); });
        subscription = v.update([&](cr::ClassroomView&, gui::Context<cr::ClassroomView>& cx) {
            return cx.subscribe<cr::ClassroomEvent>(v, [this](cr::ClassroomView&, const auto&,
                                                              const cr::ClassroomEvent& e, auto&) {
                events.push_back(e.kind);
            });
        });
        window().draw_now();
    }
    ~FreeBoard() {
        // Background reads and page rasters end before the board does.
        app().run_until([&] { return !board().loading && board().pending_textures.empty(); }, std::chrono::seconds(10));
        if (auto* w = handle.get()) w->close();
        app().run_for(std::chrono::milliseconds(1));
    }
    gui::Window& window() const { return *handle.get(); }
    const cr::ClassroomView& state() const { return view.read(); }
    const scene::Board& board() const { return state().board.read(); }
    bool shows(std::string_view id) const { return classroom_test::shows(window(), id); }
    void click(std::string_view id) const { classroom_test::click(window(), id); }
    void escape() const {
        window().focus(state().focus);
        window().simulate_keystrokes("escape");
        window().draw_now();
    }
    // Keys with the keyboard focus on the control with this id.
    void keys_on(std::string_view id, std::string_view keys) const {
        window().draw_now();
        classroom_test::keys_on(window(), state().control_focus(id), keys);
    }
    gui::Point centre_of(std::string_view id) const {
        window().draw_now();
        auto bounds = window().element_bounds(id);
        EXPECT_TRUE(bounds) << id;
        return bounds ? bounds->center() : gui::Point{};
    }
    // The window point over a board point.
    gui::Point at_board(scene::Vec2 p) const {
        const scene::Board& b = board();
        return {b.bounds.origin.x + b.model.pan.x + p.x * b.model.zoom, b.bounds.origin.y + b.model.pan.y + p.y * b.model.zoom};
    }
    // A press on the control, a move past the drag threshold and a release over `to`.
    void drag(std::string_view from, gui::Point to) const {
        const gui::Point start = centre_of(from);
        window().simulate_mouse_down(start);
        window().simulate_mouse_move({start.x + 10, start.y - 10}, gui::MouseButton::Left);
        window().draw_now();
        window().simulate_mouse_move(to, gui::MouseButton::Left);
        window().draw_now();
        window().simulate_mouse_up(to);
        window().draw_now();
    }
    bool wait(const std::function<bool()>& done) const {
        return app().run_until(
            [&] {
                window().draw_now();
                return done();
            },
            std::chrono::seconds(10));
    }
    std::size_t objects() const { return board().model.doc.objects.size(); }
    void save(const std::string& name) const {
        if (const char* dir = std::getenv("YALO_CLASSROOM_SHOTS")) {
            window().draw_now();
            (void)window().render_to_image().save_png(std::string(dir) + "/" + name + ".png");
        }
    }
};

bool open_menus(const FreeBoard& f, bool imports, bool drawer) {
    return f.shows("imports-menu") == imports && f.shows("local-drawer") == drawer;
}

TEST(FreeBoard, MenusCloseEachOtherAndEscapeClosesThem) {
    FreeBoard f;
    EXPECT_TRUE(f.shows("classroom-header"));
    EXPECT_TRUE(f.shows("join"));
    EXPECT_TRUE(f.shows("test-call"));
    EXPECT_FALSE(f.shows("mic")) << "no call yet";
    EXPECT_TRUE(open_menus(f, false, false));
    f.click("add-material");
    EXPECT_TRUE(open_menus(f, true, false));
    f.save("free-imports");
    f.click("drawer");
    EXPECT_TRUE(open_menus(f, false, true)) << "the drawer closes the imports menu";
    f.save("free-drawer");
    f.click("add-material");
    EXPECT_TRUE(open_menus(f, true, false)) << "the imports menu closes the drawer";
    f.escape();
    EXPECT_TRUE(open_menus(f, false, false));
    f.click("drawer");
    f.click("close-drawer");
    EXPECT_TRUE(open_menus(f, false, false));
    // Escape with nothing open changes nothing.
    f.escape();
    EXPECT_TRUE(open_menus(f, false, false));
}

// Without a shared board the reading-control entries only close the reading menu, and
// the reading retry does nothing at all.
TEST(FreeBoard, ReadingHandlersWithoutASharedBoardOnlyCloseTheMenu) {
    FreeBoard f;
    using Handler = void (cr::ClassroomView::*)(gui::Context<cr::ClassroomView>&);
    const struct {
        const char* what;
        Handler handler;
        bool menu_after;
    } cases[] = {
        {"take control", &cr::ClassroomView::on_take_reading_control, false},
        {"hand to a student", &cr::ClassroomView::on_hand_reading_to_student, false},
        {"end control", &cr::ClassroomView::on_end_reading_control, false},
        {"retry", &cr::ClassroomView::on_reading_tick, true},
    };
    for (const auto& c : cases) {
        f.view.update([&](cr::ClassroomView& v, gui::Context<cr::ClassroomView>& cx) {
            v.menus.reading_menu_open = true;
            v.menus.drawer_open = true;
            (v.*c.handler)(cx);
        });
        EXPECT_EQ(f.state().menus.reading_menu_open, c.menu_after) << c.what;
        EXPECT_TRUE(f.state().menus.drawer_open) << c.what << ": the drawer stays as it was";
        EXPECT_FALSE(f.state().menus.imports_open) << c.what;
        EXPECT_EQ(f.objects(), 0u) << c.what;
    }
}

// A window root that takes its view in later, as a route change does.
struct Holder {
    std::optional<gui::AnyView> child;
    gui::AnyElement render(gui::Window&, gui::Context<Holder>&) {
        if (child) return std::make_unique<gui::ViewElement>(*child);
        return std::make_unique<gui::Div>(gui::div().size_full());
    }
};

// The strip centres its tile by the board's width as last laid out: the view draws again
// when that width changes, with no other event to prompt it.
TEST(FreeBoard, TheCallStripFollowsTheBoardsLaidOutWidth) {
    auto holder = app().create<Holder>([](gui::Context<Holder>&) { return Holder{}; });
    gui::WindowOptions options;
    options.bounds = gui::Bounds{{0, 0}, {1200, 800}};
    options.title = "strip";
    auto handle = *app().open_window(options, [holder](gui::Window&, gui::App&) { return gui::AnyView(holder); });
    gui::Window& window = *handle.get();
    app().run_for(std::chrono::milliseconds(100));
    auto media = app().create<scene::media::MediaSession>(
        [](gui::Context<scene::media::MediaSession>& cx) { return scene::media::MediaSession::create(cx); });
    auto view = cr::ClassroomView::open(app(), "自由白板", media, {}, nullptr);
    holder.update([&](Holder& h, gui::Context<Holder>& cx) {
        h.child = gui::AnyView(view);
        cx.notify();
    });
    struct Case {
        float window_width;
        bool centred;
    };
    for (const Case c : {Case{1200, true}, Case{560, false}, Case{1000, true}}) {
        if (window.viewport_size().width != c.window_width) window.resize({c.window_width, 800});
        auto placed = [&] {
            const auto strip = window.element_bounds("camera-strip");
            const auto tile = window.element_bounds("camera-placeholder");
            if (!strip || !tile) return false;
            return c.centred ? std::abs(tile->center().x - strip->center().x) < 0.5f
                             : std::abs(tile->left() - strip->left()) < 0.5f;
        };
        // Frames come from the loop alone.
        EXPECT_TRUE(app().run_until(placed, std::chrono::seconds(3))) << c.window_width;
        const float width = view.read().board.read().bounds.size.width;
        EXPECT_EQ(cr::strip_centred(width, 0), c.centred) << c.window_width << ": board " << width;
    }
    window.close();
    app().run_for(std::chrono::milliseconds(1));
}

TEST(FreeBoard, ToolsPaletteAndZoom) {
    FreeBoard f;
    ASSERT_EQ(f.board().model.tool, scene::Tool::Pen);
    EXPECT_TRUE(f.shows("pen-palette"));
    f.click("color#2");
    EXPECT_EQ(f.board().model.pen_color, 0x9EC694u);
    f.click("select");
    EXPECT_EQ(f.board().model.tool, scene::Tool::Select);
    EXPECT_FALSE(f.shows("pen-palette")) << "the palette belongs to the pen";
    f.click("pan");
    EXPECT_EQ(f.board().model.tool, scene::Tool::Pan);
    f.click("pen");
    EXPECT_TRUE(f.shows("pen-palette"));

    f.click("zoom-in");
    EXPECT_FLOAT_EQ(f.board().model.zoom, 1.15f);
    f.click("zoom-out");
    f.click("zoom-out");
    EXPECT_NEAR(f.board().model.zoom, 0.8695652f, 1e-5);
    f.save("free-tools");
}

// The empty board's hint says to write on the board: a pen stroke that starts on the
// hint's text draws.
TEST(FreeBoard, APenStrokeStartedOnTheEmptyHintDraws) {
    FreeBoard f;
    ASSERT_EQ(f.objects(), 0u);
    ASSERT_EQ(f.board().model.tool, scene::Tool::Pen);
    f.window().draw_now();
    const auto area = f.window().element_bounds("object-drop-target");
    ASSERT_TRUE(area);
    // On "开始这堂课", 1.25 rem in from the area's corner.
    const gui::Point start{area->origin.x + 40, area->origin.y + 32};
    f.window().simulate_mouse_down(start);
    for (int i = 1; i <= 6; ++i) {
        f.window().simulate_mouse_move({start.x + 8 * i, start.y + 3 * i}, gui::MouseButton::Left);
        f.window().draw_now();
    }
    f.window().simulate_mouse_up({start.x + 48, start.y + 18});
    f.window().draw_now();
    ASSERT_EQ(f.objects(), 1u);
    EXPECT_TRUE(f.board().model.doc.objects.front().content.is<scene::Content::Ink>());
}

TEST(FreeBoard, APictureFromTheFileDialogAndTheObjectBar) {
    FreeBoard f;
    // A picture to pick: the window's own rendering.
    const char* tmp = std::getenv("TEST_TMPDIR");
    const std::filesystem::path dir =
        std::filesystem::path(tmp ? tmp : std::filesystem::temp_directory_path().string()) / "classroom-view";
    std::filesystem::create_directories(dir);
    const std::string png = (dir / "picked.png").string();
    ASSERT_TRUE(f.window().render_to_image().save_png(png));
    app().set_path_prompter([&](const gui::PathPromptOptions&) { return gui::PathPromptAnswer{{png}}; });
    f.click("add-material");
    f.click("image");
    EXPECT_FALSE(f.shows("imports-menu")) << "picking closes the menu";
    const bool loaded =
        app().run_until([&] { return f.board().model.doc.objects.size() == 1; }, std::chrono::seconds(10));
    app().set_path_prompter(nullptr);
    ASSERT_TRUE(loaded) << f.board().hint;
    f.window().draw_now();

    // Selected: the object bar.
    f.click("select");
    {
        const scene::Board& b = f.board();
        const scene::Rect r = b.model.doc.objects.front().rect;
        const gui::Point centre{b.bounds.origin.x + b.model.pan.x + (r.x + r.width / 2) * b.model.zoom,
                                b.bounds.origin.y + b.model.pan.y + (r.y + r.height / 2) * b.model.zoom};
        f.window().simulate_click(centre);
        f.window().draw_now();
    }
    ASSERT_TRUE(f.shows("object-bar"));
    const float width = f.board().model.doc.objects.front().rect.width;
    f.click("bigger");
    EXPECT_NEAR(f.board().model.doc.objects.front().rect.width, width * 1.15f, 0.01f);
    f.click("smaller");
    EXPECT_NEAR(f.board().model.doc.objects.front().rect.width, width, 0.01f);
    EXPECT_FALSE(f.shows("prev")) << "page buttons only for a PDF";
    f.save("free-picture");
    // The bar's buttons are 26 px high; its icon buttons 26 px square.
    for (const char* id : {"smaller", "remove"}) {
        const auto bounds = f.window().element_bounds(id);
        ASSERT_TRUE(bounds) << id;
        EXPECT_FLOAT_EQ(bounds->size.height, 26) << id;
    }
    EXPECT_FLOAT_EQ(f.window().element_bounds("remove")->size.width, 26);
    f.click("remove");
    EXPECT_TRUE(f.board().model.doc.objects.empty());
    EXPECT_FALSE(f.shows("object-bar"));

    // Leaving the board.
    f.click("back");
    f.click("end");
    EXPECT_EQ(f.events, (std::vector{cr::ClassroomEvent::Kind::Back, cr::ClassroomEvent::Kind::Close}));
}

std::shared_ptr<const cr::Samples> demo_samples() {
    return std::make_shared<const cr::Samples>(cr::Samples{
        {"认识春天课件", 1, 0, "12 页", "课件"},
        {"春天的歌", 2, 1, "3 分钟", "视频"},
        {"花园照片", 3, 2, "1 张", "图片"},
        {"植物百科", 4, 3, "网页", "网页"},
    });
}

TEST(DemoClassroom, DrawerRowsInsertTheCoursePdfByClickKeysAndDrag) {
    // 9 names no material; 1 is listed twice.
    FreeBoard f(cr::Preparation{{1, 9, 2, 3, 4, 1}, 3}, demo_samples(), "春天的课");
    EXPECT_EQ(f.state().call_room_key(), "course-3");
    {
        auto rows = f.view.update([](cr::ClassroomView& v, gui::Context<cr::ClassroomView>& cx) {
            std::vector<bool> out;
            for (std::uint8_t id : {1, 9, 2, 4}) out.push_back(v.prepared_row(id, cx).has_value());
            return out;
        });
        EXPECT_EQ(rows, (std::vector<bool>{true, false, true, true})) << "an id without a material gives no row";
    }
    f.click("drawer");
    ASSERT_TRUE(f.shows("local-drawer"));
    EXPECT_TRUE(f.shows("course-assets"));
    EXPECT_TRUE(f.shows("prepared#1"));
    for (const char* other : {"prepared#2", "prepared#3", "prepared#4", "prepared#9"})
        EXPECT_FALSE(f.shows(other)) << other << ": only PDF rows can be inserted";
    f.save("demo-drawer");

    // A click: the drawer closes and the course PDF lands at the cascade position.
    f.click("prepared#1");
    EXPECT_FALSE(f.shows("local-drawer"));
    ASSERT_TRUE(f.wait([&] { return f.objects() == 1; })) << f.board().hint;
    EXPECT_EQ(f.board().model.doc.objects[0].rect.x, 60);
    EXPECT_EQ(f.board().model.doc.objects[0].rect.y, 60);
    EXPECT_TRUE(f.board().model.doc.objects[0].content.is<scene::Content::Pdf>());

    // Enter and Space on the focused button do the same, each inserting an object of its own.
    f.click("drawer");
    f.keys_on("prepared#1", "enter");
    EXPECT_FALSE(f.shows("local-drawer"));
    f.click("drawer");
    f.keys_on("prepared#1", "space");
    ASSERT_TRUE(f.wait([&] { return f.objects() == 3; }));
    EXPECT_EQ(f.board().model.doc.objects[2].rect.x, 60 + 2 * 36);
    EXPECT_NE(f.board().model.doc.objects[1].id, f.board().model.doc.objects[2].id);

    // Dragged onto the board: the PDF lands where it is dropped.
    f.click("drawer");
    const gui::Point drop = f.at_board({500, 330});
    f.drag("prepared#1", drop);
    EXPECT_FALSE(f.shows("local-drawer")) << "the drop closes the drawer";
    ASSERT_TRUE(f.wait([&] { return f.objects() == 4; }));
    EXPECT_NEAR(f.board().model.doc.objects[3].rect.x, 500, 0.01);
    EXPECT_NEAR(f.board().model.doc.objects[3].rect.y, 330, 0.01);
    f.save("demo-pdfs");
}

TEST(FreeBoard, PdfPagesAndReadingAwayFromTheClassPage) {
    FreeBoard f(cr::Preparation{{1}, 0}, demo_samples());
    f.click("drawer");
    f.click("prepared#1");
    ASSERT_TRUE(f.wait([&] { return f.objects() == 1; }));
    ASSERT_TRUE(f.shows("object-bar")) << "a new object is selected";
    auto pdf = f.board().selected_pdf();
    ASSERT_TRUE(pdf && pdf->second > 1) << "the course PDF has pages to turn";
    for (const char* id : {"prev", "next"}) {
        const auto bounds = f.window().element_bounds(id);
        ASSERT_TRUE(bounds) << id;
        EXPECT_FLOAT_EQ(bounds->size.height, 26) << id;
    }
    f.click("prev");
    EXPECT_EQ(f.board().selected_pdf()->first, 0u) << "the first page stays";
    f.click("next");
    EXPECT_EQ(f.board().selected_pdf()->first, 1u);
    for (std::uint64_t i = 1; i < pdf->second + 2; ++i) f.click("next");
    EXPECT_EQ(f.board().selected_pdf()->first, pdf->second - 1) << "the last page stays";
    EXPECT_FALSE(f.shows("pdf-follow")) << "on its class page";
    EXPECT_FALSE(f.shows("reading-status")) << "no shared reading on a free board";
    EXPECT_FALSE(f.shows("reading-menu"));

    // The wheel over the PDF reads it on this board only: "恢复跟随" brings it back.
    const scene::Rect r = f.board().model.doc.objects[0].rect;
    f.window().simulate_scroll(f.at_board({r.x + r.width / 2, r.y + r.height / 2}), gui::ScrollDelta{false, {0, 120}});
    ASSERT_TRUE(f.shows("pdf-follow"));
    f.save("free-pdf-reading");
    f.keys_on("pdf-follow", "space");
    EXPECT_FALSE(f.shows("pdf-follow"));
    EXPECT_TRUE(f.board().model.doc.pdf_views.empty());
    EXPECT_EQ(f.board().hint, "已回到课堂页码 · 课件内滚轮为本机阅读，⌘滚轮缩放内容，手形工具移动白板");
}

TEST(FreeBoard, VideoControlsActOnWhatTheyShowed) {
    FreeBoard f;
    const std::string clip = std::string(YALO_SOURCE_DIR) + "/assets/video-test.mp4";
    std::vector<gui::PathPromptOptions> asked;
    // Two files chosen: only the first counts.
    app().set_path_prompter([&](const gui::PathPromptOptions& o) {
        asked.push_back(o);
        return gui::PathPromptAnswer{{clip, clip}};
    });
    f.click("add-material");
    f.click("video-file");
    EXPECT_FALSE(f.shows("imports-menu")) << "closed while the dialog is open";
    EXPECT_TRUE(f.wait([&] { return f.objects() > 0; }));
    app().set_path_prompter(nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].prompt, "插入 MP4 / MOV 视频");
    EXPECT_TRUE(asked[0].files);
    EXPECT_FALSE(asked[0].directories);
    EXPECT_FALSE(asked[0].multiple);
    EXPECT_FALSE(f.shows("imports-menu"));
    ASSERT_EQ(f.objects(), 1u);
    ASSERT_TRUE(f.wait([&] { return f.board().video_selection() && f.board().video_selection()->ready; }));
    ASSERT_TRUE(f.shows("video-play"));
    for (const char* id : {"video-back", "video-time", "video-forward", "video-mute"}) EXPECT_TRUE(f.shows(id)) << id;
    for (const char* id : {"video-back", "video-forward"})
        EXPECT_FLOAT_EQ(f.window().element_bounds(id)->size.height, 26) << id;
    EXPECT_FALSE(f.shows("prev")) << "no page buttons for a video";
    const double duration = f.board().video_selection()->duration;
    ASSERT_GT(duration, 1.0);

    f.click("video-play");
    EXPECT_TRUE(f.board().video_selection()->playing);
    f.save("free-video-playing");
    f.click("video-play");
    EXPECT_FALSE(f.board().video_selection()->playing);
    // Forward from the start: 5 s on, or the end of a shorter clip.
    f.click("video-back");
    ASSERT_TRUE(f.wait([&] { return !f.board().video_selection()->seeking && f.board().video_selection()->position < 0.2; }));
    f.click("video-forward");
    const double target = std::min(5.0, duration);
    EXPECT_TRUE(f.wait([&] {
        const auto v = f.board().video_selection();
        return !v->seeking && std::abs(v->position - target) < 0.3;
    })) << f.board().video_selection()->position;
    f.click("video-mute");
    EXPECT_TRUE(f.board().video_selection()->muted);
    f.keys_on("video-mute", "enter");
    EXPECT_FALSE(f.board().video_selection()->muted);
    f.save("free-video");

    // Leaving pauses the board's videos.
    f.click("video-play");
    EXPECT_TRUE(f.board().video_selection()->playing);
    f.click("end");
    EXPECT_FALSE(f.board().video_selection()->playing);
    EXPECT_EQ(f.events, (std::vector{cr::ClassroomEvent::Kind::Close}));
}

TEST(FreeBoard, ACancelledOrEmptyDialogChangesNothing) {
    FreeBoard f;
    for (gui::PathPromptAnswer answer : {gui::PathPromptAnswer{}, gui::PathPromptAnswer{std::vector<std::string>{}}}) {
        bool asked = false;
        app().set_path_prompter([&](const gui::PathPromptOptions&) {
            asked = true;
            return answer;
        });
        f.click("add-material");
        f.click("pdf");
        EXPECT_TRUE(f.wait([&] { return asked; }));
        app().run_for(std::chrono::milliseconds(20));
        app().set_path_prompter(nullptr);
        EXPECT_FALSE(f.shows("imports-menu"));
        EXPECT_EQ(f.objects(), 0u);
        EXPECT_FALSE(f.board().loading);
        EXPECT_TRUE(f.board().hint.empty()) << f.board().hint;
    }
    // While a picked PDF is read, the menu offers only the video.
    f.view.update([](cr::ClassroomView& v, auto&) {
        v.board.update([](scene::Board& b, gui::Context<scene::Board>& bcx) { b.open_pdf(std::nullopt, std::nullopt, bcx); });
    });
    ASSERT_TRUE(f.board().loading);
    f.click("add-material");
    EXPECT_FALSE(f.shows("pdf"));
    EXPECT_FALSE(f.shows("image"));
    EXPECT_TRUE(f.shows("video-file"));
    f.save("free-imports-loading");
    // The read ends before the test does (its background work must not outlive the run).
    EXPECT_TRUE(f.wait([&] { return !f.board().loading; }));
    EXPECT_TRUE(f.shows("pdf"));
}

TEST(FreeBoard, TabEnterAndSpaceOnTheControls) {
    FreeBoard f;
    f.keys_on("zoom-in", "enter");
    EXPECT_FLOAT_EQ(f.board().model.zoom, 1.15f);
    f.keys_on("zoom-in", "space");
    EXPECT_NEAR(f.board().model.zoom, 1.3225f, 1e-5);
    f.keys_on("zoom-in", "a b");
    EXPECT_NEAR(f.board().model.zoom, 1.3225f, 1e-5) << "other keys pass on";
    // The window's focus order goes from one control to the next.
    f.keys_on("select", "");
    f.window().focus_next();
    f.window().simulate_keystrokes("enter");
    EXPECT_EQ(f.board().model.tool, scene::Tool::Pen) << "after the select tool comes the pen";
    EXPECT_TRUE(f.window().is_focused(f.board().focus)) << "a tool gives the board the keyboard focus";
    f.keys_on("add-material", "space");
    EXPECT_TRUE(f.shows("imports-menu"));
    // Escape from a focused control still closes the menus.
    f.keys_on("close-imports", "escape");
    EXPECT_FALSE(f.shows("imports-menu"));
    f.keys_on("drawer", "enter");
    EXPECT_TRUE(f.shows("local-drawer"));
    f.keys_on("close-drawer", "enter");
    EXPECT_FALSE(f.shows("local-drawer"));
}

TEST(FreeBoard, StatusLineFollowsTheSharedBoardsSaveState) {
    using workspace::cloud_scene::CloudScene;
    FreeBoard f;
    auto cloud = app().create<CloudScene>(
        [&](gui::Context<CloudScene>& cx) { return CloudScene::create(f.state().board, "", cx); });
    struct Case {
        const char* what;
        std::function<void(CloudScene&)> set;
        cr::SaveState state;
    };
    const core::Uuid id = core::Uuid::random();
    const Case cases[] = {
        {"nothing waits", [](CloudScene&) {}, {false, false, false, false}},
        {"ink save error", [](CloudScene& c) { c.core.ink.save_error = "x"; }, {true, false, false, false}},
        {"reading request", [](CloudScene& c) { c.reading_in_flight = true; }, {false, true, false, false}},
        {"reading moves", [&](CloudScene& c) { c.local_moves[id] = {}; }, {false, true, false, false}},
        {"layout change", [&](CloudScene& c) { c.core.replica.desired[id] = std::nullopt; }, {false, true, false, false}},
        {"ink load error alone", [](CloudScene& c) { c.core.ink.load_error = "x"; }, {false, false, true, false}},
        {"pictures", [&](CloudScene& c) { c.hydration_failures[id] = "x"; }, {false, false, false, true}},
    };
    for (const auto& c : cases) {
        cloud.update([&](CloudScene& s, auto&) {
            s.core.ink.save_error.clear();
            s.core.ink.load_error.clear();
            s.reading_in_flight = false;
            s.local_moves.clear();
            s.core.replica.desired.clear();
            s.hydration_failures.clear();
            c.set(s);
        });
        const cr::SaveState got = cr::save_state(cloud.read());
        EXPECT_EQ(got.write_failed, c.state.write_failed) << c.what;
        EXPECT_EQ(got.pending, c.state.pending) << c.what;
        EXPECT_EQ(got.ink_load_failed, c.state.ink_load_failed) << c.what;
        EXPECT_EQ(got.images_failed, c.state.images_failed) << c.what;
    }
}

// The shared board panel's recovery buttons: which state shows which, and what a click
// on each leaves behind (no service: the syncs they end with have nothing to send).
TEST(FreeBoard, SidePanelRecoveryButtonsFollowTheirState) {
    using workspace::cloud_scene::CloudScene;
    FreeBoard f;
    auto cloud = app().create<CloudScene>(
        [&](gui::Context<CloudScene>& cx) { return CloudScene::create(f.state().board, "", cx); });
    gui::WindowOptions options;
    options.bounds = gui::Bounds{{0, 0}, {420, 900}};
    options.title = "side panel";
    auto handle = *app().open_window(options, [cloud](gui::Window&, gui::App&) { return gui::AnyView(cloud); });
    gui::Window& panel = *handle.get();
    const core::Uuid id = core::Uuid::random();
    const workspace::cloud_scene::FailedWrite refused{model::Job{id, std::nullopt, "1", {}}, "白板已被他人修改"};
    auto set = [&](const std::function<void(CloudScene&)>& change) {
        cloud.update([&](CloudScene& s, auto&) {
            auto& ink = s.core.ink;
            ink.pending_creates.clear();
            ink.pending_changes.clear();
            ink.save_error.clear();
            ink.load_error.clear();
            ink.job_running = false;
            s.core.replica.failed.reset();
            s.core.replica.desired.clear();
            s.hydration_failures.clear();
            change(s);
        });
    };
    auto shown = [&] {
        std::vector<std::string> out;
        for (const char* b : {"retry-ink", "discard-ink", "retry-scene", "discard-scene", "retry-images"})
            if (classroom_test::shows(panel, b)) out.emplace_back(b);
        return out;
    };
    using Ids = std::vector<std::string>;
    const Ids ink{"retry-ink", "discard-ink"};
    struct Case {
        const char* what;
        std::function<void(CloudScene&)> change;
        Ids shown;
    };
    const Case cases[] = {
        {"nothing waits", [](CloudScene&) {}, {}},
        {"a stroke waits", [&](CloudScene& s) { s.core.ink.pending_creates[id] = {}; }, ink},
        {"an ink change waits", [&](CloudScene& s) { s.core.ink.pending_changes[id] = std::nullopt; }, ink},
        {"ink save error", [](CloudScene& s) { s.core.ink.save_error = "x"; }, ink},
        {"ink load error", [](CloudScene& s) { s.core.ink.load_error = "x"; }, ink},
        {"a refused change", [&](CloudScene& s) { s.core.replica.failed = refused; }, {"retry-scene", "discard-scene"}},
        {"a picture failed", [&](CloudScene& s) { s.hydration_failures[id] = "x"; }, {"retry-images"}},
    };
    for (const auto& c : cases) {
        set(c.change);
        EXPECT_EQ(shown(), c.shown) << c.what;
    }

    // "retry-ink" clears both texts and asks for a fresh load: the block goes at once.
    set([](CloudScene& s) {
        s.core.ink.save_error = "x";
        s.core.ink.load_error = "y";
    });
    classroom_test::click(panel, "retry-ink");
    EXPECT_TRUE(cloud.read().core.ink.save_error.empty());
    EXPECT_TRUE(cloud.read().core.ink.load_error.empty());
    EXPECT_TRUE(cloud.read().core.ink.refresh_needed);
    EXPECT_EQ(shown(), Ids{});

    // "discard-ink" waits for a running ink job, then drops the unsaved ink.
    set([&](CloudScene& s) {
        s.core.ink.pending_creates[id] = {};
        s.core.ink.save_error = "x";
        s.core.ink.job_running = true;
    });
    classroom_test::click(panel, "discard-ink");
    EXPECT_EQ(cloud.read().core.ink.pending_creates.size(), 1u) << "a job runs";
    EXPECT_EQ(cloud.read().core.ink.save_error, "x");
    EXPECT_EQ(shown(), ink);
    cloud.update([](CloudScene& s, auto&) { s.core.ink.job_running = false; });
    classroom_test::click(panel, "discard-ink");
    EXPECT_TRUE(cloud.read().core.ink.pending_creates.empty());
    EXPECT_TRUE(cloud.read().core.ink.save_error.empty());
    EXPECT_EQ(shown(), Ids{});

    // "retry-scene" drops only the failure; "discard-scene" the object's local change too.
    auto refused_move = [&](CloudScene& s) {
        s.core.replica.failed = refused;
        s.core.replica.desired[id] = std::nullopt;
    };
    set(refused_move);
    classroom_test::click(panel, "retry-scene");
    EXPECT_FALSE(cloud.read().core.replica.failed);
    EXPECT_TRUE(cloud.read().core.replica.desired.contains(id)) << "the local change stays";
    set(refused_move);
    classroom_test::click(panel, "discard-scene");
    EXPECT_FALSE(cloud.read().core.replica.failed);
    EXPECT_FALSE(cloud.read().core.replica.desired.contains(id));

    set([&](CloudScene& s) { s.hydration_failures[id] = "x"; });
    classroom_test::click(panel, "retry-images");
    EXPECT_TRUE(cloud.read().hydration_failures.empty());
    EXPECT_EQ(shown(), Ids{});

    // Anyone but the teacher may click "refresh-prep"; nothing is asked for.
    ASSERT_FALSE(cloud.read().core.teacher);
    const std::string notice = cloud.read().notice;
    classroom_test::click(panel, "refresh-prep");
    EXPECT_FALSE(cloud.read().loading_preparations);
    EXPECT_EQ(cloud.read().notice, notice);
    handle.get()->close();
}

// The view redraws on the changes of its board and of the shared board attached last;
// one that another replaced no longer redraws it.
TEST(FreeBoard, RedrawsOnItsBoardAndTheAttachedSharedBoard) {
    using workspace::cloud_scene::CloudScene;
    FreeBoard f;
    struct Counter {
        int notified = 0;
    };
    auto counter = app().create<Counter>([](gui::Context<Counter>&) { return Counter{}; });
    const gui::Subscription watching = counter.update([&](Counter&, gui::Context<Counter>& cx) {
        return cx.observe(f.view, [](Counter& c, const auto&, gui::Context<Counter>&) { ++c.notified; });
    });
    auto redraws = [&](const auto& entity, auto signal) {
        const int before = counter.read().notified;
        entity.update([&](auto&, auto& cx) { signal(cx); });
        return counter.read().notified > before;
    };
    // A board change reported without a notify of the board (no shared board to pass it on).
    EXPECT_TRUE(redraws(f.state().board, [](gui::Context<scene::Board>& cx) { cx.emit(scene::BoardChanged{}); }));

    auto make = [&] {
        return app().create<CloudScene>(
            [&](gui::Context<CloudScene>& cx) { return CloudScene::create(f.state().board, "", cx); });
    };
    const auto first = make(), second = make();
    for (const auto& cloud : {first, second})
        f.view.update([&](cr::ClassroomView& v, gui::Context<cr::ClassroomView>& cx) { v.attach_cloud_scene(cloud, cx); });
    auto notify = [](auto& cx) { cx.notify(); };
    EXPECT_FALSE(redraws(first, notify)) << "replaced";
    EXPECT_TRUE(redraws(second, notify)) << "attached";
    EXPECT_TRUE(f.state().cloud_scene == second);
}

// A call tile lands on the view's own board unless the view belongs to a live lesson,
// whose tiles are shared ones only; a shared board attached to a board of its own
// does not take them.
TEST(FreeBoard, CallTilesStayOnTheOwnBoardUnlessLive) {
    using workspace::cloud_scene::CloudScene;
    struct Case {
        const char* what;
        bool live;
        bool attach;
        bool placed;
    };
    for (const Case c : {Case{"free board", false, false, true}, Case{"free board, shared board attached", false, true, true},
                         Case{"live, no shared board", true, false, false}}) {
        FreeBoard f;
        f.view.update([&](cr::ClassroomView& v, gui::Context<cr::ClassroomView>& cx) {
            v.live = c.live;
            if (c.attach)
                v.attach_cloud_scene(app().create<CloudScene>([&](gui::Context<CloudScene>& ccx) {
                    return CloudScene::create(v.board, "", ccx);
                }),
                                     cx);
        });
        const auto id = f.view.update([](cr::ClassroomView& v, gui::Context<cr::ClassroomView>& cx) {
            return v.forward_action({"room-1", "user-1"}, scene::Vec2{30, 40}, cx);
        });
        EXPECT_EQ(id.has_value(), c.placed) << c.what;
        EXPECT_EQ(f.objects(), c.placed ? 1u : 0u) << c.what;
        if (!id) continue;
        const scene::BoardObject* o = f.board().model.doc.get(*id);
        ASSERT_TRUE(o) << c.what;
        EXPECT_EQ(o->name, "通话画面") << c.what;
        EXPECT_EQ(o->rect, (scene::Rect{30, 40, 320, 180})) << c.what;
    }
}

TEST(FreeBoard, WebPageControls) {
    setenv("YALO_WEB_SCENE_TEST", "1", 1);
    FreeBoard f;
    // A web page on the board (the free board has no web import of its own).
    const scene::Id page = f.state().board.update([](scene::Board& b, gui::Context<scene::Board>& cx) {
        return b.add_object(scene::Content::Web{yalo_web_fixture_address(), scene::Id::random()}, "网页", 320, 200,
                            scene::Vec2{40, 40}, cx);
    });
    ASSERT_TRUE(f.wait([&] { return f.board().web_views.contains(page); }));
    ASSERT_TRUE(f.shows("web-interact"));
    EXPECT_FLOAT_EQ(f.window().element_bounds("web-interact")->size.height, 26);
    EXPECT_TRUE(f.shows("web-reload"));
    EXPECT_FALSE(f.shows("video-play"));
    EXPECT_FALSE(f.shows("prev"));
    // "操作网页" starts the interaction with the page in view, and with it the select tool.
    f.click("web-interact");
    EXPECT_EQ(f.board().web_interaction, page);
    EXPECT_EQ(f.board().model.tool, scene::Tool::Select);
    ASSERT_TRUE(f.wait([&] { return f.board().web_views.at(page).state.interactive; }));
    f.save("free-web-interacting");
    // Now it reads "结束网页操作" and ends it.
    f.keys_on("web-interact", "space");
    EXPECT_FALSE(f.board().web_interaction);
    ASSERT_TRUE(f.wait([&] { return !f.board().web_views.at(page).state.interactive; }));
    // Pressed again at once, before the page reports that it takes input, it still reads
    // "操作网页" and starts again; once the page reports it, it ends the interaction.
    f.click("web-interact");
    ASSERT_EQ(f.board().web_interaction, page);
    ASSERT_FALSE(f.board().web_views.at(page).state.interactive);
    f.click("web-interact");
    EXPECT_EQ(f.board().web_interaction, page);
    ASSERT_TRUE(f.wait([&] { return f.board().web_views.at(page).state.interactive; }));
    f.click("web-interact");
    EXPECT_FALSE(f.board().web_interaction);
    f.click("web-reload");
    EXPECT_TRUE(f.board().web_views.contains(page));
    f.view.update([](cr::ClassroomView& v, auto&) {
        v.board.update([](scene::Board& b, gui::Context<scene::Board>& bcx) { b.suspend_media(bcx); });
    });
    unsetenv("YALO_WEB_SCENE_TEST");
}

TEST(FreeBoard, AFailedTestCallKeepsItsTextUntilTheNextAttempt) {
    // A room name the call cannot take: both joins fail before any call starts.
    setenv("YALO_RTC_TEST_ROOM", "no spaces allowed", 1);
    FreeBoard f;
    unsetenv("YALO_RTC_TEST_ROOM");
    f.click("join");
    EXPECT_EQ(f.state().test_call_error, "房间名仅支持 1–32 位字母、数字、短横线或下划线");
    EXPECT_FALSE(f.state().media.read().room_key()) << "no call";
    EXPECT_TRUE(f.shows("join")) << "still idle: the join controls stay";
    f.keys_on("test-call", "enter");
    EXPECT_EQ(f.state().test_call_error, "房间名仅支持 1–32 位字母、数字、短横线或下划线");
    f.save("free-test-call-failed");
}

// A media session whose call host is the scripted one: its state is what the test sets.
gui::Entity<scene::media::MediaSession> scripted_media(std::shared_ptr<test_support::ScriptedCallHost> host) {
    using scene::media::MediaSession;
    return app().create<MediaSession>([host](gui::Context<MediaSession>& cx) {
        scene::media::MediaSessionCore::Ports ports;
        ports.diagnostics = [](std::string_view, nlohmann::ordered_json) {};
        ports.test_room = [] { return std::optional<std::string>(); };
        ports.load_credentials = []() -> core::Result<scene::media::RtcCredentials> {
            return scene::media::RtcCredentials{7, "me", "sig", ""};
        };
        auto factory = [host](gui::Window&) -> std::shared_ptr<scene::media::CallHost> { return host; };
        return MediaSession::create(cx, factory, std::move(ports));
    });
}

// The call column shows the switches and "退出通话" for this view's own call only, and
// "离开白板" hangs up only that call. The host writes its phase as a plain JSON integer
// (signed), as hosts may.
TEST(FreeBoard, CallControlsAndLeavingActOnThisViewsCallOnly) {
    using scene::media::MediaSession;
    struct Case {
        const char* what;
        const char* call_room;
        bool own;
    };
    for (const Case c : {Case{"own call", "course-0", true}, Case{"another classroom's call", "course-3", false}}) {
        auto host = std::make_shared<test_support::ScriptedCallHost>(false);
        FreeBoard f({}, nullptr, "自由白板", scripted_media(host));
        auto joined = f.state().media.update([&](MediaSession& s, gui::Context<MediaSession>& mcx) {
            return s.join_test_room(c.call_room, false, f.window(), mcx);
        });
        ASSERT_TRUE(joined) << c.what << ": " << joined.error();
        host->next = nlohmann::ordered_json{{"phase", 2}, {"mic", true}, {"camera", false}};
        ASSERT_TRUE(f.wait([&] { return f.state().media.read().phase() == 2; })) << c.what;
        EXPECT_FALSE(f.shows("join")) << c.what;
        EXPECT_FALSE(f.shows("test-call")) << c.what;
        EXPECT_EQ(f.shows("mic"), c.own) << c.what;
        EXPECT_EQ(f.shows("camera"), c.own) << c.what;
        EXPECT_EQ(f.shows("leave"), c.own) << c.what;
        f.click("end");
        EXPECT_EQ(std::ranges::count(host->calls, std::string("leave")), c.own ? 1 : 0) << c.what;
        EXPECT_EQ(f.events, (std::vector{cr::ClassroomEvent::Kind::Close})) << c.what;
        // The other classroom's call is still up; it ends here.
        f.state().media.update(MediaSession::hang_up_closure());
        host->next = nlohmann::ordered_json{{"phase", 0}};
        EXPECT_TRUE(f.wait([&] { return f.state().media.read().phase() == 0; })) << c.what;
    }
}

// Each pick asks for one file, no folder, with the kind's prompt and no filter; of two
// paths chosen only the first reaches the board.
TEST(FreeBoard, TheDialogAsksForOneFileOfItsKindAndOnlyTheFirstPathLands) {
    FreeBoard f;
    struct Case {
        const char* button;
        const char* prompt;
    };
    for (const Case c : {Case{"pdf", "插入 PDF"}, Case{"image", "插入 PNG 图片"}, Case{"video-file", "插入 MP4 / MOV 视频"}}) {
        std::optional<gui::PathPromptOptions> asked;
        app().set_path_prompter([&](const gui::PathPromptOptions& o) {
            asked = o;
            return gui::PathPromptAnswer{};
        });
        f.click("add-material");
        f.click(c.button);
        EXPECT_TRUE(f.wait([&] { return asked.has_value(); })) << c.button;
        app().set_path_prompter(nullptr);
        if (!asked) continue;
        EXPECT_TRUE(asked->files) << c.button;
        EXPECT_FALSE(asked->directories) << c.button;
        EXPECT_FALSE(asked->multiple) << c.button;
        EXPECT_EQ(asked->prompt, c.prompt) << c.button;
    }
    const char* tmp = std::getenv("TEST_TMPDIR");
    const std::filesystem::path dir =
        std::filesystem::path(tmp ? tmp : std::filesystem::temp_directory_path().string()) / "classroom-two-paths";
    std::filesystem::create_directories(dir);
    const std::string first = (dir / "first.png").string(), second = (dir / "second.png").string();
    ASSERT_TRUE(f.window().render_to_image().save_png(first));
    ASSERT_TRUE(f.window().render_to_image().save_png(second));
    app().set_path_prompter([&](const gui::PathPromptOptions&) { return gui::PathPromptAnswer{{first, second}}; });
    f.click("add-material");
    f.click("image");
    const bool loaded = f.wait([&] { return f.objects() == 1 && !f.board().loading; });
    app().set_path_prompter(nullptr);
    ASSERT_TRUE(loaded) << f.board().hint;
    app().run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(f.objects(), 1u);
    EXPECT_EQ(f.board().model.doc.objects.front().name, "first.png");
}

// Without a call, the free board shows its header, the room control and the two join
// controls; the live classroom shows none of them (the room view joins its call) and
// keeps only the strip's placeholder.
TEST(FreeBoard, TheLiveClassroomHasNoHeaderRoomOrJoinControls) {
    struct Case {
        const char* what;
        bool live;
    };
    for (const Case c : {Case{"free board", false}, Case{"live classroom", true}}) {
        FreeBoard f;
        f.view.update([&](cr::ClassroomView& v, gui::Context<cr::ClassroomView>& cx) {
            v.live = c.live;
            cx.notify();
        });
        for (const char* id : {"classroom-header", "back", "end", "room", "join", "test-call"})
            EXPECT_EQ(f.shows(id), !c.live) << c.what << ": " << id;
        EXPECT_TRUE(f.shows("camera-placeholder")) << c.what;
        EXPECT_FALSE(f.shows("mic")) << c.what;
        EXPECT_FALSE(f.shows("leave")) << c.what;
    }
}

// A call tile's "放入白板" takes the keyboard focus like every control: Enter and Space
// on it place the tile as a click does, each an object of its own; the tile dragged
// onto the board lands at the drop point.
TEST(FreeBoard, ATilesInsertControlRunsOnClickEnterAndSpace) {
    using scene::media::MediaSession;
    auto host = std::make_shared<test_support::ScriptedCallHost>(false);
    FreeBoard f({}, nullptr, "自由白板", scripted_media(host));
    auto joined = f.state().media.update([&](MediaSession& s, gui::Context<MediaSession>& mcx) {
        return s.join_test_room(f.state().call_room_key(), false, f.window(), mcx);
    });
    ASSERT_TRUE(joined) << joined.error();
    host->next = nlohmann::ordered_json{{"phase", 2}, {"mic", false}, {"camera", false}};
    ASSERT_TRUE(f.wait([&] { return f.shows("insert-live#0"); }));
    const auto users = f.state().media.read().video_users();
    ASSERT_EQ(users.size(), 1u);
    f.keys_on("insert-live#0", "enter");
    f.keys_on("insert-live#0", "space");
    f.click("insert-live#0");
    ASSERT_EQ(f.objects(), 3u);
    // Dragged onto the board, the tile lands where it is dropped.
    f.drag("tile-" + users[0].second, f.at_board({400, 300}));
    ASSERT_EQ(f.objects(), 4u);
    const scene::Rect dropped = f.board().model.doc.objects.back().rect;
    EXPECT_NEAR(dropped.x, 400, 0.01);
    EXPECT_NEAR(dropped.y, 300, 0.01);
    EXPECT_EQ(dropped.width, 320);
    EXPECT_EQ(dropped.height, 180);
    for (const auto& o : f.board().model.doc.objects) {
        EXPECT_EQ(o.name, "通话画面");
        const auto* live = o.content.as<scene::Content::Live>();
        ASSERT_TRUE(live);
        EXPECT_EQ(live->room, users[0].first);
        EXPECT_EQ(live->user, users[0].second);
    }
    f.state().media.update(MediaSession::hang_up_closure());
    host->next = nlohmann::ordered_json{{"phase", 0}};
    EXPECT_TRUE(f.wait([&] { return f.state().media.read().phase() == 0; }));
}

}  // namespace
