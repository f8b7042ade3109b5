/*
 * Turns user actions on the product pages into background requests to the control service and
 * applies the answers to the state of ProductRoot. A handler checks its input, builds a path and
 * body, and passes a closure to start_request, which marks the root busy and runs the closure
 * through await_request. The closure works on copies and returns a Failure or an outcome, which
 * on_request_outcome applies on the root. busy admits one request at a time, and
 * request_generation tells a current answer from one that was cancelled. Members, library, board
 * and classroom views are opened here too and report their closing through subscriptions.
 */
#include "workspace/product/product_root.hpp"

#include <algorithm>

#include "control/auth/lifecycle.hpp"
#include "control/auth/oidc.hpp"
#include "control/auth/requests.hpp"
#include "control/email_auth/email_auth.hpp"
#include "control/invitation.hpp"
#include "control/auth/saved_login.hpp"
#include "core/uuid.hpp"
#include "workspace/product/login/rules.hpp"
#include "yalo_native.h"

namespace workspace::product {

using input::TextInput;

// The write is named as done before the reload error follows, because a failed reload does not
// undo it.
std::string stale_save_text(std::string_view reload_error) {
    return "已保存，但列表未能刷新，显示的内容可能不是最新：" + std::string(reload_error);
}

std::string stale_invitation_text(std::string_view reload_error) {
    return "邀请码已生成，有效期 48 小时，仅限一人使用；但列表未能刷新：" + std::string(reload_error);
}

namespace {

// The parameters are taken by value because the coroutine frame must own them across the
// suspension. The root is held weakly, so a request that outlives it does not keep it alive.
gui::Task<> await_request(gui::WeakEntity<ProductRoot> root, std::uint64_t generation,
                          std::function<RequestResult()> work) {
    RequestResult result = co_await gui::background(std::move(work));
    (void)root.update([&](ProductRoot& p, gui::Context<ProductRoot>& cx) {
        // Passes on the generation from the start of the request, not the current one; the
        // comparison of the two decides whether the answer still counts.
        p.on_request_outcome(generation, std::move(result), cx);
    });
}

// The reload after a write: the write is done whatever the reload answers.
std::optional<std::string> reload_into(const control::ControlClient& client, const std::optional<std::string>& tenant,
                                       std::optional<Overview>& out) {
    // A returned string means failure and nullopt means success. out is written only on success,
    // so after a failed reload the caller's overview stays empty and the one on screen is kept.
    auto loaded = control::load_overview(client, tenant);
    if (!loaded) return loaded.error();
    out = std::move(*loaded);
    return std::nullopt;
}


// The login of a client of its own, for ending it when its sign-in is dropped.
std::optional<control::LoginSession> session_of(const control::ControlClient& c) {
    // Returns a copy, so the slot is not held locked while the caller goes on. Both a slot that
    // cannot be had and a slot without a login give nullopt.
    auto slot = c.session().lock();
    if (!slot || !*slot) return std::nullopt;
    return **slot;
}

// Deletes the saved entry of the client's service when it holds this login, and only
// then: a later sign-in may have saved its own login there meanwhile.
void forget_saved_login(const control::ControlClient& c, const control::LoginSession& session) {
    // Without a refresh token there is nothing to compare with the saved entry, and a login not
    // marked persist is not treated as saved.
    if (!session.persist || !session.refresh_token) return;
    // The account name is derived from the service address, so the lookup concerns the entry of
    // this service.
    const std::string account = control::auth::credential_account(c.base_text());
    auto bytes = control::auth::credential_read(control::auth::CREDENTIAL_TARGET, account);
    if (!bytes) return;
    auto saved = control::auth::from_bytes<control::auth::Saved>(*bytes);
    // The refresh token identifies the login. An entry that cannot be decoded, or that holds
    // another token, is left in place.
    if (saved && saved->refresh == *session.refresh_token)
        (void)control::auth::credential_delete(control::auth::CREDENTIAL_TARGET, account);
}

}  // namespace

// A development or browser sign-in on a client of its own. Nothing reaches the
// workbench's session slot before the outcome is applied, and the login is saved only
// while the sign-in has not been cancelled.
RequestResult run_sign_in(const std::string& base, const control::ControlClient::Options& options,
                          const std::optional<std::string>& role, const std::atomic<bool>& cancel) {
    // The new client takes the address and options of the workbench's client but fills a session
    // slot of its own, so a failed or cancelled attempt leaves the current client as it was.
    auto own = control::ControlClient::create(base, options);
    if (!own) return Failure{own.error()};
    // Only the browser sign-in is handed the cancel flag. A cancel during dev_login is noticed at
    // the check after the overview has loaded.
    auto signed_in = role ? control::dev_login(*own, *role)
                          : control::auth::oidc_sign_in(*own, cancel, control::auth::open_in_browser, false);
    if (!signed_in) return Failure{signed_in.error()};
    // The overview is loaded before the login is saved, so a login whose overview cannot be read
    // leaves no saved entry behind.
    auto o = control::load_overview(*own);
    if (!o) return Failure{o.error()};
    if (cancel.load()) return Failure{"已取消登录"};
    // Only a browser sign-in is saved; one made with a role skips this block and goes straight to
    // the result.
    if (!role) {
        std::optional<control::LoginSession> kept;
        {
            auto slot = own->session().lock();
            // persist is set before the copy is taken, so kept carries it as well. Without it
            // forget_saved_login would return at its first check and a cancelled login would stay
            // saved.
            if (!slot || !*slot) return Failure{"登录状态不可用"};
            (*slot)->persist = true;
            kept = **slot;
        }
        auto saved = control::auth::keep_login_after_sign_in(base, *kept);
        if (!saved) return Failure{saved.error()};
        // The cancel may arrive while the login is being saved, after the earlier check has
        // passed. This second check takes the new entry back.
        if (cancel.load()) {
            forget_saved_login(*own, *kept);
            return Failure{"已取消登录"};
        }
    }
    // The client travels with the overview, so on_request_outcome can replace both in one step. A
    // plain reload leaves this last part empty.
    return outcome::Loaded{std::move(*o), {}, std::move(*own)};
}

// Made outside the coroutine: GCC 12 destroys a capturing lambda built inside one twice.
std::function<void()> dropped_job(std::shared_ptr<RequestResult> result) {
    // std::function needs a copyable callable, and a captured shared pointer is one whatever the
    // result holds. The job moves the result out, so it is meant to run once.
    return [result] { end_dropped_sign_in(std::move(*result)); };
}

// Puts the credential store work in the background, because on_request_outcome spawns this and
// returns without waiting.
gui::Task<> end_dropped(std::shared_ptr<RequestResult> result) {
    co_await gui::background(dropped_job(std::move(result)));
}

// Only a Loaded outcome with a client in signed_in brings a login of its own. Failures, reloads,
// writes and other outcomes return here untouched, since they ran on the workbench's client or
// brought no login.
void end_dropped_sign_in(RequestResult result) {
    auto* outcome = std::get_if<RequestOutcome>(&result);
    auto* loaded = outcome ? std::get_if<outcome::Loaded>(outcome) : nullptr;
    if (!loaded || !loaded->signed_in) return;
    control::ControlClient own = std::move(*loaded->signed_in);
    // The login must be copied before the slot is emptied, since its refresh token is what
    // forget_saved_login looks for afterwards.
    auto session = session_of(own);
    {
        auto slot = own.session().lock();
        if (slot) slot->reset();
    }
    if (session) forget_saved_login(own, *session);
}

namespace {
}  // namespace

// ---- creation ----------------------------------------------------------------

gui::Entity<ProductRoot> ProductRoot::open(gui::App& app, const shell::Modes& modes) {
    // Either smoke mode alone is enough to keep the root from connecting at start.
    const bool smoke = modes.login_ui_smoke || modes.product_ui_smoke;
    return open(app, input::WorkbenchFields::create(app), !smoke, modes);
}

gui::Entity<ProductRoot> ProductRoot::open(gui::App& app, input::WorkbenchFields fields, bool connect_at_start,
                                           const shell::Modes& modes) {
    // One media session is made for the whole root and later handed to both the free board and the
    // classroom view, so the two share its calls.
    auto media = app.create<scene::media::MediaSession>(
        [](gui::Context<scene::media::MediaSession>& cx) { return scene::media::MediaSession::create(cx); });
    auto root = app.create<ProductRoot>([&](gui::Context<ProductRoot>&) {
        ProductRoot p;
        p.fields = std::move(fields);
        p.modes = modes;
        p.media_session = media;
        // The id is random for each root, so it does not survive a restart. enter_classroom sends
        // it when joining a session.
        p.device_id = core::Uuid::random().to_string();
        return p;
    });
    // connect comes after the creation because start_request needs a weak handle to an entity that
    // already exists.
    if (connect_at_start) root.update([](ProductRoot& p, gui::Context<ProductRoot>& cx) { p.connect(cx); });
    return root;
}

// ---- the request runner --------------------------------------------------------

void ProductRoot::start_request(std::string progress, std::function<RequestResult()> work,
                                gui::Context<ProductRoot>& cx) {
    // busy is set here but not tested, so a caller must test it first. A second start during a
    // running request would raise the generation, and the first answer would be dropped even if
    // its write had gone through.
    busy = true;
    fields.set_sign_in_enabled(false);
    // Clearing the error flag here lets the branches of on_request_outcome set it only when
    // something went wrong.
    status_is_error = false;
    status = std::move(progress);
    result_shown_on.reset();
    ++request_generation;
    cx.notify();
    gui::spawn(await_request(cx.weak_entity(), request_generation, std::move(work))).detach();
}

// Drops everything that belongs to the previous service before asking the new one. If the
// connection fails, client stays empty, and handlers that need one return without doing anything.
void ProductRoot::connect(gui::Context<ProductRoot>& cx) {
    if (busy) return;
    sign_in_form.invalid_field.reset();
    sign_in_form.resend_deadline.reset();
    // The address is copied out of the input now, because the closure runs in the background and
    // must not read the fields.
    std::string address(fields.service_address_input.read().value());
    overview.reset();
    client.reset();
    auth_config.reset();
    sign_in_form.code_challenge.reset();
    TextInput::clear(fields.code_input);
    TextInput::clear(fields.password_input);
    TextInput::clear(fields.password_confirm_input);
    start_request("正在连接课堂服务…",
                  [address]() -> RequestResult {
                      auto made = control::ControlClient::create(address);
                      if (!made) return Failure{made.error()};
                      auto config = control::auth::fetch_config(*made);
                      if (!config) return Failure{config.error()};
                      std::optional<Overview> loaded;
                      // A service that offers only development sign-in has no saved login to
                      // restore, so loaded stays empty for it.
                      if (!config->development_only) {
                          auto restored = control::auth::restore_saved_login(*made);
                          // A saved login that cannot be restored counts as none.
                          if (restored && *restored == control::auth::Restore::Restored) {
                              auto o = control::load_overview(*made);
                              // Unlike a failed restore, a restored login whose overview cannot be
                              // loaded fails the whole connection, and the client made here is
                              // dropped with it.
                              if (!o) return Failure{o.error()};
                              loaded = std::move(*o);
                          }
                      }
                      // An empty overview is a valid result: the service is reached, but nobody is
                      // signed in yet.
                      return outcome::Connected{std::move(*made), std::move(*config), std::move(loaded)};
                  },
                  cx);
}

void ProductRoot::sign_in(std::optional<std::string> role, gui::Context<ProductRoot>& cx) {
    if (!client || busy) return;
    // Each attempt gets a new flag. Setting a shared one back to false could revive an earlier
    // attempt that was cancelled but is still running.
    sign_in_form.sign_in_cancel = std::make_shared<std::atomic<bool>>(false);
    start_request("正在登录，请在浏览器完成验证…",
                  [base = client->base_text(), options = client->options(), role,
                   cancel = sign_in_form.sign_in_cancel]() -> RequestResult {
                      return run_sign_in(base, options, role, *cancel);
                  },
                  cx);
}

// Needs an earlier sign_in, which creates the flag. The background job is not waited for: it sees
// the flag at its next check, while the root is free for a new request at once.
void ProductRoot::cancel_sign_in(gui::Context<ProductRoot>& cx) {
    sign_in_form.sign_in_cancel->store(true);
    // Raising the generation makes the answer of the cancelled job out of date, so even a sign-in
    // that completes is sent to end_dropped instead of being applied.
    ++request_generation;
    busy = false;
    // The inputs stay as the request left them until the next request ends.
    status = "已取消";
    cx.notify();
}

void ProductRoot::load_courses(gui::Context<ProductRoot>& cx) {
    if (busy || !client) return;
    // Asking for the tenant now shown keeps the user in the same institution after the reload.
    // Without an overview no tenant is named.
    std::optional<std::string> tenant = overview ? overview->tenant : std::nullopt;
    start_request("正在加载课程…",
                  [c = *client, tenant]() -> RequestResult {
                      auto o = control::load_overview(c, tenant);
                      if (!o) return Failure{o.error()};
                      return outcome::Loaded{std::move(*o), {}};
                  },
                  cx);
}

// The common way for page writes. A failed write returns a Failure and skips the reload; a failed
// reload after a successful write is still a Loaded outcome, with the error in stale, so the user
// is told that the change was saved.
void ProductRoot::send_write(std::string path, std::string method, control::Json body, gui::Context<ProductRoot>& cx) {
    if (!client || busy) return;
    std::optional<std::string> tenant = overview ? overview->tenant : std::nullopt;
    start_request("正在保存…",
                  [c = *client, tenant, path = std::move(path), method = std::move(method),
                   body = std::move(body)]() -> RequestResult {
                      auto written = c.request<control::Json>(method, path, body);
                      if (!written) return Failure{written.error()};
                      outcome::Loaded loaded;
                      // Marks the outcome as a write, so its message is tied to the page; plain
                      // reloads leave result_shown_on empty.
                      loaded.write = true;
                      if (auto error = reload_into(c, tenant, loaded.overview)) loaded.stale = *error;
                      return loaded;
                  },
                  cx);
}

// The overview is replaced only when the new tenant's data has arrived. On failure the old
// overview stays, and with it the old tenant.
void ProductRoot::switch_tenant(std::string progress, control::ControlClient c, std::string tenant,
                                gui::Context<ProductRoot>& cx) {
    if (busy) return;
    start_request(std::move(progress),
                  [c = std::move(c), tenant = std::move(tenant)]() -> RequestResult {
                      auto o = control::load_overview(c, tenant);
                      if (!o) return Failure{o.error()};
                      return outcome::Loaded{std::move(*o), {}};
                  },
                  cx);
}

void ProductRoot::create_invitation(std::string progress, std::string course_id, gui::Context<ProductRoot>& cx) {
    if (busy || !client) return;
    auto path = tenant_path(overview, "invitations");
    if (!path) return;
    // Dereferencing here relies on tenant_path having given no path when there is no overview or
    // no tenant.
    std::string tenant = *overview->tenant;
    start_request(std::move(progress),
                  [c = *client, path = *path, tenant, course_id = std::move(course_id)]() -> RequestResult {
                      auto answer = c.request<control::Json>("POST", path, invitation_body(course_id));
                      if (!answer) return Failure{answer.error()};
                      // An answer that is not an object gets the end iterator, so the check below
                      // rejects it together with a missing token or one that is not a string.
                      auto token = answer->is_object() ? answer->find("token") : answer->end();
                      if (!answer->is_object() || token == answer->end() || !token->is_string())
                          return Failure{"邀请码响应无效"};
                      outcome::InvitationCreated made;
                      // The code joins the tenant and the token, because redeem_invitation needs
                      // the tenant for its path and the token for its body.
                      made.invitation = {course_id, control::invitation_code({tenant, token->get<std::string>()})};
                      // The invitation already exists at this point, so a failed reload is
                      // reported beside the code and does not discard it.
                      if (auto error = reload_into(c, tenant, made.overview)) made.stale = *error;
                      return made;
                  },
                  cx);
}

void ProductRoot::set_password(gui::Context<ProductRoot>& cx) {
    // The two inputs are compared before anything is sent, so a mismatch never reaches the
    // service.
    std::string password(fields.password_input.read().value());
    if (password != fields.password_confirm_input.read().value()) {
        status_is_error = true;
        status = "两次输入的密码不一致";
        return;
    }
    if (!client || busy) return;
    start_request("正在设置密码…",
                  [c = *client, password]() -> RequestResult {
                      auto set = control::email_auth::set_password(c, password);
                      if (!set) return Failure{set.error()};
                      return outcome::PasswordSet{};
                  },
                  cx);
}

void ProductRoot::sign_out(std::string progress, control::ControlClient c, gui::Context<ProductRoot>& cx) {
    if (busy) return;
    start_request(std::move(progress),
                  [c = std::move(c)]() -> RequestResult {
                      auto ended = control::auth::sign_out(c);
                      // There are three ways to end: signed out cleanly, signed out with a
                      // warning, or still signed in. After an error the session slot, not the
                      // error itself, decides between the last two.
                      if (ended) return outcome::SignedOut{};
                      // Still signed in (the revocation failed): an error, the pages stay.
                      auto slot = c.session().lock();
                      if (!slot || slot->has_value()) return Failure{ended.error()};
                      // The slot is empty, so the user is signed out here although the call
                      // reported an error. The text becomes a warning on the signed-out page.
                      return outcome::SignedOut{ended.error()};
                  },
                  cx);
}

void ProductRoot::enter_classroom(Lesson lesson, bool teacher, gui::Context<ProductRoot>& cx) {
    // The free board uses the same media session, so a call still going on there is hung up before
    // the classroom takes the session over.
    if (media_session.read().phase() != 0) media_session.update(scene::media::MediaSession::hang_up_closure());
    if (!client || !overview || !overview->tenant || busy) return;
    start_request("正在进入课堂…",
                  [c = *client, tenant = *overview->tenant, lesson = std::move(lesson), teacher,
                   device = device_id]() -> RequestResult {
                      auto room = control::room::join_session(c, tenant, lesson.id, teacher, device);
                      if (!room) return Failure{room.error()};
                      // The handle is shared because both the room view and joined_room hold it.
                      return outcome::RoomJoined{std::make_shared<control::room::RoomHandle>(std::move(*room)),
                                                 lesson.title, lesson.course_id};
                  },
                  cx);
}

// ---- outcomes -----------------------------------------------------------------

void ProductRoot::on_request_outcome(std::uint64_t generation, RequestResult result, gui::Context<ProductRoot>& cx) {
    // Example: a sign-in starts as generation 7 and its cancel raises the counter to 8, so the
    // answer arriving with 7 is dropped. busy is not touched on this path, because a newer request
    // may already be running.
    if (generation != request_generation) {
        // A sign-in that finished after its cancel signs nobody in: its login ends here.
        gui::spawn(end_dropped(std::make_shared<RequestResult>(std::move(result)))).detach();
        return;
    }
    busy = false;
    fields.set_sign_in_enabled(true);

    // A failure changes only the message. What the user typed stays in the inputs, so the same
    // action can be tried again.
    if (auto* failure = std::get_if<Failure>(&result)) {
        status_is_error = true;
        status = std::move(failure->text);
        cx.notify();
        return;
    }
    std::visit(
        [&](auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, outcome::Connected>) {
                client = std::move(o.client);
                auth_config = std::move(o.config);
                // Empty when no login was restored; the landing panel is then set to sign-in.
                overview = std::move(o.overview);
                if (overview) order_lessons(overview->lessons);
                status.clear();
                sign_in_form.landing_panel = LandingPanel::SignIn;
            } else if constexpr (std::is_same_v<T, outcome::Loaded>) {
                // Set only by a sign-in made on its own client. Reloads and writes leave it empty
                // and the current client stays.
                if (o.signed_in) client = std::move(o.signed_in);
                // Empty when the reload after a write failed. The older lists then stay on screen,
                // and the stale text says so.
                if (o.overview) {
                    overview = std::move(o.overview);
                    order_lessons(overview->lessons);
                    schedule_list.reset(overview->lessons.size());  // cards change with their lessons
                }
                TextInput::clear(fields.code_input);
                sign_in_form.code_challenge.reset();
                sign_in_form.invalid_field.reset();
                // Ends the editing of a lesson after any load, so the next save_lesson creates a
                // lesson instead of changing the last one again.
                editing_lesson.reset();
                if (o.stale.empty()) {
                    status = "已更新";
                    if (o.write) result_shown_on = route;
                    // This notice replaces the plain message and is tied to the current page even
                    // when the outcome was no write.
                    if (control::auth::take_not_kept_notice()) {
                        status = std::string(control::auth::texts::NOT_KEPT);
                        result_shown_on = route;
                    }
                } else {
                    status = stale_save_text(o.stale);
                    status_is_error = true;
                }
            } else if constexpr (std::is_same_v<T, outcome::InvitationCreated>) {
                if (o.overview) {
                    overview = std::move(o.overview);
                    order_lessons(overview->lessons);
                }
                // The code is stored whether or not the lists were reloaded, since the invitation
                // is valid either way.
                invitation = std::move(o.invitation);
                if (o.stale.empty()) {
                    status = "邀请码已生成，有效期 48 小时，仅限一人使用";
                    result_shown_on = route;
                } else {
                    status = stale_invitation_text(o.stale);
                    status_is_error = true;
                }
            } else if constexpr (std::is_same_v<T, outcome::SignedOut>) {
                // Removes what the last user typed or loaded, but keeps client, so the next
                // sign-in needs no new connection.
                sign_in_form.code_challenge.reset();
                sign_in_form.resend_deadline.reset();
                TextInput::clear(fields.code_input);
                TextInput::clear(fields.password_input);
                TextInput::clear(fields.password_confirm_input);
                overview.reset();
                invitation.reset();
                route = Route::home();
                status = "已退出登录";
                if (!o.warning.empty()) {
                    status = std::move(o.warning);
                    status_is_error = true;
                }
            } else if constexpr (std::is_same_v<T, outcome::CodeSent>) {
                sign_in_form.code_challenge = CodeChallenge{o.email, o.challenge};
                // The deadline is stored before the countdown starts, because the countdown is
                // given nothing but a weak handle to the root.
                sign_in_form.resend_deadline = o.resend_at;
                gui::spawn(run_resend_countdown(cx.weak_entity())).detach();
                status = login::CODE_SENT_TEXT;
            } else if constexpr (std::is_same_v<T, outcome::PasswordSet>) {
                // Both inputs are emptied only on success; after a failure the user can send the
                // same password again.
                TextInput::clear(fields.password_input);
                TextInput::clear(fields.password_confirm_input);
                status = "密码已设置，其他设备的登录已失效。";
            } else if constexpr (std::is_same_v<T, outcome::RoomJoined>) {
                // The view takes the room, title and course from the outcome, so it must be opened
                // before the outcome is moved into joined_room below.
                auto view = room::RoomView::open(cx.app(), o.room, o.title, o.course_id, media_session,
                                                 modes.classroom_media_smoke, !modes.product_ui_smoke);
                cx.subscribe<room::RoomLeave>(view, [](ProductRoot& p, const gui::Entity<room::RoomView>&,
                                                       const room::RoomLeave&, gui::Context<ProductRoot>& cx) {
                      p.on_classroom_closed(cx);
                  }).detach();
                room_view = view;
                joined_room = std::move(o);
                // Paired with the call that passes 0 in on_classroom_closed.
                yalo_updater_set_busy(1);
                status.clear();
            }
        },
        std::get<RequestOutcome>(result));
    cx.notify();
}

