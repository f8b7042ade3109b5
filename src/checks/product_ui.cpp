// The product UI check: route walk, classroom chrome, test student, board phases,
// roster, and its waits.
#include "checks/product_ui.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "checks/board_drivers.hpp"
#include "checks/product_board.hpp"
#include "checks/test_participants.hpp"
#include "control/invitation.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "core/wait_scale.hpp"
#include "media_diagnostics/log.hpp"
#include "shell/process_logger.hpp"

namespace checks {

namespace product_ui {

namespace {

using workspace::input::TextInput;
using workspace::members::MembersView;
using workspace::product::ProductRoot;
using workspace::product::Route;
using workspace::room::RoomView;
using RootCx = gui::Context<ProductRoot>;

// Relies on fail_run not returning: callers dereference the optional they checked on the very next
// line, and created_course has no return after its own fail_run.
void require(bool holds, const std::string& what) {
    if (!holds) fail_run(what);
}

// The pointer leads into p.overview->courses, so it is good only until that list is replaced.
// Callers use it within the same update, or copy what they need out of it.
const control::Course* created_course(const ProductRoot& p, const Created& created) {
    require(p.overview.has_value(), "no account data");
    require(created.course_id.has_value(), "the run's course was not found");
    for (const auto& c : p.overview->courses)
        if (c.id == *created.course_id) return &c;
    fail_run("the run's course is not in the course list");
}

const control::Lesson* created_lesson(const ProductRoot& p, const Created& created) {
    require(p.overview.has_value(), "no account data");
    require(created.lesson_id.has_value(), "the run's lesson was not found");
    for (const auto& l : p.overview->lessons)
        if (l.id == *created.lesson_id) return &l;
    fail_run("the run's lesson is not in the lesson list");
}

// Notes the id of the run's course: the one with the title that was not there before
// the write.
void find_created_course(const ProductRoot& p, Created& created) {
    // Runs in step 3, once the write of step 2 has settled. The id comes from the refreshed course
    // list and not from the write's reply, so a list without the new course ends the run here.
    require(p.overview.has_value(), "no account data");
    for (const auto& c : p.overview->courses)
        if (c.title == COURSE_TITLE && !created.courses_before.contains(c.id)) {
            created.course_id = c.id;
            return;
        }
    fail_run(std::string("course not found: ") + COURSE_TITLE);
}

void find_created_lesson(const ProductRoot& p, Created& created) {
    require(p.overview.has_value() && created.course_id, "no account data");
    // Three conditions must hold: the title, the run's own course, and an id absent from the
    // snapshot taken in step 7. The course test keeps out a lesson of the same title that belongs
    // to another course.
    for (const auto& l : p.overview->lessons)
        if (l.title == LESSON_TITLE && l.course_id == *created.course_id && !created.lessons_before.contains(l.id)) {
            created.lesson_id = l.id;
            return;
        }
    fail_run(std::string("lesson not found: ") + LESSON_TITLE);
}

// Turns the optional of the workspace function into a plain string, ending the run when there is
// none. The call inside is qualified because this function hides the other one's name.
std::string tenant_path(const ProductRoot& p, std::string_view rest) {
    auto path = workspace::product::tenant_path(p.overview, rest);
    require(path.has_value(), "no tenant path");
    return *path;
}

void create_course(ProductRoot& p, Created& created, RootCx& cx) {
    require(p.overview.has_value(), "not signed in");
    // The snapshot has to be complete before send_write: an id that entered it after the write
    // would make find_created_course skip the new course.
    for (const auto& c : p.overview->courses) created.courses_before.insert(c.id);
    const std::string path = tenant_path(p, "courses");
    control::Json body = control::Json::object();
    // Read back from the input field and not from COURSE_TITLE, so the posted title has passed
    // through the same field as the composition check.
    body["title"] = std::string(p.fields.course_title_input.read().value());
    body["teacherIds"] = control::Json::array({p.overview->account.user.id});
    p.send_write(path, "POST", std::move(body), cx);
}

void create_lesson(ProductRoot& p, Created& created, RootCx& cx) {
    // Also checks p.overview, which is why the next line can dereference it without a check of its
    // own.
    const auto* course = created_course(p, created);
    for (const auto& l : p.overview->lessons) created.lessons_before.insert(l.id);
    // The system clock's tick differs between platforms, while lesson_times works in nanoseconds,
    // hence the cast.
    const auto times = lesson_times(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
    require(times.has_value(), "the lesson's times overflow");
    const std::string path = tenant_path(p, "lessons");
    control::Json body = control::Json::object();
    body["courseId"] = course->id;
    body["title"] = LESSON_TITLE;
    body["startsAt"] = media_diagnostics::format_rfc3339(times->start);
    body["endsAt"] = media_diagnostics::format_rfc3339(times->end);
    body["timeZone"] = LESSON_TIME_ZONE;
    p.send_write(path, "POST", std::move(body), cx);
}

// Serves steps 8 and 19. Step 8 finds the lesson and notes its id; step 19 sees the id already set
// and enters the same lesson again. Both look the id up in the current list, so a lesson that has
// gone from it ends the run.
void enter_lesson(ProductRoot& p, Created& created, RootCx& cx) {
    if (!created.lesson_id) find_created_lesson(p, created);
    p.enter_classroom(*created_lesson(p, created), true, cx);
}

// Notifies after each change, because several steps assign fields such as p.route or room_view
// directly and would otherwise not ask for a redraw. The callers' lambdas capture locals by
// reference, so `f` has to finish before this returns.
void update_root(const gui::Entity<ProductRoot>& root, const std::function<void(ProductRoot&, RootCx&)>& f) {
    root.update([&](ProductRoot& p, RootCx& cx) {
        f(p, cx);
        cx.notify();
    });
}

}  // namespace

// ---- waits ----

gui::Task<core::Result<std::uint32_t>> wait_up_to(std::uint32_t limit, std::string message, Check check,
                                                  std::chrono::milliseconds period) {
    // Counts before it sleeps, so the result starts at 1: a check that first holds on the third
    // look gives 3, after about 150 ms at the default period. A limit of 0 fails with `message`
    // without one look.
    for (std::uint32_t checks = 0; checks < limit;) {
        ++checks;
        co_await gui::timer(period);
        auto held = check();
        // A failure ends the wait at once with its own text, whereas false merely uses up one of
        // the checks.
        if (!held) co_return core::fail(std::move(held.error()));
        if (*held) co_return checks;
    }
    co_return core::fail(std::move(message));
}

// The newline is joined to the text so that the line goes out in one write and output from another
// thread is not put between them. The flush makes the line visible even if the process ends right
// afterwards.
void print_line(std::string_view line) {
    std::string text(line);
    text += "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

gui::Task<> wait_in_window(gui::WindowHandle window, std::uint32_t limit, std::string message, WindowCheck check) {
    // Two results are nested here: the outer one says whether the window could be updated, the
    // inner one is the check's. `window` and `check` are captured by copy, since the function is
    // kept and called again after each timer.
    Check in_update = [window, check]() -> core::Result<bool> {
        auto ran = window.update([&](gui::Window& w, gui::App&) { return check(w); });
        // A lost window becomes a failure of the check, so the wait stops now and does not run on
        // to its limit.
        if (!ran) return core::fail(ran.error());
        return *ran;
    };
    // The scale changes the number of checks and leaves the period alone, so a slow machine gets
    // more time while a check that holds is noticed just as soon.
    auto waited = co_await wait_up_to(core::scaled_checks(limit), std::move(message), std::move(in_update));
    if (!waited) fail_run(waited.error());
}

// ---- configurations ----

Switches Switches::from_environment() {
    // The values are matched to the fields by position, so this order must stay that of Switches:
    // web, video, pdf.
    return {core::env("YALO_WEB_SCENE_TEST").has_value(), core::env("YALO_VIDEO_SCENE_TEST").has_value(),
            core::env("YALO_PDF_SCENE_TEST").has_value()};
}

Configuration configuration(const Switches& s) {
    if (s.web) return Configuration::Web;
    if (s.video) return Configuration::Video;
    if (s.pdf) return Configuration::Pdf;
    return Configuration::Default;
}

const char* configuration_name(Configuration c) {
    // Default leaves the switch and shares the final return, which also gives a value outside the
    // enumeration a name.
    switch (c) {
        case Configuration::Web: return "web";
        case Configuration::Video: return "video";
        case Configuration::Pdf: return "PDF";
        case Configuration::Default: break;
    }
    return "default";
}

// The numbers name phases and are not positions: 10 comes before 2, and 30 before 29. Each list
// starts with 0, 1 and ends with 4, 5; the phases special to a configuration stand between 3 and
// 4. Phase 10 is in every list but the web one.
std::vector<std::uint64_t> phase_list(Configuration c) {
    switch (c) {
        case Configuration::Web: return {0, 1, 2, 3, 16, 17, 18, 4, 5};
        case Configuration::Video: return {0, 1, 10, 2, 3, 13, 14, 15, 4, 5};
        case Configuration::Pdf: return {0, 1, 10, 2, 3, 19, 20, 21, 8, 9, 22, 23, 24, 25, 26, 27, 28, 30, 29, 4, 5};
        case Configuration::Default: break;
    }
    return {0, 1, 10, 2, 3, 4, 5};
}

// Video adds the same 13, 14 and 15 that its phase list has. PDF has no case of its own and shares
// 2 and 3 with the default.
std::vector<std::uint64_t> material_actions(Configuration c) {
    switch (c) {
        case Configuration::Web: return {};
        case Configuration::Video: return {2, 3, 13, 14, 15};
        default: break;
    }
    return {2, 3};
}

// The tests are independent of each other, unlike those in configuration(), so several lines can
// come back. The views refer to string literals and stay valid after the vector is gone.
std::vector<std::string_view> configuration_lines(const Switches& s) {
    std::vector<std::string_view> lines;
    if (s.pdf)
        lines.push_back("PDF_BOARD_UI_OK upload=true native_render=true local_page_immediate=true "
                        "teacher_student_page_sync=true independent_instances=true restored_page=true local_reading=true "
                        "detached_teacher_updates=true return_follow=true");
    if (s.video)
        lines.push_back("VIDEO_BOARD_UI_OK upload=true preview=true native_frames=true play=true seek=true pause=true "
                        "shared_clock=true annotations=true restore=true release=true");
    if (s.web)
        lines.push_back("WEB_BOARD_UI_OK saved_link=true preparation=true native_snapshot=true isolated_interaction=true "
                        "restored_reference=true released=true");
    return lines;
}

// ---- the lesson's times ----

std::optional<LessonTimes> lesson_times(std::chrono::sys_time<std::chrono::nanoseconds> now) {
    using Time = std::chrono::sys_time<std::chrono::nanoseconds>;
    // Subtracts from the maximum because adding to `now` first could overflow, which is undefined
    // for signed ticks. Lead and length make 7200 + 2700 = 9900 s: a `now` exactly 9900 s before
    // the maximum still passes, one nanosecond later gives none.
    if (now > Time::max() - LESSON_LEAD - LESSON_LENGTH) return std::nullopt;
    const Time start = now + LESSON_LEAD;
    // For a `now` of 10:00 the lesson runs from 12:00 to 12:45.
    return LessonTimes{start, start + LESSON_LENGTH};
}

// ---- the input-method check ----

Composition compose_over_xy(const gui::Entity<TextInput>& field) {
    // Takes the route an input method takes: text is replaced and stays marked as unfinished. The
    // mark is still set on return, so the caller has to clear it before using the field for
    // anything else.
    field.update([](TextInput& t, gui::Context<TextInput>& cx) {
        t.set_text(COMPOSITION_BASE, cx);
        // "xy" is UTF-16 units 1 to 3; the new selection counts from the composed text.
        t.replace_and_mark_text_in_range(gui::Utf16Range{1, 3}, COMPOSED, gui::Utf16Range{0, 1}, cx);
    });
    const TextInput& t = field.read();
    // Converted to UTF-16 to be comparable with the range that was asked for. The composed text
    // begins at unit 1, so 0 to 1 within it becomes 1 to 2 in the field. The text is copied, so
    // later changes to the field do not reach the result.
    return Composition{std::string(t.value()), t.range_to_utf16(t.selected_range)};
}

// ---- route steps ----

void route_step(gui::Window&, const gui::Entity<ProductRoot>& root, std::uint32_t index, Created& created) {
    // A step only starts its work. The next one builds on what has arrived since, so the driver
    // must wait for route_settled between two steps, and the steps cannot be reordered freely: 3
    // needs the course of 2, 8 the lesson of 7, and 12 to 18 the library of 11.
    switch (index) {
        case 0: update_root(root, [](ProductRoot& p, RootCx& cx) { p.connect(cx); }); break;
        case 1:
            update_root(root, [](ProductRoot& p, RootCx& cx) {
                require(p.auth_config.has_value(), "no sign-in configuration");
                // Stops before any sign-in or write unless the service itself declares its sign-in
                // as development-only.
                require(p.auth_config->development_only, "the service's sign-in is not development-only");
                p.sign_in(std::string("teacher"), cx);
            });
            break;
        case 2: {
            const auto field = root.read().fields.course_title_input;
            const auto composed = compose_over_xy(field);
            if (composed.text != COMPOSITION_RESULT)
                fail_run("composition gave \"" + composed.text + "\", expected \"" + COMPOSITION_RESULT + "\"");
            if (!(composed.selection == gui::Utf16Range{1, 2}))
                fail_run("composition selected UTF-16 " + std::to_string(composed.selection.start) + " to " +
                         std::to_string(composed.selection.end) + ", expected 1 to 2");
            // Drops the mark left by the composition, whose range belongs to the old text, before
            // the real title goes in.
            field.update([](TextInput& t, gui::Context<TextInput>& cx) {
                t.marked_range.reset();
                t.set_text(COURSE_TITLE, cx);
            });
            // A separate update after the field's own has ended, because create_course reads the
            // field.
            update_root(root, [&](ProductRoot& p, RootCx& cx) { create_course(p, created, cx); });
            break;
        }
        case 3:
            update_root(root, [&](ProductRoot& p, RootCx&) {
                find_created_course(p, created);
                const auto* course = created_course(p, created);
                p.open_course(course->id, course->title);
            });
            break;
        case 4: update_root(root, [](ProductRoot& p, RootCx&) { p.route = Route::plain(Route::Page::Schedule); }); break;
        case 5: update_root(root, [](ProductRoot& p, RootCx&) { p.route = Route::plain(Route::Page::Account); }); break;
        case 6: update_root(root, [](ProductRoot& p, RootCx& cx) { p.open_free_board(cx); }); break;
        case 7:
            update_root(root, [&](ProductRoot& p, RootCx& cx) {
                // Closes the board that step 6 opened before the lesson is written.
                p.free_board_open = false;
                create_lesson(p, created, cx);
            });
            break;
        case 8:
        // Step 10 has left the classroom in between, so 19 tests entering it a second time. It
        // also leaves the classroom open, which the side panels, the context and the board phases
        // need.
        case 19: update_root(root, [&](ProductRoot& p, RootCx& cx) { enter_lesson(p, created, cx); }); break;
        case 9:
            // Changes nothing: it confirms that step 8 produced a classroom, and the wait that
            // follows checks the scene once more.
            update_root(root, [](ProductRoot& p, RootCx&) {
                require(p.room_view.has_value(), "no classroom after entering the lesson");
            });
            break;
        case 10:
            // Leaves the classroom by dropping both the view and the joined room. With room_view
            // empty, route_settled no longer looks at a scene.
            update_root(root, [](ProductRoot& p, RootCx&) {
                p.room_view.reset();
                p.joined_room.reset();
                p.route = Route::plain(Route::Page::Schedule);
            });
            break;
        case 11:
            update_root(root, [&](ProductRoot& p, RootCx& cx) { p.open_library(*created_course(p, created), cx); });
            break;
        default:
            // Steps 12 to 18 map to the seven fixture actions 0 to 6; step 15, for example, runs
            // action 3.
            if (index >= 12 && index <= 18) {
                auto library = root.read().library_view;
                require(library.has_value(), "no material library");
                library->update([&](workspace::library::LibraryView& l, gui::Context<workspace::library::LibraryView>& cx) {
                    l.test_material_fixture(int(index - 12), cx);
                });
                // The empty change is there for its notify: the library was updated on its own,
                // and the workbench should be redrawn too.
                update_root(root, [](ProductRoot&, RootCx&) {});
                break;
            }
            fail_run("route step out of range: " + std::to_string(index));
    }
}

core::Result<bool> route_settled(const gui::Entity<ProductRoot>& root) {
    const ProductRoot& p = root.read();
    // Busy comes first, so a status is judged only once the work has ended. An error status is
    // then a failure and ends the run without using up the remaining checks.
    if (p.busy) return false;
    if (p.status_is_error) return core::fail("product UI effect failed: " + p.status);
    if (p.library_view) {
        // Set from inside the update, because test_preview_ready needs the view's context. An open
        // library holds the step back until its preview is ready.
        bool ready = false;
        p.library_view->update([&](workspace::library::LibraryView& l, gui::Context<workspace::library::LibraryView>& cx) {
            ready = l.test_preview_ready(cx);
        });
        if (!ready) return false;
    }
    // The classroom's own answer decides last, after the library's.
    if (p.room_view) return p.room_view->read().test_assert_scene_synced();
    return true;
}

void chrome_action(const gui::Entity<ProductRoot>& root, RoomView::PanelTest action) {
    auto room = root.read().room_view;
    require(room.has_value(), "no classroom for the panels");
    room->update([&](RoomView& v, gui::Context<RoomView>& cx) { v.test_action(std::to_underlying(action), cx); });
    // Only the closing action has a result checked here. It must come after ToggleChat, so that
    // there is an open chat panel to close.
    if (action == RoomView::PanelTest::ToggleChatToClosed) require(!room->read().panel.has_value(), "a side panel is still shown");
}

ClassroomContext classroom_context(const gui::Entity<ProductRoot>& root, const Created& created) {
    const ProductRoot& p = root.read();
    require(p.overview.has_value(), "not signed in");
    const auto* lesson = created_lesson(p, created);
    require(p.client.has_value() && p.overview->tenant.has_value() && p.room_view.has_value(),
            "no service client, tenant or classroom");
    // Client, tenant and ids are copied out, so the context stays usable across the later waits
    // even if the workbench replaces its account data. The order follows the fields of
    // ClassroomContext.
    return {*p.client, *p.overview->tenant, lesson->course_id, lesson->id, *p.room_view, p.media_session};
}

gui::Entity<RoomView> open_student_room(gui::App& app, control::room::RoomHandle room, const std::string& course_id,
                                        const gui::Entity<scene::media::MediaSession>& media, const char* title) {
    // No call is joined: the check compares boards only.
    return RoomView::open(app, std::make_shared<control::room::RoomHandle>(std::move(room)), title, course_id, media,
                          false, false);
}

// ---- roster steps ----

gui::Entity<MembersView> open_roster(const gui::Entity<ProductRoot>& root, const std::string& course_id) {
    // Filled inside the update and read after it; it stays empty if open_members produced no view,
    // which ends the run below.
    std::optional<gui::Entity<MembersView>> roster;
    update_root(root, [&](ProductRoot& p, RootCx& cx) {
        require(p.overview.has_value(), "not signed in");
        const control::Course* course = nullptr;
        for (const auto& c : p.overview->courses)
            if (c.id == course_id) {
                course = &c;
                break;
            }
        // Without it a roster left open from before would be watched instead.
        require(course != nullptr, "the roster's course is not in the course list");
        // Copied first, because `course` points into a list owned by the same `p` that
        // open_members works on.
        const auto copy = *course;
        p.open_members(copy, cx);
        roster = p.members_view;
    });
    require(roster.has_value(), "no roster view");
    return *roster;
}

// One call serves both directions: the driver uses it to remove the student and again to restore
// them. The first update brings up the confirmation, the second carries out exactly what that
// confirmation holds, and a missing confirmation ends the run.
void change_first_student(const gui::Entity<MembersView>& roster) {
    roster.update([](MembersView& v, gui::Context<MembersView>& cx) { v.test_confirm_first_student(cx); });
    roster.update([](MembersView& v, gui::Context<MembersView>& cx) {
        if (!v.confirm) fail_run("confirmation must be shown before change");
        v.change_enrollment(*v.confirm, cx);
    });
}

namespace {
// Null when the roster has no student. The pointer leads into v.members and is good only while
// that list is unchanged.
const control::CourseMember* first_student(const MembersView& v) {
    for (const auto& m : v.members)
        if (m.enrollment.role == "student") return &m;
    return nullptr;
}
}  // namespace

bool roster_status_reached(const MembersView& v, std::string_view status) {
    // A failed roster counts as "not yet", so it shows up as the caller's timeout message and not
    // as an immediate failure.
    if (v.busy || !v.loaded || v.failed) return false;
    const auto* student = first_student(v);
    return student && student->enrollment.status == status;
}

// Looks at the student's own connection and not at the roster, so it shows that the removal took
// effect in the live classroom.
bool student_room_lost(const RoomView& student) { return !student.room->state().connected; }

void create_roster_invitation(const gui::Entity<MembersView>& roster) {
    roster.update([](MembersView& v, gui::Context<MembersView>& cx) { v.create_invitation(cx); });
}

bool invitation_ready(const MembersView& v) {
    if (v.busy || !v.loaded || v.failed || !v.invite_code) return false;
    // A code that is present but cannot be parsed is not accepted; the wait then goes on until its
    // limit.
    return control::parse_invitation_code(*v.invite_code).has_value();
}

}  // namespace product_ui

// ---- the driver ----

namespace {

using namespace product_ui;
using workspace::product::ProductRoot;
using workspace::room::RoomView;

// The parameters are taken by value because they have to live in the coroutine across its waits.
gui::Task<> roster_part(gui::WindowHandle window, gui::Entity<ProductRoot> root, std::string course_id,
                        gui::Entity<RoomView> student) {
    auto roster = in_window(window, [&](gui::Window&, gui::App&) { return open_roster(root, course_id); });
    // The first entry is the state expected before any change. Position 0 only waits for "active",
    // position 1 changes the student to "removed", position 2 changes them back.
    const char* statuses[] = {"active", "removed", "active"};
    for (int position = 0; position < 3; ++position) {
        const std::string status = statuses[position];
        if (position > 0) in_window(window, [&](gui::Window&, gui::App&) { change_first_student(roster); });
        std::string reached = "member UI did not reach " + status;
        WindowCheck shows = [roster, status](gui::Window&) -> core::Result<bool> {
            return roster_status_reached(roster.read(), status);
        };
        co_await wait_in_window(window, SHORT_CHECKS, std::move(reached), std::move(shows));
        // The student's classroom must drop after the removal. After the restore only the roster
        // is checked, not a new connection.
        if (status == "removed") {
            std::string retained = "removed student retained live classroom control";
            WindowCheck lost = [student](gui::Window&) -> core::Result<bool> { return student_room_lost(student.read()); };
            co_await wait_in_window(window, SHORT_CHECKS, std::move(retained), std::move(lost));
        }
    }
    in_window(window, [&](gui::Window&, gui::App&) { create_roster_invitation(roster); });
    std::string incomplete = "course invitation UI did not complete";
    WindowCheck ready = [roster](gui::Window&) -> core::Result<bool> { return invitation_ready(roster.read()); };
    co_await wait_in_window(window, SHORT_CHECKS, std::move(incomplete), std::move(ready));
    print_line("MEMBERS_UI_OK course_roster=true remove=true restore=true classroom_revoked=true invitation=true "
               "actual_render=true");
}

}  // namespace

gui::Task<> product_ui_test(gui::Entity<ProductRoot> root, gui::WindowHandle window) {
    // 1. The route walk.
    Created created;
    // Each number is printed after its step has settled, so the last line in the output names the
    // last step that completed.
    for (std::uint32_t i = 0; i < ROUTE_STEPS; ++i) {
        in_window(window, [&](gui::Window& w, gui::App&) { route_step(w, root, i, created); });
        std::string timeout = "product UI step timeout";
        WindowCheck settled = [root](gui::Window&) { return route_settled(root); };
        co_await wait_in_window(window, ROUTE_CHECKS, std::move(timeout), std::move(settled));
        print_line("PRODUCT_UI_STEP_OK " + std::to_string(i));
    }

    // 2. The classroom's side panels.
    {
        using enum RoomView::PanelTest;
        // The order matters: chat is opened by the second action and closed by the third.
        for (auto action : {ToggleMembers, ToggleChat, ToggleChatToClosed})
            in_window(window, [&](gui::Window&, gui::App&) { chrome_action(root, action); });
    }
    print_line("CLASSROOM_CHROME_OK members=true chat=true close=true");

    // 3. The context, and the test student in the same lesson.
    auto context = in_window(window, [&](gui::Window&, gui::App&) { return classroom_context(root, created); });
    // One random id for the run: the student joins with it, and the board phases receive the same
    // one.
    const std::string device = core::Uuid::random().to_string();
    // Everything is captured by value, so the function carries its own inputs for as long as
    // await_join keeps it.
    std::function<JoinedRoom()> join = [c = context.client, t = context.tenant, course = context.course_id,
                                        lesson = context.lesson_id, device]() {
        return join_enrolled_student(c, t, course, lesson, device);
    };
    auto joined = co_await await_join(std::move(join));
    if (!joined) fail_run(joined.error());
    // Held through a pointer shared with board_phases, so a student room put in its place there is
    // also seen here. That is why the roster part reads the entity after the phases and not
    // before.
    auto student = std::make_shared<gui::Entity<RoomView>>(in_window(window, [&](gui::Window&, gui::App& app) {
        return open_student_room(app, std::move(*joined), context.course_id, context.media, STUDENT_TITLE);
    }));

    // 4. The board phases.
    const Switches switches = Switches::from_environment();
    const Configuration config = configuration(switches);
    co_await board_phases(window, root, context, device, config, student);
    for (const auto line : configuration_lines(switches)) print_line(line);
    print_line("CLOUD_BOARD_UI_OK teacher_student=true image_hydration=true immediate_drag=true resize=true remove=true "
               "tombstone_undo=true texture_release=true");

    // 5. The course roster.
    auto student_room = *student;
    // Comes after the board phases because it removes the student, and the boards can be compared
    // only while that student is connected.
    co_await roster_part(window, root, context.course_id, student_room);

    // 6. The end.
    const std::uint64_t errors = shell::ProcessLogger::error_count();
    if (errors != 0) fail_run("the process log recorded " + std::to_string(errors) + " errors");
    print_line("PRODUCT_UI_SMOKE_OK actual_service=true actual_render=true chinese_ime=true create_course=true "
               "routes=20 classroom=true material_upload=true preparation=true image_preview=true");
    in_window(window, [](gui::Window&, gui::App& app) { app.quit(); });
}

gui::Task<> product_ui_test_task(gui::Entity<ProductRoot> root, gui::WindowHandle window) {
    co_await product_ui_test(std::move(root), window);
}

}  // namespace checks

namespace workspace::product {
void start_product_ui_smoke(gui::Entity<ProductRoot> root, gui::WindowHandle window) {
    // Nobody waits for the task: its outcome shows in the printed lines, in fail_run, or in the
    // quit at its end.
    gui::spawn(checks::product_ui_test_task(std::move(root), window)).detach();
}
}  // namespace workspace::product
