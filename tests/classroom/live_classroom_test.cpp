// The classroom view of a live lesson (teacher and student, each in a window over its
// own joined room and shared board) against the stand-in: no free-board chrome, the
// shared board's panel as drawer, the reading status, "阅读控制 ▾" with its menu and
// entries, "恢复跟随" for a reader who left the shared view, "重试同步" after a failed
// reading request. Driven through the windows: clicks, keys, the wheel.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app.hpp"
#include "shared_board/lesson.hpp"
#include "workspace/classroom/classroom_view.hpp"
#include "workspace/cloud_scene/cloud_scene.hpp"

namespace {

using classroom_test::app;
namespace cr = workspace::classroom;
using workspace::cloud_scene::CloudScene;

struct Seat {
    std::optional<control::room::RoomHandle> room;
    bool teacher = false;
    gui::Entity<cr::ClassroomView> view;
    gui::Entity<CloudScene> cloud;
    gui::WindowHandle handle;

    gui::Window& window() const { return *handle.get(); }
    const cr::ClassroomView& state() const { return view.read(); }
    const scene::Board& board() const { return state().board.read(); }
    bool shows(std::string_view id) const { return classroom_test::shows(window(), id); }
    void click(std::string_view id) const { classroom_test::click(window(), id); }
    void feed() const {
        cloud.update([&](CloudScene& s, gui::Context<CloudScene>& cx) { s.apply_room(*room, teacher, cx); });
    }
    std::string reading() const {
        auto label = cloud.read().reading_status_label();
        return label ? label->text : std::string("(none)");
    }
    // Selects the object with the select tool, by a click on its middle.
    void select(const core::Uuid& id) const {
        click("select");
        const scene::Board& b = board();
        const scene::Rect r = b.model.doc.get(id)->rect;
        window().simulate_click(gui::Point{b.bounds.origin.x + b.model.pan.x + (r.x + r.width / 2) * b.model.zoom,
                                           b.bounds.origin.y + b.model.pan.y + (r.y + r.height / 2) * b.model.zoom});
        window().draw_now();
    }
    void save(const std::string& name) const {
        if (const char* dir = std::getenv("YALO_CLASSROOM_SHOTS")) {
            window().draw_now();
            (void)window().render_to_image().save_png(std::string(dir) + "/" + name + ".png");
        }
    }
    ~Seat() {
        if (auto* w = handle.get()) w->close();
    }
};

struct LiveClassroom : shared_board_test::Lesson {
    Seat t, s;

    void SetUp() override {
        app();
        Lesson::SetUp();
        if (HasFatalFailure()) return;
        int x = 0;
        for (auto* p : {&t, &s}) {
            p->teacher = p == &t;
            p->room.emplace(join_room(p->teacher ? teacher : student, p->teacher));
            auto media = app().create<scene::media::MediaSession>(
                [](gui::Context<scene::media::MediaSession>& cx) { return scene::media::MediaSession::create(cx); });
            p->view = cr::ClassroomView::open(app(), "第一课：问候", media);
            p->cloud = workspace::cloud_scene::open_cloud_scene(app(), p->state().board, course);
            const std::string session = control::room::member(p->room->state().snapshot, "session").value("id", "");
            p->view.update([&](cr::ClassroomView& v, gui::Context<cr::ClassroomView>& cx) {
                v.live = true;
                v.room_key = "classroom-" + session;
                v.attach_cloud_scene(p->cloud, cx);
            });
            gui::WindowOptions options;
            options.bounds = gui::Bounds{{float(x), 0}, {1200, 800}};
            options.title = p->teacher ? "teacher" : "student";
            auto v = p->view;
            p->handle = *app().open_window(options, [v](gui::Window&, gui::App&) { return gui::AnyView(v); });
            p->feed();
            x += 1200;
        }
    }
    void TearDown() override {
        for (auto* p : {&t, &s})
            if (auto* w = p->handle.get()) w->close();
        app().run_for(std::chrono::milliseconds(1));
    }

