// The service control self-test and its room self-test with network recovery.
#include <compare>
#include <cstdio>
#include <optional>
#include <string>

#include "control/checks/checks.hpp"
#include "control/overview.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "media_diagnostics/log.hpp"
#include "model/reading.hpp"

namespace checks {

namespace {

using control::ControlClient;
using control::Course;
using control::Lesson;
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// The newline joins the text before the write, so a line goes out in one fwrite, and the flush
// pushes it out at once, even when stdout is a pipe or a file.
void print_line(std::string_view line) {
    std::string text(line);
    text += "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string new_id() { return core::Uuid::random().to_string(); }

std::string rfc3339(Instant at) { return media_diagnostics::format_rfc3339(at); }

// Only the title and status can differ from the given lesson; the times and time zone are copied
// back unchanged. The expected version is that of the lesson passed in, so the caller decides
// which version the update claims to replace.
Json reschedule_body(const Lesson& lesson, std::string title, std::string status) {
    Json body = Json::object();
    body["title"] = std::move(title);
    body["startsAt"] = lesson.starts_at;
    body["endsAt"] = lesson.ends_at;
    body["timeZone"] = lesson.time_zone;
    body["status"] = std::move(status);
    body["expectedVersion"] = lesson.version;
    return body;
}

}  // namespace

namespace {

// An instant as whole seconds and the nanoseconds after them.
struct Moment {
    // Whole seconds since the epoch, negative before 1970.
    std::int64_t seconds = 0;
    // Counts forward from the second, from 0 to 999,999,999, also before the epoch. The defaulted
    // comparison depends on that: it compares seconds first and nanos only on a tie.
    std::int64_t nanos = 0;
    auto operator<=>(const Moment&) const = default;
};

// An "endsAt" text to the nanosecond: the millisecond reader takes the text without its
// fraction, the fraction's first nine digits are read here.
std::optional<Moment> ends_at_moment(std::string_view text) {
    // Works on a copy because the fraction is cut out of it before parsing.
    std::string whole(text);
    std::int64_t nanos = 0;
    // "YYYY-MM-DDTHH:MM:SS" takes 19 characters, so a fraction can only start at index 19. The
    // size test keeps the index inside the text.
    if (whole.size() > 19 && whole[19] == '.') {
        std::size_t end = 20;
        while (end < whole.size() && whole[end] >= '0' && whole[end] <= '9') ++end;
        // A dot with no digit after it is malformed, so the whole text counts as unreadable.
        if (end == 20) return std::nullopt;
        // The first digit is worth 100,000,000 ns, and the scale drops tenfold per digit. ".5"
        // gives 500,000,000 and ".123" gives 123,000,000. After nine digits the scale reaches 0
        // and the loop stops, so further digits are cut off, not rounded.
        std::int64_t scale = 100'000'000;
        for (std::size_t i = 20; i < end && scale > 0; ++i, scale /= 10) nanos += (whole[i] - '0') * scale;
        // Removes the dot and all the digits but keeps the zone suffix: "10:00:00.25Z" becomes
        // "10:00:00Z".
        whole.erase(19, end - 19);
    }
    auto ms = model::rfc3339_to_ms(whole);
    if (!ms) return std::nullopt;
    // The fraction is already gone, so the milliseconds are a whole number of seconds and the
    // division loses nothing, for negative values too.
    return Moment{*ms / 1000, nanos};
}

}  // namespace

// Places two lessons after the latest readable end among the given ones, or after now if there is
// none. With a base of 10:00 the first runs 12:00 to 12:45 and the second 14:45 to 15:45. Fails
// when the last of these instants would not fit the nanosecond clock.
core::Result<ScheduleTexts> schedule_texts(const std::vector<Lesson>& lessons,
                                           std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    std::optional<Moment> latest;
    for (const auto& lesson : lessons) {
        auto at = ends_at_moment(lesson.ends_at);
        // Lessons whose end cannot be read are passed over rather than failing the call. On equal
        // ends the earlier entry stays, which makes no difference to the result.
        if (at && (!latest || *at > *latest)) latest = at;
    }
    Moment base;
    if (latest) {
        base = *latest;
    } else {
        const auto at = time_point_cast<nanoseconds>(now);
        // floor rounds towards the past, so the remainder below is never negative, as Moment
        // needs.
        const auto secs = floor<seconds>(at);
        base = Moment{secs.time_since_epoch().count(), (at - secs).count()};
    }
    // Instants are written with nanosecond precision, which ends in the year 2262; the
    // last instant lies 5 h 45 min after the base.
    constexpr std::int64_t hour = 3600, last = 5 * hour + 45 * 60;
    const std::int64_t lowest = duration_cast<seconds>(Instant::duration::min()).count();
    // One second less than the maximum, because up to 999,999,999 ns are added on top of the
    // seconds.
    const std::int64_t highest = duration_cast<seconds>(Instant::duration::max()).count() - 1;
    // The offset is taken from the limit instead of being added to the base, so the check itself
    // cannot overflow on an extreme base.
    if (base.seconds < lowest || base.seconds > highest - last) return core::fail("课次时间超出可表示的范围");
    auto text = [&](std::int64_t offset) {
        return rfc3339(Instant(seconds(base.seconds + offset) + nanoseconds(base.nanos)));
    };
    // Offsets from the base in seconds: a1 is 7200 and e1 is 9900. The second lesson starts at e1
    // + 7200 = 17100 and ends at e1 + 10800 = 20700, which equals the 5 h 45 min checked above.
    const std::int64_t a1 = 2 * hour, e1 = a1 + 45 * 60;
    return ScheduleTexts{text(a1), text(e1), text(e1 + 2 * hour), text(e1 + 3 * hour)};
}

// Runs one lesson's room from start to end with two clients: refused student join, teacher join,
// student join, class start, raised hand, chat, optional forced disconnect, leave and rejoin, end.
// The first failing step returns its error, and the later steps build on the state left by the
// earlier ones.
core::Status room_smoke(const ControlClient& teacher, const ControlClient& student, const std::string& tenant,
                        const std::string& lesson) {
    using namespace control::room;
    {
        // Tried before the teacher has joined, so there is no room yet for the student to enter.
        // The same kind of join by the student must succeed further down.
        auto joined = join_session(student, tenant, lesson, false, new_id());
        if (joined) {
            // The join went through, so its worker is stopped and waited for before the failure is
            // reported. No guard watches this handle.
            joined->stop();
            joined->wait_worker_ended(std::chrono::seconds(10));
            return core::fail("学生创建了课堂");
        }
        // The result holds an error by now; what is left to check is whether that error counts as
        // a refusal.
        if (auto refused = expect_refusal(joined, "学生创建了课堂"); !refused) return refused;
    }
    auto t = join_session(teacher, tenant, lesson, true, new_id());
    if (!t) return core::fail(std::move(t.error()));
    // Declared after the handle it watches, so on an early return it is destroyed first, while the
    // handle still exists.
    RoomGuard t_guard;
    t_guard.watch(*t);
    // Kept in a variable because the rejoin below has to present the same id.
    const std::string device = new_id();
    auto s = join_session(student, tenant, lesson, false, device);
    if (!s) return core::fail(std::move(s.error()));
    // The guard must watch the handle in its final place, so the move out of the join result comes
    // before the watch.
    std::optional<RoomHandle> student_room(std::move(*s));
    RoomGuard s_guard;
    s_guard.watch(*student_room);

    // Turns a wait result into a plain status: the room state is dropped and the error kept, so
    // waits and commands can share one early-return form.
    auto step = [](const core::Result<RoomState>& r) -> core::Status {
        if (!r) return core::fail(r.error());
        return core::ok();
    };
    // Both participants must show up on the teacher's side before the class is started.
    if (auto r = step(wait_for_room(*t, when::two_participants())); !r) return r;
    if (auto r = t->send_command("session.start", Json::object()); !r) return r;
    // The teacher sent the command, so its wait also covers the settling; the student only has to
    // see the class become active.
    if (auto r = step(wait_for_room(*t, when::class_active_settled())); !r) return r;
    if (auto r = step(wait_for_room(*student_room, when::class_active())); !r) return r;
    Json hand = Json::object();
    hand["raised"] = true;
    if (auto r = student_room->send_command("hand.set", hand); !r) return r;
    // The sender waits for its own command to settle before the other side is checked.
    if (auto r = step(wait_for_room(*student_room, when::command_settled())); !r) return r;
    if (auto r = step(wait_for_room(*t, when::hand_raised())); !r) return r;
    // The id is made here and sent with the message, so the same message can be looked for on the
    // student's side, after a reconnect and after the rejoin.
    const std::string message = new_id();
    if (auto r = t->send_command("chat.send", chat_payload("你好，来自真实 Vemo 客户端 🪴", message)); !r) return r;
    if (auto r = step(wait_for_room(*t, when::command_settled())); !r) return r;
    if (auto r = step(wait_for_room(*student_room, when::message_present(message))); !r) return r;

    // Runs only when the variable is exactly "1"; an unset variable compares unequal.
    if (core::env("YALO_CONTROL_DISCONNECT_TEST") == std::optional<std::string>("1")) {
        // Both lease terms are noted before the connections are cut, since the waits below need
        // the old terms to tell a new connection from the old one.
        const std::string t_lease = t->state().lease_term;
        const std::string s_lease = student_room->state().lease_term;
        if (auto r = teacher.request<Json>("POST", "v1/_test/disconnect", Json::object()); !r)
            return core::fail(std::move(r.error()));
        if (auto r = step(wait_for_room(*t, when::reconnected(t_lease))); !r) return r;
        if (auto r = step(wait_for_room(*student_room, when::reconnected(s_lease))); !r) return r;
        // Looked up in the state after the reconnect, so the chat must have survived or been
        // loaded again.
        if (!contains_id(student_room->state().chat, message)) return core::fail("断网恢复丢失消息");
        print_line("ROOM_NETWORK_RECOVERY_OK forced_tcp_close=true fresh_lease=true history_restored=true");
    }

    student_room->stop();
    // The student must be seen as disconnected before the same device joins again.
    if (auto r = step(wait_for_room(*student_room, when::disconnected())); !r) return r;
    // Released: its worker has left the session; nothing of it is used again.
    student_room->wait_worker_ended(std::chrono::seconds(10));
    // The same device id as in the first join, so this is a return of that device and not a new
    // one.
    auto s2 = join_session(student, tenant, lesson, false, device);
    if (!s2) return core::fail(std::move(s2.error()));
    RoomGuard s2_guard;
    s2_guard.watch(*s2);
    // One copy of the state serves both the chat check and the version below, so both come from
    // the same moment.
    const RoomState rejoined = s2->state();
    // This handle was opened after the message was sent, so the message can only have come from
    // stored history.
    if (!contains_id(rejoined.chat, message)) return core::fail("重连丢失聊天记录");
    const Json version = member(member(rejoined.snapshot, "session"), "version");
    // The teacher must have caught up with the session version the student got on rejoining before
    // it sends the command to end the session.
    if (auto r = step(wait_for_room(*t, when::session_version_at_least(version))); !r) return r;
    if (auto r = t->send_command("session.end", Json::object()); !r) return r;
    if (auto r = step(wait_for_room(*s2, when::session_ended())); !r) return r;
    if (auto r = step(wait_for_room(*t, when::session_ended())); !r) return r;
    print_line("ROOM_SMOKE_OK real_websocket=true teacher_student=true chat=true hands=true leave_rejoin=true ended=true");
    return core::ok();
}

// Walks a course through its life as teacher and student: create, enrol, schedule, change, cancel,
// hold a room, archive. Between the steps it checks what the student can see and which writes are
// refused. It leaves its course and lessons on the service, the course archived. Success is
// reported only after the last check.
core::Status control_smoke() {
    auto address = core::env("YALO_CLASSROOM_URL");
    if (!address || !core::is_valid_utf8(*address)) return core::fail("测试需要 YALO_CLASSROOM_URL");
    auto teacher = ControlClient::create(*address);
    if (!teacher) return core::fail(std::move(teacher.error()));
    auto student = ControlClient::create(*address);
    if (!student) return core::fail(std::move(student.error()));
    if (auto r = control::dev_login(*teacher, "teacher"); !r) return r;
    if (auto r = control::dev_login(*student, "student"); !r) return r;

    // Read before anything is created: it supplies the tenant, the teacher's user id and the
    // existing lessons that the new times must follow.
    auto t0 = control::load_overview(*teacher);
    if (!t0) return core::fail(std::move(t0.error()));
    if (!t0->tenant) return core::fail("没有测试机构");
    const std::string tenant = *t0->tenant;
    auto path = [&](std::string_view rest) { return control::tenant_path(tenant, rest); };

    auto courses = path("courses");
    if (!courses) return core::fail(std::move(courses.error()));
    Json course_body = Json::object();
    course_body["title"] = "Vemo · 中文课程 🪴";
    course_body["teacherIds"] = Json::array({t0->account.user.id});
    auto course = teacher->request<Course>("POST", *courses, course_body);
    if (!course) return core::fail(std::move(course.error()));

    auto s1 = control::load_overview(*student);
    if (!s1) return core::fail(std::move(s1.error()));
    // Checked before the enrolment, so that seeing the course afterwards can be put down to the
    // enrolment.
    if (contains_course(s1->courses, course->id)) return core::fail("未授权学生看到了课程");

    auto enrol = path("courses/" + course->id + "/enrollments");
    if (!enrol) return core::fail(std::move(enrol.error()));
    Json enrolment = Json::object();
    enrolment["userId"] = s1->account.user.id;
    enrolment["role"] = "student";
    enrolment["status"] = "active";
    // The first enrolment of this student in a course created moments ago, so there is no earlier
    // version to name.
    enrolment["expectedVersion"] = "0";
    if (auto r = teacher->request<Json>("PUT", *enrol, enrolment); !r) return core::fail(std::move(r.error()));

    auto s2 = control::load_overview(*student);
    if (!s2) return core::fail(std::move(s2.error()));
    if (!contains_course(s2->courses, course->id)) return core::fail("学生没有看到新加入的课程");

    // The times come after the latest lesson the teacher already has, so repeated runs do not pile
    // lessons onto the same hours.
    auto times = schedule_texts(t0->lessons, std::chrono::system_clock::now());
    if (!times) return core::fail(std::move(times.error()));
    auto lessons = path("lessons");
    if (!lessons) return core::fail(std::move(lessons.error()));
    Json lesson_body = Json::object();
    lesson_body["courseId"] = course->id;
    lesson_body["title"] = "真实排课";
    lesson_body["startsAt"] = times->first_start;
    lesson_body["endsAt"] = times->first_end;
    lesson_body["timeZone"] = "Pacific/Auckland";
    auto l1 = teacher->request<Lesson>("POST", *lessons, lesson_body);
    if (!l1) return core::fail(std::move(l1.error()));

    auto lesson_path = path("lessons/" + l1->id);
    if (!lesson_path) return core::fail(std::move(lesson_path.error()));
    // One body used three times: the student's attempt must be refused, the teacher's accepted,
    // and the teacher's repeat refused because the version it expects has been replaced by then.
    const Json reschedule = reschedule_body(*l1, "调整主题", "scheduled");
    if (auto r = expect_refusal(student->request<Json>("PUT", *lesson_path, reschedule), "学生可以改期"); !r) return r;
    auto l1u = teacher->request<Lesson>("PUT", *lesson_path, reschedule);
    if (!l1u) return core::fail(std::move(l1u.error()));
    // The refusal of the repeat below means something only if the accepted update really gave the
    // lesson a new version.
    if (l1u->version == l1->version) return core::fail("版本没有变化");
    if (auto r = expect_refusal(teacher->request<Json>("PUT", *lesson_path, reschedule), "覆盖了过期版本"); !r) return r;
    // Built from the updated lesson, so it carries the current version and is accepted where the
    // old body was not.
    if (auto r = teacher->request<Lesson>("PUT", *lesson_path, reschedule_body(*l1u, l1u->title, "cancelled")); !r)
        return core::fail(std::move(r.error()));

    Json second = Json::object();
    second["courseId"] = course->id;
    second["title"] = "课堂控制联调";
    second["startsAt"] = times->second_start;
    second["endsAt"] = times->second_end;
    second["timeZone"] = "Pacific/Auckland";
    auto l2 = teacher->request<Lesson>("POST", *lessons, second);
    if (!l2) return core::fail(std::move(l2.error()));

    // Uses the second lesson, because the first has just been cancelled.
    if (auto r = room_smoke(*teacher, *student, tenant, l2->id); !r) return r;

    auto course_path = path("courses/" + course->id);
    if (!course_path) return core::fail(std::move(course_path.error()));
    Json archive = Json::object();
    archive["title"] = course->title;
    archive["teacherIds"] = course->teacher_ids;
    archive["status"] = "archived";
    // The version from the creation reply; the course is not read again after the enrolment and
    // the lessons.
    archive["expectedVersion"] = course->version;
    if (auto r = teacher->request<Course>("PUT", *course_path, archive); !r) return core::fail(std::move(r.error()));

    auto s3 = control::load_overview(*student);
    if (!s3) return core::fail(std::move(s3.error()));
    // The cancelled lesson must still be listed for the student, with its new status, after the
    // course has been archived.
    if (!lesson_cancelled(s3->lessons, l1->id)) return core::fail("课次更新未反映到学生端");
    print_line("CONTROL_SMOKE_OK actual_postgresql=true teacher_student=true unicode=true enrollment=true "
               "schedule=true authorization=true version_conflict=true");
    return core::ok();
}

}  // namespace checks