// ---- handlers of the pages -----------------------------------------------------

void ProductRoot::show_courses_page() {
    // The page does not change during a request, because the outcome of a write ties its message
    // to the route current when the answer arrives.
    if (busy) return;
    route = Route::plain(Route::Page::Courses);
}

void ProductRoot::open_course(const std::string& course_id, const std::string& title) {
    if (busy) return;
    route = Route::course(course_id);
    // The input starts with the present title, so renaming begins from it. Dropping editing_lesson
    // makes the lesson form of this page create a new lesson.
    TextInput::set_text(fields.course_title_input, title);
    editing_lesson.reset();
}

void ProductRoot::edit_lesson(const Lesson& lesson) {
    if (busy) return;
    // While this is set, save_lesson sends a PUT for this lesson rather than a POST for a new one.
    editing_lesson = lesson;
    TextInput::set_text(fields.lesson_title_input, lesson.title);
    TextInput::set_text(fields.starts_at_input, lesson.starts_at);
    TextInput::set_text(fields.ends_at_input, lesson.ends_at);
    TextInput::set_text(fields.time_zone_input, lesson.time_zone);
    route = Route::course(lesson.course_id);
}

void ProductRoot::cancel_lesson(const Lesson& lesson, gui::Context<ProductRoot>& cx) {
    if (busy) return;
    // No path means that the record cannot be addressed, and nothing is sent.
    auto path = record_path(overview, "lessons", lesson.id);
    if (!path) return;
    // Cancelling is an update of the lesson with a changed body, not a deletion.
    send_write(*path, "PUT", cancel_lesson_body(lesson), cx);
}

