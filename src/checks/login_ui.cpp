/*
 * Walks a signed-out workbench through numbered states and reports the first broken expectation.
 * The driver coroutine calls step for each number, step runs that state's actions inside an update
 * of the root entity, and the window is then drawn so that the state is also laid out and painted.
 * The states share one form and are not independent: the address typed in state 2 is still needed
 * in states 3 to 5, and state 9 undoes what state 8 set. They must therefore run in ascending
 * order on the same root.
 */
#include "checks/login_ui.hpp"

#include <cstdio>

#include "checks/board_drivers.hpp"

namespace checks {

namespace login_ui {

namespace {

using workspace::input::TextInput;
using workspace::product::LandingPanel;
using workspace::product::LoginField;
using workspace::product::ProductRoot;
using Cx = gui::Context<ProductRoot>;

const char* field_name(const std::optional<LoginField>& f) {
    if (!f) return "none";
    switch (*f) {
        case LoginField::Email: return "email";
        case LoginField::Code: return "code";
        case LoginField::Password: return "password";
    }
    return "?";
}

// An empty invalid_field never equals an expected field, so a form that reported no problem fails
// here too, with "found none" in the text.
core::Status expect_field(const ProductRoot& p, LoginField expected) {
    if (p.sign_in_form.invalid_field == expected) return core::ok();
    return core::fail(std::string("login problem: found ") + field_name(p.sign_in_form.invalid_field) + ", expected " +
                      field_name(expected));
}

core::Status expect(bool holds, const char* what) { return holds ? core::ok() : core::fail(what); }

// Typed text as a paste would leave it: caret after the end, nothing marked, masked.
void put_text(const gui::Entity<TextInput>& field, const char* text) { TextInput::set_text(field, text); }

core::Status run(ProductRoot& p, Cx& cx, std::uint32_t state) {
    auto& f = p.fields;
    switch (state) {
        // Checks the starting point: with no overview and no client, the later states exercise the
        // form alone.
        case 0:
            if (auto s = expect(!p.overview, "account data present"); !s) return s;
            return expect(!p.client, "service client present");
        case 1:
            p.submit_login(cx);
            if (auto s = expect_field(p, LoginField::Email); !s) return s;
            return expect(!p.busy, "a request started from the empty form");
        // The address is now filled and the code still empty, so the reported problem must move on
        // from Email to Code. The address stays in the form for the states that follow.
        case 2:
            put_text(f.email_input, REVIEW_EMAIL);
            p.submit_login(cx);
            return expect_field(p, LoginField::Code);
        // Passing true selects the password tab. The address is already there, so the empty
        // password has to be the next problem.
        case 3:
            p.select_login_tab(true, cx);
            p.submit_login(cx);
            return expect_field(p, LoginField::Password);
        case 4: {
            put_text(f.password_input, TEST_PASSWORD);
            // The password is revealed first, because the check below is about a password that is
            // readable on screen and must still be withheld from the input method.
            f.password_input.update([](TextInput& t, gui::Context<TextInput>& c) { t.toggle_revealed(c); });
            const TextInput& input = f.password_input.read();
            if (auto s = expect(input.password_visible(), "password not revealed"); !s) return s;
            gui::Utf16Range adjusted{};
            // The range counts UTF-16 units, so 0 to 3 covers exactly the three Chinese characters
            // at the start of the test password. An empty result is the expected answer.
            if (auto s = expect(!input.text_for_range({0, 3}, adjusted), "a revealed password was handed to the input method");
                !s)
                return s;
            return expect(p.validate_login(cx), "a non-empty password was refused");
        }
        case 5: {
            // Going back to the code tab must both empty the password and mask it again; state 4
            // left it filled and revealed.
            p.select_login_tab(false, cx);
            const TextInput& password = f.password_input.read();
            if (auto s = expect(password.value().empty(), "password kept after leaving the password tab"); !s) return s;
            if (auto s = expect(!password.password_visible(), "password still revealed"); !s) return s;
            // The same code is tried against two challenges that differ only in their address. The
            // first must be refused and the second accepted, which shows that the challenge is
            // tied to the typed e-mail.
            p.sign_in_form.code_challenge = workspace::product::CodeChallenge{OTHER_EMAIL, PLACEHOLDER_CHALLENGE};
            put_text(f.code_input, CODE);
            if (auto s = expect(!p.validate_login(cx), "a code for another address was accepted"); !s) return s;
            p.sign_in_form.code_challenge = workspace::product::CodeChallenge{REVIEW_EMAIL, PLACEHOLDER_CHALLENGE};
            if (auto s = expect(p.validate_login(cx), "the code for the typed address was refused"); !s) return s;
            // Clears the message and its error flag, so nothing the two validations may have left
            // there is drawn with this state.
            p.status_is_error = false;
            p.status.clear();
            return core::ok();
        }
        case 6: p.sign_in_form.landing_panel = LandingPanel::Settings; return core::ok();
        case 7: p.sign_in_form.landing_panel = LandingPanel::Help; return core::ok();
        case 8:
            // Returns from the help panel of state 7, then sets up a running request by hand: a
            // resend wait of 30 seconds, the busy flag and disabled inputs.
            p.sign_in_form.landing_panel = LandingPanel::SignIn;
            p.sign_in_form.resend_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            p.busy = true;
            f.set_sign_in_enabled(false);
            if (auto s = expect(!f.email_input.read().is_enabled(), "e-mail input enabled while busy"); !s) return s;
            // State 5 left the form in code mode, so password_mode turns true here only if the tab
            // change gets through despite busy.
            p.select_login_tab(true, cx);
            return expect(!p.sign_in_form.password_mode, "the sign-in mode changed while busy");
        case 9:
            p.busy = false;
            f.set_sign_in_enabled(true);
            return expect(f.email_input.read().is_enabled(), "e-mail input disabled after the busy state");
        default: return core::fail("login smoke state out of range: " + std::to_string(state));
    }
}

}  // namespace

core::Status step(gui::Window& window, const gui::Entity<ProductRoot>& root, std::uint32_t state) {
    core::Status result = core::ok();
    root.update([&](ProductRoot& p, Cx& cx) {
        result = run(p, cx, state);
        cx.notify();
    });
    // The draw happens even when the state failed, and its result is returned afterwards.
    window.refresh();
    window.draw_now();
    return result;
}

}  // namespace login_ui

gui::Task<> login_ui_test(gui::WindowHandle window, gui::Entity<workspace::product::ProductRoot> root) {
    for (std::uint32_t state = 0; state < login_ui::STATES; ++state) {
        auto ran = window.update([&](gui::Window& w, gui::App&) { return login_ui::step(w, root, state); });
        // Two levels of failure: the outer one means the window could not be updated, the inner
        // one is the state's own text. The next line dereferences ran, so fail_run must not
        // return.
        if (!ran) fail_run("login smoke window closed: " + ran.error());
        if (!*ran) fail_run("login smoke state " + std::to_string(state) + ": " + ran->error());
        co_await gui::timer(std::chrono::milliseconds(120));
    }
    std::fputs((std::string(login_ui::SUCCESS_LINE) + "\n").c_str(), stderr);
    std::fflush(stderr);
    auto quit = window.update([](gui::Window&, gui::App& app) { app.quit(); });
    if (!quit) fail_run("login smoke quit failed: " + quit.error());
}

}  // namespace checks

namespace workspace::product {

void start_login_ui_smoke(gui::WindowHandle window, gui::Entity<ProductRoot> root) {
    // The coroutine takes both handles by value, so they live in its frame after this function has
    // returned.
    gui::spawn(checks::login_ui_test(window, root)).detach();
}

}  // namespace workspace::product
