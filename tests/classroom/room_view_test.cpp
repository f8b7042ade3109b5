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
#include "scene/media/native_host.hpp"
#include "shared_board/lesson.hpp"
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
    // Keys with the keyboard focus on the room control with this id.
    void keys_on(std::string_view id, std::string_view keys) const {
        window().draw_now();
        classroom_test::keys_on(window(), state().control_focus(id), keys);
    }
    std::string own_id() const { return state().state.participant.value("id", ""); }
    // The permission button of a participant's row: ("permissions", position in the list).
    std::string permissions_of(const std::string& participant) const {
        const control::Json& snapshot = state().state.snapshot;  // null until the room is read
        const auto people = snapshot.is_object() ? snapshot.value("participants", control::Json::array())
                                                 : control::Json::array();
        for (std::size_t i = 0; i < people.size(); ++i)
            if (people[i].is_object() && people[i].value("id", "") == participant)
                return gui::ElementId("permissions", i).key();
        return "permissions-of-nobody";
    }
    // A permission switch of a participant's row: (the permission's key, the row's position).
    std::string switch_of(std::string_view key, const std::string& participant) const {
        const std::string button = permissions_of(participant);
        const auto at = button.rfind('#');
        if (at == std::string::npos) return "switch-of-nobody";
        return gui::ElementId(key, std::stoul(button.substr(at + 1))).key();
    }
    // The "放入白板" button of a user's call tile: ids are the pair of a name and the tile's place.
    std::string tile_button(const std::string& user) const {
        const auto users = state().media.read().video_users();
        for (std::size_t i = 0; i < users.size(); ++i)
            if (users[i].second == user) return gui::ElementId("insert-live", i).key();
        return "no tile of " + user;
    }
    ~Seat() {
        if (auto* w = handle.get()) w->close();
    }
};

bool settle(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(15)) {
    return app().run_until(done, limit);
}