void ProductRoot::select_tenant(const std::string& tenant, gui::Context<ProductRoot>& cx) {
    if (busy || !client || !overview) return;
    // The route may name a course of the tenant being left, so it goes home before the other
    // tenant's overview arrives.
    route = Route::home();
    switch_tenant("正在切换机构…", *client, tenant, cx);
}

void ProductRoot::create_course(gui::Context<ProductRoot>& cx) {
    if (busy) return;
    // This check also guards the use of overview in the body below.
    auto path = tenant_path(overview, "courses");
    if (!path) return;
    send_write(*path, "POST",
               create_course_body(fields.course_title_input.read().value(), overview->account.user.id), cx);
}

void ProductRoot::rename_course(const Course& course, gui::Context<ProductRoot>& cx) {
    if (busy) return;
    auto path = record_path(overview, "courses", course.id);
    if (!path) return;
    send_write(*path, "PUT", rename_course_body(fields.course_title_input.read().value(), course), cx);
}

void ProductRoot::archive_or_restore_course(const Course& course, gui::Context<ProductRoot>& cx) {
    if (busy) return;
    auto path = record_path(overview, "courses", course.id);
    if (!path) return;
    // One handler serves both directions; the body is built from the course alone, so its present
    // state decides which one is sent.
    send_write(*path, "PUT", archive_course_body(course), cx);
}

