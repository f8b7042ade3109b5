#pragma once
// The workbench's pure rules: pages, lesson times and lists, rights, which buttons a
// page shows, request paths and the JSON bodies of its writes. No UI here; the views
// call these at every render and the tests check them as tables.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/overview.hpp"
#include "control/response.hpp"
#include "shell/modes.hpp"

namespace workspace::product {

using control::Course;
using control::Json;
using control::Lesson;
using control::Overview;

// The page of the workbench: six plain pages (stored as 0 to 5) or the page of one course.
struct Route {
    enum class Page : std::uint8_t { Home = 0, Courses = 1, Schedule = 2, Account = 3, Preparations = 4, Materials = 5, Course = 6 };
    Page page = Page::Home;
    std::string course_id;  // only for Page::Course

    static Route home() { return {}; }
    static Route plain(Page p) { return Route{p, {}}; }
    static Route course(std::string id) { return Route{Page::Course, std::move(id)}; }
    bool operator==(const Route&) const = default;
};

// A navigation entry is highlighted on its own page, and "courses" also on any course page.
bool nav_highlighted(const Route& current, const Route& entry);

// The one view that fills the window: the first open of roster, library, room and free
// board, else the sign-in landing page while signed out, else the workbench page.
enum class ShownView : std::uint8_t { Members, Library, Room, FreeBoard, Landing, Workbench };
struct OpenViews {
    bool members = false, library = false, room = false, free_board = false, signed_in = false;
};
ShownView shown_view(const OpenViews& open);

// ---- time -------------------------------------------------------------------

using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

// An RFC 3339 date-time (full date, time with optional fraction, "Z", "z" or a numeric
// offset); none for anything else.
std::optional<Instant> parse_rfc3339(std::string_view text);

// The start of a lesson in the computer's time zone: "%m 月 %d 日　%H:%M %:z"; a text
// that is not RFC 3339 comes back unchanged.
std::string lesson_time_label(std::string_view starts_at);
// A lesson card's zone line: the time zone as received, an ideographic space, then
// "已排课" for status "scheduled", else "已取消".
std::string lesson_zone_label(const Lesson& lesson);

// Lessons with status "scheduled" whose start lies strictly after `now`, in loaded order.
std::vector<Lesson> upcoming_lessons(const std::vector<Lesson>& lessons, Instant now);
// The earliest of them (ties: the one loaded first).
std::optional<Lesson> next_lesson(const std::vector<Lesson>& lessons, Instant now);
// Stable, earliest start first; lessons whose start does not parse come before all others.
void order_lessons(std::vector<Lesson>& lessons);
// The home page's agenda: scheduled lessons whose end lies after `now`, in the order of
// `order_lessons`, at most `limit`.
std::vector<Lesson> agenda_lessons(const std::vector<Lesson>& lessons, Instant now, std::size_t limit = 5);

Instant now_instant();

// ---- rights -----------------------------------------------------------------

// Signed in, a tenant selected, and the first membership of that tenant is "admin",
// "owner" or "teacher".
bool can_manage_courses(const std::optional<Overview>& overview);
// The same with "admin" or "owner" only: who runs every course of the school.
bool manages_school(const std::optional<Overview>& overview);
bool teaches(const Course& course, std::string_view user_id);
// The first loaded course with the lesson's course id lists the signed-in user.
bool lesson_teacher_flag(const std::optional<Overview>& overview, const Lesson& lesson);
const Course* find_course(const std::optional<Overview>& overview, std::string_view course_id);
// The preparation and library pages list active courses: all of them for those who may
// manage courses, else the ones the user teaches.
bool shows_course_folder(const std::optional<Overview>& overview, const Course& course);

// Which buttons a lesson card shows.
struct LessonButtons {
    bool enter = false, edit = false, cancel = false;
    bool operator==(const LessonButtons&) const = default;
};
LessonButtons lesson_buttons(const Lesson& lesson, bool teacher_flag);

// Which parts of a course page show.
struct CoursePage {
    bool open_library = false;  // (teaches or manages) and active
    bool open_members = false;  // teaches
    bool course_form = false;   // rename and archive: teaches or manages
    bool invite = false;        // (teaches or manages) and active
    bool lesson_editor = false; // teaches and active
    bool new_lesson = false;    // lesson editor and a lesson being edited
    bool copy_invite = false;   // an invitation code of this course is held
    bool operator==(const CoursePage&) const = default;
};
CoursePage course_page(const std::optional<Overview>& overview, const Course& course, bool editing_lesson,
                       const std::optional<std::string>& invitation_course);

// ---- paths and bodies ---------------------------------------------------------

// "v1/tenants/{tenant}/{rest}" when signed in with a tenant that is a UUID.
std::optional<std::string> tenant_path(const std::optional<Overview>& overview, std::string_view rest);
// The same for "{collection}/{id}"; the id from the service must be a UUID, since it
// becomes part of the path.
std::optional<std::string> record_path(const std::optional<Overview>& overview, std::string_view collection,
                                       std::string_view id);
bool is_uuid(std::string_view text);

Json create_course_body(std::string_view title, std::string_view user_id);
Json rename_course_body(std::string_view title, const Course& course);
Json archive_course_body(const Course& course);
struct LessonTexts {
    std::string title, starts_at, ends_at, time_zone;
};
Json new_lesson_body(const LessonTexts& texts, std::string_view course_id);
Json reschedule_lesson_body(const LessonTexts& texts, const Lesson& editing);
Json cancel_lesson_body(const Lesson& lesson);
Json invitation_body(std::string_view course_id);

// ---- self-test starters ----------------------------------------------------------

// The self-tests that drive the workbench window, in the order they are started.
enum class SelfTest : std::uint8_t { LoginUi, ProductUi, ClassroomMedia };
// Each self-test whose flag ("--login-ui-smoke", "--product-ui-smoke",
// "--classroom-media-smoke") the run was given, in the order above.
std::vector<SelfTest> self_tests_to_start(const shell::Modes& modes);

}  // namespace workspace::product