// Enters the lesson and opens the room view in a window of its own. With `call`, the
// view joins the call by itself through the stand-in's media server, with the
// generated test picture and tone.
std::unique_ptr<Seat> open_seat(const control::ControlClient& client, const std::string& tenant,
                                const std::string& lesson_id, const std::string& course_id, bool as_teacher, int x,
                                bool call) {
    auto joined = control::room::join_session(client, tenant, lesson_id, as_teacher, core::Uuid::random().to_string());
    EXPECT_TRUE(joined) << (joined ? "" : joined.error());
    if (!joined) return nullptr;
    auto media = app().create<scene::media::MediaSession>(
        [](gui::Context<scene::media::MediaSession>& cx) { return scene::media::MediaSession::create(cx); });
    auto seat = std::make_unique<Seat>();
    seat->view = room::RoomView::open(app(), std::make_shared<control::room::RoomHandle>(std::move(*joined)),
                                      "第一课", course_id, media, call, call);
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

struct Lesson : ::testing::Test {
    Lesson() = default;
    explicit Lesson(std::vector<std::string> service_args) : service(std::move(service_args)) {}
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

    std::unique_ptr<Seat> enter(control::ControlClient& client, bool as_teacher, int x, bool call = false) {
        return open_seat(client, tenant, lesson_id, course_id, as_teacher, x, call);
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
    // Enter in the field sends as the button does.
    ASSERT_TRUE(settle([&] { return !s->state().state.command_pending; }));
    s->type_chat("第二条");
    s->window().simulate_keystrokes("enter");
    ASSERT_TRUE(settle([&] { return t->state().state.chat.size() == 2 && s->state().fields.chat_input.read().value().empty(); }));
    EXPECT_EQ(t->state().state.chat[1].value("text", ""), "第二条");
    save(*s, "student-chat");

    // A permission switch reaches the student's own record.
    ASSERT_TRUE(settle([&] { return !t->state().state.command_pending; }));
    EXPECT_FALSE(s->shows(s->permissions_of(t->own_id()))) << "students see no permission buttons";
    EXPECT_FALSE(t->shows(t->permissions_of(t->own_id()))) << "no button on the teacher's own row";
    const std::string permissions = t->permissions_of(sid);
    ASSERT_TRUE(t->shows(permissions));
    EXPECT_FLOAT_EQ(t->window().element_bounds(permissions)->size.height, 24);
    t->click(permissions);
    ASSERT_TRUE(t->shows(t->switch_of("canWriteBoard", sid)));
    EXPECT_FALSE(s->state().state.participant.value("canWriteBoard", true));
    t->click(t->switch_of("canWriteBoard", sid));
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

// The room's controls run on Enter and Space while they hold the keyboard focus, as on
// a click; other keys pass on.
TEST_F(Lesson, EnterAndSpaceRunTheFocusedRoomControls) {
    auto t = enter(teacher, true, 0);
    ASSERT_TRUE(t);
    using room::RoomPanel;
    struct Step {
        const char* id;
        const char* keys;
        std::optional<RoomPanel> panel;
    };
    for (const Step step : {Step{"members", "enter", RoomPanel::Members}, Step{"messages", "space", RoomPanel::Chat},
                            Step{"close-chat", "enter", std::nullopt}, Step{"members", "a", std::nullopt}}) {
        t->keys_on(step.id, step.keys);
        EXPECT_EQ(t->state().panel, step.panel) << step.id << " " << step.keys;
    }
    t->keys_on("start", "space");
    ASSERT_TRUE(settle([&] { return status_of(*t) == "active" && !t->state().state.command_pending; }));
    t->keys_on("end-session", "enter");
    EXPECT_TRUE(t->state().confirming_end);
    t->keys_on("cancel-end", "space");
    EXPECT_FALSE(t->state().confirming_end);
    EXPECT_EQ(status_of(*t), "active");
}

// Escape closes the open panel and the end confirmation whatever holds the keyboard
// focus: nothing yet (a class just entered), or a field that left with its panel.
TEST_F(Lesson, EscapeClosesPanelsWithoutAFocusedElement) {
    auto t = enter(teacher, true, 0);
    ASSERT_TRUE(t);
    auto escape = [&] {
        t->window().simulate_keystrokes("escape");
        t->window().draw_now();
    };
    t->window().blur();
    t->click("members");
    ASSERT_TRUE(t->shows("members-panel"));
    escape();
    EXPECT_FALSE(t->shows("members-panel")) << "nothing focused since the class was entered";

    t->click("messages");
    ASSERT_TRUE(t->shows("room-messages"));
    t->type_chat("草稿");
    t->click("close-chat");
    ASSERT_FALSE(t->shows("room-messages"));
    t->click("members");
    ASSERT_TRUE(t->shows("members-panel"));
    escape();
    EXPECT_FALSE(t->shows("members-panel")) << "the focused chat field closed with its panel";

    // The classroom's menus, and the end confirmation.
    t->window().blur();
    t->click("add-material");
    ASSERT_TRUE(t->shows("imports-menu"));
    escape();
    EXPECT_FALSE(t->shows("imports-menu")) << "a classroom menu";
    t->click("start");
    ASSERT_TRUE(settle([&] { return status_of(*t) == "active"; }));
    t->window().draw_now();
    t->window().blur();
    t->click("end-session");
    ASSERT_TRUE(t->shows("end-confirmation"));
    escape();
    EXPECT_FALSE(t->shows("end-confirmation")) << "the end confirmation";
    EXPECT_EQ(status_of(*t), "active") << "Escape does not end the class";
}

// The chat list follows the newest message while its reader is at the end; one who
// scrolled up stays where they are, and it follows again once they are back at the end.
TEST_F(Lesson, TheChatListFollowsTheNewestMessageUnlessScrolledUp) {
    auto t = enter(teacher, true, 0);
    ASSERT_TRUE(t);
    t->click("start");
    ASSERT_TRUE(settle([&] { return status_of(*t) == "active"; }));
    auto other = control::room::join_session(student, tenant, lesson_id, false, core::Uuid::random().to_string());
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(checks::wait_for_room(*other, shared_board_test::connected));
    std::size_t sent = 0;
    auto send = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const auto text = "第 " + std::to_string(++sent) + " 条消息";
            ASSERT_TRUE(settle([&] {
                return !other->state().command_pending &&
                       other->send_command("chat.send", control::room::chat_payload(text, core::Uuid::random().to_string()));
            }));
        }
        // The room keeps the newest 500.
        ASSERT_TRUE(settle([&] {
            const auto& chat = t->state().state.chat;
            return chat.size() == std::min<std::size_t>(sent, 500) &&
                   chat.back().value("text", "") == "第 " + std::to_string(sent) + " 条消息";
        }));
        app().run_for(std::chrono::milliseconds(50));  // the frames that follow
        t->window().draw_now();
    };
    auto offset = [&] { return t->window().scroll_offset("room-messages").value_or(gui::Point{-1, -1}).y; };
    auto limit = [&] { return t->window().scroll_limit("room-messages").value_or(gui::Point{}).y; };

    t->click("messages");
    send(30);
    ASSERT_GT(limit(), 0) << "more messages than the list shows";
    EXPECT_NEAR(offset(), limit(), 1) << "the newest message shows";
    send(1);
    EXPECT_NEAR(offset(), limit(), 1) << "and the next one";

    t->window().set_scroll_offset("room-messages", {0, 20});
    t->window().draw_now();
    send(2);
    EXPECT_NEAR(offset(), 20, 1) << "a reader who scrolled up stays";

    t->window().set_scroll_offset("room-messages", {0, limit()});
    t->window().draw_now();
    send(1);
    EXPECT_NEAR(offset(), limit(), 1) << "back at the end, the list follows again";

    // Past the messages the room keeps, the count no longer grows; the list still follows.
    send(static_cast<int>(500 - sent));
    send(2);
    EXPECT_NEAR(offset(), limit(), 1) << "past the room's 500 messages";
}

// A student whose client dies without leaving is shown as gone once the room's re-join
// window passed without a re-join; entering again makes it present again.
struct ShortRejoinWindow : Lesson {
    ShortRejoinWindow() : Lesson({"--rejoin-window", "1"}) {}
};

TEST_F(ShortRejoinWindow, AStudentWhoseConnectionDiedLeavesTheMembersList) {
    auto t = enter(teacher, true, 0);
    ASSERT_TRUE(t);
    t->click("start");
    ASSERT_TRUE(settle([&] { return status_of(*t) == "active"; }));
    auto joined = control::room::join_session(student, tenant, lesson_id, false, core::Uuid::random().to_string());
    ASSERT_TRUE(joined) << joined.error();
    auto other = std::make_unique<control::room::RoomHandle>(std::move(*joined));
    ASSERT_TRUE(checks::wait_for_room(*other, shared_board_test::connected));
    const std::string sid = other->state().participant.value("id", "");
    auto status = [&] {
        const Json& record = control::room::participant_record(t->state().state.snapshot, Json(sid));
        return record.is_object() ? record.value("status", "") : std::string();
    };
    t->click("members");
    ASSERT_TRUE(settle([&] { return status() == "present" && t->shows(t->permissions_of(sid)); }));

    // The client ends and its leave never arrives (a killed client sends none).
    ASSERT_EQ(service.call("POST", "_test/faults", {{"match", "/leave"}, {"mode", "drop"}, {"times", 5}}).status, 200);
    other.reset();
    ASSERT_TRUE(settle([&] { return status() == "absent"; })) << status();
    t->window().draw_now();
    EXPECT_FALSE(t->shows(t->permissions_of(sid))) << "no rights controls for a student who is gone";

    auto back = control::room::join_session(student, tenant, lesson_id, false, core::Uuid::random().to_string());
    ASSERT_TRUE(back) << back.error();
    ASSERT_TRUE(settle([&] { return status() == "present"; }));
    app().run_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(status(), "present") << "a connected student stays present";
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
    // The end of class is offered only while no command waits; its confirmation, opened
    // before, still sends and is refused.
    t->click("end-session");
    ASSERT_TRUE(t->shows("end-confirmation"));
    ASSERT_EQ(service.call("POST", "_test/control", {{"mode", "drop_result"}}).status, 200);
    t->click("send");
    ASSERT_TRUE(t->state().state.command_pending);
    EXPECT_FALSE(t->shows("end-session"));
    t->click("confirm-end");
    EXPECT_EQ(t->state().error, "请等待课堂连接或当前操作完成");
    EXPECT_TRUE(t->shows("room-error"));
    EXPECT_TRUE(t->state().state.command_pending);
    EXPECT_EQ(status_of(*t), "active");
}

}  // namespace