void ProductRoot::invite_student(const std::string& course_id, gui::Context<ProductRoot>& cx) {
    if (busy || !client || !tenant_path(overview, "invitations")) return;
    create_invitation("正在生成邀请…", course_id, cx);
}

void ProductRoot::save_lesson(const std::string& course_id, gui::Context<ProductRoot>& cx) {
    if (busy) return;
    LessonTexts texts{std::string(fields.lesson_title_input.read().value()),
                      std::string(fields.starts_at_input.read().value()),
                      std::string(fields.ends_at_input.read().value()),
                      std::string(fields.time_zone_input.read().value())};
    // When editing, the path and body come from the stored lesson and course_id is not used.
    // Otherwise the lesson is created in the course given.
    if (editing_lesson) {
        auto path = record_path(overview, "lessons", editing_lesson->id);
        if (!path) return;
        send_write(*path, "PUT", reschedule_lesson_body(texts, *editing_lesson), cx);
    } else {
        auto path = tenant_path(overview, "lessons");
        if (!path) return;
        send_write(*path, "POST", new_lesson_body(texts, course_id), cx);
    }
}

void ProductRoot::redeem_invitation(gui::Context<ProductRoot>& cx) {
    if (busy) return;
    // A code that cannot be parsed is answered here, with the parser's own error, and no request
    // is made.
    auto parsed = control::parse_invitation_code(fields.invitation_code_input.read().value());
    if (!parsed) {
        status_is_error = true;
        status = parsed.error();
        return;
    }
    control::Json body = control::Json::object();
    body["token"] = parsed->token;
    // The tenant was checked as a UUID by the code reader.
    send_write("v1/tenants/" + parsed->tenant + "/invitations/accept", "POST", std::move(body), cx);
}

