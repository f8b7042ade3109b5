// The sign-in pages through an offscreen window against the stand-in: development
// identities, e-mail code and password, the browser sign-in and its cancels, the
// connection settings, the saved login at the next start, and the code texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "control/auth/records.hpp"
#include "control/auth/saved_login.hpp"
#include "control/email_auth/email_auth.hpp"
#include "fixture.hpp"
#include "workspace/product/login/rules.hpp"

namespace {

using workbench_test::app;
using workbench_test::Bench;
using workspace::product::LandingPanel;
using workspace::product::LoginField;
using workspace::product::ProductRoot;
using Cx = gui::Context<ProductRoot>;
namespace auth = control::auth;

// A lock that yields no slot counts as signed out, the same as a slot that holds no session.
bool slot_signed_in(const control::ControlClient& client) {
    auto slot = client.session().lock();
    return slot && slot->has_value();
}

// The saved login is filed under the client's form of the address.
std::string account_of(const std::string& url) {
    // An address that gives no client is filed as typed, so this returns an account name even for
    // text that create() refuses.
    auto client = control::ControlClient::create(url);
    return auth::credential_account(client ? client->base_text() : url);
}

// Reads the credential store directly instead of asking the product, so a test sees what a sign-in
// or a cancel really left there. A read that gives nothing becomes nullopt.
std::optional<std::string> saved_login(const std::string& url) {
    auto bytes = auth::credential_read(auth::CREDENTIAL_TARGET, account_of(url));
    if (!bytes) return std::nullopt;
    return *bytes;
}

// The result is dropped because there may be no entry to delete, as when OidcBench calls this
// before any sign-in.
void forget_saved_login(const std::string& url) {
    (void)auth::credential_delete(auth::CREDENTIAL_TARGET, account_of(url));
}

std::string mailed_code(const Bench& b) { return b.service.call("GET", "_test/email-code").body["code"]; }

// Matches a part of the path, not the whole of it, and gives a running total: in the countdown
// test the first send makes it 1 and the second makes it 2.
std::size_t requests_to(const Bench& b, std::string_view part) {
    std::size_t n = 0;
    for (const auto& r : b.service.requests())
        if (r["path"].get<std::string>().find(part) != std::string::npos) ++n;
    return n;
}

bool focused(Bench& b, const gui::Entity<workspace::input::TextInput>& field) {
    return b.window().is_focused(field.read().focus_handle);
}

// A sign-in in the browser: the provider's login form is completed by the project's
// form-filling script standing in for the browser.
struct BrowserScript {
    // The variables are set for the whole process, replacing values already there, so the object
    // has to live until the sign-in it serves has ended. The name and password are the ones
    // OidcBench registers; change them in both places or the login form refuses the script.
    explicit BrowserScript(const std::string& program, const char* role = "owner") {
        setenv("BROWSER", program.c_str(), 1);
        setenv("YALO_OIDC_TEST_ROLE", role, 1);
        setenv("YALO_OIDC_TEST_CREDENTIALS",
               R"({"owner": {"username": "owner-1", "password": "owner-pass-1"}})", 1);
    }
    // Removes the variables instead of putting earlier values back, so a later test that needs a
    // browser must build its own BrowserScript.
    ~BrowserScript() {
        unsetenv("BROWSER");
        unsetenv("YALO_OIDC_TEST_ROLE");
        unsetenv("YALO_OIDC_TEST_CREDENTIALS");
    }
};
const std::string FORM_FILLER = std::string(YALO_SOURCE_DIR) + "/tools/oidc-browser-test.py";

struct OidcBench : Bench {
    // The user has to exist at the provider before the script fills in its form. The saved login
    // is deleted so that an entry left under the same address cannot pass for one made by the
    // test.
    OidcBench() : Bench({"--auth", "oidc"}) {
        service.call("POST", "_test/oidc/users", {{"username", "owner-1"}, {"password", "owner-pass-1"}});
        forget_saved_login(service.url());
    }
};

TEST(DevelopmentIdentities, TeacherSignsInAndButtonsRefuseWhileBusy) {
    // Without "--auth" the page offers the development identities, and neither the e-mail tabs nor
    // the browser button is drawn.
    Bench b({"--sample"});
    EXPECT_TRUE(b.shows("auth-dev-student"));
    EXPECT_FALSE(b.shows("auth-tab-code"));
    EXPECT_FALSE(b.shows("auth-browser"));
    // Enter belongs to the e-mail form only.
    auto generation = b.state().request_generation;
    b.window().simulate_keystrokes("enter");
    // A started request raises request_generation by one, so an unchanged number proves that the
    // key sent nothing. The click on the dimmed button is judged the same way.
    EXPECT_EQ(b.state().request_generation, generation);

    b.click("auth-dev-teacher");
    // Checked before wait_idle lets the answer in, while the request is still open.
    EXPECT_TRUE(b.state().busy);
    EXPECT_EQ(b.status(), "正在登录，请在浏览器完成验证…");
    generation = b.state().request_generation;
    b.click("auth-dev-student");  // drawn dimmed while busy
    EXPECT_EQ(b.state().request_generation, generation);
    b.wait_idle();
    // The overview is dereferenced on the next line, so a failed sign-in has to stop the test
    // here; the status printed with it tells the reason.
    ASSERT_TRUE(b.state().overview) << b.status();
    EXPECT_EQ(b.state().overview->account.user.display_name, "开发老师");
    EXPECT_TRUE(slot_signed_in(*b.state().client));
    EXPECT_FALSE(b.shows("landing"));
}

// Submits an ever fuller form. The address is checked first, then the code or the password
// depending on the tab, and the first field that fails gets the mark, the message and the focus.
TEST(EmailForm, ChecksMarkTheFieldAndMoveTheFocus) {
    Bench b({"--auth", "email", "--sample"});
    const auto& f = b.state().fields;
    b.save("email-empty");
    b.click("auth-submit");
    EXPECT_EQ(b.state().sign_in_form.invalid_field, LoginField::Email);
    EXPECT_EQ(b.status(), "请输入有效的邮箱地址，例如 name@example.com");
    EXPECT_TRUE(focused(b, f.email_input));
    EXPECT_FALSE(b.shows("auth-status")) << "a field's message shows under the field only";
    b.save("email-check");

    b.type(f.email_input, "teacher@sample.school");
    b.click("auth-submit");
    EXPECT_EQ(b.state().sign_in_form.invalid_field, LoginField::Code);
    // The address passes now, but no code was requested for it, so the complaint moves on to the
    // code field.
    EXPECT_EQ(b.status(), "请先为当前邮箱获取验证码");
    EXPECT_TRUE(focused(b, f.code_input));

    // Changing the tab wipes the mark and the message of the code tab but keeps the address, which
    // is why the next submit gets past the e-mail check and stops at the password.
    b.click("auth-tab-password");
    EXPECT_TRUE(b.state().sign_in_form.password_mode);
    EXPECT_FALSE(b.state().sign_in_form.invalid_field);
    EXPECT_TRUE(b.status().empty());
    b.click("auth-submit");
    EXPECT_EQ(b.state().sign_in_form.invalid_field, LoginField::Password);
    EXPECT_TRUE(focused(b, f.password_input));

    // The password is shown in clear only while revealed; leaving the tab empties it.
    b.type(f.password_input, "一二三secret");
    b.click("auth-reveal");
    EXPECT_TRUE(f.password_input.read().revealed);
    b.save("email-revealed");
    // This link also leaves the password tab, so the value and the reveal flag go together. Its
    // text is advice and not an error, belongs to no field, and therefore appears in the page's
    // status line, unlike the messages above.
    b.click("auth-forgot");
    EXPECT_FALSE(b.state().sign_in_form.password_mode);
    EXPECT_TRUE(f.password_input.read().value().empty());
    EXPECT_FALSE(f.password_input.read().revealed);
    EXPECT_EQ(b.status(), "使用验证码登录后，可在账号设置中重设密码。");
    EXPECT_FALSE(b.state().status_is_error);
    EXPECT_TRUE(b.shows("auth-status"));
    EXPECT_TRUE(focused(b, f.email_input));
    EXPECT_EQ(f.email_input.read().value(), "teacher@sample.school");
    // The three submits above were all refused by the form itself, before anything was sent.
    EXPECT_TRUE(b.service.requests().size() == 1) << "only the connect's configuration read";
}

TEST(EmailForm, CodeSignInWithEnterAndTheCountdown) {
    Bench b({"--auth", "email", "--sample"});
    const auto& f = b.state().fields;
    // The length of the wait comes from the service's answer, so it has to be set before the first
    // send. Two seconds let the test sit through the whole countdown.
    b.service.call("POST", "_test/config", {{"codeRetryAfter", 2}});
    // The spaces around the address are dropped before sending: the pending challenge below holds
    // the address without them.
    b.type(f.email_input, "  teacher@sample.school ");
    b.click("auth-send");
    EXPECT_EQ(b.status(), "正在发送验证码…");
    b.wait_idle();
    EXPECT_EQ(b.status(), "验证码已发送，10 分钟内有效；请同时检查垃圾邮件。");
    // The challenge ties the mailed code to one address, and it must exist before its email member
    // can be read.
    ASSERT_TRUE(b.state().sign_in_form.code_challenge);
    EXPECT_EQ(b.state().sign_in_form.code_challenge->email, "teacher@sample.school");
    EXPECT_TRUE(focused(b, f.code_input));
    b.save("email-code-sent");

    // Until the wait is over the button sends nothing, and the countdown redraws.
    b.click("auth-send");
    EXPECT_EQ(requests_to(b, "email/code"), 1u);
    auto redraws = b.state().redraw_count;
    // 3.3 s is the 2 s wait with room to spare. At least two redraws are expected within it, one
    // for each second counted down.
    app().run_for(std::chrono::milliseconds(3300));
    EXPECT_GE(b.state().redraw_count, redraws + 2);
    EXPECT_EQ(workspace::product::login::seconds_left(b.state().sign_in_form.resend_deadline, std::chrono::steady_clock::now()), 0u);
    redraws = b.state().redraw_count;
    // Longer than one second, so a countdown still ticking would cause another redraw and break
    // the equality.
    app().run_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(b.state().redraw_count, redraws) << "the countdown ended";
    b.click("auth-send");
    b.wait_idle();
    EXPECT_EQ(requests_to(b, "email/code"), 2u);

    // A wrong code: the service's text, the form kept.
    b.type(f.code_input, mailed_code(b) == "000000" ? "111111" : "000000");
    b.window().simulate_keystrokes("enter");
    b.wait_idle();
    EXPECT_EQ(b.status(), "验证码不正确");
    EXPECT_TRUE(b.state().status_is_error);
    EXPECT_FALSE(b.state().overview);

    // The refused attempt did not use up the challenge, so the mailed code still works without a
    // new send. The spaces around it are trimmed as they are for the address.
    b.type(f.code_input, " " + mailed_code(b) + " ");
    b.window().simulate_keystrokes("enter");
    EXPECT_EQ(b.status(), "正在登录…");
    b.wait_idle();
    ASSERT_TRUE(b.state().overview) << b.status();
    EXPECT_EQ(b.state().overview->account.user.display_name, "开发老师") << "the sample school's teacher";
    // Success empties the typed code and drops the challenge, so neither is left in the form for
    // another sign-in.
    EXPECT_TRUE(f.code_input.read().value().empty());
    EXPECT_FALSE(b.state().sign_in_form.code_challenge);
}

TEST(EmailForm, PasswordSignIn) {
    Bench b({"--auth", "email"});
    const auto& f = b.state().fields;
    {
        // An account with a password, made the way the account page does it.
        auto c = control::ControlClient::create(b.service.url());
        ASSERT_TRUE(c);
        // The account comes into being through a code sign-in, because set_password acts for
        // whoever is signed in on this client. The client is separate from the page's own, so the
        // page itself stays signed out.
        auto sent = control::email_auth::send_code(*c, "pw@school.example");
        ASSERT_TRUE(sent);
        std::string code = b.service.call("GET", "_test/email-code").body["code"];
        ASSERT_TRUE(control::email_auth::sign_in(*c, "pw@school.example", sent->challenge, code, std::nullopt, false));
        // The password ends in a space, and the two attempts below differ in that space alone.
        // Trimming it in the form, as is done for address and code, would break the second
        // attempt.
        ASSERT_TRUE(control::email_auth::set_password(*c, "pass-word-1 "));
    }
    b.click("auth-tab-password");
    b.type(f.email_input, "pw@school.example");
    b.type(f.password_input, "pass-word-1");
    b.click("auth-submit");
    // The password does not wait in the form for the answer, so the second attempt has to type it
    // again; the address is still there.
    EXPECT_TRUE(f.password_input.read().value().empty()) << "cleared when the request starts";
    b.wait_idle();
    EXPECT_TRUE(b.state().status_is_error) << "the trailing space belongs to the password";
    EXPECT_FALSE(b.state().overview);

    b.type(f.password_input, "pass-word-1 ");
    b.click("auth-submit");
    b.wait_idle();
    ASSERT_TRUE(b.state().overview) << b.status();
}

TEST(EmailForm, OtherCodeLifetimeAndWait) {
    Bench b({"--auth", "email"});
    // 300 s is five minutes and 90 s is more than a minute, so both differ from the numbers
    // written in the page's texts.
    b.service.call("POST", "_test/config", {{"codeLifetime", 300}, {"codeRetryAfter", 90}});
    b.type(b.state().fields.email_input, "t@school.example");
    b.click("auth-send");
    b.wait_idle();
    // The texts name the usual lifetime and wait; only the countdown follows the service.
    EXPECT_EQ(b.status(), "验证码已发送，10 分钟内有效；请同时检查垃圾邮件。");
    auto left = workspace::product::login::seconds_left(b.state().sign_in_form.resend_deadline, std::chrono::steady_clock::now());
    // 90 straight after the answer, or 89 if a second boundary was passed before the clock was
    // read here.
    EXPECT_TRUE(left == 90 || left == 89) << left;
    // Every other way to ask for a code within the wait is refused.
    b.root.update([](ProductRoot& p, Cx& cx) { p.send_code(cx); });
    // send_code is called directly, past the button, and still keeps to the wait. The text says 60
    // although about 90 s remain, and no field is marked because nothing typed in the form is at
    // fault.
    EXPECT_EQ(b.status(), "请等待 60 秒再发送验证码");
    EXPECT_TRUE(b.state().status_is_error);
    EXPECT_FALSE(b.state().sign_in_form.invalid_field);
    EXPECT_EQ(requests_to(b, "email/code"), 1u);
}

// A code answer the form cannot work with is refused whole: no pending code, no wait.
TEST(EmailForm, UnusableCodeAnswersAreRefused) {
    Bench b({"--auth", "email"});
    b.type(b.state().fields.email_input, "t@school.example");
    // 43 characters is the one length the form takes; the cases with 42 and 44 stand on either
    // side of it.
    const std::string challenge(43, 'c');
    struct Case {
        const char* name;
        std::string challenge;
        // Both times are in seconds. A lifetime of 0 is refused and 1 is taken; a wait of 3600 is
        // taken and 3601 is refused.
        int expires_in;
        int retry_after;
        // Decides all the checks in the loop together: message, error flag, challenge and deadline
        // must agree, so an answer that is only half taken over fails.
        bool usable;
    } cases[] = {
        {"expiresIn 0", challenge, 0, 60, false},
        {"a challenge of 42", std::string(42, 'c'), 600, 60, false},
        {"a challenge of 44", std::string(44, 'c'), 600, 60, false},
        {"retryAfter above an hour", challenge, 600, 3601, false},
        {"at the limits", challenge, 1, 3600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case without a challenge or a wait. A usable case would otherwise leave a
        // deadline behind, and the next click on the button would send nothing.
        b.root.update([](ProductRoot& p, Cx& cx) {
            p.sign_in_form.code_challenge.reset();
            p.sign_in_form.resend_deadline.reset();
            cx.notify();
        });
        b.window().draw_now();
        // The prepared answer has status 200, so a refusal can only come from the form's own check
        // of the values and not from the handling of an HTTP error.
        b.service.call("POST", "_test/faults",
                       {{"match", "email/code"},
                        {"mode", "status"},
                        {"status", 200},
                        {"body", {{"challenge", c.challenge}, {"expiresIn", c.expires_in}, {"retryAfter", c.retry_after}}}});
        b.click("auth-send");
        b.wait_idle();
        EXPECT_EQ(b.status(), c.usable ? "验证码已发送，10 分钟内有效；请同时检查垃圾邮件。" : "验证码响应无效");
        EXPECT_EQ(b.state().status_is_error, !c.usable);
        EXPECT_EQ(b.state().sign_in_form.code_challenge.has_value(), c.usable);
        EXPECT_EQ(b.state().sign_in_form.resend_deadline.has_value(), c.usable);
        if (c.usable) {
            auto left = workspace::product::login::seconds_left(b.state().sign_in_form.resend_deadline,
                                                                std::chrono::steady_clock::now());
            // The longest wait is kept in full and not cut down: 3600 s, or 3599 once a second has
            // passed.
            EXPECT_TRUE(left == 3600 || left == 3599) << left;
        }
    }
}

TEST(ConnectionSettings, AddressErrorsStayInThePanel) {
    Bench b({"--auth", "email"});
    const auto& address = b.state().fields.service_address_input;
    b.click("auth-settings");
    EXPECT_EQ(b.state().sign_in_form.landing_panel, LandingPanel::Settings);
    struct Case {
        std::string address;
        const char* text;
    };
    // The first four addresses fail on their text alone. The one with a path points to a running
    // service, so only the path can be the reason. The last shows that plain HTTP is accepted for
    // the loopback address, since it gets as far as a failed connection.
    const Case cases[] = {
        {"", "请输入有效服务地址"},
        {"http://example.com", "远程服务必须使用 HTTPS"},
        {"https://user@example.com", "服务地址格式无效"},
        {b.service.url() + "/v1", "服务地址不能包含路径"},
        {"http://127.0.0.1:1", "无法连接课堂服务，请检查服务地址和网络"},
    };
    for (const auto& c : cases) {
        // Typing replaces the text of the case before it; the check after the loop finds the last
        // address alone in the field.
        b.type(address, c.address);
        b.click("auth-save-settings");
        b.wait_idle();
        EXPECT_EQ(b.status(), c.text) << c.address;
        EXPECT_TRUE(b.state().status_is_error);
        EXPECT_EQ(b.state().sign_in_form.landing_panel, LandingPanel::Settings);
        EXPECT_TRUE(b.shows("auth-status"));
        EXPECT_TRUE(address.read().is_enabled());
        // After a refused address there is no client at all, not even the one for the address used
        // before, so nothing can be sent to the old service by mistake.
        EXPECT_FALSE(b.state().client);
    }
    b.save("settings-error");
    // Help and back keep the typed address and the message.
    b.click("auth-help");
    EXPECT_EQ(b.state().sign_in_form.landing_panel, LandingPanel::Help);
    b.click("auth-back");
    EXPECT_EQ(b.state().sign_in_form.landing_panel, LandingPanel::SignIn);
    EXPECT_EQ(address.read().value(), "http://127.0.0.1:1");
    // The retry button goes with the missing client: it shows on the sign-in panel now and is gone
    // once a working address has been saved.
    EXPECT_TRUE(b.shows("auth-retry"));

    b.click("auth-settings");
    b.type(address, b.service.url());
    b.click("auth-save-settings");
    b.wait_idle();
    // A good address clears the old error, closes the panel and brings a client back, all without
    // a restart.
    EXPECT_TRUE(b.status().empty());
    EXPECT_EQ(b.state().sign_in_form.landing_panel, LandingPanel::SignIn);
    EXPECT_TRUE(b.state().client);
    EXPECT_FALSE(b.shows("auth-retry"));
}

TEST(Landing, LayoutFollowsTheWidth) {
    struct Case {
        float width;
        bool wide;
    };
    // The two widths are neighbours across the switch: 820 still gets the narrow layout and 821 is
    // the first to get the wide one.
    for (const Case c : {Case{820, false}, Case{821, true}}) {
        Bench b({"--auth", "email"}, {c.width, 720});
        EXPECT_EQ(b.shows("auth-settings"), c.wide) << c.width;
        EXPECT_EQ(b.shows("auth-settings-mobile"), !c.wide) << c.width;
        EXPECT_TRUE(b.shows("auth-help"));
        auto scroll = b.window().element_bounds("auth-scroll");
        ASSERT_TRUE(scroll);
        // At 821 the scroll area is 821 - 401 - 72 = 348 wide. At 820 it is 820 - 56 = 764, so it
        // grows when the window becomes narrower across the switch.
        EXPECT_NEAR(scroll->size.width, c.wide ? c.width - 401 - 72 : c.width - 56, 1.0) << c.width;
        if (!c.wide) {
            // "连接设置" and "澜禾中文 0.23.0" read as two items, not one run-on text.
            auto link = *b.window().element_bounds("auth-settings-mobile");
            auto version = *b.window().element_bounds("auth-version");
            EXPECT_GE(version.left() - link.right(), 8) << "a gap between the link and the version";
            EXPECT_NEAR(link.center().y, version.center().y, 1.0);
        }
        // The layouts draw the settings link under different ids, but both have to open the same
        // panel.
        b.click(c.wide ? "auth-settings" : "auth-settings-mobile");
        EXPECT_EQ(b.state().sign_in_form.landing_panel, LandingPanel::Settings);
    }
}

TEST(Landing, KeysAndTheBusyLock) {
    Bench b({"--auth", "email"});
    const auto& f = b.state().fields;
    // Tab and Shift-Tab must undo each other, so the focus returns to the field it started from.
    b.window().focus(f.email_input.read().focus_handle);
    b.window().simulate_keystrokes("tab");
    b.window().draw_now();
    EXPECT_FALSE(focused(b, f.email_input));
    b.window().simulate_keystrokes("shift-tab");
    b.window().draw_now();
    EXPECT_TRUE(focused(b, f.email_input));

    // Enter submits only on the sign-in panel.
    b.click("auth-help");
    // This number is the baseline for the rest of the test: it must hold through both refused
    // Enters and then rise by exactly one for the send.
    auto generation = b.state().request_generation;
    // Focus goes to the page itself, so that Enter reaches the page's own handling and is not
    // taken by a field or a button.
    b.window().focus(b.state().focus_handle);
    b.window().simulate_keystrokes("enter");
    EXPECT_EQ(b.state().request_generation, generation);
    EXPECT_FALSE(b.state().sign_in_form.invalid_field);
    b.click("auth-back");

    // A development-only service shows its identities, whatever its method: Enter does
    // not send the hidden e-mail form.
    b.root.update([](ProductRoot& p, Cx& cx) {
        // Only this flag changes; the method stays e-mail. Enter must therefore go by the
        // identities shown on the page and not by the method alone.
        p.auth_config->development_only = true;
        cx.notify();
    });
    b.window().draw_now();
    ASSERT_TRUE(b.shows("auth-dev-teacher"));
    b.window().focus(b.state().focus_handle);
    b.window().simulate_keystrokes("enter");
    EXPECT_EQ(b.state().request_generation, generation);
    EXPECT_FALSE(b.state().sign_in_form.invalid_field);
    // Put back before the next part, which needs the e-mail form and its send button on the page.
    b.root.update([](ProductRoot& p, Cx& cx) {
        p.auth_config->development_only = false;
        cx.notify();
    });
    b.window().draw_now();

    // While a request runs no page button acts.
    b.service.call("POST", "_test/faults", {{"match", "email/code"}, {"mode", "delay"}, {"seconds", 1}});
    // The delay of one second holds the request open while the clicks and the key below are tried.
    b.type(f.email_input, "t@school.example");
    b.click("auth-send");
    ASSERT_TRUE(b.state().busy);
    EXPECT_FALSE(f.email_input.read().is_enabled());
    b.save("busy");
    // On an idle page the first two would change the panel and the third the tab. The submit
    // button and Enter are watched through the request number.
    for (const char* id : {"auth-help", "auth-settings", "auth-tab-password", "auth-submit"}) b.click(id);
    b.window().simulate_keystrokes("enter");
    EXPECT_EQ(b.state().sign_in_form.landing_panel, LandingPanel::SignIn);
    EXPECT_FALSE(b.state().sign_in_form.password_mode);
    // One more than the baseline, for the send itself; nothing pressed in the meantime has started
    // another request.
    EXPECT_EQ(b.state().request_generation, generation + 1);
    b.wait_idle();
    EXPECT_TRUE(f.email_input.read().is_enabled());
    // The presses did not disturb the running send either: its answer still arrives and sets the
    // challenge.
    EXPECT_TRUE(b.state().sign_in_form.code_challenge);
}

// Each landing button and tab link goes by the busy flag it was drawn with as well as by
// the flag at the press: drawn busy it stays inert after the request has ended, until
// the page is drawn again; drawn idle it does nothing once a request has started.
TEST(Landing, ButtonsKeepTheFlagTheyWereDrawnWith) {
    Bench b({"--auth", "email"});
    struct Case {
        const char* id;
        // The panel on which the button is drawn. Each case begins there, because press() needs
        // the button's place on the page.
        LandingPanel from;
        // Looks for the button's effect in the state. It must be false in the starting state, or
        // the two refusals could not be told from a press that worked.
        std::function<bool(const ProductRoot&)> acted;
    };
    const Case cases[] = {
        {"auth-help", LandingPanel::SignIn, [](const ProductRoot& p) { return p.sign_in_form.landing_panel == LandingPanel::Help; }},
        {"auth-settings", LandingPanel::SignIn,
         [](const ProductRoot& p) { return p.sign_in_form.landing_panel == LandingPanel::Settings; }},
        {"auth-back", LandingPanel::Help, [](const ProductRoot& p) { return p.sign_in_form.landing_panel == LandingPanel::SignIn; }},
        {"auth-tab-password", LandingPanel::SignIn, [](const ProductRoot& p) { return p.sign_in_form.password_mode; }},
    };
    // Changes the flag; the page is drawn again only when asked.
    auto set_busy = [&](bool busy, bool draw) {
        b.root.update([&](ProductRoot& p, Cx& cx) {
            p.busy = busy;
            // Leaving out notify and the draw keeps the old buttons on the page, which is how the
            // drawn flag and the current flag come to differ.
            if (draw) cx.notify();
        });
        if (draw) b.window().draw_now();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        b.root.update([&](ProductRoot& p, Cx& cx) {
            p.sign_in_form.landing_panel = c.from;
            p.sign_in_form.password_mode = false;
            cx.notify();
        });
        // A press where the page as last drawn shows the button, without drawing first.
        auto press = [&] {
            auto at = b.window().element_bounds(c.id);
            // A failed assertion here leaves only this lambda, not the test. The checks that
            // follow a press still run.
            ASSERT_TRUE(at);
            b.window().simulate_click(at->center());
        };
        // Drawn busy, then made idle behind the page's back: the current flag would allow the
        // press, the drawn one does not.
        set_busy(true, true);
        set_busy(false, false);
        press();
        EXPECT_FALSE(c.acted(b.state())) << "drawn busy";

        // The reverse: the button was drawn ready for use, but a request has begun since.
        set_busy(false, true);
        set_busy(true, false);
        press();
        EXPECT_FALSE(c.acted(b.state())) << "busy at the press";

        // Shows that the press really hits a working button. Without this part the two refusals
        // would also pass if the click landed beside it.
        set_busy(false, true);
        press();
        EXPECT_TRUE(c.acted(b.state())) << "drawn idle and idle at the press";
    }
}

// The tab links, the selected one included: the password goes, and the message and the
// marked field with it; the e-mail address and the code stay. The selected link's
// underline stands just above the row's rule.
TEST(EmailForm, TabLinksEmptyThePasswordAndTheMessage) {
    Bench b({"--auth", "email"});
    const auto& f = b.state().fields;
    b.type(f.email_input, "t@school.example");
    b.type(f.code_input, "123456");
    struct Case {
        bool from_password;
        const char* link;
        bool to_password;
    };
    // Both links from both tabs, so a link to the tab already open is held to the same rules as a
    // real change.
    const Case cases[] = {
        {false, "auth-tab-code", false},
        {false, "auth-tab-password", true},
        {true, "auth-tab-password", true},
        {true, "auth-tab-code", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.link) + (c.from_password ? " from the password tab" : " from the code tab"));
        // Puts in everything a link has to clear, even on the code tab where the password is not
        // in use. The clearing may therefore not depend on the tab being left.
        b.root.update([&](ProductRoot& p, Cx& cx) {
            p.sign_in_form.password_mode = c.from_password;
            workspace::input::TextInput::set_text(p.fields.password_input, "secret");
            p.sign_in_form.invalid_field = LoginField::Password;
            p.status = "请输入密码";
            p.status_is_error = true;
            cx.notify();
        });
        b.click(c.link);
        EXPECT_EQ(b.state().sign_in_form.password_mode, c.to_password);
        EXPECT_TRUE(f.password_input.read().value().empty());
        EXPECT_FALSE(b.state().sign_in_form.invalid_field);
        EXPECT_TRUE(b.status().empty());
        EXPECT_FALSE(b.state().status_is_error);
        EXPECT_EQ(f.email_input.read().value(), "t@school.example");
        EXPECT_EQ(f.code_input.read().value(), "123456");
        auto row = b.window().element_bounds("auth-tabs");
        auto tab = b.window().element_bounds(c.link);
        ASSERT_TRUE(row && tab);
        EXPECT_NEAR(tab->size.height, 37, 0.5);
        EXPECT_NEAR(row->bottom() - tab->bottom(), 1, 0.5);
    }
}

// Enter or Space on a focused tab link selects its tab and goes no further: the page's
// own Enter would send the empty form and mark the e-mail field. Other keys do nothing.
TEST(EmailForm, KeysOnATabLinkStopThere) {
    Bench b({"--auth", "email"});
    struct Case {
        const char* keys;
        bool selects;
    };
    // The letter comes first as a key that must do nothing, then the two keys that select. Each
    // pass starts again from the code tab.
    for (const Case c : {Case{"a", false}, Case{"enter", true}, Case{"space", true}}) {
        SCOPED_TRACE(c.keys);
        b.root.update([](ProductRoot& p, Cx& cx) {
            p.sign_in_form.password_mode = false;
            cx.notify();
        });
        b.window().draw_now();
        // The link takes its focus through this handle, looked up again in each pass after the
        // page is drawn. A null handle ends the test before it is dereferenced.
        const gui::FocusHandle* tab = b.state().controls.handle("auth-tab-password");
        ASSERT_NE(tab, nullptr);
        b.window().focus(*tab);
        b.window().draw_now();
        b.window().simulate_keystrokes(c.keys);
        EXPECT_EQ(b.state().sign_in_form.password_mode, c.selects);
        EXPECT_FALSE(b.state().sign_in_form.invalid_field) << "the page's Enter did not run";
        EXPECT_TRUE(b.status().empty()) << b.status();
    }
    // What the page's Enter does when no button takes the key.
    b.window().focus(b.state().focus_handle);
    b.window().draw_now();
    b.window().simulate_keystrokes("enter");
    // The same empty form is marked as soon as Enter reaches the page, so the missing mark in the
    // loop does mean that the link kept the key to itself.
    EXPECT_EQ(b.state().sign_in_form.invalid_field, LoginField::Email);
}

TEST(BrowserSignIn, SignsInSavesAndRestoresAtTheNextStart) {
    OidcBench b;
    BrowserScript browser(FORM_FILLER);
    EXPECT_FALSE(b.shows("auth-tab-code"));
    b.click("auth-browser");
    // The cancel button is there as soon as the sign-in starts, while the browser is still busy
    // with the provider's form.
    EXPECT_TRUE(b.shows("auth-cancel"));
    b.save("browser-wait");
    b.wait_idle();
    ASSERT_TRUE(b.state().overview) << b.status();
    EXPECT_TRUE(slot_signed_in(*b.state().client));
    EXPECT_TRUE(saved_login(b.service.url()));

    // The next start on the same service restores it.
    auto fields = workspace::input::WorkbenchFields::create(app(), b.service.url(), std::time(nullptr));
    // The second root has fresh fields and nothing is clicked in it. What it has in common with
    // the first is the service address and the credential store, so its overview has to come from
    // the saved login.
    auto again = ProductRoot::open(app(), fields, true);
    EXPECT_TRUE(app().run_until([&] { return !again.read().busy; }, std::chrono::seconds(20)));
    EXPECT_TRUE(again.read().overview) << again.read().status;
    // The credential store outlives the test, so the entry is taken out again.
    forget_saved_login(b.service.url());
}

// After either cancel nobody is signed in: not in the workbench, not in the keyring,
// not at the next start.
void expect_nobody_signed_in(Bench& b) {
    EXPECT_FALSE(b.state().overview);
    EXPECT_FALSE(b.state().busy);
    // There may be no client after a cancel, and then there is no session slot to look into.
    if (b.state().client) {
        EXPECT_FALSE(slot_signed_in(*b.state().client));
    }
    EXPECT_FALSE(saved_login(b.service.url()));
    // Opens a second root as a new start would. A login left in the store would be restored here
    // and bring up an overview, even if the checks on the first root had passed.
    auto fields = workspace::input::WorkbenchFields::create(app(), b.service.url(), std::time(nullptr));
    auto again = ProductRoot::open(app(), fields, true);
    EXPECT_TRUE(app().run_until([&] { return !again.read().busy; }, std::chrono::seconds(20)));
    EXPECT_FALSE(again.read().overview);
}

TEST(BrowserSignIn, CancelsSignNobodyIn) {
    enum class Cancel { PageButton, WorkbenchButton };
    for (Cancel cancel : {Cancel::PageButton, Cancel::WorkbenchButton}) {
        // A browser that never comes back: the sign-in waits on its loopback address.
        OidcBench b;
        // This program exits at once without visiting the login page, so no answer comes and the
        // sign-in is still waiting when the cancel arrives.
        BrowserScript browser("/bin/true");
        b.click("auth-browser");
        EXPECT_TRUE(b.state().busy);
        // Switches the fields off by hand so that the two cancels can be told apart: the page's
        // button switches them on again, cancel_sign_in leaves them as they are.
        b.root.update([](ProductRoot& p, Cx&) { p.fields.set_sign_in_enabled(false); });
        if (cancel == Cancel::PageButton) {
            b.click("auth-cancel");
            EXPECT_TRUE(b.status().empty());
            EXPECT_TRUE(b.state().fields.email_input.read().is_enabled());
        } else {
            b.root.update([](ProductRoot& p, Cx& cx) { p.cancel_sign_in(cx); });
            EXPECT_EQ(b.status(), "已取消");
            EXPECT_FALSE(b.state().fields.email_input.read().is_enabled()) << "until the next request ends";
        }
        EXPECT_FALSE(b.state().busy);
        EXPECT_FALSE(b.shows("auth-cancel"));
        // Gives the cancelled work time to end, so that anything it still did to the session or
        // the store would be seen by the checks.
        app().run_for(std::chrono::milliseconds(400));
        expect_nobody_signed_in(b);
    }
}

TEST(BrowserSignIn, CancelWhileTheOverviewLoads) {
    OidcBench b;
    BrowserScript browser(FORM_FILLER);
    // The sign-in checks the new login with one account read; the overview's read is
    // the second, held back for 2 s.
    b.service.call("POST", "_test/faults",
                   {{"match", "v1/account"}, {"mode", "delay"}, {"seconds", 2}, {"skip", 1}});
    b.click("auth-browser");
    // Waits until the second account read has reached the service. By then the new login has
    // passed its own check, but the overview is still held back, so the cancel has a finished
    // sign-in to undo.
    EXPECT_TRUE(app().run_until([&] { return requests_to(b, "v1/account") >= 2; }, std::chrono::seconds(20)));
    b.click("auth-cancel");
    EXPECT_FALSE(b.state().busy);
    // Three seconds outlast the reply held for two, so a late overview would have arrived by now
    // and would show in the checks.
    app().run_for(std::chrono::milliseconds(3000));
    expect_nobody_signed_in(b);

    // The next sign-in is not touched by the cancelled one.
    b.click("auth-browser");
    b.wait_idle();
    ASSERT_TRUE(b.state().overview) << b.status();
    // The entry of the new sign-in must survive; cleaning up after the cancelled one may remove
    // only what that one had saved.
    EXPECT_TRUE(saved_login(b.service.url()));
    forget_saved_login(b.service.url());
}

TEST(BrowserSignIn, DroppedSignInEndsOnlyItsOwnLogin) {
    yalo::test::StandIn service({"--auth", "oidc"});
    struct Case {
        // The refresh token found in the store when the sign-in is dropped, which may by then
        // belong to someone else's later sign-in.
        const char* saved_refresh;
        bool entry_kept;
    };
    // The saved refresh token tells whose entry it is. In the first case it equals the token of
    // the dropped session and the entry goes; in the second it differs and the entry stays.
    for (const Case c : {Case{"refresh-of-the-dropped-sign-in", false}, Case{"refresh-of-a-later-sign-in", true}}) {
        auto own = control::ControlClient::create(service.url());
        ASSERT_TRUE(own);
        // The session is put together by hand, so the test needs neither a browser nor the
        // provider.
        control::LoginSession session = control::LoginSession::from_access_token("access");
        session.persist = true;
        session.refresh_token = "refresh-of-the-dropped-sign-in";
        ASSERT_TRUE(own->start_session(session));
        auth::Saved saved{"issuer", "client", c.saved_refresh};
        std::string bytes;
        ASSERT_TRUE(saved.to_json(bytes));
        // Written under the same account name that saved_login reads, standing for what a sign-in
        // would have saved.
        ASSERT_TRUE(auth::credential_write(auth::CREDENTIAL_TARGET, account_of(service.url()), bytes));

        workspace::product::outcome::Loaded loaded;
        // The outcome gets the client by value, yet the check below on *own must see the session
        // ended. The two therefore have to share one session slot.
        loaded.signed_in = *own;
        workspace::product::end_dropped_sign_in(workspace::product::RequestOutcome(std::move(loaded)));
        EXPECT_FALSE(slot_signed_in(*own));
        EXPECT_EQ(saved_login(service.url()).has_value(), c.entry_kept) << c.saved_refresh;
        forget_saved_login(service.url());
    }
}

}  // namespace
