// The self-test's steps on a demo workbench in a test window: each passes on the walk
// it is written for and fails, with its text, where the workbench is not as expected.
#include <gtest/gtest.h>

#include "checks/demo_ui.hpp"
#include "fixture.hpp"

namespace {

using demo_test::Demo;
using workspace::Route;
using Tag = workspace::Route::Tag;
namespace steps = checks::demo_ui;

std::string failure(const core::Status& status) { return status ? std::string() : status.error(); }

TEST(DemoSmokeSteps, TheWalkPassesStepByStep) {
    Demo demo;
    for (std::uint64_t i = 0; i < steps::ROUTES.size(); ++i)
        EXPECT_EQ(failure(steps::route_step(demo.window(), demo.root, steps::ROUTES[i], i)), "") << i;
    EXPECT_EQ(demo.state().preparations.at(1).read().items, (std::vector<std::uint8_t>{1, 4, 3, 2}));
    EXPECT_EQ(demo.state().preparations.at(1).read().changes, 3u);
    EXPECT_EQ(demo.state().classrooms.at(1).read().board.read().model.doc.objects.size(), 1u);
    EXPECT_TRUE(demo.state().classrooms.at(2).read().board.read().model.doc.objects.empty());
    EXPECT_EQ(failure(steps::free_board_step(demo.window(), demo.root)), "");
}

TEST(DemoSmokeSteps, EachStepFailsWithItsText) {
    struct Case {
        const char* name;
        std::function<void(Demo&)> before;
        Route route;
        std::uint64_t step;
        std::string text;
    };
    auto stroke_at_7 = [](Demo& d) { (void)steps::route_step(d.window(), d.root, Route::of(Tag::Classroom, 1), 7); };
    const std::vector<Case> cases = {
        {"a route that is ignored", [](Demo&) {}, Route::of(Tag::Course, 9), 2, "route Home != Course(CourseId(9))"},
        {"fewer renders than steps", [](Demo&) {}, Route::plain(Tag::Library), 1000, "renders"},
        {"the web page already first",
         [](Demo& d) {
             d.state().preparations.at(1).update([](workspace::preparation::PreparationView& v, auto&) { v.items = {4, 1, 2, 3}; });
         },
         Route::of(Tag::Preparation, 1), 3, "preparation order [4, 1, 3, 2] != [1, 4, 3, 2]"},
        {"a second stroke", stroke_at_7, Route::of(Tag::Classroom, 1), 7, "board objects after the stroke: 2 != 1"},
        {"no stroke kept", [](Demo&) {}, Route::of(Tag::Classroom, 1), 9, "board objects kept: 0 != 1"},
        {"the stroke on another course's board", stroke_at_7, Route::of(Tag::Classroom, 2), 11, "board objects kept: 0 != 1"},
    };
    for (const auto& c : cases) {
        Demo demo;
        // As many renders as the walk would have had by then, so that only the case's
        // own difference can fail the step.
        while (demo.state().renders <= c.step && c.step < 100) demo.navigate(Route::plain(Tag::Home));
        c.before(demo);
        const std::string text = failure(steps::route_step(demo.window(), demo.root, c.route, c.step));
        EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
    }
}

TEST(DemoSmokeSteps, VideoAndFreeBoardStepsNeedTheirBoards) {
    Demo demo;
    EXPECT_EQ(failure(steps::free_board_step(demo.window(), demo.root)), "no free board");
    auto no_classroom = steps::video_nav_step(demo.window(), demo.root);
    ASSERT_FALSE(no_classroom.has_value());
    EXPECT_EQ(no_classroom.error(), "no classroom while the test video loads");
    // A classroom without a selected video: not ready yet, and nothing is sent to it.
    demo.navigate(Route::of(Tag::Classroom, 1));
    auto waiting = steps::video_nav_step(demo.window(), demo.root);
    ASSERT_TRUE(waiting.has_value());
    EXPECT_FALSE(*waiting);
    EXPECT_EQ(demo.route(), Route::of(Tag::Classroom, 1));
}

}  // namespace
