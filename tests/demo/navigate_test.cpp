// `AppRoot::navigate` as tables: routes to unknown courses are ignored, a classroom is
// made once per course and kept, leaving a board suspends its media, the free board is
// made on its first visit.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {

using demo_test::app;
using workspace::AppRoot;
using workspace::Route;
using Tag = workspace::Route::Tag;
using Cx = gui::Context<AppRoot>;

// Navigates without a window. The short run afterwards lets queued work and events arrive, so that
// the checks can read the state at once.
void go(const gui::Entity<AppRoot>& root, Route to) {
    root.update([&](AppRoot& r, Cx& cx) { r.navigate(to, cx); });
    app().run_for(std::chrono::milliseconds(1));
}

// Counts the board's change events; `suspend_media` sends one.
struct Listener {
    int events = 0;
    gui::AnyElement render(gui::Window&, gui::Context<Listener>&) { return gui::AnyView::to_any(gui::div()); }
};

TEST(DemoNavigate, UnknownCoursesAreIgnored) {
    auto root = AppRoot::open(app());
    go(root, Route::plain(Tag::Library));
    // The count is compared at the end: an ignored route must not cause even a redraw.
    const std::uint64_t renders = root.read().renders;
    // Courses 1 to 3 exist in these tests, so 0 and 4 lie just outside on either side, and 255 is
    // the largest number a route's std::uint8_t can hold.
    for (const auto& to : {Route::of(Tag::Course, 0), Route::of(Tag::Preparation, 4), Route::of(Tag::Classroom, 9),
                           Route::of(Tag::Classroom, 255)}) {
        go(root, to);
        EXPECT_EQ(root.read().route, Route::plain(Tag::Library)) << workspace::to_string(to);
        EXPECT_TRUE(root.read().classrooms.empty());
        EXPECT_FALSE(root.read().held_classroom.has_value());
    }
    EXPECT_EQ(root.read().renders, renders);
}

TEST(DemoNavigate, OneClassroomPerCourseKeptAcrossVisits) {
    auto root = AppRoot::open(app());
    EXPECT_FALSE(root.read().classroom().has_value());
    go(root, Route::of(Tag::Classroom, 1));
    ASSERT_TRUE(root.read().classroom().has_value());
    // The entity id identifies the object itself. Comparing it later tells a kept classroom from a
    // new one with the same content.
    const auto first = root.read().classroom()->entity_id();
    EXPECT_EQ(root.read().classroom()->read().title, "禾禾 · 中文阅读");
    EXPECT_EQ(root.read().classroom()->read().call_room_key(), "course-1");

    struct Step {
        Route to;
        std::size_t classrooms;
        std::optional<std::uint8_t> held;
    };
    // The steps build on each other, so their order matters. "held" is the classroom visited last
    // and stays set on other pages: going to the page of course 1 leaves 2 held, and it becomes 1
    // when the classroom of course 1 is entered again. The number of classrooms grows only on the
    // first visit to one.
    const std::vector<Step> steps = {
        {Route::plain(Tag::Home), 1, 1},          // leaving keeps it
        {Route::of(Tag::Classroom, 1), 1, 1},     // the same one again
        {Route::of(Tag::Classroom, 2), 2, 2},     // a second course, a second classroom
        {Route::of(Tag::Course, 1), 2, 2},
        {Route::of(Tag::Classroom, 1), 2, 1},
        {Route::plain(Tag::FreeBoard), 2, 1},     // the free board is no classroom
    };
    for (const auto& s : steps) {
        go(root, s.to);
        const AppRoot& r = root.read();
        EXPECT_EQ(r.route, s.to);
        EXPECT_EQ(r.classrooms.size(), s.classrooms) << workspace::to_string(s.to);
        ASSERT_TRUE(r.held_classroom.has_value());
        EXPECT_EQ(r.held_classroom->value, *s.held) << workspace::to_string(s.to);
    }
    // After all the steps course 1 still has its first classroom, and course 2 has a different
    // one.
    EXPECT_EQ(root.read().classrooms.at(1).entity_id(), first);
    EXPECT_NE(root.read().classrooms.at(2).entity_id(), first);
    EXPECT_EQ(root.read().classrooms.at(2).read().call_room_key(), "course-2");
}

TEST(DemoNavigate, TheFreeBoardIsMadeOnItsFirstVisit) {
    auto root = AppRoot::open(app());
    go(root, Route::plain(Tag::Library));
    // Visiting other pages doesn't make the board; it stays absent until its own route is taken.
    EXPECT_FALSE(root.read().freeboard.has_value());
    go(root, Route::plain(Tag::FreeBoard));
    ASSERT_TRUE(root.read().freeboard.has_value());
    const auto made = root.read().freeboard->entity_id();
    EXPECT_EQ(root.read().freeboard->read().title, "自由白板");
    go(root, Route::plain(Tag::Home));
    go(root, Route::plain(Tag::FreeBoard));
    // The same id after leaving and coming back: the second visit reuses the board.
    EXPECT_EQ(root.read().freeboard->entity_id(), made);
}

