// The workbench driven through its window against the stand-in: the teacher's walk,
// failed reloads and revocations, the account page in e-mail mode, entering a class.
#include <gtest/gtest.h>

#include <algorithm>

#include "control/auth/platform.hpp"
#include "control/auth/saved_login.hpp"
#include "control/email_auth/email_auth.hpp"
#include "control/invitation.hpp"
#include "control/overview.hpp"
#include "control/room/room.hpp"
#include "core/uuid.hpp"
#include "fixture.hpp"

namespace {

using control::Json;
using workbench_test::app;
using workbench_test::Bench;
using workspace::product::ProductRoot;
using workspace::product::Route;
using Cx = gui::Context<ProductRoot>;

// Returns a pointer into the overview's own list, so p.overview must be set, and the pointer must
// not be kept across a reload that replaces the list. Callers copy the id or look the course up
// again. With equal titles the first in the list wins; no match gives nullptr.
const control::Course* course_titled(const ProductRoot& p, const std::string& title) {
    for (const auto& c : p.overview->courses)
        if (c.title == title) return &c;
    return nullptr;
}

// Works like course_titled, with the same limits on the pointer's life. The first match matters in
// the teacher's walk, which for a while has two lessons of the same title.
const control::Lesson* lesson_titled(const ProductRoot& p, const std::string& title) {
    for (const auto& l : p.overview->lessons)
        if (l.title == title) return &l;
    return nullptr;
}

// Makes a new random key at each call, so that direct writes to the service count as separate
// requests. Reusing one list of headers for several writes would give them all the same key.
std::vector<std::string> keys() { return {"Idempotency-Key: " + core::Uuid::random().to_string()}; }

// One long session in which the steps build on each other: the ids of the course, the lesson and
// the sample course are taken early and used to the end, and the expected counts and versions
// follow from the writes before them. A step moved or dropped changes what later ones must expect.
TEST(TeacherWalk, CoursesLessonsInvitationsRosterSchoolsAndLogout) {
    Bench b;
    ASSERT_TRUE(b.state().auth_config && b.state().auth_config->development_only);
    EXPECT_FALSE(b.state().overview);
    b.save("signed-out");
    b.sign_in("teacher");
    EXPECT_EQ(b.status(), "已更新");
    EXPECT_TRUE(b.shows("home-new-course"));
    EXPECT_TRUE(b.shows("all-courses"));
    EXPECT_FALSE(b.shows("home-schedule")) << "the sample lessons lie ahead";
    b.save("home");
    const auto& fields = b.state().fields;

    // Create a course from the course list.
    b.click("courses");
    EXPECT_EQ(b.state().route, Route::plain(Route::Page::Courses));
    b.type(fields.course_title_input, "春季口语班");
    b.click("create-course");
    // Checked before wait_idle on purpose: the click returns with the request still running, and
    // the new course can be looked up after the wait.
    EXPECT_TRUE(b.state().busy);
    b.wait_idle();
    EXPECT_EQ(b.status(), "已更新");
    EXPECT_TRUE(b.shows("workbench-status")) << "the new course is confirmed where it was made";
    const auto* created = course_titled(b.state(), "春季口语班");
    ASSERT_TRUE(created);
    // The id and the teachers are copied out here, because the pointer leads into an overview that
    // later steps load again.
    const std::string course_id = created->id;
    const std::vector<std::string> teacher_ids = created->teacher_ids;
    EXPECT_EQ(teacher_ids, std::vector<std::string>{b.state().overview->account.user.id});

    // Open it from its card and add a lesson.
    b.type(fields.course_title_input, "别的文字");
    b.click("course-" + course_id);
    EXPECT_EQ(b.state().route, Route::course(course_id));
    // Before the click this input held 别的文字, so a match here shows that opening a course writes
    // its title into the field, and not that the text was left over from creating it.
    EXPECT_EQ(fields.course_title_input.read().value(), "春季口语班");
    // The button that turns an edit into a new lesson is absent until a lesson is being edited; it
    // is expected again after the edit button is pressed below.
    EXPECT_FALSE(b.shows("new-lesson"));
    b.type(fields.lesson_title_input, "第一次口语课");
    b.type(fields.starts_at_input, "2031-05-01T09:00:00+08:00");
    b.type(fields.ends_at_input, "2031-05-01T09:45:00+08:00");
    b.type(fields.time_zone_input, "Asia/Shanghai");
    b.click("save-lesson");
    b.wait_idle();
    const auto* lesson = lesson_titled(b.state(), "第一次口语课");
    ASSERT_TRUE(lesson) << b.status();
    EXPECT_TRUE(b.shows("workbench-status")) << "the new lesson is confirmed";
    const std::string lesson_id = lesson->id;
    EXPECT_EQ(lesson->course_id, course_id);
    EXPECT_TRUE(b.shows("cancel-" + lesson_id));

    // A time the service refuses: its text shows, nothing else changes.
    b.type(fields.starts_at_input, "下周一上午");
    b.click("save-lesson");
    b.wait_idle();
    EXPECT_TRUE(b.state().status_is_error);
    // The whole text is compared, with its sample time. The lesson saved just before stays as it
    // was, which the edit step below relies on.
    EXPECT_EQ(b.status(), "开始时间格式无效，请写成 2026-10-12T16:00:00+13:00 的形式");

    // Reschedule it.
    b.click("edit-" + lesson_id);
    ASSERT_TRUE(b.state().editing_lesson);
    // The input held the refused text 下周一上午 until now, so this shows that edit loads the lesson's
    // stored time, with the offset written as it was sent.
    EXPECT_EQ(fields.starts_at_input.read().value(), "2031-05-01T09:00:00+08:00");
    EXPECT_TRUE(b.shows("new-lesson"));
    // type replaces what the input holds and does not append: the field has the time of 1 May
    // here, and the saved lesson must read exactly that of 2 May.
    b.type(fields.starts_at_input, "2031-05-02T10:00:00+08:00");
    b.type(fields.ends_at_input, "2031-05-02T10:45:00+08:00");
    b.click("save-lesson");
    b.wait_idle();
    // Looked up again after the save, since the earlier pointer belonged to the overview from
    // before it.
    lesson = lesson_titled(b.state(), "第一次口语课");
    ASSERT_TRUE(lesson);
    EXPECT_EQ(lesson->starts_at, "2031-05-02T10:00:00+08:00");
    // The version is text, not a number, and one reschedule has brought it to "2".
    EXPECT_EQ(lesson->version, "2");
    EXPECT_FALSE(b.state().editing_lesson);
    // Two sample lessons and the one made here give 3. Had the save added a lesson in place of
    // changing one, there would be 4.
    EXPECT_EQ(b.state().overview->lessons.size(), 3u) << "rescheduled, not added";

    // "改为新课次" then "添加课次" makes a second lesson from the same texts.
    b.click("edit-" + lesson_id);
    // Leaves edit mode but keeps the texts that edit loaded, so the next save has all it needs
    // without typing and makes a lesson of its own.
    b.click("new-lesson");
    EXPECT_FALSE(b.state().editing_lesson);
    b.click("save-lesson");
    b.wait_idle();
    // The count goes from 3 to 4. From here two lessons bear the same title, so the steps below
    // press buttons by lesson_id, while lesson_titled gives the first of the two.
    EXPECT_EQ(b.state().overview->lessons.size(), 4u);

    // A rename against a version that changed meanwhile is refused and keeps the text.
    auto direct = b.service.call("PUT", "v1/tenants/" + *b.state().overview->tenant + "/courses/" + course_id,
                                 {{"title", "别处改的名"}, {"teacherIds", teacher_ids}, {"status", "active"},
                                  {"expectedVersion", "1"}},
                                 b.state().client->access_token().value(), keys());
    // This write went round the window, which still holds version "1" of the course while the
    // service has moved on. It must succeed, or the rename below would meet no conflict.
    ASSERT_EQ(direct.status, 200) << direct.raw;
    b.type(fields.course_title_input, "春季口语 A 班");
    b.click("rename");
    b.wait_idle();
    EXPECT_TRUE(b.state().status_is_error);
    EXPECT_EQ(b.status(), "数据已被他人修改，请刷新后重试");
    EXPECT_EQ(fields.course_title_input.read().value(), "春季口语 A 班");
    b.click("refresh");
    b.wait_idle();
    // Nothing is typed between the refusal and this press. The refresh renews the course's version
    // but leaves the typed title in the input, so the same text now goes through.
    b.click("rename");
    b.wait_idle();
    EXPECT_EQ(b.status(), "已更新");
    EXPECT_TRUE(course_titled(b.state(), "春季口语 A 班"));

    // Archive and restore.
    b.click("archive");
    b.wait_idle();
    EXPECT_EQ(course_titled(b.state(), "春季口语 A 班")->status, "archived");
    EXPECT_FALSE(b.shows("invite"));
    EXPECT_FALSE(b.shows("save-lesson"));
    EXPECT_TRUE(b.shows("open-members"));
    b.save("course-archived");
    // The same button works both ways: on an active course it archives, on an archived one it
    // restores.
    b.click("archive");
    b.wait_idle();
    EXPECT_EQ(course_titled(b.state(), "春季口语 A 班")->status, "active");
    EXPECT_TRUE(b.shows("invite"));

    // Invite: the code belongs to this course and is offered on its page only.
    b.click("invite");
    b.wait_idle();
    ASSERT_TRUE(b.state().invitation);
    EXPECT_EQ(b.state().invitation->course_id, course_id);
    EXPECT_EQ(b.status(), "邀请码已生成，有效期 48 小时，仅限一人使用");
    EXPECT_TRUE(b.shows("workbench-status")) << "the teacher reads the invitation's terms";
    b.click("copy-invite");
    auto copied = app().read_from_clipboard();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->text, b.state().invitation->code);
    // rfind with position 0 can match at the very start alone, so a result of 0 means that the
    // text begins with this prefix; anywhere else it gives npos.
    EXPECT_EQ(copied->text.rfind("yalo-invite:", 0), 0u);
    b.save("course-invited");
    const std::string sample_id = course_titled(b.state(), "中文阅读")->id;
    b.click("courses");
    b.click("course-" + sample_id);
    EXPECT_FALSE(b.shows("copy-invite")) << "the code was made for another course";
    b.click("courses");
    b.click("course-" + course_id);
    EXPECT_TRUE(b.shows("copy-invite"));
    // Leaving by the sidebar and coming back kept the code, as just checked; the back button drops
    // it.
    b.click("back");
    EXPECT_FALSE(b.state().invitation);