namespace {

using namespace std::chrono_literals;

bool in_call(const Seat& s) { return s.state().live_context().has_value(); }
std::string notices(const Seat& t, const Seat& s) {
    return "teacher: " + t.state().call.call_notice + " / student: " + s.state().call.call_notice;
}
const scene::Board& board_of(const Seat& s) { return s.state().board.read(); }

// A host of its own in the class's media room, holding tokens from the stand-in's
// test endpoint: what a client that bypassed the room could send.
struct Outsider {
    std::shared_ptr<scene::media::NativeHost> host;
    static inline int window = 0;

    Outsider(const yalo::test::StandIn& service, const std::string& room, int seconds, std::string user,
             std::optional<std::string> key_room = std::nullopt) {
        const std::string signed_for = key_room && !key_room->empty() ? *key_room : room;
        auto reply = service.call("POST", "_test/rtc/token", {{"roomId", signed_for}, {"seconds", seconds}});
        EXPECT_EQ(reply.status, 200) << reply.raw;
        scene::media::RtcCredentials c;
        c.sdk_app_id = 1400000001;
        c.user_id = std::move(user);
        c.user_sig = reply.body.value("token", std::string());
        c.private_map_key = key_room && key_room->empty() ? std::string() : reply.body.value("privateMapKey", std::string());
        host = scene::media::NativeHost::create(&window);
        host->enter_room(c, room, true, false, false);
    }
    std::int64_t phase() const { return host->state().value("phase", -1); }
};

// The teacher and the student in the started class, both in its call through the
// stand-in's media server.
std::pair<std::unique_ptr<Seat>, std::unique_ptr<Seat>> in_started_call(Lesson& lesson) {
    setenv("YALO_RTC_SERVICE_URL", lesson.service.url().c_str(), 1);
    auto t = lesson.enter(lesson.teacher, true, 0, true);
    auto s = lesson.enter(lesson.student, false, 1200, true);
    if (!t || !s) return {};
    t->click("start");
    EXPECT_TRUE(settle([&] { return status_of(*s) == "active" && !t->state().state.command_pending; }));
    EXPECT_TRUE(settle([&] { return in_call(*t) && in_call(*s); }, 60s)) << notices(*t, *s);
    return {std::move(t), std::move(s)};
}

TEST_F(Lesson, TheCallJoinsThroughTheMediaServerAndInkPreviewsCrossOnlyFromAllowedSenders) {
    auto [t, s] = in_started_call(*this);
    ASSERT_TRUE(t && s && in_call(*t) && in_call(*s));
    EXPECT_EQ(t->state().call.call_notice, "") << "the stand-in's rooms check their room keys";
    EXPECT_EQ(*t->state().live_context(), *s->state().live_context());
    save(*t, "teacher-in-call");

    // The teacher draws on the board through the window; the student sees the stroke
    // grow before it is saved, then the saved stroke in its place.
    auto area = t->window().element_bounds("object-drop-target");
    ASSERT_TRUE(area);
    gui::Point at = area->center();
    t->window().simulate_mouse_down(at);
    for (int i = 1; i <= 12; ++i) {
        t->window().simulate_mouse_move({at.x + 6.0f * i, at.y + 3.0f * (i % 4)}, gui::MouseButton::Left);
        app().run_for(20ms);
    }
    const auto* drawing = std::get_if<scene::Gesture::Draw>(&board_of(*t).model.gesture.value);
    ASSERT_TRUE(drawing) << "the pen draws on the board";
    const scene::Id stroke = drawing->id;
    ASSERT_TRUE(settle([&] { return board_of(*s).ink_previews.size() == 1; }, 20s));
    EXPECT_EQ(board_of(*s).ink_previews[0].first.stroke_id, stroke);
    EXPECT_FALSE(board_of(*s).ink_previews[0].first.finished);
    EXPECT_GT(s->state().accepted_ink_previews(), 0u);
    EXPECT_TRUE(board_of(*t).ink_previews.empty()) << "nobody else draws";
    save(*s, "student-sees-preview");
    t->window().simulate_mouse_up({at.x + 72.0f, at.y});
    ASSERT_TRUE(settle([&] { return board_of(*s).model.doc.get(stroke) != nullptr; }, 20s));
    ASSERT_TRUE(settle([&] { return board_of(*s).ink_previews.empty(); }));

    // An outsider with a key for the room but no binding in the media plan sends
    // previews that carry the teacher's version, this session and this epoch.
    const Json& plan = s->state().state.snapshot["mediaPlan"];
    const std::string media_room = plan.value("providerRoomId", "");
    Outsider outsider(service, media_room, 600, "mallory");
    ASSERT_TRUE(settle([&] { return outsider.phase() == 2; }, 30s)) << outsider.host->state().dump();
    const auto context = *s->state().live_context();
    scene::InkPreview forged;
    forged.points = {{40, 40}, {80, 60}};
    forged.class_session_id = context.class_session;
    forged.media_epoch = context.media_epoch;
    forged.stroke_id = core::Uuid::random();
    forged.sequence = 1000;
    forged.participant_version = control::room::parse_room_seq(t->state().state.participant["version"]);
    forged.color = 0xD36D61;
    forged.width = 3;
    const auto accepted_before = s->state().accepted_ink_previews();
    int sent = 0;
    settle([&] {
        ++forged.sequence;
        if (outsider.host->send_message(room::INK_PREVIEW_COMMAND, *forged.encode())) ++sent;
        return sent >= 10;
    }, 10s);
    EXPECT_GE(sent, 10);
    app().run_for(500ms);
    EXPECT_EQ(s->state().accepted_ink_previews(), accepted_before);
    EXPECT_TRUE(board_of(*s).ink_previews.empty());
    EXPECT_TRUE(board_of(*t).ink_previews.empty());

    // The student may not write: a preview of the student's own is neither sent nor taken.
    EXPECT_FALSE(s->state().state.participant.value("canWriteBoard", true));
}

// No variable names the service: the call finds its media side through the address the
// clients signed in to (as the settings page builds them) and both sides hear the
// other's test tone.
TEST_F(Lesson, TheCallUsesTheServiceTheClientSignedInTo) {
    unsetenv("YALO_RTC_SERVICE_URL");
    unsetenv("YALO_CLASSROOM_URL");
    auto t = enter(teacher, true, 0, true);
    auto s = enter(student, false, 1200, true);
    ASSERT_TRUE(t && s);
    t->click("start");
    ASSERT_TRUE(settle([&] { return status_of(*s) == "active" && !t->state().state.command_pending; }));
    ASSERT_TRUE(settle([&] { return in_call(*t) && in_call(*s); }, 60s)) << notices(*t, *s);
    auto heard = [](const Seat& seat) {
        const Json& frames = control::room::member(seat.state().media.read().status(), "decodedAudioFrames");
        return frames.is_number_unsigned() && frames.get<std::uint64_t>() > 0;
    };
    EXPECT_TRUE(settle([&] { return heard(*t) && heard(*s); }, 30s))
        << t->state().media.read().status().dump() << "\n" << s->state().media.read().status().dump();
}

// The window point of a board point, by the board as last painted.
gui::Point on_window(const scene::Board& b, float x, float y) {
    return {b.bounds.origin.x + b.model.pan.x + x * b.model.zoom, b.bounds.origin.y + b.model.pan.y + y * b.model.zoom};
}

// The ink objects of a board and what each hangs on.
std::vector<std::optional<scene::Id>> ink_parents(const Seat& s) {
    std::vector<std::optional<scene::Id>> out;
    for (const auto& o : board_of(s).model.doc.objects)
        if (o.content.is<scene::Content::Ink>()) out.push_back(o.attachment ? std::optional(o.attachment->parent) : std::nullopt);
    return out;
}

bool synced(const Seat& s) { return s.state().test_assert_scene_synced(); }

// A stroke drawn and a move made just before "离开" / "下课": while the room has not
// saved them, the leave and the end of class are refused with the unsaved-changes
// warning and the side panel open; once saved, both go ahead and the room has them.
TEST_F(Lesson, ALeaveAndAnEndOfClassAreRefusedUntilTheBoardsWritesAreSaved) {
    auto t = enter(teacher, true, 0);
    ASSERT_TRUE(t);
    t->click("start");
    ASSERT_TRUE(settle([&] { return status_of(*t) == "active" && !t->state().state.command_pending; }));
    auto s = enter(student, false, 1200);
    ASSERT_TRUE(s);
    const auto saved = [](const Seat& seat) {
        const auto& shared = seat.state().cloud.read();
        return shared.is_settled() && !shared.settle_failure();
    };

    t->click("pen");
    auto area = t->window().element_bounds("object-drop-target");
    ASSERT_TRUE(area);
    const gui::Point at = area->center();
    t->window().simulate_mouse_down(at);
    for (int k = 1; k <= 20; ++k) t->window().simulate_mouse_move({at.x + 4.0f * k, at.y + 2.0f * k}, gui::MouseButton::Left);
    t->window().simulate_mouse_up({at.x + 80, at.y + 40});
    ASSERT_EQ(ink_parents(*t).size(), 1u);
    const scene::Id stroke = board_of(*t).model.doc.objects.back().id;
    ASSERT_FALSE(t->state().cloud.read().core.ink.pending_creates.empty()) << "the stroke waits for its write";
    // A teacher in a running class leaves by the back button ("leave-room" is not offered).
    EXPECT_FALSE(t->shows("leave-room"));
    t->click("back");
    EXPECT_FALSE(t->left) << "refused while the stroke is unsaved";
    EXPECT_EQ(t->state().error, room::texts::UNSAVED);
    EXPECT_TRUE(t->state().classroom.read().menus.drawer_open) << "the side panel is in view";
    EXPECT_TRUE(t->state().state.connected) << "the room stays joined";
    ASSERT_TRUE(settle([&] { return saved(*t); }, 20s));
    ASSERT_TRUE(settle([&] { return board_of(*s).model.doc.get(stroke) != nullptr; }))
        << "the stroke drawn before the leave reached the room";
    t->click("back");
    EXPECT_TRUE(t->left) << "saved: the leave goes ahead";
    t.reset();

    auto again = enter(teacher, true, 0);
    ASSERT_TRUE(again);
    ASSERT_TRUE(settle([&] { return board_of(*again).model.doc.get(stroke) != nullptr && synced(*again); }, 20s));
    const float moved = board_of(*again).model.doc.get(stroke)->rect.x + 120;
    again->state().board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        b.model.doc.get(stroke)->rect.x = moved;
        b.sync_resources(cx);
    });
    ASSERT_FALSE(again->state().cloud.read().core.ink.pending_changes.empty()) << "the move waits for its write";
    again->click("end-session");
    again->click("confirm-end");
    EXPECT_EQ(again->state().error, room::texts::UNSAVED);
    EXPECT_FALSE(again->shows("end-confirmation"));
    EXPECT_EQ(status_of(*again), "active") << "the end of class was not sent";
    ASSERT_TRUE(settle([&] { return saved(*again); }, 20s));
    ASSERT_TRUE(settle([&] {
        const auto* o = board_of(*s).model.doc.get(stroke);
        return o && o->rect.x == moved;
    })) << "the move made before the end of class reached the room";
    again->click("end-session");
    again->click("confirm-end");
    ASSERT_TRUE(settle([&] { return status_of(*again) == "ended"; })) << again->state().error;
}

