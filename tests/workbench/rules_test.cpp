// The workbench's pure rules as tables: lesson lists, the time label under several
// zones, rights, which buttons show, request paths and write bodies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/modes.hpp"
#include "workspace/product/rules.hpp"

namespace {

using namespace workspace::product;
using control::Membership;

// A lesson with version "3" and a fixed zone. The defaults suit the tests about times; those about
// status or course pass their own.
Lesson lesson(std::string id, std::string starts, std::string ends, std::string status = "scheduled",
              std::string course = "c1") {
    // Built before the return statement moves the id away; afterwards the id could be empty.
    std::string title = "课 " + id;
    return Lesson{std::move(id), std::move(course), std::move(title), std::move(starts), std::move(ends),
                  "Asia/Shanghai", std::move(status), "3"};
}

// Reduces a list to its ids, so one comparison checks which lessons are in it and in what order.
std::vector<std::string> ids(const std::vector<Lesson>& lessons) {
    std::vector<std::string> out;
    for (const auto& l : lessons) out.push_back(l.id);
    return out;
}

// For texts known to parse: the result is dereferenced without a check.
Instant at(const char* text) { return *parse_rfc3339(text); }

// Runs with TZ set to `zone`, restoring the previous value.
struct ZoneGuard {
    // A copy, not the pointer from getenv, because setenv may change or free the text it points
    // to.
    std::string old;
    // Tells an unset TZ from one set to the empty string. The two mean different things, so the
    // destructor must restore the right one.
    bool had;
    explicit ZoneGuard(const char* zone) {
        const char* o = std::getenv("TZ");
        had = o != nullptr;
        if (had) old = o;
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ now; some local-time functions need not look at
        // the variable again by themselves.
        tzset();
    }
    // TZ belongs to the whole process, so a zone left behind would change the results of later
    // tests.
    ~ZoneGuard() {
        if (had) setenv("TZ", old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

// The letters T and Z may be lower case and a fraction may have nine digits, but a fraction needs
// at least one digit, an offset needs its colon, and nothing may follow the zone.
TEST(Rfc3339, ReadsTheFormAndNothingElse) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"2025-10-10T08:00:00Z", true},
        {"2025-10-10t08:00:00z", true},
        {"2025-10-10T08:00:00.123456789+08:00", true},
        {"2025-10-10T08:00:00-05:30", true},
        {"2024-02-29T00:00:00Z", true},
        {"2023-02-29T00:00:00Z", false},   // no such day
        {"2025-10-10T08:00:00", false},     // no zone
        {"2025-10-10", false},
        {"", false},
        {"2025-10-10 08:00:00Z", true},     // the blank that RFC 3339 allows for "T"
        {"2025-13-10T08:00:00Z", false},
        {"2025-10-10T24:00:00Z", false},
        {"2025-10-10T08:00:00+0800", false},
        {"2025-10-10T08:00:00.Z", false},
        {"2025-10-10T08:00:00Z ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text).has_value(), c.ok) << c.text;
    // Equality is between instants: 16:00 at +08:00 is 08:00 in UTC.
    EXPECT_EQ(at("2025-10-10T16:00:00+08:00"), at("2025-10-10T08:00:00Z"));
    // Fractions of a second are kept when comparing, not cut off.
    EXPECT_LT(at("2025-10-10T08:00:00.5Z"), at("2025-10-10T08:00:00.6Z"));
}

// The label gives the instant in the computer's zone, whatever offset the text was written with.
// For example, 23:30Z on 6 March plus eight hours is 07:30 on 7 March, so the date moves as well
// as the hour.
TEST(LessonTimeLabel, LocalTimeOfTheComputer) {
    struct Case {
        const char* zone;
        const char* starts;
        const char* label;
    } cases[] = {
        {"UTC-8", "2025-10-10T08:00:00Z", "10 月 10 日\u300016:00 +08:00"},  // POSIX signs are reversed
        {"UTC+5", "2025-10-10T08:00:00Z", "10 月 10 日\u300003:00 -05:00"},
        {"UTC-8", "2025-03-07T01:05:00+08:00", "03 月 07 日\u300001:05 +08:00"},
        {"UTC-8", "2025-03-06T23:30:00Z", "03 月 07 日\u300007:30 +08:00"},  // the local day
        // Daylight saving by the rules of the instant's year.
        {"America/New_York", "2025-07-01T16:00:00Z", "07 月 01 日\u300012:00 -04:00"},
        {"America/New_York", "2025-12-01T16:00:00Z", "12 月 01 日\u300011:00 -05:00"},
        {"Pacific/Auckland", "2025-01-15T03:00:00Z", "01 月 15 日\u300016:00 +13:00"},
        // Not RFC 3339: shown unchanged.
        {"UTC-8", "2025-10-10T08:00:00", "2025-10-10T08:00:00"},
        {"UTC-8", "2025-10-10", "2025-10-10"},
        {"UTC-8", "", ""},
    };
    for (const auto& c : cases) {
        // Must be a named variable: a temporary would restore the old zone before the label is
        // made. It ends with each pass, so one row's zone does not reach the next.
        ZoneGuard zone(c.zone);
        EXPECT_EQ(lesson_time_label(c.starts), c.label) << c.zone << " " << c.starts;
    }
}

// The match is on the exact text "scheduled". Any other status, even "Scheduled", reads as
// cancelled.
TEST(LessonLabels, TheZoneLineNamesTheStatus) {
    // The time zone as received, an ideographic space, and the status word.
    EXPECT_EQ(lesson_zone_label(lesson("a", "x", "y")), "Asia/Shanghai\u3000已排课");
    EXPECT_EQ(lesson_zone_label(lesson("b", "x", "y", "cancelled")), "Asia/Shanghai\u3000已取消");
    EXPECT_EQ(lesson_zone_label(lesson("c", "x", "y", "Scheduled")), "Asia/Shanghai\u3000已取消");
}

// Three lists from the same lessons. They differ in which lessons they take, in whether they sort
// and in how an unreadable start is treated.
TEST(LessonLists, NextLessonAndAgenda) {
    // A fixed moment takes the place of the clock, so "running" and "now" stay on their side of
    // the boundary whenever the test runs.
    Instant now = at("2030-01-01T10:00:00Z");
    std::vector<Lesson> lessons = {
        lesson("past", "2030-01-01T08:00:00Z", "2030-01-01T09:00:00Z"),
        lesson("running", "2030-01-01T09:30:00Z", "2030-01-01T10:30:00Z"),   // started, not ended
        lesson("now", "2030-01-01T10:00:00Z", "2030-01-01T11:00:00Z"),       // starts this very instant
        lesson("late", "2030-01-03T10:00:00Z", "2030-01-03T11:00:00Z"),
        lesson("tie-a", "2030-01-02T10:00:00+00:00", "2030-01-02T11:00:00Z"),
        lesson("cancelled", "2030-01-01T12:00:00Z", "2030-01-01T13:00:00Z", "cancelled"),
        lesson("bad", "tomorrow", "2030-01-05T11:00:00Z"),
        lesson("tie-b", "2030-01-02T18:00:00+08:00", "2030-01-02T11:00:00Z"),  // same instant as tie-a
        lesson("Scheduled", "2030-01-02T12:00:00Z", "2030-01-02T13:00:00Z", "Scheduled"),
    };
    // upcoming_lessons takes lessons that start strictly after now, have a readable start and the
    // exact status "scheduled". It does not sort: "late" stands first because it does in the
    // input. "now" starts at 10:00 exactly, so it is out.
    EXPECT_EQ(ids(upcoming_lessons(lessons, now)), (std::vector<std::string>{"late", "tie-a", "tie-b"}));
    ASSERT_TRUE(next_lesson(lessons, now));
    // The earliest of those, not the first in the list. tie-a and tie-b are both at 10:00Z on 2
    // January, and the one that comes first in the input wins.
    EXPECT_EQ(next_lesson(lessons, now)->id, "tie-a");
    // The agenda keeps a lesson until it has ended; an unreadable start goes first.
    EXPECT_EQ(ids(agenda_lessons(lessons, now)),
              (std::vector<std::string>{"bad", "running", "now", "tie-a", "tie-b"}));
    // Without a limit the agenda stops at five, which cuts off "late"; with a limit of 10 all six
    // that qualify appear. "bad" qualifies because its end is readable and still to come.
    EXPECT_EQ(ids(agenda_lessons(lessons, now, 10)),
              (std::vector<std::string>{"bad", "running", "now", "tie-a", "tie-b", "late"}));
    // The page lists hold every status in the same order.
    auto ordered = lessons;
    // Sorts in place by start. Lessons with equal starts keep their input order, so tie-a stays
    // before tie-b.
    order_lessons(ordered);
    EXPECT_EQ(ids(ordered), (std::vector<std::string>{"bad", "past", "running", "now", "cancelled", "tie-a", "tie-b",
                                                      "Scheduled", "late"}));
    // One lesson has already started and the other is cancelled, so there is no next lesson.
    EXPECT_FALSE(next_lesson({lessons[0], lessons[5]}, now));
}

// The user is "u1" in each overview made here, so a course counts as that user's own when its
// teacher list holds "u1".
Overview overview_with(std::vector<Membership> memberships, std::optional<std::string> tenant,
                       std::vector<Course> courses = {}) {
    Overview o;
    o.account.user = {"u1", "老师"};
    o.account.memberships = std::move(memberships);
    o.tenant = std::move(tenant);
    o.courses = std::move(courses);
    return o;
}

// These have the form of a UUID because the path functions refuse other ids. They differ in the
// last digit alone, so a comparison of part of the text would mix them up.
const std::string T1 = "6f1c2b3a-0000-4000-8000-000000000001";
const std::string T2 = "6f1c2b3a-0000-4000-8000-000000000002";

// Both rights come from the role in the first membership whose tenant is the selected one. Owners
// and admins have both, a teacher can manage courses but not the school. With {T1 student, T1
// owner} the first entry decides and both are refused; with {T2 student, T1 teacher} the T2 entry
// is passed over.
TEST(Rights, ManageAndRunTheSchool) {
    struct Case {
        std::vector<Membership> memberships;
        std::optional<std::string> tenant;
        bool manage_courses, run_school;
    } cases[] = {
        {{{T1, "owner"}}, T1, true, true},
        {{{T1, "admin"}}, T1, true, true},
        {{{T1, "teacher"}}, T1, true, false},
        {{{T1, "student"}}, T1, false, false},
        {{{T1, "Teacher"}}, T1, false, false},             // exact text
        {{{T1, "owner"}}, std::nullopt, false, false},     // no tenant selected
        {{{T2, "owner"}}, T1, false, false},               // no membership of it
        {{{T1, "student"}, {T1, "owner"}}, T1, false, false},  // the first membership decides
        {{{T2, "student"}, {T1, "teacher"}}, T1, true, false},
    };
    for (const auto& c : cases) {
        auto o = std::optional(overview_with(c.memberships, c.tenant));
        EXPECT_EQ(can_manage_courses(o), c.manage_courses) << c.memberships.front().role;
        EXPECT_EQ(manages_school(o), c.run_school) << c.memberships.front().role;
    }
    // Nobody signed in means no rights, not an error.
    EXPECT_FALSE(can_manage_courses(std::nullopt));
}

TEST(Rights, TeacherFlagAndFolders) {
    // "u1" stands second in the teacher list, so looking at the first teacher alone would fail.
    Course mine{"c1", "我的", {"u9", "u1"}, "active", "1"};
    Course other{"c2", "别人的", {"u9"}, "active", "1"};
    Course archived{"c3", "旧的", {"u1"}, "archived", "1"};
    // It does not list "u1". If the last course with an id counted instead of the first, the flag
    // for c1 would turn false.
    Course shadow{"c1", "同号", {"u9"}, "active", "1"};  // a second course with c1's id
    // Same user, different role: the two overviews separate what comes from the role from what
    // comes from being listed in a course.
    auto teacher = std::optional(overview_with({{T1, "teacher"}}, T1, {mine, other, archived, shadow}));
    auto student = std::optional(overview_with({{T1, "student"}}, T1, {mine, other, archived}));

    EXPECT_TRUE(lesson_teacher_flag(teacher, lesson("a", "", "", "scheduled", "c1")));  // first c1 counts
    // A teacher's role in the school is not enough; the lesson's own course must list the user. A
    // course that cannot be found, or no overview, gives false.
    EXPECT_FALSE(lesson_teacher_flag(teacher, lesson("a", "", "", "scheduled", "c2")));
    EXPECT_FALSE(lesson_teacher_flag(teacher, lesson("a", "", "", "scheduled", "missing")));
    EXPECT_FALSE(lesson_teacher_flag(std::nullopt, lesson("a", "", "", "scheduled", "c1")));

    EXPECT_TRUE(shows_course_folder(teacher, other));    // a teacher of the school sees every active course
    EXPECT_FALSE(shows_course_folder(teacher, archived));
    EXPECT_TRUE(shows_course_folder(student, mine));     // a student only those listing them
    EXPECT_FALSE(shows_course_folder(student, other));
    Course active_caps = mine;
    active_caps.status = "Active";
    // The status is compared as exact text here as well, so "Active" hides the folder even from a
    // teacher it lists.
    EXPECT_FALSE(shows_course_folder(teacher, active_caps));
}

// Read as columns, the first flag needs a scheduled lesson, the second a teacher, and the third
// both. A cancelled lesson therefore leaves a teacher with the second alone.
TEST(Buttons, LessonCards) {
    struct Case {
        const char* status;
        bool teacher;
        LessonButtons shown;
    } cases[] = {
        {"scheduled", true, {true, true, true}},
        {"scheduled", false, {true, false, false}},
        {"cancelled", true, {false, true, false}},
        {"cancelled", false, {false, false, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lesson_buttons(lesson("a", "", "", c.status), c.teacher), c.shown) << c.status << c.teacher;
}

// Two things decide most of the page: whether the user is listed as the course's teacher, and
// whether the course is active. A manager who does not teach it gets the library, form and
// invitation, but neither the members nor the lesson editor.
TEST(Buttons, CoursePage) {
    Course taught{"c1", "课", {"u1"}, "active", "1"};
    Course taught_archived{"c1", "课", {"u1"}, "archived", "1"};
    // Neither active nor archived. It has to give the same page as an archived course, so the
    // rules ask whether a course is active and not whether it is archived.
    Course odd_status{"c1", "课", {"u1"}, "paused", "1"};
    Course not_taught{"c1", "课", {"u9"}, "active", "1"};
    auto as_teacher = std::optional(overview_with({{T1, "teacher"}}, T1));
    auto as_owner = std::optional(overview_with({{T1, "owner"}}, T1));
    struct Case {
        const char* what;
        std::optional<Overview> overview;
        Course course;
        bool editing;
        // The course that the held invitation code is for, or nothing when no code is held. The
        // copy button depends on this matching the page's course and not on rights: it shows even
        // for a user who has no other button.
        std::optional<std::string> invitation_course;
        CoursePage shown;
    } cases[] = {
        //                                                   lib   members form  invite editor new   copy
        {"teaches, active", as_teacher, taught, false, {}, {true, true, true, true, true, false, false}},
        {"teaches, editing", as_teacher, taught, true, {}, {true, true, true, true, true, true, false}},
        {"teaches, archived", as_teacher, taught_archived, true, {}, {false, true, true, false, false, false, false}},
        {"teaches, other status", as_teacher, odd_status, false, {}, {false, true, true, false, false, false, false}},
        {"owner, not teaching", as_owner, not_taught, true, {}, {true, false, true, true, false, false, false}},
        {"teacher role, not teaching", as_teacher, not_taught, false, {}, {false, false, false, false, false, false, false}},
        {"code of this course", as_teacher, taught, false, "c1", {true, true, true, true, true, false, true}},
        {"code of another course", as_teacher, taught, false, "c2", {true, true, true, true, true, false, false}},
        {"code held, no rights", as_teacher, not_taught, false, "c1", {false, false, false, false, false, false, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(course_page(c.overview, c.course, c.editing, c.invitation_course), c.shown) << c.what;
}

// A path is built only when each id in it has the plain hyphenated UUID form; otherwise the result
// is nullopt, so no request can be formed from it.
TEST(Paths, OnlyCheckedIds) {
    auto signed_in = std::optional(overview_with({{T1, "owner"}}, T1));
    // The membership and the selected tenant agree and the role is owner, so the form of the id is
    // the one reason left for refusing a path.
    auto odd_tenant = std::optional(overview_with({{"school-1", "owner"}}, "school-1"));
    auto no_tenant = std::optional(overview_with({}, std::nullopt));
    EXPECT_EQ(tenant_path(signed_in, "courses"), "v1/tenants/" + T1 + "/courses");
    EXPECT_EQ(tenant_path(odd_tenant, "courses"), std::nullopt);
    EXPECT_EQ(tenant_path(no_tenant, "courses"), std::nullopt);
    EXPECT_EQ(tenant_path(std::nullopt, "courses"), std::nullopt);
    EXPECT_EQ(record_path(signed_in, "lessons", T2), "v1/tenants/" + T1 + "/lessons/" + T2);
    // One character short of a full id. It is a named string because the list below holds a
    // pointer into it.
    const std::string short_id = T2.substr(0, 35);
    // An id with a slash or dots would make the path name something other than one lesson. The
    // braced and unhyphenated forms are refused too, although some UUID readers take them.
    for (const char* id : {"../courses", "x/abort", "", short_id.c_str(), "{6f1c2b3a-0000-4000-8000-000000000002}",
                           "6f1c2b3a000040008000000000000002"})
        EXPECT_EQ(record_path(signed_in, "lessons", id), std::nullopt) << id;
}

// Bodies are compared as text, so the order of the keys counts as well as their values.
TEST(Bodies, KeysInOrder) {
    Course course{"c1", "旧名", {"u1", "u2"}, "active", "7"};
    Course archived = course;
    archived.status = "archived";
    // archive_course_body works as a switch: "active" becomes "archived", and any other status,
    // this one included, becomes "active".
    Course odd = course;
    odd.status = "paused";
    Course zeros = course;
    // A version is text that is sent back as received. Reading it as a number would turn "007"
    // into "7", which is no longer the value the service gave out.
    zeros.version = "007";
    Lesson editing = lesson("l1", "2030-01-01T08:00:00Z", "2030-01-01T09:00:00Z", "scheduled");
    // Each text differs from the lesson being edited. The expected bodies thus show that
    // rescheduling sends the typed texts with the lesson's version, while cancelling sends the
    // lesson's own title and times and ignores what was typed.
    LessonTexts texts{"新主题", "2030-02-01T08:00:00+08:00", "2030-02-01T08:45:00+08:00", "Asia/Shanghai"};
    struct Case {
        const char* what;
        control::Json body;
        const char* dump;
    } cases[] = {
        {"create course", create_course_body("", "u1"), R"({"title":"","teacherIds":["u1"]})"},
        {"rename", rename_course_body("新名", course),
         R"({"title":"新名","teacherIds":["u1","u2"],"status":"active","expectedVersion":"7"})"},
        {"archive", archive_course_body(course),
         R"({"title":"旧名","teacherIds":["u1","u2"],"status":"archived","expectedVersion":"7"})"},
        {"restore", archive_course_body(archived),
         R"({"title":"旧名","teacherIds":["u1","u2"],"status":"active","expectedVersion":"7"})"},
        {"restore other status", archive_course_body(odd),
         R"({"title":"旧名","teacherIds":["u1","u2"],"status":"active","expectedVersion":"7"})"},
        {"version with leading zeros", archive_course_body(zeros),
         R"({"title":"旧名","teacherIds":["u1","u2"],"status":"archived","expectedVersion":"007"})"},
        {"new lesson", new_lesson_body(texts, "c1"),
         R"({"title":"新主题","startsAt":"2030-02-01T08:00:00+08:00","endsAt":"2030-02-01T08:45:00+08:00","timeZone":"Asia/Shanghai","courseId":"c1"})"},
        {"reschedule", reschedule_lesson_body(texts, editing),
         R"({"title":"新主题","startsAt":"2030-02-01T08:00:00+08:00","endsAt":"2030-02-01T08:45:00+08:00","timeZone":"Asia/Shanghai","expectedVersion":"3","status":"scheduled"})"},
        {"cancel", cancel_lesson_body(editing),
         R"({"title":"课 l1","startsAt":"2030-01-01T08:00:00Z","endsAt":"2030-01-01T09:00:00Z","timeZone":"Asia/Shanghai","status":"cancelled","expectedVersion":"3"})"},
        {"invitation", invitation_body("c1"), R"({"role":"student","courseId":"c1"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.body.dump(), c.dump) << c.what;
}

// Several views can be open at once and one fills the window. The order of preference is members,
// library, room, free board, then the workbench if signed in, and the landing page if not. An open
// view wins without a sign-in too, as the rows with free_board or members alone show.
TEST(Navigation, ViewFillingTheWindow) {
    using V = ShownView;
    // Members not named in a row stay false.
    const struct {
        OpenViews open;
        ShownView shown;
    } cases[] = {
        {{.members = true, .library = true, .room = true, .free_board = true, .signed_in = true}, V::Members},
        {{.members = true, .room = true, .signed_in = true}, V::Members},
        {{.library = true, .room = true, .free_board = true, .signed_in = true}, V::Library},
        {{.room = true, .free_board = true, .signed_in = true}, V::Room},
        {{.free_board = true, .signed_in = true}, V::FreeBoard},
        {{.free_board = true}, V::FreeBoard},
        {{.members = true}, V::Members},
        {{.signed_in = true}, V::Workbench},
        {{}, V::Landing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown_view(c.open), c.shown)
            << "members=" << c.open.members << " library=" << c.open.library << " room=" << c.open.room
            << " free_board=" << c.open.free_board << " signed_in=" << c.open.signed_in;
}

// Whatever page is shown, the navigation must light one entry: none would leave the user without a
// place, and two would contradict each other.
TEST(Navigation, ExactlyOneEntryLit) {
    using P = Route::Page;
    std::vector<Route> entries = {Route::home(), Route::plain(P::Courses), Route::plain(P::Schedule),
                                  Route::plain(P::Preparations), Route::plain(P::Materials), Route::plain(P::Account)};
    std::vector<Route> pages = entries;
    // A course page has no entry of its own, so it is added to the pages but not to the entries.
    // It lights Courses.
    pages.push_back(Route::course("c1"));
    for (const auto& page : pages) {
        int lit = 0;
        // Each true result adds one, so the sum is the number of lit entries.
        for (const auto& e : entries) lit += nav_highlighted(page, e);
        EXPECT_EQ(lit, 1) << int(page.page);
    }
    EXPECT_TRUE(nav_highlighted(Route::course("c1"), Route::plain(P::Courses)));
    EXPECT_TRUE(nav_highlighted(Route::course("c1"), Route::course("c1")));
    // Between two course routes the id decides, not just the kind of page.
    EXPECT_FALSE(nav_highlighted(Route::course("c1"), Route::course("c2")));
}

// The result follows a fixed order (login, product, classroom media) and not the order of the
// arguments, and naming a test twice starts it once.
TEST(SelfTests, EachStartsOnceInItsOrder) {
    using T = SelfTest;
    struct Case {
        std::vector<std::string> args;
        std::vector<SelfTest> started;
    } cases[] = {
        {{"yalo"}, {}},
        {{"yalo", "--product-ui-smoke"}, {T::ProductUi}},
        {{"yalo", "--product-ui-smoke", "--product-ui-smoke"}, {T::ProductUi}},
        {{"yalo", "--classroom-media-smoke", "--login-ui-smoke", "--product-ui-smoke"},
         {T::LoginUi, T::ProductUi, T::ClassroomMedia}},
        {{"--login-ui-smoke"}, {T::LoginUi}},              // the program path counts as an argument
        {{"yalo", "--login-ui-smoke=1", "login-ui-smoke"}, {}},  // whole arguments only
    };
    for (const auto& c : cases) EXPECT_EQ(self_tests_to_start(app::read_modes(c.args)), c.started) << c.args.size();
}

}  // namespace