    // Cancel a lesson: it stays, cancelled, with only its edit button.
    b.click("course-" + course_id);
    b.click("cancel-" + lesson_id);
    b.wait_idle();
    // Two lessons have this title, so the check counts on the cancelled one coming first in the
    // overview.
    EXPECT_EQ(lesson_titled(b.state(), "第一次口语课")->status, "cancelled");
    EXPECT_FALSE(b.shows("cancel-" + lesson_id));
    EXPECT_TRUE(b.shows("edit-" + lesson_id));

    // The roster of the sample course: remove the student, then restore.
    b.click("courses");
    b.click("course-" + sample_id);
    b.click("open-members");
    ASSERT_TRUE(b.state().members_view);
    EXPECT_FALSE(b.shows("courses")) << "the roster fills the window";
    // A copy of the handle, through which the roster is read from here on. The roster has a busy
    // flag of its own, apart from the workbench's, so the waits below poll that flag for up to ten
    // seconds and do not use wait_idle.
    auto roster = *b.state().members_view;
    EXPECT_TRUE(roster.read().busy) << "the roster opens reading";
    EXPECT_TRUE(app().run_until([&] { return !roster.read().busy; }, std::chrono::seconds(10)));
    ASSERT_EQ(roster.read().status, "成员名单已更新");
    std::string student_id;
    for (const auto& m : roster.read().members)
        if (m.enrollment.role == "student") student_id = m.enrollment.user_id;
    // Stops the test if the sample course has no student; the button ids below would otherwise be
    // a bare "member-".
    ASSERT_FALSE(student_id.empty());
    EXPECT_FALSE(b.shows("member-" + b.state().overview->account.user.id)) << "no button on the teacher's row";
    b.click("member-" + student_id);
    // The row's button merely asks. The change is sent by members-confirm, and the question is
    // gone once it has been answered.
    ASSERT_TRUE(roster.read().confirm);
    b.save("roster-confirm");
    b.click("members-confirm");
    EXPECT_TRUE(app().run_until([&] { return !roster.read().busy; }, std::chrono::seconds(10)));
    EXPECT_EQ(roster.read().status, "学生已移除，课堂访问已撤销");
    EXPECT_FALSE(roster.read().confirm);
    EXPECT_FALSE(b.shows("member-" + student_id)) << "removed members are hidden";
    // Needed before the restore: a removed student's row is hidden until the filter is switched,
    // and the button to bring the student back stands on that row. It has the same id as the one
    // that removed.
    b.click("members-filter");
    EXPECT_TRUE(b.shows("member-" + student_id));
    b.click("member-" + student_id);
    b.click("members-confirm");
    EXPECT_TRUE(app().run_until([&] { return !roster.read().busy; }, std::chrono::seconds(10)));
    EXPECT_EQ(roster.read().status, "报名已恢复，可参加后续课堂");
    b.click("members-invite");
    EXPECT_TRUE(app().run_until([&] { return !roster.read().busy; }, std::chrono::seconds(10)));
    // The roster keeps the code of its invitation in its own state, separate from the invitation
    // that the course page holds.
    ASSERT_TRUE(roster.read().invite_code);
    b.click("members-copy");
    EXPECT_EQ(app().read_from_clipboard()->text, *roster.read().invite_code);
    b.save("roster");
    b.click("members-back");
    EXPECT_FALSE(b.state().members_view);
    EXPECT_EQ(b.state().route, Route::course(sample_id));