    // Runs the loop, feeding both shared boards as the room view's tick does.
    bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        return app().run_until(
            [&] {
                t.feed();
                s.feed();
                t.window().draw_now();
                s.window().draw_now();
                return done();
            },
            limit);
    }
};

TEST_F(LiveClassroom, ReadingStatusMenuFollowAndRetry) {
    // A live view: no header, no test call, no room name; the placeholder of the lesson.
    for (const char* id : {"classroom-header", "join", "test-call", "room", "back", "end"})
        EXPECT_FALSE(t.shows(id)) << id;
    EXPECT_TRUE(t.shows("camera-strip"));
    // The drawer holds the shared board's panel, not the local rows.
    t.click("drawer");
    EXPECT_TRUE(t.shows("prep-tray"));
    EXPECT_FALSE(t.shows("local-drawer"));
    EXPECT_FALSE(t.shows("close-drawer"));
    t.save("live-teacher-drawer");
    t.click("drawer");

    // A shared PDF on both boards.
    auto pdf = t.cloud.update([&](CloudScene& c, gui::Context<CloudScene>& cx) {
        return c.insert(proposal(0), scene::Vec2{60, 40}, cx);
    });
    ASSERT_TRUE(pdf);
    auto opened = [&](const Seat& p) {
        return p.cloud.read().pdf_documents.size() == 1 && p.cloud.read().readings.contains(*pdf) &&
               p.board().model.doc.get(*pdf);
    };
    ASSERT_TRUE(until([&] { return opened(t) && opened(s) && t.cloud.read().core.first_present_student; }));
    EXPECT_FALSE(s.shows("reading-status")) << "nothing selected on the student's board";
    t.select(*pdf);
    ASSERT_TRUE(t.shows("reading-status"));
    EXPECT_EQ(t.reading(), "跟随共享阅读");
    ASSERT_TRUE(t.shows("reading-menu")) << "the teacher may control the reading";
    EXPECT_FALSE(t.shows("pdf-retry"));

    // The menu closes the drawer; the drawer leaves the menu open; Escape closes both.
    t.click("drawer");
    t.click("reading-menu");
    EXPECT_TRUE(t.shows("reading-menu-panel"));
    EXPECT_FALSE(t.shows("prep-tray"));
    t.click("drawer");
    EXPECT_TRUE(t.shows("reading-menu-panel"));
    EXPECT_TRUE(t.shows("prep-tray"));
    t.window().focus(t.state().focus);
    t.window().simulate_keystrokes("escape");
    EXPECT_FALSE(t.shows("reading-menu-panel"));
    EXPECT_FALSE(t.shows("prep-tray"));
    t.click("reading-menu");
    t.click("close-reading");
    EXPECT_FALSE(t.shows("reading-menu-panel"));
    // The open menu hides with the selection and comes back with it.
    t.click("reading-menu");
    t.window().simulate_click(gui::Point{900, 620});
    EXPECT_FALSE(t.board().model.selection);
    EXPECT_FALSE(t.shows("reading-menu-panel"));
    EXPECT_FALSE(t.shows("reading-menu"));
    EXPECT_TRUE(t.state().menus.reading_menu_open);
    t.select(*pdf);
    EXPECT_TRUE(t.shows("reading-menu-panel"));
    t.click("close-reading");

    // Taking control: the menu closes at once, the status follows the service.
    t.click("reading-menu");
    for (const char* id : {"pdf-control-self", "pdf-control-student", "pdf-control-release"}) EXPECT_TRUE(t.shows(id)) << id;
    t.save("live-teacher-reading-menu");
    t.click("pdf-control-self");
    EXPECT_FALSE(t.shows("reading-menu-panel"));
    ASSERT_TRUE(until([&] { return t.reading() == "我在控制共享阅读"; })) << t.reading();
    t.save("live-teacher-controls");

    // The student follows, may not control, and reads away and back with "恢复跟随".
    s.select(*pdf);
    EXPECT_EQ(s.reading(), "跟随共享阅读");
    EXPECT_TRUE(s.shows("reading-status"));
    EXPECT_FALSE(s.shows("reading-menu"));
    EXPECT_FALSE(s.shows("pdf-follow"));
    const scene::Rect r = s.board().model.doc.get(*pdf)->rect;
    const scene::Board& sb = s.board();
    s.window().simulate_scroll({sb.bounds.origin.x + sb.model.pan.x + (r.x + r.width / 2) * sb.model.zoom,
                                sb.bounds.origin.y + sb.model.pan.y + (r.y + r.height / 2) * sb.model.zoom},
                               gui::ScrollDelta{false, {0, -240}});
    ASSERT_TRUE(until([&] { return s.reading() == "自由阅读"; })) << s.reading();
    ASSERT_TRUE(s.shows("pdf-follow"));
    s.save("live-student-free-reading");
    s.click("pdf-follow");
    EXPECT_FALSE(s.cloud.read().detached.contains(*pdf));
    EXPECT_FALSE(s.shows("pdf-follow"));
    EXPECT_EQ(s.reading(), "跟随共享阅读");

    // Handing control to the student, then a failed request and its retry.
    t.click("reading-menu");
    t.click("pdf-control-student");
    ASSERT_TRUE(until([&] { return s.reading() == "我在控制共享阅读"; })) << s.reading();
    service.call("POST", "_test/faults", {{"match", "/view/control"}, {"mode", "status"}, {"status", 409}});
    ASSERT_TRUE(until([&] { return t.shows("reading-menu"); }));
    t.click("reading-menu");
    t.click("pdf-control-release");
    ASSERT_TRUE(until([&] { return t.shows("pdf-retry"); })) << t.reading();
    EXPECT_EQ(t.reading().rfind("阅读同步：", 0), 0u) << t.reading();
    t.save("live-teacher-retry");
    service.call("DELETE", "_test/faults");
    t.click("pdf-retry");
    EXPECT_TRUE(t.cloud.read().reading_text.empty());
    EXPECT_FALSE(t.shows("pdf-retry"));
}

