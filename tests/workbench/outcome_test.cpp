// What each request outcome leaves behind, applied to a workbench without a window;
// and the roster view's texts and row buttons.
#include <gtest/gtest.h>

#include <functional>

#include "fixture.hpp"
#include "workspace/members/members_view.hpp"

namespace {

using namespace workspace::product;
using workbench_test::app;
using Cx = gui::Context<ProductRoot>;

// Builds a signed-in account with one owner membership and one course, "c1". The tenant is copied
// from that membership, so the two agree. The title alone varies between calls, which lets a test
// tell an old overview from a new one by reading courses[0].title.
Overview sample_overview(std::string title) {
    Overview o;
    o.account.user = {"u1", "老师"};
    o.account.memberships = {{"6f1c2b3a-0000-4000-8000-000000000001", "owner"}};
    o.tenant = o.account.memberships[0].tenant_id;
    o.courses = {Course{"c1", std::move(title), {"u1"}, "active", "1"}};
    return o;
}

// A workbench in the middle of request 5, signed in, with some of every kind of state.
gui::Entity<ProductRoot> busy_workbench() {
    // The fields are created first because the root is opened over them. Nothing has to listen at
    // this address: the tests that use this workbench hand outcomes straight to
    // on_request_outcome.
    auto fields = workspace::input::WorkbenchFields::create(app(), "http://127.0.0.1:9", 0);
    auto root = ProductRoot::open(app(), fields, false);
    // State is written directly rather than reached through requests, so a test knows exactly what
    // was there before its outcome arrived. Each value differs from what some outcome leaves,
    // which makes both keeping and replacing visible.
    root.update([](ProductRoot& p, Cx&) {
        p.overview = sample_overview("旧");
        p.route = Route::course("c1");
        p.invitation = HeldInvitation{"c1", "yalo-invite:old"};
        p.editing_lesson = Lesson{"l1", "c1", "课", "", "", "", "scheduled", "1"};
        p.sign_in_form.code_challenge = CodeChallenge{"a@example.com", "ch"};
        // The tests look at whether a deadline is held, not at its time, so the present moment
        // will do.
        p.sign_in_form.resend_deadline = std::chrono::steady_clock::now();
        p.sign_in_form.invalid_field = LoginField::Code;
        p.sign_in_form.landing_panel = LandingPanel::Settings;
        // The number that on_request_outcome compares with the one it is given: 5 is the running
        // request, and 4 is an earlier one whose result comes too late.
        p.request_generation = 5;
        p.busy = true;
        p.status = "正在保存…";
        // The inputs start switched off, as during a request. Without this, the later check that
        // they are enabled would pass even if the outcome did nothing.
        p.fields.set_sign_in_enabled(false);
        // Not one of the four sign-in inputs: no outcome may switch it back on.
        workspace::input::TextInput::set_enabled(p.fields.password_confirm_input, false);
        // A known text in each input turns "was it cleared" into a comparison with the empty
        // string.
        for (auto* f : {&p.fields.code_input, &p.fields.password_input, &p.fields.password_confirm_input,
                        &p.fields.email_input})
            workspace::input::TextInput::set_text(*f, "typed");
    });
    return root;
}

// What must be true after one outcome. The last two members default to "kept", so most rows leave
// them out; the Loaded rows drop the marked field and the SignedOut rows drop the code wait.
struct Expect {
    std::string status;
    bool error;
    std::optional<std::string> course_title;  // none: no overview
    bool code_cleared, passwords_cleared, challenge_kept, editing_kept;
    std::optional<std::string> invitation;  // the held code's text
    Route route;
    bool field_kept = true, resend_kept = true;  // the field a message belongs to; the code wait
};

// Runs each kind of outcome against its own fresh workbench and compares the whole visible state,
// so a row also fails when an outcome touches something it should leave alone.
TEST(Outcomes, EachVariantLeavesItsState) {
    auto client = *control::ControlClient::create("http://127.0.0.1:9");
    control::auth::Configuration config;
    config.development_only = true;
    // The pairs of rows with and without a reload failure belong together. When a save succeeds
    // but the reload fails, Loaded carries no overview and a reason: the old course "旧" stays on
    // show, the status is an error, yet the lesson editor closes and the code is cleared, because
    // the save itself went through. InvitationCreated likewise keeps the new invitation code when
    // its reload fails.
    struct Case {
        const char* what;
        // A function rather than a value, so the outcome is built when its row runs. Two of the
        // rows carry a time or a client, and the client and configuration are captured by
        // reference from this test's scope.
        std::function<RequestResult()> result;
        Expect expect;
    } cases[] = {
        {"failure", [] { return RequestResult{Failure{"数据已被他人修改，请刷新后重试"}}; },
         {"数据已被他人修改，请刷新后重试", true, "旧", false, false, true, true, "yalo-invite:old", Route::course("c1")}},
        {"connected without login", [&] { return RequestResult{outcome::Connected{client, config, std::nullopt}}; },
         {"", false, std::nullopt, false, false, true, true, "yalo-invite:old", Route::course("c1")}},
        {"loaded", [] { return RequestResult{outcome::Loaded{sample_overview("新"), {}}}; },
         {"已更新", false, "新", true, false, false, false, "yalo-invite:old", Route::course("c1"), false, true}},
        {"saved, reload failed", [] { return RequestResult{outcome::Loaded{std::nullopt, "服务维护中"}}; },
         {stale_save_text("服务维护中"), true, "旧", true, false, false, false, "yalo-invite:old", Route::course("c1"), false, true}},
        {"invitation", [] { return RequestResult{outcome::InvitationCreated{sample_overview("新"), {}, {"c1", "yalo-invite:new"}}}; },
         {"邀请码已生成，有效期 48 小时，仅限一人使用", false, "新", false, false, true, true, "yalo-invite:new", Route::course("c1")}},
        {"invitation, reload failed",
         [] { return RequestResult{outcome::InvitationCreated{std::nullopt, "断网", {"c1", "yalo-invite:new"}}}; },
         {stale_invitation_text("断网"), true, "旧", false, false, true, true, "yalo-invite:new", Route::course("c1")}},
        {"signed out", [] { return RequestResult{outcome::SignedOut{}}; },
         {"已退出登录", false, std::nullopt, true, true, false, true, std::nullopt, Route::home(), true, false}},
        {"signed out, revocation failed", [] { return RequestResult{outcome::SignedOut{"本次登录已退出，但服务未能注销此登录：x"}}; },
         {"本次登录已退出，但服务未能注销此登录：x", true, std::nullopt, true, true, false, true, std::nullopt, Route::home(), true, false}},
        {"code sent",
         [] { return RequestResult{outcome::CodeSent{"b@example.com", "ch2", std::chrono::steady_clock::now()}}; },
         {"验证码已发送，10 分钟内有效；请同时检查垃圾邮件。", false, "旧", false, false, true, true, "yalo-invite:old",
          Route::course("c1")}},
        {"password set", [] { return RequestResult{outcome::PasswordSet{}}; },
         {"密码已设置，其他设备的登录已失效。", false, "旧", false, true, true, true, "yalo-invite:old", Route::course("c1")}},
    };
    // A new workbench for each row, since an outcome such as SignedOut wipes state that the next
    // row needs to find in place.
    for (auto& c : cases) {
        auto root = busy_workbench();
        // The number 5 matches the running request, so the outcome is applied and not dropped as
        // stale.
        root.update([&](ProductRoot& p, Cx& cx) { p.on_request_outcome(5, c.result(), cx); });
        const ProductRoot& p = root.read();
        const Expect& e = c.expect;
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(p.busy);
        // The four sign-in inputs come back on after failures as well as successes; otherwise a
        // failed request would leave the user unable to type.
        for (const auto* f : {&p.fields.email_input, &p.fields.code_input, &p.fields.password_input,
                              &p.fields.service_address_input})
            EXPECT_TRUE(f->read().is_enabled());
        // busy_workbench switched this input off separately, so it shows that an outcome enables
        // the four inputs by name and not all the fields there are.
        EXPECT_FALSE(p.fields.password_confirm_input.read().is_enabled());
        EXPECT_EQ(p.status, e.status);
        EXPECT_EQ(p.status_is_error, e.error);
        // An absent overview becomes nullopt, so one comparison covers three results: removed
        // (nullopt), kept ("旧") and replaced ("新").
        EXPECT_EQ(p.overview ? std::optional(p.overview->courses[0].title) : std::nullopt, e.course_title);
        // Comparing two booleans checks both directions: a field that should be cleared and is not
        // fails, and so does one cleared without reason.
        EXPECT_EQ(p.fields.code_input.read().value() == "", e.code_cleared);
        EXPECT_EQ(p.fields.password_input.read().value() == "", e.passwords_cleared);
        EXPECT_EQ(p.fields.password_confirm_input.read().value() == "", e.passwords_cleared);
        // No outcome clears the email, not even signing out, so this has no column in the table.
        EXPECT_EQ(p.fields.email_input.read().value(), "typed");
        EXPECT_EQ(p.sign_in_form.code_challenge.has_value(), e.challenge_kept);
        EXPECT_EQ(p.editing_lesson.has_value(), e.editing_kept);
        EXPECT_EQ(p.invitation ? std::optional(p.invitation->code) : std::nullopt, e.invitation);
        EXPECT_EQ(p.route, e.route);
        EXPECT_EQ(p.sign_in_form.invalid_field.has_value(), e.field_kept);
        EXPECT_EQ(p.sign_in_form.resend_deadline.has_value(), e.resend_kept);
        // Applying an outcome does not advance the number.
        EXPECT_EQ(p.request_generation, 5u);
    }
}

// The table covers a connection without a login; this one brings an overview too. The landing
// panel starts as Settings, so finding SignIn afterwards shows that the outcome moved it.
TEST(Outcomes, ConnectedStoresTheConnectionAndShowsTheSignInPanel) {
    auto root = busy_workbench();
    control::auth::Configuration config;
    config.method.value = "email";
    root.update([&](ProductRoot& p, Cx& cx) {
        p.on_request_outcome(5, outcome::Connected{*control::ControlClient::create("http://127.0.0.1:9"), config, sample_overview("连上")}, cx);
    });
    EXPECT_TRUE(root.read().client);
    EXPECT_EQ(root.read().auth_config->method.value, "email");
    EXPECT_EQ(root.read().overview->courses[0].title, "连上");
    EXPECT_EQ(root.read().sign_in_form.landing_panel, LandingPanel::SignIn);
}

// A result with an old number must leave no trace, and that includes not waking observers.
TEST(Outcomes, AStaleResultChangesNothing) {
    auto root = busy_workbench();
    // Declared before the watcher because the observer's callback holds a reference to it.
    std::uint64_t redraws = 0;
    // An entity whose sole purpose is to observe the root. It is kept in a local so that it lives
    // through both updates, and the subscription is detached so that it outlasts the handle
    // returned by observe.
    auto watcher = app().create<int>([&](gui::Context<int>& cx) {
        cx.observe(root, [&](int&, const gui::Entity<ProductRoot>&, gui::Context<int>&) { ++redraws; }).detach();
        return 0;
    });
    // 4 against the current 5: the overview "迟到" must not replace "旧", and the workbench stays
    // busy, since request 5 is still running.
    root.update([](ProductRoot& p, Cx& cx) { p.on_request_outcome(4, outcome::Loaded{sample_overview("迟到"), {}}, cx); });
    const ProductRoot& p = root.read();
    EXPECT_TRUE(p.busy);
    EXPECT_FALSE(p.fields.email_input.read().is_enabled());
    EXPECT_EQ(p.status, "正在保存…");
    EXPECT_EQ(p.overview->courses[0].title, "旧");
    EXPECT_EQ(redraws, 0u) << "no redraw for a stale result";
    // The counterpart to the zero above: it proves that the observer works, so the missing redraw
    // was not simply a dead subscription.
    root.update([](ProductRoot& p, Cx& cx) { p.on_request_outcome(5, Failure{"x"}, cx); });
    EXPECT_EQ(redraws, 1u) << "exactly one for an applied one";
}

TEST(Outcomes, CancelledSignInDropsItsLateResult) {
    workbench_test::Bench b;
    // The one-second delay holds the login reply back, so the request is still running when
    // cancel_sign_in is called.
    b.service.call("POST", "_test/faults", {{"match", "dev/login"}, {"mode", "delay"}, {"seconds", 1}});
    b.root.update([](ProductRoot& p, Cx& cx) { p.sign_in(std::string("teacher"), cx); });
    // Stops here if no request is running, because cancelling would then prove nothing.
    ASSERT_TRUE(b.state().busy);
    b.root.update([](ProductRoot& p, Cx& cx) { p.cancel_sign_in(cx); });
    EXPECT_FALSE(b.state().busy);
    EXPECT_EQ(b.status(), "已取消");
    // Cancelling raises a shared flag for the running request; it does not wait for the request to
    // finish.
    EXPECT_TRUE(b.state().sign_in_form.sign_in_cancel->load());
    // The cancelled request goes on to its end: the sign-in, then the account read.
    auto account_read = [&] {
        // The account read follows the login, so its path in the service's log shows that the
        // cancelled request got past the delay.
        for (const auto& r : b.service.requests())
            if (r.value("path", "") == "v1/account") return true;
        return false;
    };
    EXPECT_TRUE(app().run_until(account_read, std::chrono::seconds(10)));
    // The service logs the request before the workbench can have handled the reply. This extra
    // half second lets the late result arrive; without it the next check could pass too early.
    app().run_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(b.state().overview) << "the late sign-in is dropped";
    EXPECT_EQ(b.status(), "已取消");
}

using workspace::members::CourseMember;

// The name is fixed because the expected confirmation titles contain it.
CourseMember member(const char* role, const char* status, bool available) {
    return CourseMember{{"u7", role, status, "2"}, "小林", available};
}

// The three functions follow different rules. A button needs the exact role "student" and is
// withheld from a removed student whose account is unavailable. The confirmation texts look at the
// status alone: "removed" gives the restore wording, anything else the removal wording. The label
// is "老师" for the exact role "teacher"; otherwise it follows the status, with a suffix when the
// account is unavailable.
TEST(MembersRows, ConfirmationTextsAndRowButtons) {
    struct Case {
        CourseMember m;
        bool button;
        const char* title;
        const char* confirm;
        const char* label;
    } cases[] = {
        {member("student", "active", true), true, "移除学生： 小林？", "确认移除", "学生"},
        {member("student", "removed", true), true, "恢复报名： 小林？", "确认恢复", "已移除"},
        {member("student", "removed", false), false, "恢复报名： 小林？", "确认恢复", "已移除 · 账号不可用"},
        {member("student", "paused", false), true, "移除学生： 小林？", "确认移除", "学生 · 账号不可用"},
        {member("teacher", "active", true), false, "移除学生： 小林？", "确认移除", "老师"},
        {member("teacher", "removed", true), false, "恢复报名： 小林？", "确认恢复", "老师"},
        // Not a teacher: labelled by status, and offered nothing.
        {member("Student", "active", true), false, "移除学生： 小林？", "确认移除", "学生"},
        {member("Teacher", "removed", true), false, "恢复报名： 小林？", "确认恢复", "已移除"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(workspace::members::row_has_button(c.m), c.button) << c.m.enrollment.status;
        EXPECT_EQ(workspace::members::row_label(c.m), c.label) << c.m.enrollment.role << " " << c.m.enrollment.status;
        // Asked for rows without a button too, so the texts are settled for any member.
        auto texts = workspace::members::confirmation_texts(c.m);
        EXPECT_EQ(texts.title, c.title);
        EXPECT_EQ(texts.confirm_label, c.confirm);
    }
    // One active student and two removed ones give {1, 2}, whether or not the account is
    // available. The teacher is left out, and the paused student falls into neither count.
    auto counts = workspace::members::student_counts({member("student", "active", true), member("student", "removed", true),
                                                       member("student", "removed", false), member("teacher", "active", true),
                                                       member("student", "paused", true)});
    EXPECT_EQ(counts, (std::pair<std::size_t, std::size_t>{1, 2}));
}

}  // namespace
