// Teacher and student room views in one offscreen process against the stand-in: the
// class started, a hand raised, a chat message, a permission reaching the student,
// Escape, and the end of class. Driven through the windows: clicks, keys, typing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "control/checks/checks.hpp"
#include "control/overview.hpp"
#include "control/room/room.hpp"
#include "core/uuid.hpp"
#include "gui/gui.hpp"
#include "app.hpp"
#include "support/stand_in.hpp"
#include "workspace/room/room_view.hpp"

namespace {

using control::Json;
namespace room = workspace::room;

using classroom_test::app;

// One participant's room view in its own window.
struct Seat {
    gui::Entity<room::RoomView> view;
    gui::WindowHandle handle;
    bool left = false;
    gui::Subscription on_leave;

    gui::Window& window() const { return *handle.get(); }
    const room::RoomView& state() const { return view.read(); }
    bool shows(std::string_view id) const { return classroom_test::shows(window(), id); }
    void click(std::string_view id) const { classroom_test::click(window(), id); }
    // Replaces the chat field's text through the window: focus, select all, type.
    void type_chat(const std::string& text) const {
        const auto field = state().fields.chat_input;
        window().draw_now();
        window().focus(field.read().focus_handle);
        window().draw_now();
        window().simulate_keystrokes("ctrl-a backspace");
        window().draw_now();
        window().simulate_ime_commit(text);
        window().draw_now();
        EXPECT_EQ(field.read().value(), text);
    }
    std::string own_id() const { return state().state.participant.value("id", ""); }
    ~Seat() {
        if (auto* w = handle.get()) w->close();
    }
};

bool settle(const std::function<bool()>& done) { return app().run_until(done, std::chrono::seconds(15)); }

struct Lesson : ::testing::Test {
    yalo::test::StandIn service;
    control::ControlClient teacher = *control::ControlClient::create(service.url());
    control::ControlClient student = *control::ControlClient::create(service.url());
    std::string tenant, course_id, lesson_id;

    void SetUp() override {
        app();
        ASSERT_TRUE(control::dev_login(teacher, "teacher"));
        ASSERT_TRUE(control::dev_login(student, "student"));
        auto overview = control::load_overview(teacher);
        ASSERT_TRUE(overview && overview->tenant);
        tenant = *overview->tenant;
        auto course = teacher.request<Json>("POST", *control::tenant_path(tenant, "courses"),
                                            Json{{"title", "课堂"}, {"teacherIds", Json::array({overview->account.user.id})}});
        ASSERT_TRUE(course) << course.error();
        course_id = (*course)["id"];
        auto lesson = teacher.request<Json>("POST", *control::tenant_path(tenant, "lessons"),
                                            Json{{"courseId", course_id}, {"title", "第一课"},
                                                 {"startsAt", "2030-01-01T00:00:00Z"},
                                                 {"endsAt", "2030-01-01T01:00:00Z"}, {"timeZone", "Asia/Shanghai"}});
        ASSERT_TRUE(lesson) << lesson.error();
        lesson_id = (*lesson)["id"];
        auto student_overview = control::load_overview(student);
        ASSERT_TRUE(student_overview);
        Json enrolment = {{"userId", student_overview->account.user.id}, {"role", "student"}, {"status", "active"},
                          {"expectedVersion", "0"}};
        auto enrolled = teacher.request<Json>(
            "PUT", *control::tenant_path(tenant, "") + "courses/" + course_id + "/enrollments", enrolment);
        ASSERT_TRUE(enrolled) << enrolled.error();
    }

