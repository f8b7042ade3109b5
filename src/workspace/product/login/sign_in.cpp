// The sign-in form's checks and launchers, the tabs, the cancel of a wait and the
// code countdown: handlers of ProductRoot.
#include <chrono>

#include "control/email_auth/email_auth.hpp"
#include "core/text.hpp"
#include "workspace/product/login/rules.hpp"
#include "workspace/product/product_root.hpp"

namespace workspace::product {

using input::TextInput;
using Cx = gui::Context<ProductRoot>;

namespace {

// A code answer the form can work with; the service's numbers are bounded.
bool challenge_usable(const control::auth::Challenge& c) {
    // Refuses a challenge that has no lifetime, isn't 43 bytes long or asks for a wait of more
    // than an hour: 3600 passes, 3601 doesn't. The wait is turned into a deadline in `send_code`,
    // so it has to be bounded before that.
    return c.expires_in != 0 && c.challenge.size() == 43 && c.retry_after <= 3600;
}

}  // namespace

bool ProductRoot::validate_email(Cx& cx) {
    // Clears the mark of an earlier attempt first, so a field that is now right doesn't stay
    // marked. `validate_login` relies on this as well.
    sign_in_form.invalid_field.reset();
    if (login::email_looks_valid(fields.email_input.read().value())) return true;
    sign_in_form.invalid_field = LoginField::Email;
    status = login::invalid_email_text();
    status_is_error = true;
    cx.notify();
    return false;
}

bool ProductRoot::validate_login(Cx& cx) {
    if (!validate_email(cx)) return false;
    std::optional<std::string_view> sent_to;
    // A view into the stored challenge, good for the check that follows. It stays empty when no
    // code is pending, which `first_problem` reports on the code tab.
    if (sign_in_form.code_challenge) sent_to = sign_in_form.code_challenge->email;
    auto problem = login::first_problem({fields.email_input.read().value(), fields.code_input.read().value(),
                                         fields.password_input.read().value(), sign_in_form.password_mode, sent_to});
    if (!problem) return true;
    // The address has already passed `validate_email`, so what is left is either the password or
    // one of the two code problems, and both of those belong to the code field.
    sign_in_form.invalid_field = *problem == login::Problem::Password ? LoginField::Password : LoginField::Code;
    status = login::problem_text(*problem);
    status_is_error = true;
    cx.notify();
    return false;
}

void ProductRoot::on_login_submit(gui::Window& window, Cx& cx) {
    // The checks run inside `submit_login` and leave their result in `invalid_field`; the focus
    // then goes to that field. When they pass, the mark is empty and the focus stays.
    submit_login(cx);
    if (!sign_in_form.invalid_field) return;
    switch (*sign_in_form.invalid_field) {
        case LoginField::Email: window.focus(fields.email_input.read().focus_handle); break;
        case LoginField::Code: window.focus(fields.code_input.read().focus_handle); break;
        case LoginField::Password: window.focus(fields.password_input.read().focus_handle); break;
    }
}

void ProductRoot::send_code(Cx& cx) {
    // `busy` is tested before the address, so a click during a request doesn't touch the form's
    // marks.
    if (busy || !validate_email(cx)) return;
    if (login::seconds_left(sign_in_form.resend_deadline, std::chrono::steady_clock::now()) > 0) {
        status_is_error = true;
        status = login::RESEND_WAIT_TEXT;
        cx.notify();
        return;
    }
    if (!client) return;
    std::string address(core::trim_white_space(fields.email_input.read().value()));
    // The work holds copies of the client and the address and nothing of this object, so later
    // typing can't change what is sent.
    start_request("正在发送验证码…",
                  [c = *client, address]() -> RequestResult {
                      auto sent = control::email_auth::send_code(c, address);
                      if (!sent) return Failure{sent.error()};
                      if (!challenge_usable(*sent)) return Failure{"验证码响应无效"};
                      // The wait counts from the moment the answer arrived, not from the click.
                      return outcome::CodeSent{address, sent->challenge,
                                               std::chrono::steady_clock::now() + std::chrono::seconds(sent->retry_after)};
                  },
                  cx);
}

void ProductRoot::submit_login(Cx& cx) {
    // The client is tested last, so mistakes in the form are shown even without a connection.
    if (busy || !validate_login(cx) || !client) return;
    std::string address(core::trim_white_space(fields.email_input.read().value()));
    std::string challenge;
    // A challenge goes along only with the address it was sent to; otherwise it stays empty, as it
    // may on the password tab.
    if (sign_in_form.code_challenge && sign_in_form.code_challenge->email == address) challenge = sign_in_form.code_challenge->challenge;
    std::string code(core::trim_white_space(fields.code_input.read().value()));
    std::optional<std::string> password;
    // Copied before the field is cleared below. On the code tab it stays empty, which tells a code
    // sign-in from one with a password.
    if (sign_in_form.password_mode) password = std::string(fields.password_input.read().value());
    TextInput::clear(fields.password_input);
    start_request("正在登录…",
                  [c = *client, address, challenge, code, password]() -> RequestResult {
                      std::optional<std::string_view> typed;
                      if (password) typed = *password;
                      auto signed_in = control::email_auth::sign_in(c, address, challenge, code, typed, true);
                      if (!signed_in) return Failure{signed_in.error()};
                      auto o = control::load_overview(c);
                      if (!o) return Failure{o.error()};
                      return outcome::Loaded{std::move(*o), {}, std::nullopt};
                  },
                  cx);
}

void ProductRoot::select_login_tab(bool password_tab, Cx& cx) {
    if (busy) return;
    // The address, the code and the pending challenge are kept, so a look at the other tab doesn't
    // cost the user a new code.
    sign_in_form.password_mode = password_tab;
    TextInput::clear(fields.password_input);
    sign_in_form.invalid_field.reset();
    status.clear();
    status_is_error = false;
    cx.notify();
}

void ProductRoot::forgot_password(gui::Window& window, Cx& cx) {
    if (busy) return;
    // Moves to the code tab as `select_login_tab` does, but leaves a note there. The mark has to
    // go too, or `status_line` would hide the note.
    sign_in_form.password_mode = false;
    TextInput::clear(fields.password_input);
    sign_in_form.invalid_field.reset();
    status_is_error = false;
    status = "使用验证码登录后，可在账号设置中重设密码。";
    window.focus(fields.email_input.read().focus_handle);
    cx.notify();
}

void ProductRoot::cancel_wait(Cx& cx) {
    sign_in_form.sign_in_cancel->store(true);
    // A result that carries the earlier number no longer matches after this.
    ++request_generation;
    busy = false;
    fields.set_sign_in_enabled(true);
    status.clear();
    cx.notify();
}

gui::Task<> ProductRoot::run_resend_countdown(gui::WeakEntity<ProductRoot> root) {
    // Reads the deadline anew each second, so a later one prolongs the loop. The redraw is asked
    // for on the last tick too, when 0 seconds are left, so the label changes back. The weak
    // handle doesn't keep the root alive, and the loop ends once it is gone.
    for (;;) {
        co_await gui::timer(std::chrono::milliseconds(1000));
        std::uint64_t left = 0;
        auto alive = root.update([&](ProductRoot& p, Cx& cx) {
            cx.notify();
            left = login::seconds_left(p.sign_in_form.resend_deadline, std::chrono::steady_clock::now());
        });
        if (!alive.has_value() || left == 0) co_return;
    }
}

}  // namespace workspace::product