// A call tile goes onto the teacher's shared board at once, before the service has
// it, and the student's insert is refused; ink drawn on the tile hangs on it; a shared
// board rebuilt from the room shows both again; removing the tile takes its ink on
// both boards and leaves the call running.
TEST_F(Lesson, ACallTileIsSharedAtOnceCarriesItsInkAndComesBackOnARebuiltBoard) {
    auto [t, s] = in_started_call(*this);
    ASSERT_TRUE(t && s && in_call(*t) && in_call(*s));
    std::string remote;
    ASSERT_TRUE(settle([&] {
        const auto& media = t->state().media.read();
        for (const auto& key : media.video_users())
            if (key.second != media.own_user_id()) remote = key.second;
        return !remote.empty() && t->shows(t->tile_button(remote));
    }, 30s));

    t->click(t->tile_button(remote));
    const auto placed = t->state().cloud.read().objects();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_TRUE(t->state().cloud.read().core.replica.confirmed.empty()) << "on the board before the service has it";
    const scene::Id tile = placed[0].id;
    ASSERT_NE(board_of(*t).model.doc.get(tile), nullptr);
    ASSERT_TRUE(settle([&] { return board_of(*s).model.doc.get(tile) && synced(*t) && synced(*s); }, 20s));

    const std::string own = s->state().media.read().own_user_id();
    s->click(s->tile_button(own));
    EXPECT_EQ(s->state().cloud.read().notice, "仅老师可以插入课堂对象");
    EXPECT_NE(board_of(*s).hint, "仅老师可以插入课堂对象") << "the refusal is the shared board's notice only";
    EXPECT_EQ(s->state().cloud.read().objects().size(), 1u);

    // Drawn with the pen through the window, on the tile.
    t->click("pen");
    const scene::Rect frame = board_of(*t).model.doc.get(tile)->rect;
    const gui::Point start = on_window(board_of(*t), frame.x + 30, frame.y + 30);
    t->window().simulate_mouse_down(start);
    for (int k = 1; k <= 20; ++k)
        t->window().simulate_mouse_move({start.x + 3.0f * k, start.y + 1.0f * k}, gui::MouseButton::Left);
    t->window().simulate_mouse_up({start.x + 60, start.y + 20});
    const std::vector<std::optional<scene::Id>> on_tile = {tile};
    EXPECT_EQ(ink_parents(*t), on_tile);
    ASSERT_TRUE(settle([&] { return ink_parents(*s) == on_tile && synced(*t) && synced(*s); }, 20s));
    save(*s, "student-ink-on-tile");

    // Each side's shared board made anew from the room shows the tile and its ink again.
    std::vector<gui::WeakEntity<workspace::cloud_scene::CloudScene>> replaced;
    for (Seat* seat : {t.get(), s.get()}) {
        replaced.push_back(seat->state().cloud.downgrade());
        seat->view.update([](room::RoomView& v, gui::Context<room::RoomView>& cx) { v.rebuild_shared_board(cx); });
        EXPECT_FALSE(replaced.back().upgrade() == seat->state().cloud);
        EXPECT_TRUE(seat->state().classroom.read().cloud_scene == seat->state().cloud);
        EXPECT_TRUE(ink_parents(*seat).empty()) << "the old board's strokes went; the new one loads them";
    }
    ASSERT_TRUE(settle([&] {
        return board_of(*t).model.doc.get(tile) && board_of(*s).model.doc.get(tile) && ink_parents(*t) == on_tile &&
               ink_parents(*s) == on_tile && synced(*t) && synced(*s);
    }, 20s));
    // The replaced shared boards are gone: none writes the board besides the new one.
    for (const auto& old : replaced) EXPECT_TRUE(old.is_released());

    // Removed through the object bar: the tile and its ink leave both boards, the call stays.
    t->click("select");
    const scene::Rect shown = board_of(*t).model.doc.get(tile)->rect;
    t->window().simulate_click(on_window(board_of(*t), shown.x + shown.width - 20, shown.y + shown.height - 20));
    t->window().draw_now();
    ASSERT_EQ(board_of(*t).model.selection, std::optional(tile));
    t->click("remove");
    EXPECT_TRUE(board_of(*t).model.doc.objects.empty());
    const std::uint64_t frames = t->state().test_media_probe().frames;
    ASSERT_TRUE(settle([&] {
        return board_of(*s).model.doc.objects.empty() && t->state().cloud.read().objects().empty() &&
               s->state().cloud.read().objects().empty() && synced(*t) && synced(*s);
    }, 20s));
    app().run_for(500ms);
    EXPECT_TRUE(board_of(*t).model.doc.objects.empty() && board_of(*s).model.doc.objects.empty()) << "no ink came back";
    EXPECT_TRUE(in_call(*t) && in_call(*s));
    EXPECT_TRUE(settle([&] { return t->state().test_media_probe().frames > frames; }, 10s));
}