    // Switch school on the account page.
    b.click("account");
    // Copied by value, since the switch changes the overview's tenant and the comparison below
    // needs the old one.
    const std::string first = *b.state().overview->tenant;
    b.save("account");
    b.click("tenant#1");
    b.wait_idle();
    EXPECT_NE(*b.state().overview->tenant, first);
    EXPECT_EQ(b.state().route, Route::home());
    EXPECT_EQ(b.status(), "已更新");
    // The new school has no courses, yet the teacher may manage courses there, so the course page
    // must still offer create-course on an empty list.
    EXPECT_TRUE(b.state().overview->courses.empty());
    EXPECT_TRUE(workspace::product::can_manage_courses(b.state().overview));
    EXPECT_TRUE(b.shows("home-schedule")) << "no lesson ahead in the new school";
    b.save("second-school");
    b.click("courses");
    EXPECT_TRUE(b.shows("create-course"));
    b.save("courses-empty");

    // Log out.
    b.click("logout");
    b.wait_idle();
    EXPECT_FALSE(b.state().overview);
    EXPECT_EQ(b.status(), "已退出登录");
    EXPECT_FALSE(b.state().status_is_error);
    EXPECT_TRUE(b.state().client) << "the connection outlives the login";
    EXPECT_FALSE(b.shows("logout"));
}