void ProductRoot::bootstrap_studio(gui::Context<ProductRoot>& cx) {
    if (busy) return;
    control::Json body = control::Json::object();
    body["name"] = fields.school_name_input.read().value();
    body["homeRegion"] = fields.home_region_input.read().value();
    // The path names no tenant, so unlike the course and lesson writes this works for an account
    // that has none.
    send_write("v1/account/bootstrap", "POST", std::move(body), cx);
}

void ProductRoot::log_out(gui::Context<ProductRoot>& cx) {
    if (busy || !client) return;
    // The request gets its own copy of the client, while the member stays for the next sign-in.
    control::ControlClient copy = *client;
    overview.reset();
    // The board holds the last user's ink; the next user starts with a new one.
    free_board.reset();
    free_board_open = false;
    media_session.update(scene::media::MediaSession::hang_up_closure());
    sign_out("正在退出…", std::move(copy), cx);
}

void ProductRoot::open_members(const Course& course, gui::Context<ProductRoot>& cx) {
    // busy is not tested, since opening the view starts no request through start_request.
    if (!client || !overview || !overview->tenant) return;
    auto view = members::MembersView::open(cx.app(), *client, *overview->tenant, course.id, course.title);
    cx.subscribe<members::MembersEvent>(view, [](ProductRoot& p, const gui::Entity<members::MembersView>&,
                                                 const members::MembersEvent& event, gui::Context<ProductRoot>& cx) {
          // The root holds the view in members_view, and this event is what releases it.
          if (event == members::MembersEvent::Back) p.on_members_closed(cx);
      }).detach();
    members_view = view;
    cx.notify();
}