TEST_F(Lesson, TheMediaSideRefusesAMissingForeignOrExpiredRoomKey) {
    setenv("YALO_RTC_SERVICE_URL", service.url().c_str(), 1);
    auto t = enter(teacher, true, 0, true);
    ASSERT_TRUE(t);
    ASSERT_TRUE(settle([&] { return in_call(*t); }, 60s)) << t->state().call.call_notice;
    const std::string media_room = t->state().state.snapshot["mediaPlan"].value("providerRoomId", "");
    ASSERT_FALSE(media_room.empty());
    struct Case {
        const char* what;
        int seconds;
        std::optional<std::string> key_room;  // "": no key at all
    };
    const Case cases[] = {
        {"no room key", 600, std::string()},
        {"the key of another room", 600, std::string("elsewhere")},
        {"an expired key", -10, std::nullopt},
    };
    for (const auto& c : cases) {
        Outsider outsider(service, media_room, c.seconds, "mallory", c.key_room);
        bool admitted = false;
        ASSERT_TRUE(settle([&] {
            admitted |= outsider.phase() == 2;
            return outsider.phase() == 0;
        }, 30s)) << c.what;
        EXPECT_FALSE(admitted) << c.what;
        EXPECT_TRUE(outsider.host->state().contains("error")) << c.what << ": " << outsider.host->state().dump();
    }
    // The same room with a valid key: admitted, so the refusals above are the keys'.
    Outsider admitted(service, media_room, 600, "mallory");
    EXPECT_TRUE(settle([&] { return admitted.phase() == 2; }, 30s)) << admitted.host->state().dump();
    EXPECT_TRUE(in_call(*t));
}

}  // namespace

