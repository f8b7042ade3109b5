/*
 * Answers the workbench's questions as plain values: which view is in front, how lesson times read
 * and sort, what the account may do, and which path and JSON body a write sends. The functions
 * keep no state between calls; they work from the overview, course, lesson or modes passed in.
 * Lesson times stay text in the records and are parsed again wherever they are compared or shown.
 * Rights come from two sources, the membership in the overview's tenant and a course's own teacher
 * list, which the page and button rules turn into flags. Where the overview is absent, lookups
 * give null or nullopt and rights give false.
 */
#include "workspace/product/rules.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/uuid.hpp"
#include "model/reading.hpp"

namespace workspace::product {

// The order of the tests is the priority: with both members and room open, Members is shown. Being
// signed in counts only when none of the four is open.
ShownView shown_view(const OpenViews& open) {
    if (open.members) return ShownView::Members;
    if (open.library) return ShownView::Library;
    if (open.room) return ShownView::Room;
    if (open.free_board) return ShownView::FreeBoard;
    return open.signed_in ? ShownView::Workbench : ShownView::Landing;
}

// An open course keeps the Courses entry lit, since a single course has a route of its own that
// differs from that entry.
bool nav_highlighted(const Route& current, const Route& entry) {
    if (current == entry) return true;
    return current.page == Route::Page::Course && entry.page == Route::Page::Courses;
}

// ---- time -------------------------------------------------------------------

std::optional<Instant> parse_rfc3339(std::string_view text) {
    auto ms = model::rfc3339_to_ms(text);
    if (!ms) return std::nullopt;
    return Instant(std::chrono::milliseconds(*ms));
}

std::string lesson_zone_label(const Lesson& lesson) {
    return lesson.time_zone + "\u3000" + (lesson.status == "scheduled" ? "已排课" : "已取消");
}

// Shows the start in the machine's local zone, not the lesson's `time_zone`, with the offset in
// force at that moment. Text that cannot be parsed or converted is returned unchanged.
std::string lesson_time_label(std::string_view starts_at) {
    auto instant = parse_rfc3339(starts_at);
    if (!instant) return std::string(starts_at);
    // Floor keeps instants before 1970 in the right second: -1 ms becomes second -1, where
    // truncation would give 0.
    std::time_t t = std::chrono::floor<std::chrono::seconds>(*instant).time_since_epoch().count();
    std::tm local{};
    if (!localtime_r(&t, &local)) return std::string(starts_at);
    long offset = local.tm_gmtoff;
    // The sign is taken before the offset is made positive, or both quotients would come out
    // negative. An offset of -12600 seconds prints as -03:30.
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    char out[64];
    std::snprintf(out, sizeof out, "%02d 月 %02d 日\u3000%02d:%02d %c%02ld:%02ld", local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, sign, offset / 3600, (offset % 3600) / 60);
    return out;
}

// Keeps the input order. Every lesson returned has a start that parses, which `next_lesson` relies
// on; a lesson starting exactly at `now` is left out.
std::vector<Lesson> upcoming_lessons(const std::vector<Lesson>& lessons, Instant now) {
    std::vector<Lesson> out;
    for (const auto& l : lessons) {
        if (l.status != "scheduled") continue;
        auto start = parse_rfc3339(l.starts_at);
        if (start && *start > now) out.push_back(l);
    }
    return out;
}

std::optional<Lesson> next_lesson(const std::vector<Lesson>& lessons, Instant now) {
    auto upcoming = upcoming_lessons(lessons, now);
    // The comparator dereferences without a check because `upcoming_lessons` has dropped
    // unparsable starts. Among equal starts, the one listed first wins.
    std::stable_sort(upcoming.begin(), upcoming.end(),
                     [](const Lesson& a, const Lesson& b) { return *parse_rfc3339(a.starts_at) < *parse_rfc3339(b.starts_at); });
    if (upcoming.empty()) return std::nullopt;
    return upcoming.front();
}

namespace {
// Earliest start first; a start that does not parse goes before every other.
bool starts_before(const Lesson& a, const Lesson& b) {
    auto sa = parse_rfc3339(a.starts_at), sb = parse_rfc3339(b.starts_at);
    // Two unparsable starts compare as equal, which keeps this a strict weak ordering as the sort
    // requires.
    if (!sa || !sb) return !sa && sb;
    return *sa < *sb;
}
}  // namespace

void order_lessons(std::vector<Lesson>& lessons) { std::stable_sort(lessons.begin(), lessons.end(), starts_before); }

// Filters by the end, so a lesson under way stays: at 10:30 one from 10:00 to 11:00 is listed here
// but is not in `upcoming_lessons`.
std::vector<Lesson> agenda_lessons(const std::vector<Lesson>& lessons, Instant now, std::size_t limit) {
    std::vector<Lesson> out;
    for (const auto& l : lessons) {
        if (l.status != "scheduled") continue;
        auto end = parse_rfc3339(l.ends_at);
        if (end && *end > now) out.push_back(l);
    }
    order_lessons(out);
    // The cut comes after sorting, so the earliest lessons survive whatever their order in the
    // input.
    if (out.size() > limit) out.resize(limit);
    return out;
}

Instant now_instant() { return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()); }

// ---- rights -----------------------------------------------------------------

namespace {

// The pointer leads into the overview's own list and is valid only until that overview is replaced
// or changed.
const control::Membership* tenant_membership(const std::optional<Overview>& overview) {
    if (!overview || !overview->tenant) return nullptr;
    for (const auto& m : overview->account.memberships)
        if (m.tenant_id == *overview->tenant) return &m;
    return nullptr;
}

}  // namespace

bool can_manage_courses(const std::optional<Overview>& overview) {
    const auto* m = tenant_membership(overview);
    return m && (m->role == "admin" || m->role == "owner" || m->role == "teacher");
}

