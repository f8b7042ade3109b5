// The demo workbench offscreen, through its window: every page shows its ids, every
// button leads where it should, the side column's width rule, "resume-class", the kind
// chips, the preparation page worked by clicks, and the rows' buttons held down.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fixture.hpp"

namespace {

using demo_test::Demo;
using workspace::Route;
using Tag = workspace::Route::Tag;

// Ids drawn around every page except the boards. The first test uses the list both ways: each
// listed page must show all of it, and the classroom and the free board none of it.
const std::vector<std::string> FRAME = {"demo-top-bar", "demo-sidebar", "home",    "courses",
                                        "schedule",     "library",      "freeboard", "settings"};

// One Demo walks through all the pages, so its state carries over from row to row. The classroom
// comes after the table on purpose: once one is held, "resume-class" appears, and the Home row
// expects it absent.
TEST(DemoPages, EveryPageShowsItsIds) {
    struct Case {
        Route route;
        std::vector<std::string> shown, absent;
        const char* shot;
    };
    // In the Preparation row "up#", "down#" and "remove#" count list rows from 0, while "add#"
    // takes a material id from 1. Course 1 starts with all four materials, so rows 0 to 3 exist,
    // the first has no "up", the last has no "down", and nothing is left to add.
    const std::vector<Case> cases = {
        {Route::plain(Tag::Home),
         {"home-prep", "home-class", "section-全部课程", "section-打开素材库", "course-card#1", "course-card#2",
          "course-card#3", "week-column", "agenda#1", "agenda#2", "agenda#3"},
         {"resume-class", "all-courses"},
         "home"},
        {Route::plain(Tag::Courses), {"course-card#1", "course-card#2", "course-card#3"}, {"home-prep", "agenda#1"}, "courses"},
        {Route::of(Tag::Course, 2), {"all-courses", "course-header", "course-prep", "lesson-prep", "lesson-enter"}, {"course-card#2"}, "course"},
        {Route::of(Tag::Preparation, 1),
         {"preparation-page", "prep-back", "prep-enter", "prep-column", "preparation-items", "prep-library", "filter#0",
          "filter#4", "down#0", "up#1", "remove#3", "up#3"},
         {"up#0", "down#3", "add#1", "add#4"},
         "preparation"},
        {Route::plain(Tag::Library), {"library-kind#0", "library-kind#1", "library-kind#2", "library-kind#3", "library-kind#4", "library-items"}, {}, "library"},
        {Route::plain(Tag::Schedule),
         {"schedule-prep#1", "schedule-prep#2", "schedule-prep#3", "schedule-course#1", "schedule-course#2", "schedule-course#3"},
         {},
         "schedule"},
        {Route::plain(Tag::Settings), {"settings-page"}, {"home-prep"}, "settings"},
    };
    Demo demo;
    for (const auto& c : cases) {
        demo.navigate(c.route);
        const std::string name = workspace::to_string(c.route);
        for (const auto& id : FRAME) EXPECT_TRUE(demo.shows(id)) << name << " frame " << id;
        for (const auto& id : c.shown) EXPECT_TRUE(demo.shows(id)) << name << " " << id;
        for (const auto& id : c.absent) EXPECT_FALSE(demo.shows(id)) << name << " " << id;
        demo.save(c.shot);
    }
    // The demo classroom's drawer lists course 1's preparation; only the PDF inserts.
    demo.navigate(Route::of(Tag::Classroom, 1));
    demo.click("drawer");
    // "prepared#" takes a material id: 1 is the PDF, 2 the video, which is also in course 1's
    // preparation but has no insert button here.
    for (const auto& [id, shown] : {std::pair{"prepared#1", true}, std::pair{"prepared#2", false}, std::pair{"course-assets", true}})
        EXPECT_EQ(demo.shows(id), shown) << id;
    demo.save("classroom-drawer");
    // The loop below goes back to this same classroom and saves its picture, so the drawer is
    // closed first.
    demo.click("close-drawer");
    // The boards fill the window: no frame.
    for (const auto& [route, shot] : {std::pair{Route::of(Tag::Classroom, 1), "classroom"}, std::pair{Route::plain(Tag::FreeBoard), "freeboard"}}) {
        demo.navigate(route);
        // The header proves that a board was drawn; without this check an empty window would pass
        // the absence checks that follow.
        EXPECT_TRUE(demo.shows("classroom-header")) << shot;
        for (const auto& id : FRAME) EXPECT_FALSE(demo.shows(id)) << shot << " " << id;
        demo.save(shot);
    }
}

// Each row gets a fresh Demo, so no row depends on a board, filter or return page left by an
// earlier one.
TEST(DemoPages, EveryButtonLeadsWhereItShould) {
    struct Case {
        Route from;
        std::string button;
        Route to;
    };
    // Rows whose button carries the course along use course 2 or 3, so a button that always led to
    // course 1 would fail. "home-prep" and "home-class" do lead to course 1 whatever was open
    // before.
    const std::vector<Case> cases = {
        {Route::plain(Tag::Library), "home", Route::plain(Tag::Home)},
        {Route::plain(Tag::Home), "courses", Route::plain(Tag::Courses)},
        {Route::plain(Tag::Home), "schedule", Route::plain(Tag::Schedule)},
        {Route::plain(Tag::Home), "library", Route::plain(Tag::Library)},
        {Route::plain(Tag::Home), "freeboard", Route::plain(Tag::FreeBoard)},
        {Route::of(Tag::Course, 3), "settings", Route::plain(Tag::Settings)},
        {Route::plain(Tag::Home), "home-prep", Route::of(Tag::Preparation, 1)},
        {Route::plain(Tag::Home), "home-class", Route::of(Tag::Classroom, 1)},
        {Route::plain(Tag::Home), "section-全部课程", Route::plain(Tag::Courses)},
        {Route::plain(Tag::Home), "section-打开素材库", Route::plain(Tag::Library)},
        {Route::plain(Tag::Home), "course-card#2", Route::of(Tag::Course, 2)},
        {Route::plain(Tag::Home), "agenda#3", Route::of(Tag::Course, 3)},
        {Route::plain(Tag::Courses), "course-card#3", Route::of(Tag::Course, 3)},
        {Route::of(Tag::Course, 2), "all-courses", Route::plain(Tag::Courses)},
        {Route::of(Tag::Course, 3), "course-prep", Route::of(Tag::Preparation, 3)},
        {Route::of(Tag::Course, 2), "lesson-prep", Route::of(Tag::Preparation, 2)},
        {Route::of(Tag::Course, 2), "lesson-enter", Route::of(Tag::Classroom, 2)},
        {Route::plain(Tag::Schedule), "schedule-prep#3", Route::of(Tag::Preparation, 3)},
        {Route::plain(Tag::Schedule), "schedule-course#2", Route::of(Tag::Course, 2)},
        {Route::of(Tag::Preparation, 2), "prep-back", Route::of(Tag::Course, 2)},
        {Route::of(Tag::Preparation, 3), "prep-enter", Route::of(Tag::Classroom, 3)},
        {Route::of(Tag::Preparation, 3), "courses", Route::plain(Tag::Courses)},
    };
    for (const auto& c : cases) {
        Demo demo;
        demo.navigate(c.from);
        demo.click(c.button);
        EXPECT_EQ(demo.route(), c.to) << workspace::to_string(c.from) << " " << c.button << " gave "
                                      << workspace::to_string(demo.route());
    }
    // "‹ 工作台" of a board returns to the page the board was entered from.
    for (const auto& entry : {Route::of(Tag::Course, 2), Route::plain(Tag::Library)}) {
        Demo demo;
        demo.navigate(entry);
        demo.navigate(Route::of(Tag::Classroom, 1));
        demo.click("back");
        EXPECT_EQ(demo.route(), entry);
        // The second board is entered from the page that the first "back" returned to. For example
        // Library, Classroom 1, back to Library, FreeBoard, back to Library: the return page has
        // to be right for each entry, not just the first.
        demo.navigate(Route::plain(Tag::FreeBoard));
        demo.click("back");
        EXPECT_EQ(demo.route(), entry);
    }
}

TEST(DemoPages, KindChipsFilterWithoutNavigating) {
    Demo demo;
    demo.navigate(Route::plain(Tag::Library));
    EXPECT_EQ(demo.state().library_filter, workspace::ALL_KINDS);
    // The height of the unfiltered list is the measure for the two comparisons below. It is
    // asserted because both of them dereference it.
    const auto all = demo.window().element_bounds("library-items");
    ASSERT_TRUE(all.has_value());
    // Chip 2 is the video chip: the filter takes its kind, 1, not its position.
    demo.click("library-kind#2");
    EXPECT_EQ(demo.state().library_filter, 1);
    EXPECT_EQ(demo.route(), Route::plain(Tag::Library));
    const auto one = demo.window().element_bounds("library-items");
    ASSERT_TRUE(one.has_value());
    // The list height stands in for the number of cards. One card of four, times three, stays
    // below the full height even with some spacing, while two remaining cards would be about half
    // of it and fail.
    EXPECT_LT(one->size.height * 3, all->size.height) << "one card of four";
    demo.save("library-video");
    demo.click("library-kind#2");  // again: no change
    EXPECT_EQ(demo.state().library_filter, 1);
    // Leaving the page and coming back keeps the chip.
    demo.click("home");
    demo.click("library");
    // The filter is part of the workbench's state and not of the drawn page, so it survives the
    // trip to Home.
    EXPECT_EQ(demo.state().library_filter, 1);
    demo.click("library-kind#0");
    EXPECT_EQ(demo.state().library_filter, workspace::ALL_KINDS);
    EXPECT_EQ(demo.window().element_bounds("library-items")->size.height, all->size.height);
}

// The rule is strictly "more than": 1200 is the widest window without the column, and 1201 already
// has it. The agenda entries belong to the column and come and go with it.
TEST(DemoPages, TheSideColumnNeedsMoreThan1200Pixels) {
    for (const auto& [width, shown] : {std::pair{1200.0f, false}, std::pair{1201.0f, true}}) {
        Demo demo(width);
        // Confirms that the window really has the requested width, since a window of another size
        // would make the checks below test the wrong side of the limit.
        EXPECT_EQ(demo.window().viewport_size().width, width);
        for (const char* id : {"week-column", "agenda#1", "agenda#2", "agenda#3"}) EXPECT_EQ(demo.shows(id), shown) << width << " " << id;
        // "home-class" is there at both widths, so the column's absence at 1200 is not just a page
        // that failed to draw.
        EXPECT_TRUE(demo.shows("home-class")) << width;
    }
}

// Follows one classroom through its life: entered, left but held, resumed, then ended. Leaving by
// "back" keeps its entry in `classrooms`, and "end" removes both that entry and `held_classroom`,
// on which the button depends.
TEST(DemoPages, ResumeClassUntilTheClassroomIsClosed) {
    Demo demo;
    EXPECT_FALSE(demo.shows("resume-class"));
    demo.navigate(Route::of(Tag::Course, 2));
    demo.click("lesson-enter");
    ASSERT_EQ(demo.route(), Route::of(Tag::Classroom, 2));
    // The entity id tells a kept board from a rebuilt one. It is the same after resuming and
    // different once the classroom was ended and entered again; the route alone is equal in both
    // cases.
    const auto board = demo.state().classrooms.at(2).entity_id();
    demo.click("back");  // "‹ 工作台": the classroom stays
    EXPECT_EQ(demo.route(), Route::of(Tag::Course, 2));
    // The order matters at the end: Settings comes last, so it is the page from which the
    // classroom is resumed and to which "end" must return.
    for (const auto& page : {Route::plain(Tag::Home), Route::plain(Tag::Library), Route::of(Tag::Preparation, 1), Route::plain(Tag::Settings)}) {
        demo.navigate(page);
        EXPECT_TRUE(demo.shows("resume-class")) << workspace::to_string(page);
    }
    demo.save("resume-class");
    // The page adds no style to it: it keeps the standard button's own start alignment
    // and its 30 px height in the bar.
    const auto bar = demo.window().element_bounds("demo-top-bar");
    const auto button = demo.window().element_bounds("resume-class");
    ASSERT_TRUE(bar && button);
    // Comparing the top edges shows the start alignment: a 30 px button centred in a taller bar
    // would sit lower than the 1 px allowed here.
    EXPECT_NEAR(button->origin.y, bar->origin.y, 1.0f);
    EXPECT_FLOAT_EQ(button->size.height, 30);
    demo.click("resume-class");
    EXPECT_EQ(demo.route(), Route::of(Tag::Classroom, 2));
    EXPECT_EQ(demo.state().classrooms.at(2).entity_id(), board);
    // "离开白板" closes it from within: dropped, and the button goes with it.
    demo.click("end");
    // The return page is the one of the latest entry. The classroom was first entered from Course
    // 2, but resuming it from Settings replaced that.
    EXPECT_EQ(demo.route(), Route::plain(Tag::Settings)) << "back to the page it was resumed from";
    EXPECT_FALSE(demo.state().classrooms.contains(2));
    EXPECT_FALSE(demo.state().held_classroom.has_value());
    EXPECT_FALSE(demo.shows("resume-class"));
    demo.navigate(Route::of(Tag::Course, 2));
    demo.click("lesson-enter");
    EXPECT_NE(demo.state().classrooms.at(2).entity_id(), board) << "a new board after closing";
}

// Course 1 goes from 1,2,3,4 to 1,3,4 by removing row 1, to 1,4,3 by moving row 2 up, and to
// 1,4,3,2 by adding material 2. An added material goes to the end, not to its old place.
TEST(DemoPages, PreparationWorkedByClicks) {
    Demo demo;
    demo.navigate(Route::of(Tag::Preparation, 1));
    // The entry is kept for the whole test, and each read() looks at its present contents, also
    // after course 2 has been worked on.
    const auto& prep = demo.state().preparations.at(1);
    // Remove the video (row 1), move the web page (now row 2) up, add the video again.
    demo.click("remove#1");
    EXPECT_EQ(prep.read().items, (std::vector<std::uint8_t>{1, 3, 4}));
    EXPECT_EQ(prep.read().status, workspace::preparation::REMOVED_TEXT);
    EXPECT_TRUE(demo.shows("add#2"));
    demo.click("up#2");
    EXPECT_EQ(prep.read().items, (std::vector<std::uint8_t>{1, 4, 3}));
    demo.click("add#2");
    EXPECT_EQ(prep.read().items, (std::vector<std::uint8_t>{1, 4, 3, 2}));
    EXPECT_EQ(prep.read().status, workspace::preparation::ADDED_TEXT);
    // Three clicks that each altered the list count as three changes.
    EXPECT_EQ(prep.read().changes, 3u);
    EXPECT_FALSE(demo.shows("add#2")) << "its row shows the pill now";
    // The list has four rows again, so the ends are row 0 and row 3, whatever materials now stand
    // there.
    EXPECT_FALSE(demo.shows("up#0"));
    EXPECT_FALSE(demo.shows("down#3"));
    demo.save("preparation-edited");

    // Another course keeps its own list, filter and message.
    demo.click("prep-back");
    demo.click("courses");
    demo.click("course-card#2");
    demo.click("course-prep");
    ASSERT_EQ(demo.route(), Route::of(Tag::Preparation, 2));
    // Course 2 starts with nothing prepared, so all four materials offer "add" and there is no row
    // 0 to remove.
    EXPECT_TRUE(demo.state().preparations.at(2).read().items.empty());
    for (const char* id : {"add#1", "add#2", "add#3", "add#4"}) EXPECT_TRUE(demo.shows(id)) << id;
    EXPECT_FALSE(demo.shows("remove#0"));
    demo.save("preparation-empty");
    // The filter narrows the materials on offer and not the prepared list. Filter 0 is everything,
    // so the number is one above the kind: 2 selects kind 1.
    demo.click("filter#2");  // video only
    for (const auto& [id, shown] : {std::pair{"add#1", false}, std::pair{"add#2", true}, std::pair{"add#3", false}}) EXPECT_EQ(demo.shows(id), shown) << id;
    demo.click("add#2");
    EXPECT_EQ(demo.state().preparations.at(2).read().items, (std::vector<std::uint8_t>{2}));
    EXPECT_TRUE(demo.shows("remove#0"));
    // A single row is first and last at once, so it has neither arrow, only "remove".
    EXPECT_FALSE(demo.shows("up#0"));
    EXPECT_FALSE(demo.shows("down#0"));
    demo.click("filter#0");
    // Material 2 is left out of this list because it is now prepared and no longer offers "add".
    for (const char* id : {"add#1", "add#3", "add#4"}) EXPECT_TRUE(demo.shows(id)) << id;
    demo.navigate(Route::of(Tag::Preparation, 1));
    EXPECT_EQ(prep.read().items, (std::vector<std::uint8_t>{1, 4, 3, 2}));
    EXPECT_FALSE(prep.read().filter.has_value());
    demo.navigate(Route::of(Tag::Preparation, 2));
    EXPECT_EQ(demo.state().preparations.at(2).read().items, (std::vector<std::uint8_t>{2}));
}

// Focus is set through the handles that the views register by id, then real keystrokes are sent,
// so the test covers the key handling that clicks pass by.
TEST(DemoPages, TabReachesTheButtonsAndEnterOrSpaceRunsThem) {
    Demo demo;
    demo.navigate(Route::plain(Tag::Library));
    // Looks only in the workbench's own controls. ASSERT_NE returns from the lambda, so a missing
    // handle is reported and not dereferenced.
    auto focus = [&](std::string_view id) {
        const gui::FocusHandle* handle = demo.state().controls.handle(id);
        ASSERT_NE(handle, nullptr) << id;
        demo.window().focus(*handle);
    };
    // After the keys the app runs briefly so that queued work is done, and the window is drawn
    // again so that the next step meets the new page and its controls.
    auto press = [&](std::string_view keys) {
        demo.window().simulate_keystrokes(keys);
        demo_test::app().run_for(std::chrono::milliseconds(1));
        demo.window().draw_now();
    };
    // Chip 3 filters by kind 2, one less than its position.
    focus("library-kind#3");
    press("space");
    EXPECT_EQ(demo.state().library_filter, 2) << "the picture chip";
    EXPECT_EQ(demo.route(), Route::plain(Tag::Library));
    // From the workbench itself, Tab goes to the first control: the sidebar's "home".
    demo.window().focus(demo.state().focus_handle);
    press("tab");
    press("enter");
    EXPECT_EQ(demo.route(), Route::plain(Tag::Home));
    focus("home-class");
    press("enter");
    EXPECT_EQ(demo.route(), Route::of(Tag::Classroom, 1));
    // The preparation page's buttons, by the same keys.
    demo.navigate(Route::of(Tag::Preparation, 2));
    // The preparation view keeps its own controls, apart from the workbench's, so the focus()
    // helper above cannot find these buttons.
    const gui::FocusHandle* add = demo.state().preparations.at(2).read().controls.handle("add#3");
    ASSERT_NE(add, nullptr);
    demo.window().focus(*add);
    press("enter");
    EXPECT_EQ(demo.state().preparations.at(2).read().items, (std::vector<std::uint8_t>{3}));
    const gui::FocusHandle* back = demo.state().preparations.at(2).read().controls.handle("prep-back");
    ASSERT_NE(back, nullptr);
    demo.window().focus(*back);
    press("space");
    EXPECT_EQ(demo.route(), Route::of(Tag::Course, 2));
}

// Reads the colour of a real rendered pixel, first with the pointer over the button and then with
// the mouse down, for both the white and the filled buttons.
TEST(DemoPages, RowButtonsShowThePressedLookOnlyWhileHeldDown) {
    struct Case {
        Route page;
        const char* id;
        std::uint32_t rest, pressed;  // the fill just inside the left border
    };
    const std::vector<Case> cases = {
        {Route::plain(Tag::Home), "agenda#1", 0xFFFFFF, 0xEAF2F9},
        {Route::of(Tag::Course, 2), "lesson-prep", 0xFFFFFF, 0xEAF2F9},
        {Route::of(Tag::Course, 2), "lesson-enter", 0x4D7396, 0x3E5E81},
        {Route::plain(Tag::Schedule), "schedule-prep#1", 0xFFFFFF, 0xEAF2F9},
        {Route::plain(Tag::Schedule), "schedule-course#1", 0x4D7396, 0x3E5E81},
    };
    // Compares each colour channel on its own and allows a difference of 3 for rendering. The
    // looks stay distinct: 0xFFFFFF and 0xEAF2F9 differ by 21 in red, 0x4D7396 and 0x3E5E81 by 15.
    auto near = [](std::uint32_t got, std::uint32_t want) {
        for (int shift : {16, 8, 0})
            if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 3) return false;
        return true;
    };
    for (const auto& c : cases) {
        // The mouse is never released, so each row needs its own window to start without a button
        // held down.
        Demo demo;
        demo.navigate(c.page);
        auto bounds = demo.window().element_bounds(c.id);
        ASSERT_TRUE(bounds) << c.id;
        const gui::Point at{bounds->left() + 3, bounds->center().y};
        // Draws before reading, since the image must include the latest mouse event. The pixel is
        // 4 px in from the left edge at mid height, and its channels are packed as 0xRRGGBB to
        // match the table.
        auto fill = [&] {
            demo.window().draw_now();
            gui::Rgba p = demo.window().render_to_image().pixel(int(bounds->left() + 4), int(bounds->center().y));
            return (std::uint32_t(p.r) << 16) | (std::uint32_t(p.g) << 8) | p.b;
        };
        demo.window().simulate_mouse_move(at);
        EXPECT_TRUE(near(fill(), c.rest)) << c.id << " hovered: no fill of its own";
        demo.window().simulate_mouse_down(at);
        EXPECT_TRUE(near(fill(), c.pressed)) << c.id << " held down";
    }
}

}  // namespace
