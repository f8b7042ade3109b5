#pragma once
// The product UI check ("--product-ui-smoke"): the real workbench against a real service,
// signed in as the local test teacher, the classroom entered, a test student brought into
// the same lesson inside this process, the shared board compared between both, and the
// course roster. Every look at a view happens inside one update of the product window;
// between steps the driver only waits.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checks/board_drivers.hpp"
#include "core/result.hpp"
#include "gui/gui.hpp"
#include "workspace/product/product_root.hpp"

namespace checks {

namespace product_ui {

// ---- the run's fixed data ----
inline constexpr const char* COURSE_TITLE = "Vemo 界面测试 🪴";
inline constexpr const char* LESSON_TITLE = "真实课堂界面";
inline constexpr const char* LESSON_TIME_ZONE = "Pacific/Auckland";
inline constexpr std::chrono::seconds LESSON_LEAD{7200};
inline constexpr std::chrono::seconds LESSON_LENGTH{2700};
inline constexpr const char* COMPOSITION_BASE = "前xy后";
inline constexpr const char* COMPOSED = "中文";
inline constexpr const char* COMPOSITION_RESULT = "前中文后";
inline constexpr std::uint32_t ROUTE_STEPS = 20;
inline constexpr const char* STUDENT_TITLE = "学生同步验证";
inline constexpr const char* REJOINED_TITLE = "重新入课恢复";

// ---- waits ----
// Wait up to N checks: each check comes one period after the previous one (the first
// one period after the action), so a check that holds at once still costs a period.
inline constexpr std::chrono::milliseconds CHECK_PERIOD{50};
inline constexpr std::uint32_t ROUTE_CHECKS = 400;  // about 20 s
inline constexpr std::uint32_t PHASE_CHECKS = 300;  // about 15 s
inline constexpr std::uint32_t SHORT_CHECKS = 200;  // about 10 s

// A check: true when it holds, false to check again, a failure ends the run.
using Check = std::function<core::Result<bool>()>;
// Runs `check` up to `limit` times, `period` apart; the number of checks it took, or
// `message` once all of them were false, or the check's own failure.
gui::Task<core::Result<std::uint32_t>> wait_up_to(std::uint32_t limit, std::string message, Check check,
                                                  std::chrono::milliseconds period = CHECK_PERIOD);

// A progress or success line on standard error.
void print_line(std::string_view line);

// Runs `f` inside one update of the window; a lost window ends the run.
template <class F>
auto in_window(gui::WindowHandle window, F&& f) {
    auto ran = window.update(std::forward<F>(f));
    if (!ran) fail_run(ran.error());
    if constexpr (!std::is_void_v<typename decltype(ran)::value_type>) return std::move(*ran);
}

// `wait_up_to` with a check that runs inside one update of the window, `limit`
// lengthened by YALO_TEST_WAIT_SCALE (core/wait_scale.hpp); a failed wait ends the run. GCC 12 destroys temporaries made for a co_await's arguments twice, so
// callers pass named values.
using WindowCheck = std::function<core::Result<bool>(gui::Window&)>;
gui::Task<> wait_in_window(gui::WindowHandle window, std::uint32_t limit, std::string message, WindowCheck check);

// ---- configurations ----
// Presence of the board variables (their values are not read).
struct Switches {
    bool web = false;
    bool video = false;
    bool pdf = false;
    static Switches from_environment();
};
enum class Configuration : std::uint8_t { Default, Web, Video, Pdf };
// The first present of web, video, PDF; none: the default.
Configuration configuration(const Switches& switches);
const char* configuration_name(Configuration c);
// The board phases, in order.
std::vector<std::uint64_t> phase_list(Configuration c);
// The student's actions of the material-permission sub-test (none: no sub-test).
std::vector<std::uint64_t> material_actions(Configuration c);
// The lines printed before the board line: one for each variable present, in the order
// PDF, video, web (none for the default).
std::vector<std::string_view> configuration_lines(const Switches& switches);

// ---- the lesson of route step 7 ----
struct LessonTimes {
    std::chrono::sys_time<std::chrono::nanoseconds> start;
    std::chrono::sys_time<std::chrono::nanoseconds> end;
};
// Starts two hours after `now` and lasts 45 minutes; none when that is past the
// clock's range.
std::optional<LessonTimes> lesson_times(std::chrono::sys_time<std::chrono::nanoseconds> now);

// ---- the input-method check of route step 2 ----
struct Composition {
    std::string text;
    gui::Utf16Range selection;  // of the field's selection after the composition
};
// Puts "前xy后" into the field and composes "中文" over "xy" (UTF-16 1 to 3), the first
// composed character selected; what the field then holds.
Composition compose_over_xy(const gui::Entity<workspace::input::TextInput>& field);

// ---- route steps ----
// What the run created: found by title among the ids that were not there before its
// write, so that an earlier run's course or lesson of the same title is never used.
struct Created {
    std::set<std::string> courses_before;
    std::set<std::string> lessons_before;
    std::optional<std::string> course_id;
    std::optional<std::string> lesson_id;
};

// One route step (0 to 19) on the workbench; a broken expectation ends the run.
void route_step(gui::Window& window, const gui::Entity<workspace::product::ProductRoot>& root, std::uint32_t index,
                Created& created);
// Whether the workbench settled after a route step.
core::Result<bool> route_settled(const gui::Entity<workspace::product::ProductRoot>& root);
// Works the open classroom's side panels.
void chrome_action(const gui::Entity<workspace::product::ProductRoot>& root, workspace::room::RoomView::PanelTest action);

struct ClassroomContext {
    control::ControlClient client;
    std::string tenant;
    std::string course_id;
    std::string lesson_id;
    gui::Entity<workspace::room::RoomView> teacher_room;
    gui::Entity<scene::media::MediaSession> media;
};
ClassroomContext classroom_context(const gui::Entity<workspace::product::ProductRoot>& root, const Created& created);

// The test student's classroom: a second room view of the same lesson, not shown.
gui::Entity<workspace::room::RoomView> open_student_room(gui::App& app, control::room::RoomHandle room,
                                                         const std::string& course_id,
                                                         const gui::Entity<scene::media::MediaSession>& media,
                                                         const char* title);

// ---- roster steps ----
gui::Entity<workspace::members::MembersView> open_roster(const gui::Entity<workspace::product::ProductRoot>& root,
                                                         const std::string& course_id);
void change_first_student(const gui::Entity<workspace::members::MembersView>& roster);
bool roster_status_reached(const workspace::members::MembersView& roster, std::string_view status);
bool student_room_lost(const workspace::room::RoomView& student);
void create_roster_invitation(const gui::Entity<workspace::members::MembersView>& roster);
bool invitation_ready(const workspace::members::MembersView& roster);

}  // namespace product_ui

// The driver, and the task body that owns its inputs.
gui::Task<> product_ui_test(gui::Entity<workspace::product::ProductRoot> root, gui::WindowHandle window);
gui::Task<> product_ui_test_task(gui::Entity<workspace::product::ProductRoot> root, gui::WindowHandle window);
// The name the board steps use for the same task.
inline gui::Task<> product_ui_task(gui::Entity<workspace::product::ProductRoot> root, gui::WindowHandle window) {
    return product_ui_test_task(std::move(root), std::move(window));
}

}  // namespace checks

namespace workspace::product {
// The workbench's hook for "--product-ui-smoke": starts the driver, detached.
void start_product_ui_smoke(gui::Entity<ProductRoot> root, gui::WindowHandle window);
}  // namespace workspace::product