TEST_F(LiveClassroom, APinnedMaterialDraggedFromTheDrawerLandsWhereItIsDropped) {
    t.click("drawer");
    ASSERT_TRUE(t.shows("prep-tray"));
    t.click("refresh-prep");
    ASSERT_TRUE(until([&] { return t.shows("cloud-prep#0"); })) << t.cloud.read().error;
    t.click("cloud-prep#0");
    ASSERT_TRUE(until([&] { return t.shows("cloud-item#1"); })) << t.cloud.read().error;
    t.save("live-teacher-pinned");

    // Over the board beside the tray: the drop point in board units is where it goes.
    const gui::Point drop{820, 330};
    const scene::Vec2 at = t.state().drop_point(drop);
    const std::size_t before = t.board().model.doc.objects.size();
    const auto start = t.window().element_bounds("cloud-item#1")->center();
    t.window().simulate_mouse_down(start);
    t.window().simulate_mouse_move({start.x + 10, start.y - 10}, gui::MouseButton::Left);
    t.window().draw_now();
    t.window().simulate_mouse_move(drop, gui::MouseButton::Left);
    t.window().draw_now();
    t.save("live-teacher-dragging");
    t.window().simulate_mouse_up(drop);
    t.window().draw_now();
    ASSERT_EQ(t.board().model.doc.objects.size(), before + 1) << "on the teacher's board at once";
    const scene::BoardObject& placed = t.board().model.doc.objects.back();
    EXPECT_NEAR(placed.rect.x, at.x, 0.5);
    EXPECT_NEAR(placed.rect.y, at.y, 0.5);
    const core::Uuid id = placed.id;
    ASSERT_TRUE(until([&] { return s.board().model.doc.get(id) != nullptr; })) << "and then on the student's";
    EXPECT_NEAR(s.board().model.doc.get(id)->rect.x, at.x, 0.5);
    EXPECT_NEAR(s.board().model.doc.get(id)->rect.y, at.y, 0.5);
    EXPECT_TRUE(t.shows("prep-tray")) << "a material drop leaves the drawer open";
}

}  // namespace