namespace {

TEST_F(Lesson, PermissionsReachTheStudentsCallAndALeaveWithAFailedWriteIsRefused) {
    setenv("YALO_RTC_SERVICE_URL", service.url().c_str(), 1);
    auto t = enter(teacher, true, 0, true);
    auto s = enter(student, false, 1200, true);
    ASSERT_TRUE(t && s);
    const std::string sid = s->own_id();
    t->click("start");
    ASSERT_TRUE(settle([&] { return status_of(*s) == "active" && !t->state().state.command_pending; }));
    ASSERT_TRUE(settle([&] { return in_call(*t) && in_call(*s); }, 60s)) << notices(*t, *s);

    // The camera switch of the student's row reaches the student's call.
    const bool video = s->state().state.participant.value("canPublishVideo", false);
    ASSERT_EQ(s->state().media.read().video_allowed(), video);
    t->click("members");
    t->click(t->permissions_of(sid));
    t->click(t->switch_of("canPublishVideo", sid));
    ASSERT_TRUE(settle([&] {
        return s->state().state.participant.value("canPublishVideo", video) != video && in_call(*s) &&
               s->state().media.read().video_allowed() != video;
    }, 60s)) << notices(*t, *s);

    // A call tile whose write the service refuses: the teacher may not leave with it.
    // The new plan of that change takes the teacher's call through a re-join as well.
    std::string own_user;
    ASSERT_TRUE(settle([&] {
        own_user = t->state().media.read().own_user_id();
        return !t->state().state.command_pending && in_call(*t) && !own_user.empty() &&
               t->shows(t->tile_button(own_user));
    }, 60s)) << "the teacher's own tile in the call strip; " << notices(*t, *s);
    ASSERT_EQ(service.call("POST", "_test/faults",
                           {{"match", "live-videos"}, {"mode", "status"}, {"status", 500},
                            {"body", {{"message", "写入失败"}}}})
                  .status,
              200);
    t->click(t->tile_button(own_user));
    ASSERT_TRUE(settle([&] { return t->state().cloud.read().core.replica.failed.has_value(); }, 20s));
    t->click("back");
    EXPECT_FALSE(t->left);
    EXPECT_EQ(t->state().error, room::texts::UNSAVED);
    EXPECT_TRUE(t->shows("room-error"));
    EXPECT_TRUE(in_call(*t)) << "a refused leave keeps the call";
    EXPECT_TRUE(t->state().state.connected);
    save(*t, "teacher-leave-refused");

    // The student leaves: the teacher's call goes on.
    s->click("leave-room");
    EXPECT_TRUE(s->left);
    app().run_for(1s);
    EXPECT_TRUE(in_call(*t));
}

}  // namespace