// Fills the service with 40 lessons, more than the window can show, so that the list has to
// scroll. The service is called directly and the window learns of the lessons by the refresh.
TEST(Schedule, ListsEveryLessonAndScrolls) {
    Bench b;
    b.sign_in("teacher");
    const auto& o = *b.state().overview;
    std::string token = b.state().client->access_token().value();
    for (int i = 0; i < 40; ++i) {
        char day[40];
        // The day runs from 1 to 28 and starts over: i = 0 gives 01, i = 27 gives 28, i = 28 gives
        // 01 again, i = 39 gives 12. All are valid days in January, and lessons may share a time.
        std::snprintf(day, sizeof day, "2031-01-%02dT09:00:00Z", 1 + i % 28);
        // In "2031-01-01T09:00:00Z" the hour stands at positions 11 and 12, so replacing two
        // characters there turns 09 into 10 and ends the lesson an hour after it starts.
        std::string end = std::string(day).replace(11, 2, "10");
        auto r = b.service.call("POST", "v1/tenants/" + *o.tenant + "/lessons",
                                {{"courseId", o.courses[0].id}, {"title", "排课 " + std::to_string(i)}, {"startsAt", day},
                                 {"endsAt", end}, {"timeZone", "UTC"}},
                                token, keys());
        ASSERT_EQ(r.status, 201) << r.raw;
    }
    b.click("refresh");
    b.wait_idle();
    // The 40 made here and the two lessons of the sample data.
    ASSERT_EQ(b.state().overview->lessons.size(), 42u);
    b.click("schedule");
    const std::string first = b.state().overview->lessons.front().id;
    const std::string last = b.state().overview->lessons.back().id;
    EXPECT_TRUE(b.shows("edit-" + first));
    EXPECT_FALSE(b.shows("edit-" + last)) << "only the cards in view are drawn";
    b.save("schedule");
    b.reveal("edit-" + last);  // the wheel, a page at a time
    EXPECT_TRUE(b.shows("edit-" + last));
    EXPECT_FALSE(b.shows("edit-" + first));
    // Edit on the schedule leads to the page of the lesson's course with that lesson already in
    // edit mode, so the route and editing_lesson change together.
    b.click("edit-" + last);
    EXPECT_EQ(b.state().route, Route::course(b.state().overview->lessons.back().course_id));
    EXPECT_EQ(b.state().editing_lesson->id, last);
}

// The teacher acts through a second client on the same service, so the window under test never
// holds the teacher's login and learns of the course after the code is redeemed.
TEST(Redeem, AStudentJoinsACourseByCode) {
    Bench b;
    // The teacher, elsewhere, makes a course and an invitation for it.
    auto teacher = *control::ControlClient::create(b.service.url());
    ASSERT_TRUE(control::dev_login(teacher, "teacher"));
    auto o = control::load_overview(teacher);
    ASSERT_TRUE(o);
    auto course = teacher.request<Json>("POST", *control::tenant_path(*o->tenant, "courses"),
                                        Json{{"title", "周末写字班"}, {"teacherIds", {o->account.user.id}}});
    ASSERT_TRUE(course);
    auto invitation = teacher.request<Json>("POST", *control::tenant_path(*o->tenant, "invitations"),
                                            Json{{"role", "student"}, {"courseId", (*course)["id"]}});
    ASSERT_TRUE(invitation);
    // The code carries the school as well as the token, so the student's side needs nothing but
    // this text.
    std::string code = control::invitation_code({*o->tenant, (*invitation)["token"]});

    b.sign_in("student");
    EXPECT_FALSE(course_titled(b.state(), "周末写字班"));
    b.click("account");
    EXPECT_FALSE(b.shows("bootstrap")) << "a member of a school";
    // Each text fails for another reason. 1025 blanks are called too long, so the length is judged
    // before blanks are trimmed. The second has the right prefix and a bad body. The third drops
    // the 12 characters of "yalo-invite:" and puts a good body behind the wrong prefix.
    struct Refused {
        std::string text, status;
    } refused[] = {
        {std::string(1025, ' '), "邀请码过长"},
        {"yalo-invite:%%%", "邀请码格式无效"},
        {"invite:" + code.substr(12), "邀请码格式无效"},
    };
    for (const auto& r : refused) {
        b.type(b.state().fields.invitation_code_input, r.text);
        b.click("redeem");
        // Read straight after the click, without a wait: busy would be true here if the press had
        // started a request.
        EXPECT_FALSE(b.state().busy) << "nothing is sent";
        EXPECT_TRUE(b.state().status_is_error);
        EXPECT_EQ(b.status(), r.status);
        EXPECT_EQ(b.state().fields.invitation_code_input.read().value(), r.text);
    }
    // Blanks around the code are accepted, as a pasted text may bring them along.
    b.type(b.state().fields.invitation_code_input, "  " + code + "  ");
    b.click("redeem");
    b.wait_idle();
    EXPECT_EQ(b.status(), "已更新");
    EXPECT_TRUE(course_titled(b.state(), "周末写字班")) << "enrolled";
    // The input still holds the code after a success, so this press sends it a second time and the
    // service itself refuses it.
    b.click("redeem");  // the same code again: spent
    b.wait_idle();
    EXPECT_EQ(b.status(), "邀请已被使用");
}

TEST(Keys, TabMovesThroughTheFormsOfThePage) {
    Bench b;
    b.sign_in("teacher");
    const auto& f = b.state().fields;
    b.click("course-" + b.state().overview->courses.front().id);
    // The walk starts from the title field because the expected order is counted from there: three
    // buttons, then the lesson's title and its start time.
    b.window().focus(f.course_title_input.read().focus_handle);
    b.window().draw_now();
    // The fields and the buttons between them, in the order of the page.
    for (const char* id : {"rename", "archive", "invite"}) {
        b.window().simulate_keystrokes("tab");
        b.window().draw_now();
        // The focused element's id is read after a draw here and below, while the is_focused
        // checks on input handles go without one.
        EXPECT_EQ(b.window().focused_element_id().value_or("none"), id);
    }
    b.window().simulate_keystrokes("tab");
    EXPECT_TRUE(b.window().is_focused(f.lesson_title_input.read().focus_handle));
    b.window().simulate_keystrokes("tab");
    EXPECT_TRUE(b.window().is_focused(f.starts_at_input.read().focus_handle));
    // Two steps back from the start time: first to the lesson's title, then to the invite button.
    b.window().simulate_keystrokes("shift-tab shift-tab");
    b.window().draw_now();
    EXPECT_EQ(b.window().focused_element_id().value_or("none"), "invite");
    EXPECT_EQ(b.state().route, Route::course(b.state().overview->courses.front().id)) << "moving focus changes nothing else";
}

