// The classroom view as the free board, offscreen, driven through its window: menus
// and Escape, tools and palette, the view zoom, a picture picked with the file dialog,
// the object bar and the PDF pages, leaving.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app.hpp"
#include "workspace/classroom/classroom_view.hpp"

namespace {

using classroom_test::app;
namespace cr = workspace::classroom;

struct FreeBoard {
    gui::Entity<cr::ClassroomView> view;
    gui::WindowHandle handle;
    std::vector<cr::ClassroomEvent::Kind> events;
    gui::Subscription subscription;

    FreeBoard() {
        auto media = app().create<scene::media::MediaSession>(
            [](gui::Context<scene::media::MediaSession>& cx) { return scene::media::MediaSession::create(cx); });
        view = cr::ClassroomView::open(app(), "自由白板", media);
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

TEST(FreeBoard, ToolsPaletteAndZoom) {
    FreeBoard f;
    ASSERT_EQ(f.board().model.tool, 0);
    EXPECT_TRUE(f.shows("pen-palette"));
    f.click("color#2");
    EXPECT_EQ(f.board().model.pen_color, 0x9EC694u);
    f.click("select");
    EXPECT_EQ(f.board().model.tool, 1);
    EXPECT_FALSE(f.shows("pen-palette")) << "the palette belongs to the pen";
    f.click("pan");
    EXPECT_EQ(f.board().model.tool, 2);
    f.click("pen");
    EXPECT_TRUE(f.shows("pen-palette"));

    f.click("zoom-in");
    EXPECT_FLOAT_EQ(f.board().model.zoom, 1.15f);
    f.click("zoom-out");
    f.click("zoom-out");
    EXPECT_NEAR(f.board().model.zoom, 0.8695652f, 1e-5);
    f.save("free-tools");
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
    f.click("remove");
    EXPECT_TRUE(f.board().model.doc.objects.empty());
    EXPECT_FALSE(f.shows("object-bar"));

    // Leaving the board.
    f.click("back");
    f.click("end");
    EXPECT_EQ(f.events, (std::vector{cr::ClassroomEvent::Kind::Back, cr::ClassroomEvent::Kind::Close}));
}

}  // namespace