namespace {

// The sample school's first lesson with its preparation published (a PDF first).
struct SampleClass : shared_board_test::Lesson {};

TEST_F(SampleClass, TheReadingControllersLiveViewCrossesTheCallAndAForgedOneDoesNot) {
    setenv("YALO_RTC_SERVICE_URL", service.url().c_str(), 1);
    auto t = open_seat(teacher, tenant, lesson, course, true, 0, true);
    auto s = open_seat(student, tenant, lesson, course, false, 1200, true);
    ASSERT_TRUE(t && s);
    ASSERT_TRUE(settle([&] { return in_call(*t) && in_call(*s); }, 60s)) << notices(*t, *s);
    using workspace::cloud_scene::CloudScene;
    using CloudCx = gui::Context<CloudScene>;
    auto pdf = t->state().cloud.update(
        [&](CloudScene& c, CloudCx& cx) { return c.insert(proposal(0), scene::Vec2{60, 90}, cx); });
    ASSERT_TRUE(pdf);
    auto opened = [&](const Seat& x) {
        const auto& c = x.state().cloud.read();
        return c.pdf_documents.size() == 1 && c.readings.contains(*pdf);
    };
    ASSERT_TRUE(settle([&] { return opened(*t) && opened(*s); }, 30s));
    t->state().board.update([&](scene::Board& b, gui::Context<scene::Board>&) { b.model.selection = *pdf; });
    t->state().cloud.update([&](CloudScene& c, CloudCx& cx) { c.set_reading_control(false, false, cx); });
    auto controlled = [&](const Seat& x) {
        return x.state().cloud.read().readings.at(*pdf).confirmed().controller.has_value();
    };
    ASSERT_TRUE(settle([&] { return controlled(*t) && controlled(*s); }, 20s)) << t->state().cloud.read().reading_text;

    // The teacher reads on: the views cross on the call before they are written.
    auto read_on = [&](float dy) {
        t->state().board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
            b.enter_pdf_reading(*pdf, {0, dy}, std::nullopt, cx);
        });
    };
    const auto before = s->state().accepted_pdf_views();
    for (int i = 1; i <= 8 && s->state().accepted_pdf_views() == before; ++i) {
        read_on(-30.0f * i);
        settle([&] { return s->state().accepted_pdf_views() > before; }, 1s);
    }
    EXPECT_GT(s->state().accepted_pdf_views(), before) << "the controller's live view reached the student";
    EXPECT_EQ(t->state().accepted_pdf_views(), 0u) << "nobody else controls";

    // An outsider with a key for the media room sends the controller's view again,
    // further on: the student takes nothing from a stream that is not the controller's.
    const auto context = *s->state().live_context();
    read_on(-400);
    auto view = t->state().cloud.update([&](CloudScene& c, CloudCx&) {
        return c.local_pdf_live_view(context.class_session, static_cast<std::int64_t>(context.media_epoch));
    });
    ASSERT_TRUE(view) << "the controller holds a pending view";
    view->sequence += 1000;
    Outsider outsider(service, s->state().state.snapshot["mediaPlan"].value("providerRoomId", ""), 600, "mallory");
    ASSERT_TRUE(settle([&] { return outsider.phase() == 2; }, 30s)) << outsider.host->state().dump();
    int sent = 0;
    settle([&] {
        if (outsider.host->send_message(room::PDF_VIEW_COMMAND, *view->encode())) ++sent;
        return sent >= 5;
    }, 10s);
    EXPECT_GE(sent, 5);
    app().run_for(500ms);
    const auto& live = s->state().cloud.read().readings.at(*pdf).live();
    EXPECT_TRUE(!live || live->sequence != static_cast<std::uint64_t>(view->sequence)) << "the forged view was taken";
}

// The classroom checks draw by hand through the room view: on a board without a PDF
// the stroke starts at (60, 60) and stays free; once a PDF is there it starts 40, 30
// into the PDF's frame and belongs to the PDF's page. Their reading input scrolls the
// board's first PDF.
TEST_F(SampleClass, TheSyntheticStrokeStartsInTheFirstPdfWhenThereIsOneAndTheReadingHookScrollsIt) {
    auto t = open_seat(teacher, tenant, lesson, course, true, 0, false);
    ASSERT_TRUE(t);
    t->click("start");
    ASSERT_TRUE(settle([&] { return status_of(*t) == "active" && !t->state().state.command_pending; }));
    auto draw = [&] {
        for (std::uint64_t step = 0; step <= 51; ++step)
            t->view.update([step](room::RoomView& v, gui::Context<room::RoomView>&) { v.run_synthetic_stroke_step(step); });
    };
    auto newest_stroke = [&]() -> const scene::BoardObject* {
        const scene::BoardObject* found = nullptr;
        for (const auto& o : board_of(*t).model.doc.objects)
            if (o.content.is<scene::Content::Ink>()) found = &o;
        return found;
    };
    // The first point of a stroke in board units.
    auto first_point = [&](const scene::BoardObject& o) {
        const auto& ink = *o.content.as<scene::Content::Ink>();
        const auto frame = board_of(*t).model.doc.frame(o).value_or(o.rect);
        const scene::Vec2 p = ink.points->front();
        return scene::Vec2{frame.x + p.x * frame.width / ink.size.x, frame.y + p.y * frame.height / ink.size.y};
    };

    draw();
    const auto* free_stroke = newest_stroke();
    ASSERT_TRUE(free_stroke);
    EXPECT_FALSE(free_stroke->attachment);
    EXPECT_NEAR(first_point(*free_stroke).x, 60, 0.5);
    EXPECT_NEAR(first_point(*free_stroke).y, 60, 0.5);

    // The insert is written against the scene revision the shared board holds.
    ASSERT_TRUE(settle([&] { return t->state().test_assert_scene_synced(); }));
    using workspace::cloud_scene::CloudScene;
    auto pdf = t->state().cloud.update([&](CloudScene& c, gui::Context<CloudScene>& cx) {
        return c.insert(proposal(0), scene::Vec2{200, 150}, cx);
    });
    ASSERT_TRUE(pdf);
    ASSERT_TRUE(settle([&] {
        const auto* o = board_of(*t).model.doc.get(*pdf);
        return o && o->content.is<scene::Content::Pdf>() && t->state().cloud.read().pdf_documents.size() == 1;
    }, 30s)) << t->state().cloud.read().notice;
    const auto pdf_frame = *board_of(*t).model.doc.frame(*board_of(*t).model.doc.get(*pdf));
    draw();
    const auto* on_pdf = newest_stroke();
    ASSERT_TRUE(on_pdf && on_pdf != free_stroke);
    ASSERT_TRUE(on_pdf->attachment);
    EXPECT_EQ(on_pdf->attachment->parent, *pdf);
    EXPECT_EQ(on_pdf->attachment->page, std::optional<std::uint64_t>(0));
    EXPECT_NEAR(first_point(*on_pdf).x, pdf_frame.x + 40, 0.5);
    EXPECT_NEAR(first_point(*on_pdf).y, pdf_frame.y + 30, 0.5);

    auto reading_view = [&]() -> std::optional<scene::pdf_view::PdfViewPosition> {
        const auto& views = board_of(*t).model.doc.pdf_views;
        auto it = views.find(*pdf);
        if (it == views.end()) return std::nullopt;
        return it->second.position();
    };
    t->view.update([](room::RoomView& v, gui::Context<room::RoomView>&) { v.run_pdf_live_view(); });
    const auto first = reading_view();
    ASSERT_TRUE(first) << "the PDF is read on the board";
    t->view.update([](room::RoomView& v, gui::Context<room::RoomView>&) { v.run_pdf_live_view(); });
    ASSERT_TRUE(reading_view());
    EXPECT_FALSE(*reading_view() == *first) << "each call scrolls on";
}