// Every button of the sign-in pages, the workbench pages, the library and the roster
// takes the keyboard focus; Tab visits each, and Enter or Space presses the one in focus.
TEST(Keys, EveryButtonIsReachedByTabAndPressedByEnterOrSpace) {
    Bench b;
    // Judges the page as just drawn, so it has to be called again after each change of page. The
    // ids it finds are printed on failure, and where tells which page they were on.
    auto all_reachable = [&](const char* where) {
        b.window().draw_now();
        EXPECT_EQ(b.window().clickable_ids_without_focus(), std::vector<std::string>{}) << where;
    };
    // After the keys the app runs for a moment and the window is drawn, so that the checks that
    // follow see the result of the press.
    auto press = [&](const char* keys) {
        b.window().simulate_keystrokes(keys);
        app().run_for(std::chrono::milliseconds(1));
        b.window().draw_now();
    };
    all_reachable("sign-in page");
    // From the page itself, Tab walks through every stop once and comes round again.
    b.window().focus(b.state().focus_handle);
    b.window().draw_now();
    const std::vector<std::string> order = b.window().tab_order_ids();
    EXPECT_TRUE(std::ranges::find(order, "auth-dev-teacher") != order.end());
    std::vector<std::string> walked;
    // As many Tabs as there are stops. A stop passed over or visited twice makes the two lists
    // differ, and so does a press that leaves nothing focused, which is recorded as an empty id.
    for (std::size_t i = 0; i < order.size(); ++i) {
        press("tab");
        walked.push_back(b.window().focused_element_id().value_or(""));
    }
    auto sorted = [](std::vector<std::string> ids) {
        std::ranges::sort(ids);
        return ids;
    };
    // Both lists are sorted, so the test asks that the same stops are visited and leaves their
    // order open; the order on the course page is checked in the test above.
    EXPECT_EQ(sorted(walked), sorted(order)) << "each stop once";
    // A filled button shows its focus ring, darker than its fill, at its left edge (1 px,
    // which need not fall on a whole pixel).
    const auto ring_shows = [&] {
        // Reads pixels along the middle row of the button. The fill is taken 8 px in from the left
        // edge, clear of the ring; then the edge pixel and the two after it are compared by their
        // red part. With a fill of 0x40 a pixel counts as ring below 0x30, so small differences
        // from smoothing do not pass.
        b.window().draw_now();
        const auto bounds = *b.window().element_bounds("auth-dev-teacher");
        const gui::Image image = b.window().render_to_image();
        const int y = int(bounds.center().y), x = int(bounds.left());
        const gui::Rgba fill = image.pixel(x + 8, y);
        for (int at = x; at <= x + 2; ++at)
            if (image.pixel(at, y).r + 0x10 < fill.r) return true;
        return false;
    };
    // The walk has left the focus on its last stop. This check needs that stop to be some other
    // button than auth-dev-teacher.
    EXPECT_FALSE(ring_shows()) << "no ring without the focus";
    b.window().focus(*b.state().controls.handle("auth-dev-teacher"));
    EXPECT_TRUE(ring_shows()) << "the focus ring shows on the filled button";
    b.window().focus(*b.state().controls.handle("auth-dev-teacher"));
    press("enter");
    b.wait_idle();
    ASSERT_TRUE(b.state().overview) << "Enter signs in: " << b.status();

    all_reachable("home");
    for (const char* page : {"courses", "schedule", "preparations", "materials", "account"}) {
        b.click(page);
        all_reachable(page);
    }
    b.click("home");
    // Tested before it is dereferenced, since handle gives a pointer that may be null.
    ASSERT_NE(b.state().controls.handle("all-courses"), nullptr);
    b.window().focus(*b.state().controls.handle("all-courses"));
    press("space");
    EXPECT_EQ(b.state().route, Route::plain(Route::Page::Courses)) << "Space presses the focused button";
    const auto& courses = b.state().overview->courses;
    // Takes an active course that the signed-in teacher teaches, because an archived one hides
    // buttons such as invite and they would go unchecked.
    const auto taught = std::ranges::find_if(courses, [&](const auto& c) {
        return c.status == "active" && workspace::product::teaches(c, b.state().overview->account.user.id);
    });
    ASSERT_NE(taught, courses.end());
    // A copy, so that the id stays usable whatever happens to the overview's list while the pages
    // change.
    const auto course = *taught;
    b.window().focus(*b.state().controls.handle("course-" + course.id));
    press("enter");
    EXPECT_EQ(b.state().route, Route::course(course.id));
    all_reachable("course page");

    b.click("open-members");
    ASSERT_TRUE(b.state().members_view);
    ASSERT_TRUE(app().run_until([&] { return !b.state().members_view->read().busy; }, std::chrono::seconds(10)));
    all_reachable("roster");
    b.click("members-back");
    b.click("open-library");
    ASSERT_TRUE(b.state().library_view);
    // The library loads on its own after the view opens. The wait lets its contents arrive, so
    // that the buttons are checked on the loaded page.
    app().run_until([&] { return b.state().library_view->read().library.has_value(); }, std::chrono::seconds(10));
    all_reachable("library");
    // The library view has its own set of controls; its buttons are not looked up among those of
    // the workbench.
    const gui::FocusHandle* back = b.state().library_view->read().controls.handle("close-library");
    ASSERT_NE(back, nullptr);
    b.window().focus(*back);
    press("enter");
    EXPECT_FALSE(b.state().library_view) << "Enter on ‹ 返回课程 closes the library";
}