TEST(DemoNavigate, LeavingABoardSuspendsItsMedia) {
    struct Case {
        Route from, to;
        // Expected events while going from "from" to "to", counted for the classroom of course 1
        // and for the free board. Just the board that is left is suspended, so moving from
        // classroom 1 to classroom 2 gives 1 and 0.
        int classroom_1, freeboard;  // suspensions of each board
    };
    const std::vector<Case> cases = {
        {Route::of(Tag::Classroom, 1), Route::plain(Tag::Home), 1, 0},
        {Route::of(Tag::Classroom, 1), Route::of(Tag::Classroom, 2), 1, 0},
        {Route::of(Tag::Classroom, 1), Route::plain(Tag::FreeBoard), 1, 0},
        {Route::plain(Tag::FreeBoard), Route::plain(Tag::Library), 0, 1},
        {Route::plain(Tag::FreeBoard), Route::of(Tag::Classroom, 1), 0, 1},
        {Route::of(Tag::Classroom, 1), Route::of(Tag::Classroom, 1), 0, 0},  // no page is left
        {Route::of(Tag::Classroom, 1), Route::of(Tag::Course, 7), 0, 0},     // ignored
        {Route::plain(Tag::Home), Route::plain(Tag::Library), 0, 0},
    };
    for (const auto& c : cases) {
        auto root = AppRoot::open(app());
        // Both boards exist before the case starts.
        go(root, Route::of(Tag::Classroom, 1));
        // These visits suspend boards too. They and the move to the starting page are done before
        // the counters are attached, so just the move under test is counted.
        go(root, Route::plain(Tag::FreeBoard));
        go(root, c.from);
        // Makes a listener that counts the changes of one board. The subscription is detached, as
        // it would otherwise end with the value returned by subscribe.
        auto counter = [&](gui::Entity<scene::Board> board) {
            auto listener = app().create<Listener>([](gui::Context<Listener>&) { return Listener{}; });
            listener.update([&](Listener&, gui::Context<Listener>& lcx) {
                lcx.subscribe<scene::BoardChanged>(board, [](Listener& l, const auto&, const scene::BoardChanged&, auto&) {
                       ++l.events;
                   }).detach();
            });
            return listener;
        };
        auto classroom = counter(root.read().classrooms.at(1).read().board);
        auto free = counter(root.read().freeboard->read().board);
        go(root, c.to);
        const std::string name = workspace::to_string(c.from) + " -> " + workspace::to_string(c.to);
        EXPECT_EQ(classroom.read().events, c.classroom_1) << name;
        EXPECT_EQ(free.read().events, c.freeboard) << name;
    }
}

TEST(DemoNavigate, AClassroomTakesTheCoursePreparationAsItStandsWhenMade) {
    auto root = AppRoot::open(app());
    using workspace::preparation::PreparationView;
    // Changes the preparation page of a course directly through its entity, without navigating
    // there.
    auto edit = [&](std::uint8_t course, auto f) {
        root.read().preparations.at(course).update([&](PreparationView& v, gui::Context<PreparationView>&) { f(v); });
    };
    // With item 2 removed, moving 4 up one place swaps it with 3, which gives the order 1, 4, 3
    // expected below.
    edit(1, [](PreparationView& v) { v.remove_item(2); v.move_up(4); });
    go(root, Route::of(Tag::Classroom, 1));
    const auto& first = root.read().classrooms.at(1).read();
    EXPECT_EQ(first.prepared, (std::vector<std::uint8_t>{1, 4, 3}));
    EXPECT_EQ(first.course_number, 1);
    // The samples are the full set of four, although three items are prepared: removing an item
    // from the preparation doesn't remove its sample.
    ASSERT_EQ(first.samples->size(), 4u);
    EXPECT_EQ(first.samples->at(1).name, "种子是怎样长大的");
    EXPECT_EQ(first.samples->at(1).kind, 1);
    // Later edits stay on the page; the classroom keeps its copy.
    edit(1, [](PreparationView& v) { v.add_item(2); });
    // Leaves and enters again, since a classroom that was rebuilt on entry would pick up the item
    // added just now.
    go(root, Route::plain(Tag::Home));
    go(root, Route::of(Tag::Classroom, 1));
    EXPECT_EQ(root.read().classrooms.at(1).read().prepared, (std::vector<std::uint8_t>{1, 4, 3}));
    // The order of adding is kept and not sorted: 3, then 1.
    edit(3, [](PreparationView& v) { v.add_item(3); v.add_item(1); });
    go(root, Route::of(Tag::Classroom, 3));
    EXPECT_EQ(root.read().classrooms.at(3).read().prepared, (std::vector<std::uint8_t>{3, 1}));
    go(root, Route::of(Tag::Classroom, 2));
    // Nothing was added for course 2, so its classroom starts with an empty list.
    EXPECT_TRUE(root.read().classrooms.at(2).read().prepared.empty());
    go(root, Route::plain(Tag::FreeBoard));
    // The free board belongs to no course and gets neither prepared items nor samples. The list of
    // samples exists but is empty.
    EXPECT_TRUE(root.read().freeboard->read().prepared.empty());
    EXPECT_TRUE(root.read().freeboard->read().samples->empty());
}

}  // namespace