    std::unique_ptr<Seat> enter(control::ControlClient& client, bool as_teacher, int x) {
        auto joined = control::room::join_session(client, tenant, lesson_id, as_teacher, core::Uuid::random().to_string());
        EXPECT_TRUE(joined) << (joined ? "" : joined.error());
        if (!joined) return nullptr;
        auto media = app().create<scene::media::MediaSession>(
            [](gui::Context<scene::media::MediaSession>& cx) { return scene::media::MediaSession::create(cx); });
        auto seat = std::make_unique<Seat>();
        // No call here: the views are driven without one (the call has its own tests).
        seat->view = room::RoomView::open(app(), std::make_shared<control::room::RoomHandle>(std::move(*joined)),
                                          "第一课", course_id, media, false, false);
        gui::WindowOptions options;
        options.bounds = gui::Bounds{{float(x), 0}, {1100, 720}};
        options.title = as_teacher ? "teacher" : "student";
        auto v = seat->view;
        auto opened = app().open_window(options, [v](gui::Window&, gui::App&) { return gui::AnyView(v); });
        EXPECT_TRUE(opened.has_value());
        seat->handle = *opened;
        Seat* raw = seat.get();
        seat->on_leave = v.update([&](room::RoomView&, gui::Context<room::RoomView>& cx) {
            return cx.subscribe<room::RoomLeave>(v, [raw](room::RoomView&, const auto&, const room::RoomLeave&, auto&) {
                raw->left = true;
            });
        });
        EXPECT_TRUE(settle([&] { return raw->state().state.connected; }));
        return seat;
    }
};

std::string status_of(const Seat& s) { return control::room::session_status(s.state().state); }

void save(const Seat& seat, const std::string& name) {
    if (const char* dir = std::getenv("YALO_CLASSROOM_SHOTS")) {
        seat.window().draw_now();
        (void)seat.window().render_to_image().save_png(std::string(dir) + "/" + name + ".png");
    }
}

TEST_F(Lesson, StartHandChatPermissionsAndEnd) {
    auto t = enter(teacher, true, 0);
    auto s = enter(student, false, 1200);
    ASSERT_TRUE(t && s);
    const std::string sid = s->own_id();
    ASSERT_FALSE(sid.empty());

    // Only the teacher starts; the student raises a hand.
    EXPECT_TRUE(t->shows("start"));
    EXPECT_FALSE(s->shows("start"));
    EXPECT_FALSE(t->shows("hand"));
    t->click("start");
    ASSERT_TRUE(settle([&] { return status_of(*t) == "active" && status_of(*s) == "active"; }));
    ASSERT_TRUE(settle([&] { return !t->state().state.command_pending; }));
    EXPECT_FALSE(t->shows("start"));
    EXPECT_TRUE(t->shows("end-session"));

    ASSERT_TRUE(s->shows("hand"));
    s->click("hand");
    ASSERT_TRUE(settle([&] { return t->state().hand_raised(Json(sid)) && s->state().own_hand_raised(); }));
    t->click("members");
    EXPECT_TRUE(t->shows("members-panel"));
    EXPECT_TRUE(t->shows("hand-" + sid));
    save(*t, "teacher-members");

    // The chat: typed, sent with the button, emptied once the room took it.
    s->click("messages");
    EXPECT_TRUE(s->shows("room-messages"));
    ASSERT_TRUE(settle([&] { return !s->state().state.command_pending; }));
    s->type_chat("老师好");
    s->click("send");
    ASSERT_TRUE(settle([&] { return t->state().state.chat.size() == 1 && s->state().fields.chat_input.read().value().empty(); }));
    EXPECT_EQ(t->state().state.chat[0].value("text", ""), "老师好");
    save(*s, "student-chat");

    // A permission switch reaches the student's own record.
    ASSERT_TRUE(settle([&] { return !t->state().state.command_pending; }));
    EXPECT_FALSE(s->shows("permissions-" + t->own_id())) << "students see no permission buttons";
    t->click("permissions-" + sid);
    ASSERT_TRUE(t->shows("perm-canWriteBoard-" + sid));
    EXPECT_FALSE(s->state().state.participant.value("canWriteBoard", true));
    t->click("perm-canWriteBoard-" + sid);
    ASSERT_TRUE(settle([&] { return s->state().state.participant.value("canWriteBoard", false); }));
    save(*t, "teacher-permissions");

    // Escape closes the panel, then passes on.
    t->window().focus(t->state().focus);
    t->window().simulate_keystrokes("escape");
    t->window().draw_now();
    EXPECT_FALSE(t->state().panel.has_value());

    // The end of class, after its confirmation; "继续上课" keeps the class.
    ASSERT_TRUE(settle([&] { return !t->state().state.command_pending; }));
    t->click("end-session");
    EXPECT_TRUE(t->shows("end-confirmation"));
    t->click("cancel-end");
    EXPECT_FALSE(t->shows("end-confirmation"));
    t->click("end-session");
    save(*t, "teacher-confirm-end");
    t->click("confirm-end");
    ASSERT_TRUE(settle([&] { return status_of(*t) == "ended" && status_of(*s) == "ended"; }));
    EXPECT_FALSE(s->shows("hand"));
    EXPECT_FALSE(t->shows("end-session"));

    s->click("leave-room");
    EXPECT_TRUE(s->left);
    EXPECT_TRUE(s->state().room->wait_worker_ended(std::chrono::seconds(10)));
}

TEST_F(Lesson, ABusyRoomRefusesAndTheChatFieldKeepsItsText) {
    auto t = enter(teacher, true, 0);
    ASSERT_TRUE(t);
    t->click("start");
    ASSERT_TRUE(settle([&] { return status_of(*t) == "active" && !t->state().state.command_pending; }));
    // The service refuses the next command with no usable message.
    ASSERT_EQ(service.call("POST", "_test/control", {{"mode", "error"}, {"code", "VERSION_CONFLICT"}, {"message", " "}}).status,
              200);
    t->click("messages");
    t->type_chat("第一条");
    t->click("send");
    ASSERT_TRUE(settle([&] { return !t->state().state.command_pending && !t->state().pending_chat; }));
    EXPECT_EQ(t->state().state.notice, "操作失败");
    EXPECT_EQ(t->state().fields.chat_input.read().value(), "第一条");
    EXPECT_TRUE(t->shows("room-command-notice"));

    // While a command waits for its result, another is refused at once with its text
    // and the waiting one stays pending.
    ASSERT_EQ(service.call("POST", "_test/control", {{"mode", "drop_result"}}).status, 200);
    t->click("send");
    ASSERT_TRUE(t->state().state.command_pending);
    t->click("end-session");
    t->click("confirm-end");
    EXPECT_EQ(t->state().error, "请等待课堂连接或当前操作完成");
    EXPECT_TRUE(t->shows("room-error"));
    EXPECT_TRUE(t->state().state.command_pending);
    EXPECT_EQ(status_of(*t), "active");
}

}  // namespace
