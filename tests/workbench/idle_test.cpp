// Idle pages cost nothing: once the sign-in page, the workbench, a course's library or the
// free board has settled, no timer waits to wake the loop and no frame is drawn until
// something changes.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"
#include "workspace/library/library_view.hpp"
#include "workspace/product/rules.hpp"

namespace {

using namespace std::chrono_literals;
using workbench_test::app;
using workbench_test::Bench;

// Timers of what just happened (a tooltip, a scroll bar's fade) may still run out; a
// periodic one never lets the count reach nought.
void expect_settles(Bench& b, const char* page) {
    EXPECT_TRUE(app().run_until([] { return gui::detail::pending_timers() == 0; }, 5s))
        << page << ": " << gui::detail::pending_timers() << " timer(s) keep running";
    b.window().draw_now();
    const auto frames = b.window().frame_count();
    app().run_for(200ms);
    EXPECT_EQ(gui::detail::pending_timers(), 0u) << page;
    EXPECT_EQ(b.window().frame_count(), frames) << page << " draws while nothing changes";
}

TEST(Idle, TheSignInPageAndTheWorkbenchScheduleNothing) {
    Bench b;
    ASSERT_TRUE(b.shows("landing"));
    expect_settles(b, "the sign-in page");
    b.sign_in("teacher");
    ASSERT_TRUE(b.shows("home-enter"));
    expect_settles(b, "the workbench");
}

TEST(Idle, AnIdleLibraryAndAnIdleBoardScheduleNothing) {
    Bench b;
    b.sign_in("teacher");
    const auto& courses = b.state().overview->courses;
    const auto taught = std::ranges::find_if(courses, [&](const auto& c) {
        return c.status == "active" && workspace::product::teaches(c, b.state().overview->account.user.id);
    });
    ASSERT_NE(taught, courses.end());
    const std::string course = "course-" + taught->id;
    b.click("courses");
    b.reveal(course);
    b.click(course);
    b.click("open-library");
    ASSERT_TRUE(b.state().library_view);
    ASSERT_TRUE(app().run_until(
        [&] { return b.state().library_view->read().library.has_value() && !b.state().library_view->read().busy; },
        10s));
    expect_settles(b, "the library");
    b.click("close-library");
    ASSERT_FALSE(b.state().library_view);
    b.click("freeboard");
    ASSERT_TRUE(b.shows("classroom-view"));
    expect_settles(b, "the free board");
}

}  // namespace