// Holds one reload open and tries the mouse, the keyboard and the free board against it. The same
// kinds of press are repeated once the request is over, which shows that they were ignored for
// being busy and not for missing their target.
TEST(Busy, PagesIgnorePressesWhileARequestRuns) {
    Bench b;
    b.sign_in("teacher");
    // Delays the account read by 1.5 seconds. The checks up to wait_idle count on the request
    // still being under way.
    b.service.call("POST", "_test/faults", {{"match", "v1/account"}, {"mode", "delay"}, {"seconds", 1.5}});
    b.click("refresh");
    ASSERT_TRUE(b.state().busy);
    EXPECT_EQ(b.status(), "正在加载课程…");
    b.click("courses");
    b.click("all-courses");
    EXPECT_EQ(b.state().route, Route::home()) << "nothing moves while busy";
    ASSERT_NE(b.state().controls.handle("schedule"), nullptr);
    b.window().focus(*b.state().controls.handle("schedule"));
    b.window().simulate_keystrokes("enter space");
    EXPECT_EQ(b.state().route, Route::home()) << "nor by Enter or Space on a sidebar entry";
    b.click("freeboard");
    EXPECT_FALSE(b.state().free_board_open) << "the free board waits for the request";
    EXPECT_FALSE(b.state().free_board);
    // Inputs are switched off along with the buttons, even one that is not on the page in view,
    // and come back when the request ends.
    EXPECT_FALSE(b.state().fields.email_input.read().is_enabled());
    b.save("busy");
    b.wait_idle();
    EXPECT_TRUE(b.state().fields.email_input.read().is_enabled());
    b.click("all-courses");
    EXPECT_EQ(b.state().route, Route::plain(Route::Page::Courses));
    b.window().focus(*b.state().controls.handle("schedule"));
    b.window().simulate_keystrokes("space");
    EXPECT_EQ(b.state().route, Route::plain(Route::Page::Schedule));
}

// A write is followed by a reload, and the two can fail separately. The faults here match GET
// alone, so the write reaches the service and the reading back fails; the window must then say
// that the data was saved and keep its old lists.
TEST(FailedReload, TheWriteIsSavedAndSaidSo) {
    Bench b;
    b.sign_in("teacher");
    b.click("courses");
    b.type(b.state().fields.course_title_input, "写成了的课");
    // The write goes through; the account read of the reload fails.
    b.service.call("POST", "_test/faults", {{"match", "v1/account"}, {"method", "GET"}, {"mode", "status"}, {"status", 503},
                                            {"body", {{"message", "服务维护中"}}}});
    // Taken before the click, as the number the list must still have after the failed reload.
    auto before = b.state().overview->courses.size();
    b.click("create-course");
    b.wait_idle();
    EXPECT_TRUE(b.state().status_is_error);
    EXPECT_EQ(b.status(), workspace::product::stale_save_text("服务维护中"));
    EXPECT_EQ(b.state().overview->courses.size(), before) << "the lists stay as they were";
    b.save("stale-save");
    // The fault is spent after one request: this refresh reads the account again and succeeds with
    // nothing cleared, and the invitation step below has to set the fault anew.
    b.click("refresh");
    b.wait_idle();
    ASSERT_TRUE(course_titled(b.state(), "写成了的课")) << "made once, on the service";

    // An invitation whose reload fails keeps its code.
    const std::string id = course_titled(b.state(), "写成了的课")->id;
    b.click("course-" + id);
    b.service.call("POST", "_test/faults", {{"match", "v1/account"}, {"method", "GET"}, {"mode", "status"}, {"status", 503},
                                            {"body", {{"message", "服务维护中"}}}});
    b.click("invite");
    b.wait_idle();
    // The code comes from the answer to the write, not from the reload, so it must survive the
    // failure; the teacher could not copy it otherwise.
    ASSERT_TRUE(b.state().invitation);
    EXPECT_EQ(b.state().invitation->course_id, id);
    EXPECT_EQ(b.status(), workspace::product::stale_invitation_text("服务维护中"));
    EXPECT_TRUE(b.shows("copy-invite"));
}

// Signs the bench's client in by e-mail code and loads the workbench.
void email_sign_in(Bench& b, const std::string& email) {
    // gtest's ASSERT macros return from the function they stand in, which is why this helper
    // returns void.
    const auto& client = *b.state().client;
    auto challenge = control::email_auth::send_code(client, email);
    ASSERT_TRUE(challenge) << challenge.error();
    // The service hands out the code it mailed through a test route, so it has to be asked after
    // send_code.
    auto code = b.service.call("GET", "_test/email-code").body.value("code", "");
    ASSERT_TRUE(control::email_auth::sign_in(client, email, challenge->challenge, code, std::nullopt, false));
    // The sign-in above happened on the client, beneath the window. The page is therefore told to
    // load the courses, and the wait lets the overview arrive.
    b.root.update([](ProductRoot& p, Cx& cx) { p.load_courses(cx); });
    b.wait_idle();
    ASSERT_TRUE(b.state().overview);
}

