// The course roster of the sample school against the stand-in, in its own window:
// every button ignored while a request runs, a failed removal that closes the
// confirmation and keeps the roster, a second invitation replacing the first, the
// filter without a request, and Enter and Space on the focused buttons.
#include <gtest/gtest.h>

#include <vector>

#include "app.hpp"
#include "control/overview.hpp"
#include "support/stand_in.hpp"
#include "workspace/members/members_view.hpp"

namespace {

using classroom_test::app;
namespace members = workspace::members;

// Opens the roster in a real window and leaves it in the middle of its first read. A test
// therefore either checks the busy view straight away or calls idle() before it relies on the
// members.
struct Roster : ::testing::Test {
    // Declared first because the client below is built from its url(). Members are destroyed in
    // reverse order, so the service also outlives the client and the view.
    yalo::test::StandIn service{{"--sample"}};
    control::ControlClient teacher = *control::ControlClient::create(service.url());
    gui::Entity<members::MembersView> view;
    gui::WindowHandle handle;
    std::string student_id;
    std::vector<members::MembersEvent> events;
    // Declared after events, so it is destroyed before the vector that its callback appends to.
    gui::Subscription subscription;

    void SetUp() override {
        app();
        ASSERT_TRUE(control::dev_login(teacher, "teacher"));
        auto overview = control::load_overview(teacher);
        ASSERT_TRUE(overview && overview->tenant && !overview->courses.empty());
        // The first read is slow, so that the buttons meet a busy view.
        service.call("POST", "_test/faults", {{"match", "/enrollments"}, {"mode", "delay"}, {"seconds", 1.0}});
        // Opening starts the first read by itself, so the delay has to be installed before this
        // call. It keeps the view busy for about a second.
        view = members::MembersView::open(app(), teacher, *overview->tenant, overview->courses.front().id,
                                          overview->courses.front().title);
        gui::WindowOptions options;
        options.bounds = gui::Bounds{{0, 0}, {1000, 700}};
        options.title = "roster";
        auto v = view;
        handle = *app().open_window(options, [v](gui::Window&, gui::App&) { return gui::AnyView(v); });
        // Subscribing needs the view's context, which is available only inside update().
        subscription = v.update([&](members::MembersView&, gui::Context<members::MembersView>& cx) {
            return cx.subscribe<members::MembersEvent>(
                v, [this](members::MembersView&, const auto&, const members::MembersEvent& e, auto&) { events.push_back(e); });
        });
        window().draw_now();
    }
    void TearDown() override {
        // The handle yields null when the window is already gone. The short run after closing lets
        // the app handle the close while the fixture's members still exist.
        if (auto* w = handle.get()) w->close();
        app().run_for(std::chrono::milliseconds(1));
    }
    gui::Window& window() const { return *handle.get(); }
    const members::MembersView& state() const { return view.read(); }
    bool shows(std::string_view id) const { return classroom_test::shows(window(), id); }
    void click(std::string_view id) const { classroom_test::click(window(), id); }
    void keys_on(std::string_view id, std::string_view keys) const {
        window().draw_now();
        classroom_test::keys_on(window(), state().control_focus(id), keys);
    }
    // Runs the app until the request is over, drawing on each pass, for at most 10 seconds. It
    // returns false on a timeout, which is why the tests assert on it.
    bool idle() const {
        return app().run_until(
            [&] {
                window().draw_now();
                return !state().busy;
            },
            std::chrono::seconds(10));
    }
    // Needs a loaded roster, so call it after idle(). With several active students the last one in
    // the list is kept.
    void find_student() {
        for (const auto& m : state().members)
            if (m.enrollment.role == "student" && m.enrollment.status == "active") student_id = m.enrollment.user_id;
        ASSERT_FALSE(student_id.empty());
    }
};

TEST_F(Roster, EveryButtonWaitsWhileARequestRuns) {
    // Guards the test: had the delayed read already finished, the clicks below would meet a ready
    // view.
    ASSERT_TRUE(state().busy);
    EXPECT_EQ(state().status, "正在读取课程成员…");
    for (const char* id : {"members-filter", "members-invite", "members-refresh", "members-back"}) click(id);
    keys_on("members-filter", "enter space");
    EXPECT_FALSE(state().show_removed) << "the filter is a control too";
    EXPECT_FALSE(state().invite_code);
    EXPECT_EQ(state().status, "正在读取课程成员…");
    ASSERT_TRUE(idle());
    EXPECT_TRUE(state().loaded);
    EXPECT_EQ(state().status, "成员名单已更新");
    EXPECT_FALSE(state().failed);
    // Only the first read reached the service.
    std::size_t reads = 0;
    // Sign-in and overview requests are logged too, so only GETs on the enrollments path count. A
    // refresh that got through would make it two.
    for (const auto& r : service.requests())
        if (r["method"] == "GET" && r["path"].get<std::string>().find("/enrollments") != std::string::npos) ++reads;
    EXPECT_EQ(reads, 1u);
    EXPECT_TRUE(events.empty()) << "\"返回课程\" waits too";
    // The same click that was ignored before now works, and the exact comparison shows that Back
    // was emitted once.
    click("members-back");
    EXPECT_EQ(events, std::vector{members::MembersEvent::Back});
}

TEST_F(Roster, AFailedRemovalClosesTheConfirmationAndKeepsTheRoster) {
    ASSERT_TRUE(idle());
    find_student();
    // A copy, because the view's own list may change once the removal is answered.
    const auto before = state().members;
    // This click only opens the confirmation; the request is sent from the confirm button.
    click("member-" + student_id);
    ASSERT_TRUE(state().confirm);
    EXPECT_TRUE(shows("members-confirm"));
    // Limited to PUT, so reads of the same path are not affected by the fault.
    service.call("POST", "_test/faults", {{"match", "/enrollments"}, {"method", "PUT"}, {"mode", "status"}, {"status", 409}});
    keys_on("members-confirm", "space");
    EXPECT_TRUE(state().busy);
    EXPECT_EQ(state().status, "正在移除学生…");
    ASSERT_TRUE(idle());
    EXPECT_TRUE(state().failed);
    EXPECT_FALSE(state().confirm) << "every result closes the confirmation";
    EXPECT_FALSE(shows("members-confirm"));
    EXPECT_FALSE(state().status.empty());
    // The sizes must agree first, since the loop uses the old list's indexes on the new one.
    ASSERT_EQ(state().members.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(state().members[i].enrollment.status, before[i].enrollment.status) << i;

    // Cancel closes a confirmation without a request; the next request clears the failure.
    click("member-" + student_id);
    keys_on("members-cancel", "enter");
    EXPECT_FALSE(state().confirm);
    click("members-refresh");
    // Checked before idle(), so the failure is cleared when the request starts and not when its
    // answer arrives.
    EXPECT_FALSE(state().failed);
    ASSERT_TRUE(idle());
    EXPECT_EQ(state().status, "成员名单已更新");
}

TEST_F(Roster, ASecondInvitationReplacesTheCodeAndTheFilterAsksNothing) {
    ASSERT_TRUE(idle());
    keys_on("members-invite", "enter");
    ASSERT_TRUE(idle());
    ASSERT_TRUE(state().invite_code);
    // Copied out of the optional, whose content the second invitation replaces.
    const std::string first = *state().invite_code;
    EXPECT_EQ(state().status, "邀请码有效期 48 小时，仅限一位学生使用");
    click("members-copy");
    EXPECT_EQ(app().read_from_clipboard()->text, first);
    click("members-invite");
    ASSERT_TRUE(idle());
    ASSERT_TRUE(state().invite_code);
    EXPECT_NE(*state().invite_code, first);
    EXPECT_EQ(state().status, "邀请码有效期 48 小时，仅限一位学生使用");

    // Drops the requests of the opening read and both invitations, so the empty log at the end
    // speaks for the filter alone.
    service.clear_requests();
    click("members-filter");
    EXPECT_TRUE(state().show_removed);
    EXPECT_FALSE(state().busy);
    // The click turned the filter on, and Space on the focused button turns it off again, so both
    // ways of input are covered without a request.
    keys_on("members-filter", "space");
    EXPECT_FALSE(state().show_removed);
    EXPECT_TRUE(service.requests().empty()) << service.requests().dump();
}

}  // namespace