// The closing handler captures the course id by value, because the course reference is not valid
// beyond this call.
void ProductRoot::open_library(const Course& course, gui::Context<ProductRoot>& cx) {
    if (!client || !overview || !overview->tenant) return;
    auto view = library::LibraryView::create(cx.app(), *client, *overview->tenant, course.id, course.title);
    // "‹ 返回课程" leads to the page of the course the library belongs to, wherever it was
    // opened from (home, the preparation space or the course page).
    cx.subscribe<library::LibraryClosed>(view, [id = course.id](ProductRoot& p, const gui::Entity<library::LibraryView>&,
                                                                const library::LibraryClosed&, gui::Context<ProductRoot>& cx) {
          p.library_view.reset();
          // The overview may have changed while the library was open. If the course is no longer
          // in it, the route stays where it was.
          if (find_course(p.overview, id)) p.route = Route::course(id);
          cx.notify();
      }).detach();
    library_view = view;
    cx.notify();
}

void ProductRoot::on_members_closed(gui::Context<ProductRoot>& cx) {
    members_view.reset();
    cx.notify();
}

void ProductRoot::open_free_board(gui::Context<ProductRoot>& cx) {
    // The board is created and subscribed once, then reused, so its content is still there on the
    // next visit. A second subscription for the same view would handle each closing twice.
    if (!free_board) {
        auto view = classroom::ClassroomView::open(cx.app(), "自由白板", media_session);
        cx.subscribe<classroom::ClassroomEvent>(view, [](ProductRoot& p, const gui::Entity<classroom::ClassroomView>&,
                                                         const classroom::ClassroomEvent& e, gui::Context<ProductRoot>& cx) {
              // "‹ 工作台" keeps the board for the next visit; "离开白板" releases it.
              p.on_free_board_closed(e.kind == classroom::ClassroomEvent::Kind::Close, cx);
          }).detach();
        free_board = view;
    }
    free_board_open = true;
    yalo_updater_set_busy(1);
    cx.notify();
}

