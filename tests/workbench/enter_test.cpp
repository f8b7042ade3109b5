// Entering a lesson by hand: the next-lesson card's "进入教室" and the lesson cards'
// "进入课堂", clicked in the workbench against the stand-in's sample school.
#include <gtest/gtest.h>

#include "control/checks/checks.hpp"
#include "control/room/room.hpp"
#include "core/uuid.hpp"
#include "core/wait_scale.hpp"
#include "fixture.hpp"
#include "workspace/product/rules.hpp"

namespace {

using workbench_test::Bench;
using workspace::product::ProductRoot;
using Cx = gui::Context<ProductRoot>;

// The lesson that the home page's card carries: the sample's first lesson.
control::Lesson next_lesson(const Bench& b) {
    auto next = workspace::product::next_lesson(b.state().overview->lessons, workspace::product::now_instant());
    EXPECT_TRUE(next.has_value());
    return next ? *next : control::Lesson{};
}

TEST(EnterButtons, TheTeacherEntersFromTheHomeCardAndLeavesBackToIt) {
    Bench b;
    b.sign_in("teacher");
    ASSERT_TRUE(b.shows("home-enter"));
    const control::Lesson lesson = next_lesson(b);
    b.click("home-enter");
    EXPECT_TRUE(b.state().busy);
    EXPECT_EQ(b.status(), "正在进入课堂…");
    b.wait_idle();
    ASSERT_TRUE(b.state().joined_room) << b.status();
    EXPECT_EQ(b.state().joined_room->title, lesson.title);
    EXPECT_FALSE(b.state().status_is_error);
    // The teacher flag went along: the class may be started from the room.
    EXPECT_TRUE(b.shows("room-view"));
    EXPECT_TRUE(b.shows("start"));
    EXPECT_FALSE(b.shows("home-enter"));
    b.save("enter-teacher-room");

    b.click("leave-room");
    b.wait_idle();
    EXPECT_FALSE(b.state().room_view);
    EXPECT_TRUE(b.shows("home-enter"));
}

TEST(EnterButtons, AStudentBeforeTheClassIsToldToWaitThenEntersFromTheSchedule) {
    Bench b;
    b.sign_in("student");
    const control::Lesson lesson = next_lesson(b);
    ASSERT_TRUE(b.shows("home-enter")) << "students enter too";
    EXPECT_FALSE(b.shows("home-prep"));
    b.click("home-enter");
    b.wait_idle();
    EXPECT_TRUE(b.state().status_is_error);
    EXPECT_EQ(b.status(), "老师尚未开启课堂，请稍后再进入");
    EXPECT_FALSE(b.state().joined_room);
    EXPECT_FALSE(b.shows("room-view"));
    b.save("enter-student-refused");

    // The lesson card of the schedule says the same before the teacher is in.
    b.click("schedule");
    b.reveal("enter-" + lesson.id);
    ASSERT_TRUE(b.shows("enter-" + lesson.id));
    EXPECT_FALSE(b.shows("edit-" + lesson.id));
    b.click("enter-" + lesson.id);
    b.wait_idle();
    EXPECT_EQ(b.status(), "老师尚未开启课堂，请稍后再进入");

    // Once the teacher has opened the class, the same button enters it.
    auto teacher = *control::ControlClient::create(b.service.url());
    ASSERT_TRUE(control::dev_login(teacher, "teacher"));
    auto room = control::room::join_session(teacher, *b.state().overview->tenant, lesson.id, true,
                                            core::Uuid::random().to_string());
    ASSERT_TRUE(room) << room.error();
    b.click("enter-" + lesson.id);
    b.wait_idle();
    ASSERT_TRUE(b.state().joined_room) << b.status();
    EXPECT_TRUE(b.shows("room-view"));
    EXPECT_FALSE(b.shows("hand")) << "no hand before the class starts";
    EXPECT_FALSE(b.shows("start"));
}

TEST(EnterButtons, ACancelledLessonOffersNoEntryAndABusyWorkbenchIgnoresTheClick) {
    Bench b;
    b.sign_in("teacher");
    const control::Lesson lesson = next_lesson(b);
    b.click("schedule");
    b.reveal("cancel-" + lesson.id);
    ASSERT_TRUE(b.shows("enter-" + lesson.id));
    // A click while another request runs does nothing.
    b.root.update([](ProductRoot& p, Cx& cx) { p.load_courses(cx); });
    ASSERT_TRUE(b.state().busy);
    const auto generation = b.state().request_generation;
    EXPECT_TRUE(b.window().simulate_click("enter-" + lesson.id));
    EXPECT_EQ(b.state().request_generation, generation);
    b.wait_idle();
    EXPECT_FALSE(b.state().joined_room);

    b.click("cancel-" + lesson.id);
    b.wait_idle();
    b.reveal("edit-" + lesson.id);
    EXPECT_TRUE(b.shows("edit-" + lesson.id));
    EXPECT_FALSE(b.shows("enter-" + lesson.id)) << "only a scheduled lesson is entered";
}

// A joined room replaces a room view already held and lets the old one go, its room
// connection with it; a joined room that comes back for an older request opens nothing.
TEST(EnterButtons, ANewerJoinedRoomReplacesTheHeldOne) {
    Bench b;
    b.sign_in("teacher");
    const control::Lesson lesson = next_lesson(b);
    std::vector<std::shared_ptr<control::room::RoomHandle>> rooms;
    for (int i = 0; i < 3; ++i) {
        // One device: each join takes the place of the one before at the service.
        auto room = control::room::join_session(*b.state().client, *b.state().overview->tenant, lesson.id, true,
                                                b.state().device_id);
        ASSERT_TRUE(room) << room.error();
        rooms.push_back(std::make_shared<control::room::RoomHandle>(std::move(*room)));
    }
    const std::weak_ptr<control::room::RoomHandle> first = rooms[0];
    auto apply = [&](std::uint64_t generation, std::shared_ptr<control::room::RoomHandle> room) {
        b.root.update([&](ProductRoot& p, Cx& cx) {
            p.on_request_outcome(generation, workspace::product::outcome::RoomJoined{std::move(room), lesson.title, lesson.course_id},
                                 cx);
        });
        b.window().draw_now();
    };
    const auto generation = b.state().request_generation;
    apply(generation, std::move(rooms[0]));
    ASSERT_TRUE(b.state().room_view);
    const auto first_view = b.state().room_view->downgrade();
    apply(generation, rooms[1]);
    ASSERT_TRUE(b.state().room_view);
    EXPECT_TRUE(b.state().joined_room && b.state().joined_room->room == rooms[1]);
    EXPECT_TRUE(b.state().status.empty());
    EXPECT_TRUE(workbench_test::app().run_until([&] { return first_view.is_released() && first.expired(); },
                                                 core::scaled_wait(std::chrono::seconds(5))))
        << "the first room view and its room are let go";
    apply(generation - 1, std::move(rooms[2]));
    EXPECT_TRUE(b.state().joined_room && b.state().joined_room->room == rooms[1]) << "an older request's room opens nothing";
    EXPECT_TRUE(b.shows("room-view"));
}

}  // namespace