// Starts from an account with no school: founding one must make the user its owner and take the
// bootstrap form away. The password steps then go from a check made in the window, through one
// made by the service, to a password that is accepted.
TEST(EmailMode, BootstrapAndSetPassword) {
    Bench b({"--auth", "email"});
    email_sign_in(b, "new-teacher@example.com");
    const auto& f = b.state().fields;
    b.click("account");
    EXPECT_TRUE(b.shows("bootstrap")) << "an account without a school";
    EXPECT_TRUE(b.shows("set-password"));
    b.type(f.school_name_input, "林老师中文工作室");
    b.type(f.home_region_input, "cn");
    b.click("bootstrap");
    b.wait_idle();
    ASSERT_EQ(b.state().overview->account.memberships.size(), 1u) << b.status();
    EXPECT_EQ(b.state().overview->account.memberships[0].role, "owner");
    EXPECT_FALSE(b.shows("bootstrap"));
    EXPECT_EQ(b.status(), "已更新");
    EXPECT_TRUE(b.shows("workbench-status")) << "the account page keeps the text in view";

    // Passwords: a trailing blank differs; the service's rule; then one that is set.
    b.type(f.password_input, "abcdefghij");
    b.type(f.password_confirm_input, "abcdefghij ");
    b.click("set-password");
    EXPECT_EQ(b.status(), "两次输入的密码不一致");
    // Not busy straight after the press: the mismatch is found in the window and nothing is sent.
    // The second text has one blank more, so the texts are compared untrimmed.
    EXPECT_FALSE(b.state().busy);
    b.type(f.password_input, "short");
    b.type(f.password_confirm_input, "short");
    b.click("set-password");
    b.wait_idle();
    // The two texts agree, so this pair passes the window's own check and the refusal comes after
    // a request. "short" has 5 characters.
    EXPECT_EQ(b.status(), "密码至少需要 10 个字符");
    // Exactly 10 characters, the shortest length that the rule allows.
    b.type(f.password_input, "abcdefghij");
    b.type(f.password_confirm_input, "abcdefghij");
    b.click("set-password");
    b.wait_idle();
    EXPECT_EQ(b.status(), "密码已设置，其他设备的登录已失效。");
    // Both inputs are emptied once the password is set, so it does not stay on the page.
    EXPECT_EQ(f.password_input.read().value(), "");
    EXPECT_EQ(f.password_confirm_input.read().value(), "");
    b.save("account-email");
}

// A desktop without a credential store: the sign-in pages sign in for this run and say
// so once, on the page the sign-in led to; sign-out then reports nothing.
TEST(EmailMode, WithoutAStoreTheLoginIsKeptForThisRunAndSaidSo) {
    Bench b({"--auth", "email"});
    // Kept so that it can be put back at the end: set_platform changes what the auth code uses
    // outside this bench as well, and later tests in the same run would otherwise find no store.
    const auto keyring = control::auth::platform();
    // Answers each call with CREDENTIAL_NO_STORE, whatever is asked. The lambda captures nothing,
    // so it can serve as a plain function pointer.
    control::auth::set_platform({[](std::int32_t, const char*, std::uint8_t*, std::int32_t) -> std::int32_t {
                                     return control::auth::CREDENTIAL_NO_STORE;
                                 },
                                 nullptr});
    const auto& f = b.state().fields;
    b.type(f.email_input, "nostore@example.com");
    b.click("auth-send");
    b.wait_idle();
    // Asked for after wait_idle, when the request to send the code has finished.
    b.type(f.code_input, b.service.call("GET", "_test/email-code").body.value("code", ""));
    b.click("auth-submit");
    b.wait_idle();
    ASSERT_TRUE(b.state().overview) << b.status();
    EXPECT_FALSE(b.state().status_is_error);
    // The note takes the place of the usual 已更新 and is not an error, since the sign-in itself
    // succeeded.
    EXPECT_EQ(b.status(), control::auth::texts::NOT_KEPT);
    EXPECT_TRUE(b.shows("workbench-status")) << "said where the sign-in led";
    b.save("login-not-kept");
    // Going to another page is what takes the note away; it is not tied to a time.
    b.click("courses");
    EXPECT_FALSE(b.shows("workbench-status")) << "said once";
    b.click("logout");
    b.wait_idle();
    EXPECT_EQ(b.status(), "已退出登录");
    EXPECT_FALSE(b.state().status_is_error);
    control::auth::set_platform(keyring);
}

// The window leaves the workbench at once; a revocation that fails is shown on the
// sign-in pages, and the login stays on the client, since the service still holds it.
TEST(EmailMode, SignOutWhoseRevocationFailsShowsWhy) {
    Bench b({"--auth", "email"});
    email_sign_in(b, "lin@example.com");
    // Makes the service answer the revocation with 500 and a message, which must reach the status
    // text unchanged.
    b.service.call("POST", "_test/faults", {{"match", "email/logout"}, {"mode", "status"}, {"status", 500},
                                            {"body", {{"message", "注销服务不可用"}}}});
    b.click("account");
    b.click("logout");
    // Read before wait_idle, while the revocation may still be running: the overview is dropped
    // without waiting for the answer, and the failure that comes later must not bring it back.
    EXPECT_FALSE(b.state().overview) << "the window leaves the workbench at once";
    b.wait_idle();
    EXPECT_FALSE(b.state().overview);
    EXPECT_TRUE(b.state().status_is_error);
    EXPECT_EQ(b.status(), "注销服务不可用");
    auto slot = b.state().client->session().lock();
    ASSERT_TRUE(slot);
    EXPECT_TRUE(slot->has_value()) << "not revoked: still signed in on this client";
}