bool manages_school(const std::optional<Overview>& overview) {
    const auto* m = tenant_membership(overview);
    return m && (m->role == "admin" || m->role == "owner");
}

bool teaches(const Course& course, std::string_view user_id) {
    return std::find(course.teacher_ids.begin(), course.teacher_ids.end(), user_id) != course.teacher_ids.end();
}

const Course* find_course(const std::optional<Overview>& overview, std::string_view course_id) {
    if (!overview) return nullptr;
    for (const auto& c : overview->courses)
        if (c.id == course_id) return &c;
    return nullptr;
}

// A lesson whose course is not in the overview gives false. A course that was found also proves
// the overview is present, so it can be dereferenced.
bool lesson_teacher_flag(const std::optional<Overview>& overview, const Lesson& lesson) {
    const Course* course = find_course(overview, lesson.course_id);
    return course && teaches(*course, overview->account.user.id);
}

bool shows_course_folder(const std::optional<Overview>& overview, const Course& course) {
    if (!overview || course.status != "active") return false;
    return can_manage_courses(overview) || teaches(course, overview->account.user.id);
}

LessonButtons lesson_buttons(const Lesson& lesson, bool teacher_flag) {
    bool scheduled = lesson.status == "scheduled";
    // Filled by position, so the order must match the struct's fields. For a cancelled lesson and
    // its teacher this gives false, true, false.
    return LessonButtons{scheduled, teacher_flag, teacher_flag && scheduled};
}

// An admin or owner who does not teach the course gets the library, course form and invitation,
// but neither members nor the lesson editor. Archiving leaves the course form and members in
// place.
CoursePage course_page(const std::optional<Overview>& overview, const Course& course, bool editing_lesson,
                       const std::optional<std::string>& invitation_course) {
    CoursePage p;
    bool teach = overview && teaches(course, overview->account.user.id);
    bool manage = manages_school(overview);
    bool active = course.status == "active";
    p.open_library = (teach || manage) && active;
    p.open_members = teach;
    p.course_form = teach || manage;
    p.invite = (teach || manage) && active;
    p.lesson_editor = teach && active;
    p.new_lesson = p.lesson_editor && editing_lesson;
    p.copy_invite = invitation_course && *invitation_course == course.id;
    return p;
}

// ---- paths and bodies ---------------------------------------------------------

bool is_uuid(std::string_view text) {
    // The hyphenated form only, so that the text is exactly one safe path segment.
    return text.size() == 36 && core::Uuid::parse(text).has_value();
}

// Only the tenant id is checked; `rest` is appended as given, so callers must pass a well-formed
// remainder.
std::optional<std::string> tenant_path(const std::optional<Overview>& overview, std::string_view rest) {
    if (!overview || !overview->tenant || !is_uuid(*overview->tenant)) return std::nullopt;
    return "v1/tenants/" + *overview->tenant + "/" + std::string(rest);
}

std::optional<std::string> record_path(const std::optional<Overview>& overview, std::string_view collection,
                                       std::string_view id) {
    if (!is_uuid(id)) return std::nullopt;
    return tenant_path(overview, std::string(collection) + "/" + std::string(id));
}

Json create_course_body(std::string_view title, std::string_view user_id) {
    Json body = Json::object();
    body["title"] = title;
    body["teacherIds"] = Json::array({user_id});
    return body;
}

namespace {
// Carries the teachers and version as loaded, so each caller states just the title and status it
// wants.
Json course_body(std::string_view title, const Course& course, std::string_view status) {
    Json body = Json::object();
    body["title"] = title;
    body["teacherIds"] = course.teacher_ids;
    body["status"] = status;
    body["expectedVersion"] = course.version;
    return body;
}
Json lesson_times(const LessonTexts& t) {
    Json body = Json::object();
    body["title"] = t.title;
    body["startsAt"] = t.starts_at;
    body["endsAt"] = t.ends_at;
    body["timeZone"] = t.time_zone;
    return body;
}
}  // namespace

Json rename_course_body(std::string_view title, const Course& course) { return course_body(title, course, course.status); }

// A toggle: an active course becomes archived, and any other status becomes active. The title
// comes from the record.
Json archive_course_body(const Course& course) {
    return course_body(course.title, course, course.status == "active" ? "archived" : "active");
}

Json new_lesson_body(const LessonTexts& texts, std::string_view course_id) {
    Json body = lesson_times(texts);
    body["courseId"] = course_id;
    return body;
}

// The status is carried over, so editing the times of a cancelled lesson does not schedule it
// again.
Json reschedule_lesson_body(const LessonTexts& texts, const Lesson& editing) {
    Json body = lesson_times(texts);
    body["expectedVersion"] = editing.version;
    body["status"] = editing.status;
    return body;
}

Json cancel_lesson_body(const Lesson& lesson) {
    // Positional values: title, start, end, zone. The stored texts go back unparsed.
    Json body = lesson_times({lesson.title, lesson.starts_at, lesson.ends_at, lesson.time_zone});
    body["status"] = "cancelled";
    body["expectedVersion"] = lesson.version;
    return body;
}

Json invitation_body(std::string_view course_id) {
    Json body = Json::object();
    body["role"] = "student";
    body["courseId"] = course_id;
    return body;
}

// More than one mode may be set; the tests are then listed in this fixed order.
std::vector<SelfTest> self_tests_to_start(const shell::Modes& modes) {
    std::vector<SelfTest> out;
    if (modes.login_ui_smoke) out.push_back(SelfTest::LoginUi);
    if (modes.product_ui_smoke) out.push_back(SelfTest::ProductUi);
    if (modes.classroom_media_smoke) out.push_back(SelfTest::ClassroomMedia);
    return out;
}

}  // namespace workspace::product
