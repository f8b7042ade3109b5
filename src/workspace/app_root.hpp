#pragma once
// `workspace::AppRoot`: the demo workbench. The teacher workbench over built-in sample
// data, without account or service: its pages, one lesson preparation per sample course,
// one demo classroom per course (kept across visits until closed from within) and the
// free board. Nothing is sent anywhere and nothing is written to disk.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gui/gui.hpp"
#include "scene/media/media_session.hpp"
#include "workspace/classroom/classroom_view.hpp"
#include "workspace/model/demo_model.hpp"
#include "workspace/preparation/preparation_view.hpp"
#include "workspace/ui/focus.hpp"

namespace workspace {

// One sample course.
struct CourseId {
    std::uint8_t value = 0;
    bool operator==(const CourseId&) const = default;
};

// The page of the demo workbench: a tag and, for Course, Preparation and Classroom, the
// course it shows.
struct Route {
    enum class Tag : std::uint8_t {
        Home = 0, Courses = 1, Course = 2, Preparation = 3, Library = 4, Schedule = 5, Settings = 6, Classroom = 7, FreeBoard = 8
    };
    Tag tag = Tag::Home;
    CourseId course;  // only where `has_course`

    static Route plain(Tag tag) { return Route{tag, {}}; }
    static Route of(Tag tag, std::uint8_t course) { return Route{tag, CourseId{course}}; }
    bool has_course() const { return tag == Tag::Course || tag == Tag::Preparation || tag == Tag::Classroom; }
    // A board fills the window: no top bar, no sidebar.
    bool is_board() const { return tag == Tag::Classroom || tag == Tag::FreeBoard; }
    bool operator==(const Route& other) const {
        return tag == other.tag && (!has_course() || course == other.course);
    }
};

// "Home", "Course(CourseId(1))", ...
std::string to_string(const Route& route);

// ---- rules of the pages -------------------------------------------------------------

// A sidebar item is lit on its own page; "courses" also on a course or preparation page.
bool nav_highlighted(const Route& current, Route::Tag item);

// The home page's side column "本周安排" needs a window wider than 1200 px.
bool shows_side_column(float window_width);

// The week strip: five fixed days; the one numbered "9" is today.
struct WeekDay {
    std::string_view weekday, day;
};
inline constexpr std::array<WeekDay, 5> WEEK_DAYS = {{{"一", "5"}, {"二", "6"}, {"三", "7"}, {"四", "8"}, {"五", "9"}}};
bool week_day_highlighted(std::string_view day);

// The lessons every course page lists; only number 4 has buttons.
struct SampleLesson {
    std::string_view title, schedule;
    std::int32_t number;
    std::string_view status;
};
inline constexpr std::array<SampleLesson, 3> SAMPLE_LESSONS = {{
    {"小种子的旅行", "周五 16:00 · 40 分钟", 4, "待上课"},
    {"阳光和雨露", "下周五 16:00 · 40 分钟", 5, "未开始"},
    {"一起发现春天", "上周五 · 40 分钟", 3, "已结束"},
}};
// The lesson number with at least two digits: 4 gives "04".
std::string lesson_badge(std::int32_t number);
bool lesson_has_buttons(std::int32_t number);

// The library's kind filter: 255 for all kinds, else a kind's value.
inline constexpr std::uint8_t ALL_KINDS = 255;
struct KindChip {
    std::string_view label;
    std::uint8_t kind;
};
// In their row: the position is the chip's id number, not its kind.
inline constexpr std::array<KindChip, 5> KIND_CHIPS = {{{"全部", ALL_KINDS}, {"PDF", 0}, {"视频", 1}, {"图片", 2}, {"网页", 3}}};
bool library_shows(std::uint8_t filter, model::DemoMaterialKind kind);

// The icon of a recent material: "file", "play", or "image" for pictures and web pages.
std::string_view material_icon(model::DemoMaterialKind kind);

// ---- the view -----------------------------------------------------------------------

class AppRoot {
public:
    Route route;
    std::uint64_t renders = 0;
    std::uint8_t library_filter = ALL_KINDS;
    std::shared_ptr<const model::DemoModel> model;
    // The sample materials as the classroom drawers list them.
    std::shared_ptr<const classroom::Samples> samples;
    gui::Entity<scene::media::MediaSession> media_session;
    std::map<std::uint8_t, gui::Entity<preparation::PreparationView>> preparations;
    // The demo classroom of each course entered so far, and the one the workbench holds
    // (the last entered, until it is closed from within).
    std::map<std::uint8_t, gui::Entity<classroom::ClassroomView>> classrooms;
    std::optional<CourseId> held_classroom;
    std::optional<gui::Entity<classroom::ClassroomView>> freeboard;
    // The last page with the frame: where "‹ 工作台" and "离开白板" return.
    Route workbench_route;
    gui::FocusHandle focus_handle = gui::FocusHandle::create();
    ui::ControlFocus controls;

    // `AppRoot::new`: the sample data, a media session of its own and one preparation
    // page per course.
    static gui::Entity<AppRoot> open(gui::App& app);

    // The held classroom's view.
    std::optional<gui::Entity<classroom::ClassroomView>> classroom() const;
    // Routes naming no sample course are ignored. Leaving a board suspends its media; a
    // classroom is made on its first entry and kept, the free board on its first visit.
    void navigate(Route to, gui::Context<AppRoot>& cx);

    gui::AnyElement render(gui::Window& window, gui::Context<AppRoot>& cx);

    // The rows of the pages.
    gui::Div recent_material_row(const model::DemoMaterial& material);
    gui::Div week_day_cell(const WeekDay& day);
    gui::Div agenda_row(const model::DemoCourse& course, gui::Context<AppRoot>& cx);
    gui::Div library_card(const model::DemoMaterial& material);
    gui::Div lesson_row(const SampleLesson& lesson, CourseId course, gui::Context<AppRoot>& cx);
    gui::Div schedule_row(const model::DemoCourse& course, gui::Context<AppRoot>& cx);

private:
    void on_board_event(std::optional<CourseId> course, classroom::ClassroomEvent::Kind kind, gui::Context<AppRoot>& cx);
    std::optional<gui::Entity<scene::Board>> board_of(const Route& page) const;

    gui::Div top_bar(gui::Context<AppRoot>& cx);
    gui::Div sidebar(gui::Context<AppRoot>& cx);
    gui::Div nav_item(const char* id, const char* icon, const char* label, Route to, gui::Context<AppRoot>& cx);
    gui::Div page(gui::Window& window, gui::Context<AppRoot>& cx);
    gui::Div home_page(gui::Window& window, gui::Context<AppRoot>& cx);
    gui::Div courses_page(gui::Context<AppRoot>& cx);
    gui::Div course_page(const model::DemoCourse& course, gui::Context<AppRoot>& cx);
    gui::Div library_page(gui::Context<AppRoot>& cx);
    gui::Div schedule_page(gui::Context<AppRoot>& cx);
    gui::Div settings_page();
    gui::Div course_cards(gui::Context<AppRoot>& cx);
    gui::Div section_header(const char* title, const char* label, Route to, gui::Context<AppRoot>& cx);
};

}  // namespace workspace