namespace {

// The wheel over the middle of a board object, as a reader scrolls a PDF.
void scroll_over(const Seat& p, const core::Uuid& id, float dy) {
    const scene::Board& b = p.board();
    const scene::Rect r = b.model.doc.get(id)->rect;
    p.window().simulate_scroll({b.bounds.origin.x + b.model.pan.x + (r.x + r.width / 2) * b.model.zoom,
                                b.bounds.origin.y + b.model.pan.y + (r.y + r.height / 2) * b.model.zoom},
                               gui::ScrollDelta{false, {0, dy}});
}

}  // namespace

TEST_F(LiveClassroom, AReaderBackOnTheClassPageFollowsAndEndedControlLeavesEveryFollowerOnTheSharedPage) {
    auto pdf = t.cloud.update([&](CloudScene& c, gui::Context<CloudScene>& cx) {
        return c.insert(proposal(0), scene::Vec2{60, 40}, cx);
    });
    ASSERT_TRUE(pdf);
    auto opened = [&](const Seat& p) {
        return p.cloud.read().readings.contains(*pdf) && p.board().model.doc.get(*pdf) &&
               !p.cloud.read().board_pdf_views().empty();
    };
    ASSERT_TRUE(until([&] { return opened(t) && opened(s) && t.cloud.read().core.first_present_student; }));
    auto views = [](const Seat& p) { return p.cloud.read().board_pdf_views(); };
    auto same_views = [&] { return views(t) == views(s); };

    // The teacher leads and reads on; the student follows.
    t.select(*pdf);
    t.click("reading-menu");
    t.click("pdf-control-self");
    ASSERT_TRUE(until([&] { return t.reading() == "我在控制共享阅读"; })) << t.reading();
    scroll_over(t, *pdf, -240);
    ASSERT_TRUE(until([&] { return s.board().model.doc.pdf_views.contains(*pdf) && same_views(); }));

    // The student reads on its own, then its board goes back to the class page: the
    // shared board follows again at once, with no "恢复跟随" needed.
    s.select(*pdf);
    scroll_over(s, *pdf, -120);
    ASSERT_TRUE(until([&] { return s.reading() == "自由阅读"; })) << s.reading();
    EXPECT_FALSE(same_views());
    s.state().board.update([](scene::Board& b, gui::Context<scene::Board>& cx) { b.return_to_class_page(cx); });
    app().run_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(s.cloud.read().detached.contains(*pdf));
    EXPECT_EQ(s.reading(), "跟随共享阅读");
    EXPECT_TRUE(until(same_views)) << "the student's board shows the teacher's view again";

    // Once the teacher ends control, nobody leads: every follower shows the shared page
    // whole, as a board that joins now would.
    const auto whole = [&](const Seat& p) { return !p.board().model.doc.pdf_views.contains(*pdf); };
    t.click("reading-menu");
    t.click("pdf-control-release");
    ASSERT_TRUE(until([&] { return whole(t) && whole(s); })) << t.reading() << " / " << s.reading();
    EXPECT_TRUE(same_views());

    // A reader of its own keeps its view when control ends.
    t.click("reading-menu");
    t.click("pdf-control-self");
    ASSERT_TRUE(until([&] { return t.reading() == "我在控制共享阅读" && s.board().model.doc.pdf_views.contains(*pdf); }));
    scroll_over(s, *pdf, -120);
    ASSERT_TRUE(until([&] { return s.reading() == "自由阅读"; })) << s.reading();
    const auto own = views(s);
    t.click("reading-menu");
    t.click("pdf-control-release");
    ASSERT_TRUE(until([&] { return whole(t); }));
    app().run_for(std::chrono::milliseconds(300));
    s.feed();
    EXPECT_EQ(views(s), own);
}