TEST_F(SampleClass, TheInkHooksTurnDragAndDeleteTheFirstPdfAndSummariseItsInk) {
    auto t = open_seat(teacher, tenant, lesson, course, true, 0, false);
    auto s = open_seat(student, tenant, lesson, course, false, 1200, false);
    ASSERT_TRUE(t && s);
    using workspace::cloud_scene::CloudScene;
    using CloudCx = gui::Context<CloudScene>;
    auto pdf = t->state().cloud.update(
        [&](CloudScene& c, CloudCx& cx) { return c.insert(proposal(0), scene::Vec2{60, 90}, cx); });
    ASSERT_TRUE(pdf);
    auto page = [&](const Seat& x) -> std::optional<std::uint64_t> {
        const auto* o = x.state().board.read().model.doc.get(*pdf);
        const auto* content = o ? o->content.as<scene::Content::Pdf>() : nullptr;
        if (!content) return std::nullopt;
        return content->page;
    };
    auto synced = [&](const Seat& x) { return x.state().test_assert_scene_synced(); };
    ASSERT_TRUE(settle([&] { return page(*t) == 0u && page(*s) == 0u && synced(*t) && synced(*s); }, 30s));
    auto step = [&](std::uint32_t code) {
        return t->view.update([&](room::RoomView& v, gui::Context<room::RoomView>&) { return v.run_ink_live_step(code); });
    };
    auto summary = [&](const Seat& x) { return x.state().test_ink_summary(); };
    using Summary = room::InkSummary;
    auto same = [](const core::Result<Summary>& a, Summary b) {
        return a && a->strokes == b.strokes && a->gesture == b.gesture && a->visible == b.visible;
    };

    // A stroke left open on the PDF's first page; the turn closes it there and hides it.
    t->view.update([](room::RoomView& v, gui::Context<room::RoomView>&) {
        v.run_synthetic_stroke_step(0);
        v.run_synthetic_stroke_step(10);
    });
    EXPECT_TRUE(same(summary(*t), {0, true, 0}));
    ASSERT_TRUE(step(0));
    EXPECT_EQ(page(*t), 1u);
    EXPECT_TRUE(same(summary(*t), {1, false, 0}));
    ASSERT_TRUE(settle([&] { return page(*s) == 1u && same(summary(*s), {1, false, 0}) && synced(*t) && synced(*s); }));
    ASSERT_TRUE(step(1));
    EXPECT_TRUE(same(summary(*t), {1, false, 1}));
    ASSERT_TRUE(settle([&] { return page(*s) == 0u && same(summary(*s), {1, false, 1}); }));

    // The drag by the lower right corner moves the PDF with its ink.
    const auto before = t->state().board.read().model.doc.get(*pdf)->rect;
    ASSERT_TRUE(step(2));
    const auto after = t->state().board.read().model.doc.get(*pdf)->rect;
    EXPECT_FLOAT_EQ(after.x, before.x + 80);
    EXPECT_FLOAT_EQ(after.y, before.y + 25);
    EXPECT_TRUE(std::holds_alternative<scene::Gesture::Idle>(t->state().board.read().model.gesture.value));
    EXPECT_TRUE(same(summary(*t), {1, false, 1}));
    ASSERT_TRUE(settle([&] { return s->state().board.read().model.doc.get(*pdf)->rect == after && synced(*s); }));

    // Deleting it takes its ink; then there is no PDF to act on, and a free stroke is
    // ink off the PDF's first page.
    ASSERT_TRUE(step(3));
    EXPECT_FALSE(t->state().board.read().model.doc.get(*pdf));
    EXPECT_TRUE(same(summary(*t), {0, false, 0}));
    ASSERT_TRUE(settle([&] { return same(summary(*s), {0, false, 0}) && synced(*t) && synced(*s); }));
    const auto none = step(0);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no PDF on the classroom board");
    t->view.update([](room::RoomView& v, gui::Context<room::RoomView>&) {
        v.run_synthetic_stroke_step(0);
        v.run_synthetic_stroke_step(10);
        v.run_synthetic_stroke_step(51);
    });
    const auto escaped = summary(*t);
    ASSERT_FALSE(escaped);
    EXPECT_EQ(escaped.error(), "ink escaped original PDF page");
}

}  // namespace