// Calls enter_classroom on the root directly, since the subject is what the workbench does with
// the answer and not the button. Three rounds: refused before the teacher is there, admitted and
// closed from outside, admitted again and left by the room's own button.
TEST(Classroom, StudentBeforeTheTeacherThenAfter) {
    Bench b;
    b.sign_in("student");
    EXPECT_FALSE(b.shows("home-new-course"));
    EXPECT_FALSE(b.shows("create-course"));
    ASSERT_FALSE(b.state().overview->lessons.empty());
    // A copy, because closing the room loads the overview again and the lesson is used in each
    // round.
    control::Lesson lesson = b.state().overview->lessons.front();
    EXPECT_FALSE(workspace::product::lesson_teacher_flag(b.state().overview, lesson));
    EXPECT_FALSE(b.shows("edit-" + lesson.id));
    b.root.update([&](ProductRoot& p, Cx& cx) { p.enter_classroom(lesson, false, cx); });
    EXPECT_EQ(b.status(), "正在进入课堂…");
    b.wait_idle();
    EXPECT_TRUE(b.state().status_is_error);
    EXPECT_EQ(b.status(), "老师尚未开启课堂，请稍后再进入");
    EXPECT_FALSE(b.state().joined_room);

    // The teacher opens the class; now the student gets in.
    auto teacher = *control::ControlClient::create(b.service.url());
    ASSERT_TRUE(control::dev_login(teacher, "teacher"));
    // The teacher joins through a second client, in the school taken from the student's overview,
    // so both mean the same lesson on the same service.
    auto room = control::room::join_session(teacher, *b.state().overview->tenant, lesson.id, true,
                                            core::Uuid::random().to_string());
    ASSERT_TRUE(room) << room.error();
    b.root.update([&](ProductRoot& p, Cx& cx) { p.enter_classroom(lesson, false, cx); });
    b.wait_idle();
    ASSERT_TRUE(b.state().joined_room) << b.status();
    EXPECT_EQ(b.state().joined_room->title, lesson.title);
    // Success clears the text 正在进入课堂…, as the room view now fills the window.
    EXPECT_EQ(b.status(), "");
    // The room view fills the window while the room is joined.
    EXPECT_TRUE(b.shows("room-view"));
    EXPECT_FALSE(b.shows("hand")) << "no hand before the class starts";
    EXPECT_FALSE(b.shows("start")) << "a student does not start the class";
    // Stands for the room telling the workbench that it has closed. The room is let go at once and
    // a reload starts, which is why the loading text is expected before the wait.
    b.root.update([](ProductRoot& p, Cx& cx) { p.on_classroom_closed(cx); });
    EXPECT_FALSE(b.state().joined_room);
    EXPECT_EQ(b.status(), "正在加载课程…");
    b.wait_idle();
    EXPECT_FALSE(b.shows("room-view"));

    // Its own leave control brings the workbench back.
    b.root.update([&](ProductRoot& p, Cx& cx) { p.enter_classroom(lesson, false, cx); });
    // The lesson can be entered again after a close, without the teacher joining a second time.
    b.wait_idle();
    ASSERT_TRUE(b.shows("leave-room")) << b.status();
    b.click("leave-room");
    b.wait_idle();
    EXPECT_FALSE(b.state().joined_room);
    // Both the joined room and its view must be gone; the check after the first close looked at
    // the room and at what is drawn.
    EXPECT_FALSE(b.state().room_view);
    EXPECT_FALSE(b.shows("room-view"));
}

}  // namespace

namespace {

// Back and end differ in what they leave behind: back hides the board and keeps it, end lets it
// go. Nothing here waits for idle, as the checks are made straight after each click.
TEST(FreeBoard, OpenedFromTheSidebarKeptOnBackReleasedOnEnd) {
    Bench b;
    b.sign_in("teacher");
    ASSERT_TRUE(b.shows("freeboard"));
    b.click("freeboard");
    EXPECT_TRUE(b.shows("classroom-view"));
    EXPECT_TRUE(b.shows("classroom-header"));
    EXPECT_FALSE(b.shows("freeboard")) << "the board fills the window";
    b.click("back");
    EXPECT_FALSE(b.shows("classroom-view"));
    ASSERT_TRUE(b.state().free_board);
    // The entity's id is kept for comparison, because a newly made board would also be present and
    // could not be told from the old one otherwise.
    const auto first = b.state().free_board->entity_id();
    b.click("freeboard");
    ASSERT_TRUE(b.state().free_board);
    EXPECT_EQ(b.state().free_board->entity_id(), first) << "kept for the next visit";
    b.click("end");
    EXPECT_FALSE(b.shows("classroom-view"));
    EXPECT_FALSE(b.state().free_board);
}

// A board put away with back outlives its page, so signing out has to release it explicitly, along
// with the flag that says it is open.
TEST(FreeBoard, LoggingOutReleasesTheBoard) {
    Bench b;
    b.sign_in("teacher");
    b.click("freeboard");
    ASSERT_TRUE(b.state().free_board);
    // The open board covers the sidebar, so the workbench has to be brought back before logout can
    // be pressed.
    b.click("back");
    ASSERT_TRUE(b.state().free_board) << "kept while signed in";
    b.click("logout");
    b.wait_idle();
    EXPECT_FALSE(b.state().free_board) << "the next user must not see this board";
    EXPECT_FALSE(b.state().free_board_open);
}

}  // namespace