void ProductRoot::on_free_board_closed(bool release, gui::Context<ProductRoot>& cx) {
    // Media is suspended on both ways of closing. It must happen before the release, while the
    // handle to the board still exists, and a board that is kept should not go on using media
    // unseen.
    if (free_board)
        free_board->read().board.update([](scene::Board& b, gui::Context<scene::Board>& bcx) { b.suspend_media(bcx); });
    free_board_open = false;
    yalo_updater_set_busy(0);
    // Without release the entity stays in free_board, and open_free_board shows it again.
    if (release) free_board.reset();
    cx.notify();
}

// Only puts the view in place. It sets up no subscription, joined_room or updater state, which the
// RoomJoined outcome does for a room joined through a request.
void ProductRoot::show_room_view(gui::Entity<room::RoomView> view, gui::Context<ProductRoot>& cx) {
    room_view = std::move(view);
    cx.notify();
}

void ProductRoot::on_classroom_closed(gui::Context<ProductRoot>& cx) {
    room_view.reset();
    joined_room.reset();
    yalo_updater_set_busy(0);
    // Refreshes the lists after the lesson. load_courses does nothing while another request runs,
    // so the notify below is still needed to take the room off the screen.
    load_courses(cx);
    cx.notify();
}

}  // namespace workspace::product
