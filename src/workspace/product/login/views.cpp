/*
 * Builds the sign-in landing page from `ProductRoot`'s state on each call and keeps no state of
 * its own. `landing_page` gets its sizes from `landing_layout` and puts the panel named by
 * `landing_panel` into the card; the sign-in panel in turn picks its form by `variant`. The
 * buttons' handlers change the root, and the next draw shows the outcome. A message has one place:
 * under its field when `invalid_field` names that field, otherwise in the status line. `busy` dims
 * the controls and is tested once more when a click arrives.
 */
#include "workspace/product/login/views.hpp"

#include <chrono>

#include "gui/picture.hpp"
#include "workspace/input/actions.hpp"
#include "workspace/product/login/rules.hpp"
#include "workspace/ui/buttons.hpp"

namespace workspace::product::login {

namespace ui = workspace::ui;
using Cx = gui::Context<ProductRoot>;
using input::TextInput;

namespace {

constexpr ui::Rgb HEAD{0x26374B};
constexpr ui::Rgb SOFT_TEXT{0x65798D};
// The quiet line colour: unmarked field frames, the line under the tabs and the divider before the
// send link.
constexpr ui::Rgb RULE{0xD8DFE7};
// Used for the message and for the frame of the marked field, so the two are seen as one.
constexpr ui::Rgb ERROR_TEXT{0xB24343};
constexpr ui::Rgb ERROR_BG{0xFBF0EE};
constexpr ui::Rgb HERO_BG{0xF0F5FA};
constexpr ui::Rgb VERSION_TEXT{0x8997A5};

gui::Div label(std::string text, float size, ui::Rgb color) { return ui::text(std::move(text), size, color); }

// A button drawn disabled: half opacity, the arrow cursor, out of the Tab order.
gui::Div dimmed(gui::Div b, bool enabled) {
    // This changes the look and the Tab order and leaves the click handler attached, so refusing
    // the click is left to `page_button`.
    if (enabled) return b;
    return std::move(b).opacity(0.5f).cursor(gui::Cursor::Default).tab_stop(false);
}

gui::Div primary_look(gui::Div b, bool enabled) {
    // Restyles a finished button, so it has to wrap `page_button` and not the other way round.
    // Give both the same `enabled`: here it decides the look and the Tab stop, there whether a
    // click does anything.
    b = std::move(b)
            .self_auto()
            .text_color(ui::WHITE)
            .bg(ui::ACCENT.hsla())
            .border_color(ui::transparent())
            .w_full()
            .h(gui::px(46))
            .text_size(gui::px(14))
            .font_weight(gui::font_weight::SEMIBOLD);
    // The accent ring would not show on the accent fill: the ink colour, as the kit's
    // primary button has it.
    b = ui::focus_border(std::move(b), ui::INK);
    // `dimmed` comes after `link_pressed`, so for a disabled button its cursor and Tab stop are
    // the last ones set.
    return dimmed(ui::link_pressed(std::move(b), true, enabled), enabled);
}

gui::Div link_look(gui::Div b, bool enabled, float padding_x = 0) {
    // Without padding the text lines up with the text around it. The two links that sit inside a
    // field frame pass 12 to keep clear of the input and the border.
    b = std::move(b)
            .self_auto()
            .text_color(ui::ACCENT)
            .bg(ui::transparent())
            .border_color(ui::transparent())
            .px(gui::px(padding_x))
            .h(gui::px(28));
    return dimmed(ui::link_pressed(std::move(b), false, enabled), enabled);
}

// A page button whose action runs only when it was drawn enabled and nothing runs now.
template <class F>
gui::Div page_button(ui::ControlFocus& focus, const char* id, std::string text, bool enabled, Cx& cx, F action) {
    // The id serves both as the element's id and as its name for the focus ring, so it must be
    // unique on the page.
    return focus.focusable(ui::button(gui::ElementId(id), std::move(text), false, ui::ACCENT, cx,
                                      [enabled, action](ProductRoot& p, gui::Window& w, Cx& cx) {
                                          // Two tests for two moments: `enabled` is the value from
                                          // the draw, `p.busy` the one at the click. A request
                                          // started after the draw, as by the first of two quick
                                          // clicks, is caught by the second test.
                                          if (enabled && !p.busy) action(p, w, cx);
                                      }));
}

gui::Div heading_block(const char* title, const char* lead) {
    // Returns the column itself, so the settings and help panels go on adding their own children
    // below the heading.
    return gui::div()
        .flex_col()
        .child(label(title, 25, HEAD).font_weight(gui::font_weight::SEMIBOLD).mb(gui::rems(1.25)))
        .child(label(lead, 13, SOFT_TEXT).line_height(gui::px(23)).mb(gui::rems(1.25)));
}

// ---- the sign-in panel's variants ------------------------------------------------

gui::Div development_variant(ProductRoot& root, Cx& cx) {
    // `variant` chooses this form only with a configuration at hand, so there is no test for one
    // here. Both buttons call `sign_in` with a role name, while the browser form calls it with
    // none.
    bool enabled = !root.busy;
    return gui::div()
        .flex_col()
        .w_full()
        .child(status_line(root))
        .child(label("本机开发服务", 12, SOFT_TEXT).mb(gui::rems(0.75)))
        .child(primary_look(page_button(root.controls, "auth-dev-teacher", "教师测试身份", enabled, cx,
                                        [](ProductRoot& p, gui::Window&, Cx& cx) { p.sign_in(std::string("teacher"), cx); }),
                            enabled))
        .child(link_look(page_button(root.controls, "auth-dev-student", "学生测试身份", enabled, cx,
                                     [](ProductRoot& p, gui::Window&, Cx& cx) { p.sign_in(std::string("student"), cx); }),
                         enabled));
}

gui::Div browser_variant(ProductRoot& root, Cx& cx) {
    // Needs both the configuration and the client; with either missing the button is drawn dimmed
    // and does nothing.
    bool connected = root.auth_config && root.client;
    bool enabled = connected && !root.busy;
    gui::Div column = gui::div().flex_col().w_full().child(status_line(root));
    column.child(primary_look(page_button(root.controls, "auth-browser", "通过浏览器登录", enabled, cx,
                                          [](ProductRoot& p, gui::Window&, Cx& cx) { p.sign_in(std::nullopt, cx); }),
                              enabled));
    // Drawn only while a request runs. It is built from `ui::button` directly because
    // `page_button` drops clicks while `busy` is set, which is just when this one has to work.
    if (root.busy)
        column.child(root.controls.focusable(ui::pressed(ui::button(gui::ElementId("auth-cancel"), "取消等待", false, ui::ACCENT, cx,
                                            [](ProductRoot& p, gui::Window&, Cx& cx) { p.cancel_wait(cx); }),
                                 false)));
    return column;
}

gui::Div email_variant(ProductRoot& root, Cx& cx) {
    const bool busy = root.busy;
    // Can be false here, since `variant` falls back to this form when there is no configuration
    // yet. The fields are then still shown, but sending and submitting are disabled and a retry
    // link appears at the end.
    const bool connected = root.auth_config && root.client;
    const bool password_tab = root.sign_in_form.password_mode;
    gui::Div column = gui::div().flex_col().w_full();

    gui::Div tabs = ui::row().id("auth-tabs").gap_x(gui::rems(1.75)).border_b(gui::px(1)).border_color(RULE).mb(gui::rems(1.5));
    // Both tabs are drawn each time; `password_tab` decides which fields follow below them.
    for (const auto& entry : TABS) tabs.child(tab_link(root, entry, cx));
    column.child(std::move(tabs));

    column.child(label("邮箱", 12, HEAD).mb(gui::rems(0.5)));
    // The frame and the hint get the same field name, so the red border and the message under it
    // appear together.
    column.child(field_frame(root, LoginField::Email, root.fields.email_input));
    column.child(field_hint(root, LoginField::Email));

    // Only the open tab's fields are built. The address above is shared by both, so it survives a
    // change of tab.
    if (password_tab) {
        column.child(ui::row()
                         .justify_between()
                         .mt(gui::rems(1))
                         .mb(gui::rems(0.5))
                         .child(label("密码", 12, HEAD))
                         .child(link_look(page_button(root.controls, "auth-forgot", "忘记密码？", !busy, cx,
                                                      [](ProductRoot& p, gui::Window& w, Cx& cx) { p.forgot_password(w, cx); }),
                                          !busy)));
        // The label names what the click will do: "隐藏" while the password is readable, "显示" while
        // it is masked.
        bool revealed = root.fields.password_input.read().revealed;
        column.child(field_frame(root, LoginField::Password, root.fields.password_input)
                         .child(link_look(page_button(root.controls, "auth-reveal", revealed ? "隐藏" : "显示", !busy, cx,
                                                      [](ProductRoot& p, gui::Window&, Cx&) {
                                                          // The state to flip belongs to the input, so the
                                                          // change runs in the input's own context and not in
                                                          // the root's.
                                                          p.fields.password_input.update(
                                                              [](TextInput& t, gui::Context<TextInput>& c) { t.toggle_revealed(c); });
                                                      }),
                                          !busy, 12)));
        column.child(field_hint(root, LoginField::Password));
    } else {
        // Worked out afresh at each draw; `run_resend_countdown` asks for one every second, which
        // makes the label count down. With 59.2 s left it reads "60 秒后重发".
        std::uint64_t left = seconds_left(root.sign_in_form.resend_deadline, std::chrono::steady_clock::now());
        // Closed until the wait is over. `send_code` tests the deadline again, as time and state
        // can differ between the draw and the click.
        bool send_enabled = connected && left == 0 && !busy;
        gui::Div send = link_look(page_button(root.controls, "auth-send", send_label(left), send_enabled, cx,
                                              [](ProductRoot& p, gui::Window& w, Cx& cx) {
                                                  // `send_code` has to run before the focus is chosen,
                                                  // since it sets or clears `invalid_field`. A bad
                                                  // address puts the cursor back into the address;
                                                  // otherwise it goes to the code field, ready for
                                                  // typing.
                                                  p.send_code(cx);
                                                  w.focus(p.sign_in_form.invalid_field == LoginField::Email
                                                              ? p.fields.email_input.read().focus_handle
                                                              : p.fields.code_input.read().focus_handle);
                                              }),
                                  send_enabled, 12);
        // Undoes parts of `link_look`: all borders go and only the left one comes back, as a
        // divider between the input and the link. The order matters, because the zero border would
        // otherwise wipe out the divider.
        send = std::move(send).h(gui::px(22)).border(gui::px(0)).border_l(gui::px(1)).border_color(RULE.hsla()).rounded(gui::px(0));
        column.child(label("验证码", 12, HEAD).mt(gui::rems(1.25)).mb(gui::rems(0.5)));
        column.child(field_frame(root, LoginField::Code, root.fields.code_input).child(std::move(send)));
        column.child(field_hint(root, LoginField::Code));
    }

    // Shows progress and errors that belong to no field; a message about a field has already been
    // drawn by `field_hint` above.
    column.child(gui::div().mt(gui::rems(1)).child(status_line(root)));
    bool submit_enabled = connected && !busy;
    // The label depends on `busy` first, so during a request it reads "请稍候…" on either tab.
    column.child(primary_look(page_button(root.controls, "auth-submit", submit_label(busy, password_tab), submit_enabled, cx,
                                          [](ProductRoot& p, gui::Window& w, Cx& cx) { p.on_login_submit(w, cx); }),
                              submit_enabled));
    column.child(label(password_tab ? "首次使用？选择验证码登录，即可创建账号。" : "未注册的邮箱，验证后将自动创建账号。", 11,
                       SOFT_TEXT)
                     .text_center()
                     .line_height(gui::px(20))
                     .mt(gui::rems(0.75)));
    // Offered only when there is no connection and nothing is running, so a first connection
    // attempt in progress doesn't show it. The handler tests `busy` again because a request may
    // have begun after the draw.
    if (!connected && !busy)
        column.child(link_look(root.controls.focusable(ui::button(gui::ElementId("auth-retry"), "重新连接", false, ui::ACCENT, cx,
                                          [](ProductRoot& p, gui::Window&, Cx& cx) {
                                              if (!p.busy) p.connect(cx);
                                          })),
                               true));
    return column;
}

// ---- the landing page's panels ----------------------------------------------------

gui::Div settings_link(ProductRoot& root, const char* id, bool enabled, Cx& cx) {
    // The id is a parameter because the wide page draws this link in the hero pane and the narrow
    // one in the footer, each under its own id.
    return link_look(page_button(root.controls, id, "连接设置", enabled, cx,
                                 [](ProductRoot& p, gui::Window&, Cx&) { p.sign_in_form.landing_panel = LandingPanel::Settings; }),
                     enabled);
}

gui::Div back_link(ProductRoot& root, bool enabled, Cx& cx) {
    // Changes the panel and nothing else: what was typed in the form and the chosen tab are still
    // there on return.
    return link_look(page_button(root.controls, "auth-back", "返回登录", enabled, cx,
                                 [](ProductRoot& p, gui::Window&, Cx&) { p.sign_in_form.landing_panel = LandingPanel::SignIn; }),
                     enabled)
        .mt(gui::rems(1.25));
}

gui::Div settings_panel(ProductRoot& root, Cx& cx) {
    bool enabled = !root.busy;
    return heading_block("连接设置", "默认连接 澜禾中文，通常无需修改服务地址。")
        .w_full()
        .child(label("课堂服务地址", 12, HEAD).mb(gui::rems(0.5)))
        .child(root.fields.service_address_input)
        .child(gui::div().mt(gui::rems(1)).child(status_line(root)))
        .child(primary_look(page_button(root.controls, "auth-save-settings", "保存并连接", enabled, cx,
                                        [](ProductRoot& p, gui::Window&, Cx& cx) { p.connect(cx); }),
                            enabled))
        .child(back_link(root, enabled, cx));
}

gui::Div help_panel(ProductRoot& root, Cx& cx) {
    // Fixed text with no status line. The 10 minutes named here also stand in `CODE_SENT_TEXT` in
    // rules.hpp, so the two have to change together.
    return heading_block("登录帮助", "使用邮箱验证码即可登录或创建账号。已有密码，也可以切换到密码登录。")
        .w_full()
        .child(label("没有收到验证码？", 14, HEAD).mb(gui::rems(0.5)))
        .child(label("确认邮箱拼写，检查垃圾邮件，倒计时结束后可重新发送。验证码在 10 分钟内有效。", 13, SOFT_TEXT)
                   .line_height(gui::px(23))
                   .mb(gui::rems(1.25)))
        .child(label("忘记密码？", 14, HEAD).mb(gui::rems(0.5)))
        .child(label("先用验证码登录，再到账号设置中重设密码。", 13, SOFT_TEXT).line_height(gui::px(23)))
        .child(back_link(root, !root.busy, cx));
}

}  // namespace

// ---- shared parts -------------------------------------------------------------------

gui::Div status_line(const ProductRoot& root) {
    gui::Div column = gui::div().flex_col();
    // Empty when there is nothing to say, and also when the message belongs to a field, where
    // `field_hint` draws it; without the second test the same text would show twice. The empty
    // column is still returned, so callers can add it without asking.
    if (root.status.empty() || root.sign_in_form.invalid_field) return column;
    gui::Div line = gui::div().text_size(gui::px(12)).line_height(gui::px(20)).mb(gui::rems(0.75)).child(root.status);
    // Errors get a filled box. Progress and other notes are plain soft text, so they don't look
    // like a failure.
    if (root.status_is_error)
        line = std::move(line).text_color(ERROR_TEXT).p(gui::rems(0.75)).bg(ERROR_BG.hsla()).rounded(gui::rems(0.375));
    else
        line = std::move(line).text_color(SOFT_TEXT);
    return std::move(column).id("auth-status").child(std::move(line));
}

gui::Div field_frame(const ProductRoot& root, LoginField field, const gui::Entity<TextInput>& input) {
    // Both conditions are needed: an empty `invalid_field` equals no field, and a mark without an
    // error leaves the frame in its usual colour. The border is 1 px either way, so marking a
    // field doesn't shift the layout.
    bool marked = root.status_is_error && root.sign_in_form.invalid_field == field;
    return ui::row()
        .min_w(gui::px(0))
        .w_full()
        .border(gui::px(1))
        .rounded(gui::rems(0.375))
        .overflow_hidden()
        .border_color(marked ? ERROR_TEXT.hsla() : RULE.hsla())
        .child(gui::div().flex_1().min_w(gui::px(0)).child(input));
}

gui::Div field_hint(const ProductRoot& root, LoginField field) {
    gui::Div column = gui::div().flex_col();
    // The same test as in `field_frame`. Otherwise the column stays empty and takes no room.
    if (root.status_is_error && root.sign_in_form.invalid_field == field)
        column.child(label(root.status, 11, ERROR_TEXT).mt(gui::rems(0.5)));
    return column;
}

gui::Div tab_link(ProductRoot& root, const TabEntry& entry, Cx& cx) {
    bool enabled = !root.busy;
    bool active = root.sign_in_form.password_mode == entry.password_tab;
    // Copied out so that the handler holds a plain value and no reference to `entry`.
    bool tab = entry.password_tab;
    gui::Div b = page_button(root.controls, entry.id, entry.label, enabled, cx,
                             [tab](ProductRoot& p, gui::Window&, Cx& cx) { p.select_login_tab(tab, cx); });
    // Turns the standard button into a tab by dropping its fill, side padding and round corners.
    // The bottom border is 2 px on both tabs and merely transparent on the inactive one, so the
    // text doesn't move when the tab changes.
    b = std::move(b)
            .self_auto()
            .bg(ui::transparent())
            .px(gui::px(0))
            .h(gui::px(37))
            .text_size(gui::px(14))
            .border(gui::px(0))
            .border_b(gui::px(2))
            .rounded(gui::px(0))
            .border_color(active ? ui::ACCENT.hsla() : ui::transparent())
            .text_color(active ? HEAD : SOFT_TEXT);
    if (active) b = std::move(b).font_weight(gui::font_weight::SEMIBOLD);
    return dimmed(ui::link_pressed(std::move(b), false, enabled), enabled);
}

gui::Div login_page(ProductRoot& root, Cx& cx) {
    gui::Div panel = gui::div()
                         .flex_col()
                         .w_full()
                         .child(label("欢迎来到 澜禾中文", 27, HEAD).font_weight(gui::font_weight::SEMIBOLD))
                         .child(label("登录后，开始你的下一堂课。", 13, SOFT_TEXT).mt(gui::rems(0.75)).mb(gui::rems(1.75)));
    // The heading above is the same for all three forms. Each draws its own status line, because
    // its place differs: at the top for the development and browser forms, above the submit button
    // for e-mail.
    switch (variant(root.auth_config)) {
        case Variant::Development: panel.child(development_variant(root, cx)); break;
        case Variant::Email: panel.child(email_variant(root, cx)); break;
        case Variant::Browser: panel.child(browser_variant(root, cx)); break;
    }
    return panel;
}

gui::Div landing_page(ProductRoot& root, float width, float height, Cx& cx) {
    // Computed at each draw from the current size, so resizing the window can switch between the
    // wide and the narrow page.
    LandingLayout l = landing_layout(width, height);
    bool enabled = !root.busy;
    gui::Div page = ui::row()
                        .id("landing")
                        .size_full()
                        .font_family("Segoe UI")
                        .bg(ui::WHITE)
                        .text_color(HEAD)
                        .key_context("Workbench")
                        .track_focus(root.focus_handle)
                        .on_action<workbench::NextFocus>([](const workbench::NextFocus&, gui::Window& w, gui::App&) { w.focus_next(); })
                        .on_action<workbench::PreviousFocus>(
                            [](const workbench::PreviousFocus&, gui::Window& w, gui::App&) { w.focus_prev(); })
                        .on_key_down([self = cx.weak_entity()](const gui::KeyDownEvent& event, gui::Window& w, gui::App&) {
                            // Any other key is left alone and travels on.
                            if (event.keystroke.key != "enter") return;
                            bool submitted = false;
                            (void)self.update([&](ProductRoot& p, Cx& cx) {
                                // Enter counts only on the sign-in panel, while idle and with a
                                // configured e-mail method. Before a configuration has arrived the
                                // e-mail form is already visible, but Enter does nothing yet.
                                if (p.busy || p.sign_in_form.landing_panel != LandingPanel::SignIn || !form_submits_on_enter(p.auth_config))
                                    return;
                                p.on_login_submit(w, cx);
                                // Set even if a check then fails, since the form has dealt with
                                // the key by marking the field.
                                submitted = true;
                                cx.notify();
                            });
                            // Stops the key only when it was used here, so in the other cases the
                            // elements further out still receive it.
                            if (submitted) w.stop_propagation();
                        });

    if (l.wide) {
        // The hero pane keeps its computed width, and the sign-in pane takes the rest. The two
        // stretching gaps, one after the brand mark and one before the bottom row, share the spare
        // height and so centre the text and picture between them. At 1200 × 720 the pane is 669.6
        // px wide and the illustration's box 523.2 × 275.
        page.child(gui::div()
                       .flex_col()
                       .w(gui::px(l.hero_width))
                       .h_full()
                       .flex_shrink_0()
                       .bg(HERO_BG.hsla())
                       .px(gui::px(l.hero_padding_x))
                       .py(gui::px(28))
                       .child(ui::brand_mark())
                       .child(gui::div().flex_1())
                       .child(gui::div()
                                  .flex_col()
                                  .gap(gui::rems(0.5))
                                  .child(label("把好奇心，", l.headline_size, HEAD).font_weight(gui::font_weight::SEMIBOLD))
                                  .child(label("带进每一堂课。", l.headline_size, HEAD).font_weight(gui::font_weight::SEMIBOLD)))
                       .child(label("专为海外中文教育设计", 13, SOFT_TEXT).mt(gui::rems(1.25)))
                       .child(label("从准备一节课，到一起完成一幅板书。", 13, SOFT_TEXT).mt(gui::rems(0.5)).mb(gui::rems(1.5)))
                       .child(illustration(l.illustration_width, l.illustration_height))
                       .child(label("面对面上课　·　一起阅读、写画　·　课前准备好", 11, SOFT_TEXT).text_center().mt(gui::rems(1)))
                       .child(gui::div().flex_1())
                       .child(ui::row()
                                  .justify_between()
                                  .mt(gui::rems(1.25))
                                  .child(settings_link(root, "auth-settings", enabled, cx))
                                  .child(label("让教与学，更专注。", 11, SOFT_TEXT))));
    }

    gui::Div card = gui::div().flex_col().w_full().max_w(gui::px(352));
    // The narrow page has no hero pane, so the brand mark moves into the card here and the
    // settings link into the footer below.
    if (!l.wide) card.child(ui::brand_mark().mb(gui::rems(2)));
    // Exactly one panel is drawn. `status` belongs to the root and not to a panel, so a message
    // can follow the user from one to another.
    switch (root.sign_in_form.landing_panel) {
        case LandingPanel::SignIn: card.child(login_page(root, cx)); break;
        case LandingPanel::Settings: card.child(settings_panel(root, cx)); break;
        case LandingPanel::Help: card.child(help_panel(root, cx)); break;
    }

    // The settings link and the version stand apart, not run together as one text.
    gui::Div footer = ui::row().justify_center().items_center().gap(gui::rems(0.75));
    if (!l.wide) footer.child(settings_link(root, "auth-settings-mobile", enabled, cx));
    footer.child(label(VERSION_LABEL, 10, VERSION_TEXT).id("auth-version"));

    // The help link and the footer keep their places while the part between them scrolls. Its zero
    // minimum height lets it shrink below its content, so a low window scrolls the card and
    // doesn't push the footer out. Inside, the minimum of the full height centres a short card,
    // and a taller one simply grows and scrolls.
    page.child(gui::div()
                   .flex_col()
                   .flex_1()
                   .min_w(gui::px(0))
                   .h_full()
                   .px(gui::px(l.pane_padding_x))
                   .py(gui::rems(1.5))
                   .child(ui::row()
                              .justify_end()
                              .child(link_look(page_button(root.controls, "auth-help", "登录帮助", enabled, cx,
                                                           [](ProductRoot& p, gui::Window&, Cx&) { p.sign_in_form.landing_panel = LandingPanel::Help; }),
                                               enabled)))
                   .child(gui::div()
                              .id("auth-scroll")
                              .flex_1()
                              .min_h(gui::px(0))
                              .overflow_y_scroll()
                              .child(gui::div()
                                         .flex_col()
                                         .min_h(gui::relative(1))
                                         .w_full()
                                         .items_center()
                                         .justify_center()
                                         .py(gui::rems(1.5))
                                         .child(std::move(card))))
                   .child(std::move(footer)));
    return page;
}

// ---- the illustration ------------------------------------------------------------------

gui::Div illustration(float width, float height) {
    // The height is an upper limit: the frame may come out lower, because it is also held to the
    // width divided by 1.43. A box of 610 × 390 keeps 390, since 610 / 1.43 is about 427.
    IllustrationLayout l = illustration_layout(width, height);
    constexpr ui::Rgb FRAME{0x252628}, FRAME_RULE{0x3D3E40}, CHROME_TEXT{0xC4C4C7}, PAGE{0xFFFFFD}, PAGE_HEAD{0x859476},
        PAGE_RULE{0xE5E8DC}, STORY{0x354334}, TOOLS_BG{0x343538}, TOOL_TINT{0xC4C4C8};
    static constexpr std::pair<const char*, const char*> PARTICIPANTS[] = {{"teacher-portrait", "Yalo · 老师"},
                                                                           {"student-portrait", "禾禾 · 学生"}};
    static constexpr const char* STORY_LINES[] = {"风轻轻地吹过山坡，", "一颗小种子离开了家。", "它越过小溪，飞过田野，",
                                                  "想去看看远方的世界。"};
    static constexpr const char* TOOLS[] = {"pointer", "pen", "eraser", "text"};

    // This fixed height, like the title bar's 26 px, is part of the 123 that `illustration_layout`
    // takes off for the stage. Changing one means changing the other, and the strip must not
    // shrink for the sum to hold.
    gui::Div strip = ui::row()
                         .h(gui::px(73))
                         .flex_shrink_0()
                         .justify_center()
                         .gap(gui::rems(0.5))
                         .py(gui::rems(0.5))
                         .border_b(gui::px(1))
                         .border_color(FRAME_RULE.hsla());
    // The caption lies over the lower edge of the picture on a half-transparent band, placed
    // relative to the tile, so it takes no height from the picture.
    for (const auto& [picture, caption] : PARTICIPANTS)
        strip.child(gui::div()
                        .relative_position()
                        .w(gui::px(98))
                        .h(gui::px(56))
                        .rounded(gui::rems(0.25))
                        .overflow_hidden()
                        .child(gui::picture(std::string(picture) + ".svg").size_full())
                        .child(gui::div()
                                   .absolute()
                                   .bottom(gui::px(0))
                                   .left(gui::px(0))
                                   .w_full()
                                   .p(gui::rems(0.25))
                                   .bg(gui::rgba(0x202124AA))
                                   .text_size(gui::px(7))
                                   .text_color(ui::WHITE)
                                   .child(caption)));

    gui::Div story = gui::div().flex_col().mt(gui::rems(0.75)).gap(gui::rems(0.5));
    // `story_lines` runs from 2 to 4 and the table has four lines, so the index stays inside it; a
    // larger count would need more lines in the table first. A stage of 152 shows two lines, one
    // of 190 three and one of 267 all four.
    for (int i = 0; i < l.story_lines; ++i) story.child(label(STORY_LINES[i], 10, STORY));

    gui::Div tools = gui::div()
                         .flex_col()
                         .gap(gui::rems(0.5))
                         .px(gui::rems(0.25))
                         .py(gui::rems(0.5))
                         .bg(TOOLS_BG.hsla())
                         .rounded(gui::rems(0.375));
    for (const char* tool : TOOLS) tools.child(ui::icon(tool).size(gui::px(15)).text_color(TOOL_TINT));

    // Clips at the rounded corners, as does the page inside it, so text too long for a low stage
    // is cut off and doesn't spill out. The plant picture is placed from the page's lower right
    // corner and takes no room from the story, and its size follows the width and the stage: 130.8
    // × 98.8 for a box of 523.2 × 275.
    return gui::div()
        .flex_col()
        .w(gui::px(width))
        .h(gui::px(l.frame_height))
        .flex_shrink_0()
        .bg(FRAME.hsla())
        .rounded(gui::rems(0.5))
        .overflow_hidden()
        .child(ui::row()
                   .h(gui::px(26))
                   .flex_shrink_0()
                   .px(gui::rems(0.75))
                   .justify_between()
                   .border_b(gui::px(1))
                   .border_color(FRAME_RULE.hsla())
                   .child(label("‹  禾禾的中文阅读", 8, CHROME_TEXT))
                   .child(label("课堂示意", 8, CHROME_TEXT)))
        .child(std::move(strip))
        .child(ui::row()
                   .flex_1()
                   .min_h(gui::px(0))
                   .px(gui::rems(1))
                   .py(gui::rems(0.75))
                   .gap(gui::rems(0.5))
                   .child(gui::div()
                              .flex_col()
                              .relative_position()
                              .h(gui::px(l.stage_height))
                              .flex_1()
                              .min_w(gui::px(0))
                              .px(gui::rems(1.25))
                              .py(gui::rems(1))
                              .bg(PAGE.hsla())
                              .rounded(gui::rems(0.25))
                              .overflow_hidden()
                              .child(label("阅读与表达    /    第 4 课", 8, PAGE_HEAD)
                                         .pb(gui::rems(0.5))
                                         .border_b(gui::px(1))
                                         .border_color(PAGE_RULE.hsla()))
                              .child(label("小种子的旅行", l.title_size, STORY)
                                         .font_family("Segoe UI")
                                         .mt(gui::rems(0.75)))
                              .child(std::move(story))
                              .child(gui::div()
                                         .absolute()
                                         .right(gui::px(12))
                                         .bottom(gui::px(15))
                                         .w(gui::px(l.sprout_width))
                                         .h(gui::px(l.sprout_height))
                                         .child(gui::picture("login-sprout.svg").size_full())))
                   .child(std::move(tools)));
}

}  // namespace workspace::product::login
