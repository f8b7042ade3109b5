#include "workspace/room/room_view.hpp"

#include <utility>

#include "core/json/member.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "media_diagnostics/log.hpp"
#include "workspace/ui/buttons.hpp"

namespace workspace::room {

namespace ui = workspace::ui;
using control::Json;
using control::room::member;
using Cx = gui::Context<RoomView>;

namespace {

// Keys reach the room and the classroom whatever held the focus: once a frame shows
// that nothing holds it (the class just entered, or a field gone with its panel), the
// classroom takes it, else the room, so that Escape still closes panels and menus.
gui::Canvas keep_keys_here(gui::FocusHandle classroom_focus, gui::FocusHandle room_focus) {
    return gui::canvas([classroom_focus, room_focus](gui::Bounds, gui::Window& window, gui::Painter&) {
               if (window.focus_is_shown()) return;
               window.on_next_frame([classroom_focus, room_focus](gui::Window& w, gui::App&) {
                   if (w.focus_is_shown()) return;
                   w.focus(classroom_focus);
                   if (!w.focus_is_shown()) w.focus(room_focus);
               });
           })
        .absolute()
        .w(gui::px(1))
        .h(gui::px(1));
}

constexpr ui::Rgb PAGE_BG{0xF5F8FB};
constexpr ui::Rgb BAR_BG{0x1B2633};
constexpr ui::Rgb END_CLASS_TEXT{0xCDA3A3};
constexpr ui::Rgb ERROR_TEXT{0xB13D37};
constexpr ui::Rgb ERROR_BG{0xFBECEA};
constexpr ui::Rgb OWN_BUBBLE{0xEAF2F9};

bool is_text(const Json& v, std::string_view t) { return v.is_string() && v.get_ref<const std::string&>() == t; }
bool is_true(const Json& v) { return v.is_boolean() && v.get<bool>(); }

// The call as the grant machine sees it: the window's media session entity.
class SessionPort final : public CallPort {
public:
    // `service`: the classroom service the room belongs to, where the call's media side is.
    SessionPort(const gui::Entity<scene::media::MediaSession>& media, gui::Window* window, std::string service = {})
        : media_(media), window_(window), service_(std::move(service)) {}
    std::optional<std::string> room_key() const override { return media_.read().room_key(); }
    std::optional<std::uint64_t> phase() const override {
        const Json& p = member(media_.read().status(), "phase");
        if (p.is_number_unsigned()) return p.get<std::uint64_t>();
        if (p.is_number_integer() && p.get<std::int64_t>() >= 0) return std::uint64_t(p.get<std::int64_t>());
        return std::nullopt;
    }
    void hang_up() override { media_.update(scene::media::MediaSession::hang_up_closure()); }
    void apply_permissions(const std::string& key, bool audio, bool video) override {
        media_.update([&](scene::media::MediaSession& s, gui::Context<scene::media::MediaSession>& cx) {
            s.apply_permissions(key, audio, video, cx);
        });
    }
    core::Status join(const std::string& key, const control::Grant& grant, bool synthetic, bool audio,
                      bool video) override {
        if (!window_) return core::fail("通话窗口不可用");
        return RoomView::on_grant_ready(media_, key, grant, synthetic, audio, video, *window_, service_);
    }
    core::Result<Clock::time_point> renew(const std::string& key, std::optional<Clock::time_point> in_use,
                                          const control::Grant& grant, Clock::time_point new_deadline,
                                          Clock::time_point now) override {
        return RoomView::on_grant_renewal(media_, key, in_use, grant, new_deadline, now);
    }
    void diagnostics(std::string_view event) override { media_diagnostics::event(event, Json::object()); }

private:
    const gui::Entity<scene::media::MediaSession>& media_;
    gui::Window* window_;
    std::string service_;
};

}  // namespace

core::Status RoomView::on_grant_ready(const gui::Entity<scene::media::MediaSession>& media,
                                      const std::string& room_key, const control::Grant& grant, bool synthetic,
                                      bool audio_allowed, bool video_allowed, gui::Window& window,
                                      const std::string& service) {
    scene::media::RtcCredentials credentials;
    // The grant request refused every other app id.
    auto app_id = core::parse_decimal(grant.app_id);
    credentials.sdk_app_id = app_id ? std::uint32_t(*app_id) : 0;
    credentials.user_id = grant.vendor_user_id;
    credentials.user_sig = grant.token;
    credentials.private_map_key = grant.private_map_key;
    credentials.service_url = service;
    return media.update([&](scene::media::MediaSession& s, gui::Context<scene::media::MediaSession>& cx) {
        s.set_room_name(grant.provider_room_id);
        return s.join_native(room_key, credentials, synthetic, audio_allowed, video_allowed, window, cx);
    });
}

core::Result<Clock::time_point> RoomView::on_grant_renewal(const gui::Entity<scene::media::MediaSession>& media,
                                                           const std::string& room_key,
                                                           std::optional<Clock::time_point> in_use,
                                                           const control::Grant& grant,
                                                           Clock::time_point new_deadline, Clock::time_point now) {
    if (renewal_too_late(in_use, new_deadline, now)) return core::fail(std::string(texts::GRANT_EXPIRED));
    auto renewed = media.update([&](scene::media::MediaSession& s, gui::Context<scene::media::MediaSession>& cx) {
        return s.renew_grant(room_key, grant, cx);
    });
    if (!renewed) return core::fail(renewed.error());
    return new_deadline;
}

namespace {

// Made outside the coroutines: GCC 12 destroys a capturing lambda built inside one twice
// (the grant's answer then freed an invalid pointer).
std::function<GrantAnswer()> grant_job(control::room::SessionClient client, Json plan, Json id) {
    return [client = std::move(client), plan = std::move(plan), id = std::move(id)] {
        return control::media::request_grant(client, plan, id.is_string() ? id.get<std::string>() : std::string());
    };
}

std::optional<control::room::SessionClient> session_client_of(const control::room::RoomHandle& room) {
    auto client = room.session_client();
    if (!client) return std::nullopt;
    return std::move(*client);
}

const Json& plan_of(const control::room::RoomState& s) { return member(s.snapshot, "mediaPlan"); }

void apply_to_cloud(const gui::Entity<cloud_scene::CloudScene>& cloud, const control::room::RoomHandle& room,
                    const control::room::RoomState& s) {
    const bool teacher = is_text(member(s.participant, "role"), "teacher");
    cloud.update([&](cloud_scene::CloudScene& c, gui::Context<cloud_scene::CloudScene>& ccx) {
        c.apply_room_state(session_client_of(room), teacher, s.participant, member(s.snapshot, "participants"),
                           plan_of(s), s.scene, ccx);
    });
}

}  // namespace

gui::Task<> RoomView::state_loop(gui::WeakEntity<RoomView> view) {
    for (;;) {
        co_await gui::timer(RoomView::STATE_PERIOD);
        auto ticked = view.update([](RoomView& v, Cx& cx) { return v.media_state_tick(cx); });
        if (!ticked) co_return;
        if (!*ticked) continue;
        auto [handle, synthetic] = **ticked;
        gui::Window* window = handle.get();
        if (!window) continue;
        (void)view.update([&](RoomView& v, Cx& cx) { v.request_media_grant(synthetic, *window, cx); });
    }
}

gui::Task<> RoomView::live_loop(gui::WeakEntity<RoomView> view) {
    for (;;) {
        co_await gui::timer(LIVE_PERIOD);
        if (!view.update([](RoomView& v, Cx& cx) { v.live_channel_tick(cx); })) co_return;
    }
}

gui::Task<> RoomView::grant_task(gui::WeakEntity<RoomView> view, control::room::SessionClient client,
                                 GrantRequest request, gui::WindowHandle window) {
    GrantAnswer answer = co_await gui::background(grant_job(client, request.media_plan, request.participant_id));
    gui::Window* w = window.get();
    if (!w) co_return;
    (void)view.update([&](RoomView& v, Cx& cx) { v.on_media_grant(std::move(answer), request, *w, cx); });
}

gui::Task<> RoomView::renewal_task(gui::WeakEntity<RoomView> view, control::room::SessionClient client,
                                   GrantRequest request) {
    GrantAnswer answer = co_await gui::background(grant_job(client, request.media_plan, request.participant_id));
    (void)view.update([&](RoomView& v, Cx& cx) { v.on_renewal_result(std::move(answer), request, cx); });
}

gui::Entity<RoomView> RoomView::open(gui::App& app, std::shared_ptr<control::room::RoomHandle> room,
                                      std::string title, std::string course_id,
                                      gui::Entity<scene::media::MediaSession> media, bool synthetic_media,
                                      bool join_at_once) {
    auto classroom = classroom::ClassroomView::open(app, title, media);
    auto board = classroom.read().board;
    auto cloud = cloud_scene::open_cloud_scene(app, board, course_id);
    auto fields = input::RoomFields::create(app);
    auto view = app.create<RoomView>([&](Cx&) {
        RoomView v{std::move(media), classroom, board, cloud, std::move(fields)};
        v.room = std::move(room);
        v.title = std::move(title);
        v.course_id = std::move(course_id);
        v.state = v.room->state();
        v.call.room_key = GrantMachine::key_for(v.state.snapshot);
        v.call.renew_at = Clock::now();
        v.call.synthetic_media = synthetic_media;
        v.call.media_restart = join_at_once;
        v.call.allow_unprotected = unprotected_rooms_allowed();
        return v;
    });
    view.update([](RoomView& v, Cx& cx) {
        v.classroom.update([&](classroom::ClassroomView& c, gui::Context<classroom::ClassroomView>&) {
            c.live = true;
            c.room_key = v.call.room_key;
        });
        v.classroom.update(classroom::ClassroomView::attach_cloud_scene_update(v.cloud));
        v.classroom_events_ = cx.subscribe<classroom::ClassroomEvent>(
            v.classroom, [](RoomView& v, const auto&, const classroom::ClassroomEvent& e, Cx& cx) {
                v.on_classroom_event(e, cx);
            });
        v.init_shared_board(cx);
        v.state_task_ = gui::spawn(state_loop(cx.weak_entity()));
        v.live_task_ = gui::spawn(live_loop(cx.weak_entity()));
    });
    return view;
}

// ---- the room-state tick and the call ---------------------------------------------

void RoomView::init_shared_board(Cx&) {
    apply_to_cloud(cloud, *room, state);
    cloud.update([](cloud_scene::CloudScene& c, gui::Context<cloud_scene::CloudScene>& ccx) { c.load_preparations(ccx); });
}

std::optional<std::pair<gui::WindowHandle, bool>> RoomView::media_state_tick(Cx& cx) {
    // Shared with the room's worker, not copied: copied only when it changed.
    const auto fresh = room->view();
    SessionPort port(media, nullptr);
    // Set once a render recorded it; when that window has closed since, the state loop
    // skips the request and the restart is spent.
    call.has_window = grant_window.has_value();
    TickResult r = call.tick(state, *fresh, port, Clock::now());
    if (r.took_state) {
        if (command_finished(state, *fresh)) {
            if (clears_chat_field(state, *fresh, pending_chat, fields.chat_input.read().value()))
                input::TextInput::clear(fields.chat_input);
            pending_chat.reset();
        }
        apply_to_cloud(cloud, *room, *fresh);
        state = *fresh;
        if (expanded_participant) {
            const Json& row = control::room::participant_record(state.snapshot, Json(*expanded_participant));
            if (!row.is_object() || !offers_permission_button(state, row)) expanded_participant.reset();
        }
        r.notify = true;
    }
    if (r.notify) cx.notify();
    if (r.renew) rejoin_media(cx);
    if (r.rejoin && grant_window) return std::pair{*grant_window, call.synthetic_media};
    return std::nullopt;
}

void RoomView::request_media_grant(bool synthetic, gui::Window& window, Cx& cx) {
    SessionPort port(media, &window);
    auto phase = port.phase();
    if (call.grant_pending || (phase && *phase > 0)) return;
    auto client = room->session_client();
    if (!client) {
        call.call_notice = client.error();
        cx.notify();
        return;
    }
    auto request = call.begin_request(state, port, synthetic);
    if (!request) return;
    media_diagnostics::event("grant-request", Json{{"synthetic", synthetic}});
    grant_window = window.handle();
    gui::spawn(grant_task(cx.weak_entity(), std::move(*client), std::move(*request), window.handle())).detach();
    cx.notify();
}

void RoomView::on_media_grant(GrantAnswer answer, const GrantRequest& request, gui::Window& window, Cx& cx) {
    SessionPort port(media, &window, room->client().base_text());
    if (call.on_grant(std::move(answer), request, room->state(), port, Clock::now())) cx.notify();
}

void RoomView::rejoin_media(Cx& cx) {
    auto client = room->session_client();
    if (!client) {
        end_media(cx);
        return;
    }
    GrantRequest request = call.begin_renewal(state);
    gui::spawn(renewal_task(cx.weak_entity(), std::move(*client), std::move(request))).detach();
}

void RoomView::on_renewal_result(GrantAnswer answer, const GrantRequest& request, Cx& cx) {
    SessionPort port(media, nullptr);
    if (call.on_renewal(std::move(answer), request, room->state(), port, Clock::now())) cx.notify();
}

void RoomView::end_media(Cx& cx) {
    SessionPort port(media, nullptr);
    if (call.end_media(port)) cx.notify();
}

// ---- the live channels ---------------------------------------------------------------

std::optional<LiveContext> RoomView::live_context() const {
    SessionPort port(media, nullptr);
    if (!call.runs_here(port) || port.phase() != 2u || !media.read().host()) return std::nullopt;
    return call.live_context;
}

void RoomView::live_channel_tick(Cx&) {
    const auto now = InkChannel::Clock::now();
    const auto context = live_context();
    std::shared_ptr<scene::media::CallHost> host = context ? media.read().host() : nullptr;
    ink_preview_channel(context, host.get(), now);
    pdf_view_channel(context, host.get(), now);
}

void RoomView::ink_preview_channel(const std::optional<LiveContext>& context, scene::media::CallHost* host,
                                   InkChannel::Clock::time_point now) {
    if (!ink_live.receive(context, state.snapshot, host, board.read().model.doc, now)) {
        clear_ink_previews();
        return;
    }
    show_ink_previews(ink_live.shown(
        [this](const scene::InkPreview& p) { return cloud.read().map_received_preview(p); }));
    const bool teacher = is_teacher();
    if (!teacher && !is_true(member(state.participant, "canWriteBoard"))) return;
    auto parent_of = [this](const scene::Attachment& a) -> std::optional<std::optional<scene::Id>> {
        auto p = cloud.read().preview_parent(a.parent, a.page.has_value(), a.page.value_or(0));
        if (a.page && p.kind == 1) return std::optional<scene::Id>(p.page);
        if (!a.page && p.kind == 0) return std::optional<scene::Id>();
        return std::nullopt;
    };
    const std::uint64_t version = control::room::parse_room_seq(member(state.participant, "version"));
    auto preview = ink_live.outgoing(board.read().model, *context, version, parent_of, now);
    if (!preview) return;
    if (auto bytes = preview->encode())
        host->send_message(static_cast<std::int32_t>(INK_PREVIEW_COMMAND), *bytes);
}

void RoomView::pdf_view_channel(const std::optional<LiveContext>& context, scene::media::CallHost* host,
                                PdfViewChannel::Clock::time_point now) {
    auto offer = [&](const scene::PdfLiveView& view, const std::string& sender) {
        return cloud.update([&](cloud_scene::CloudScene& c, gui::Context<cloud_scene::CloudScene>& ccx) {
            return c.accept_pdf_live_view(view, sender, context->class_session,
                                          static_cast<std::int64_t>(context->media_epoch), ccx);
        });
    };
    const bool live = pdf_live.receive(context, host, offer);
    if (pdf_live.reset_due()) reset_pdf_live_views();
    if (!live) return;
    auto local = cloud.update([&](cloud_scene::CloudScene& c, gui::Context<cloud_scene::CloudScene>&) {
        return c.local_pdf_live_view(context->class_session, static_cast<std::int64_t>(context->media_epoch));
    });
    pdf_live.send(local, host, now);
}

void RoomView::reset_pdf_live_views() {
    cloud.update([](cloud_scene::CloudScene& c, gui::Context<cloud_scene::CloudScene>& ccx) {
        c.reset_pdf_live_views(ccx);
    });
}

void RoomView::clear_ink_previews() {
    if (board.read().ink_previews.empty()) return;
    board.update([](scene::Board& b, gui::Context<scene::Board>& bcx) {
        b.ink_previews.clear();
        bcx.notify();
    });
}

void RoomView::show_ink_previews(PreviewList previews) {
    const auto& current = board.read().ink_previews;
    if (current.size() == previews.size() && list_equal(current, previews, previews.size())) return;
    board.update([&](scene::Board& b, gui::Context<scene::Board>& bcx) {
        b.ink_previews = std::move(previews);
        bcx.notify();
    });
}

// ---- commands -----------------------------------------------------------------------

void RoomView::send_command(std::string_view kind, Json payload, Cx& cx) {
    auto sent = room->send_command(kind, std::move(payload));
    if (sent) {
        error.clear();
        state.command_pending = true;
    } else {
        error = sent.error();
    }
    cx.notify();
}

void RoomView::set_hand(bool raised, Cx& cx) { send_command("hand.set", Json{{"raised", !raised}}, cx); }

void RoomView::on_retry_call(gui::Window& window, Cx& cx) {
    request_media_grant(call.synthetic_media, window, cx);
    cx.notify();
}

void RoomView::on_start_class(Cx& cx) { send_command("session.start", Json::object(), cx); }

void RoomView::on_toggle_hand(bool raised, Cx& cx) { set_hand(raised, cx); }

void RoomView::on_ask_end_class(Cx& cx) {
    confirming_end = true;
    cx.notify();
}

void RoomView::on_cancel_end(Cx& cx) {
    confirming_end = false;
    cx.notify();
}

void RoomView::on_confirm_end(Cx& cx) {
    end_session(cx);
    confirming_end = false;
    cx.notify();
}

void RoomView::on_leave_click(Cx& cx) {
    leave(cx);
    cx.notify();
}

void RoomView::on_toggle_members_panel(Cx& cx) {
    panel = toggle_panel(panel, RoomPanel::Members);
    cx.notify();
}

void RoomView::on_toggle_chat_panel(Cx& cx) {
    panel = toggle_panel(panel, RoomPanel::Chat);
    cx.notify();
}

void RoomView::on_send_chat(Cx& cx) {
    send_chat(cx);
    cx.notify();
}

void RoomView::on_toggle_permission_rows(const std::string& participant_id, bool expanded, Cx& cx) {
    if (expanded) expanded_participant.reset();
    else expanded_participant = participant_id;
    cx.notify();
}

void RoomView::on_toggle_permission(const Json& participant_id, std::string_view key, bool on, Cx& cx) {
    set_permissions(participant_id, key, !on, cx);
}

bool RoomView::on_key_down(const gui::KeyDownEvent& event, Cx& cx) {
    if (event.keystroke.key != "escape" || (!panel && !confirming_end)) return false;
    panel.reset();
    confirming_end = false;
    cx.notify();
    return true;
}

// Back or close in the classroom: either leaves the room.
void RoomView::on_classroom_event(const classroom::ClassroomEvent&, Cx& cx) { leave(cx); }

void RoomView::set_permissions(const Json& participant_id, std::string_view key, bool value, Cx& cx) {
    auto payload = permissions_payload(state.snapshot, participant_id, key, value);
    if (!payload) return;
    auto sent = room->send_command("participant.permissions", std::move(*payload));
    if (sent) {
        dispatch_error.clear();
        state.command_pending = true;
    } else {
        dispatch_error = sent.error();
    }
    cx.notify();
}

void RoomView::send_chat(Cx& cx) {
    std::string text(fields.chat_input.read().value());
    ChatDecision decision = chat_send_check(state, text);
    if (decision.error) {
        error = *decision.error;
        cx.notify();
        return;
    }
    if (!decision.send) return;
    pending_chat = text;
    send_command("chat.send", control::room::chat_payload(text, core::Uuid::random().to_string()), cx);
}

namespace {

// Board changes the room has not confirmed yet: layout in flight or not yet sent, ink
// waiting for its write (a running read of strokes is not a change).
bool board_unsaved(const cloud_scene::BoardCore& core) {
    const auto& ink = core.ink;
    return core.replica.in_flight || core.replica.has_unsent_changes() || !ink.pending_creates.empty() ||
           !ink.pending_changes.empty() || ink.history_write.has_value();
}

bool board_failed(const cloud_scene::BoardCore& core) {
    return core.replica.failed.has_value() || core.ink.failed_write.has_value() || !core.ink.save_error.empty();
}

}  // namespace

void RoomView::end_session(Cx& cx) {
    if (!unsaved_changes_warning(cx)) return;
    send_command("session.end", Json::object(), cx);
}

// Leaving or ending the class would stop the room before the board's writes reach it:
// the user waits for them, or retries or discards them in the side panel.
bool RoomView::unsaved_changes_warning(Cx& cx) {
    const auto& core = cloud.read().core;
    if (!board_unsaved(core) && !board_failed(core)) return true;
    error = texts::UNSAVED;
    classroom.update([](classroom::ClassroomView& c, gui::Context<classroom::ClassroomView>& ccx) { c.open_drawer_update(ccx); });
    cx.notify();
    return false;
}

void RoomView::leave(Cx& cx) {
    if (!unsaved_changes_warning(cx)) return;
    board.update([](scene::Board& b, gui::Context<scene::Board>& bcx) { b.suspend_media(bcx); });
    room->stop();
    end_media(cx);
    cx.emit(RoomLeave{});
}

void RoomView::test_action(std::uint64_t code, Cx& cx) {
    using enum PanelTest;
    const auto is = [code](PanelTest action) { return code == std::to_underlying(action); };
    if (is(ToggleMembers)) panel = toggle_panel(panel, RoomPanel::Members);
    if (is(ToggleChat) || is(ToggleChatToClosed)) panel = toggle_panel(panel, RoomPanel::Chat);
    if (is(ToggleChatToClosed) && panel) core::fatal("a side panel is still shown");
    // Any other code is a step of the shared board's self-test.
    if (!is(ToggleMembers) && !is(ToggleChat) && !is(ToggleChatToClosed))
        cloud.update([code](cloud_scene::CloudScene& c, gui::Context<cloud_scene::CloudScene>& ccx) {
            c.run_self_test_step(std::uint32_t(std::min<std::uint64_t>(code, UINT32_MAX)), ccx);
        });
    cx.notify();
}

bool RoomView::is_teacher() const { return is_text(member(state.participant, "role"), "teacher"); }

bool RoomView::hand_raised(const Json& participant_id) const {
    const Json& hands = member(state.snapshot, "hands");
    if (!hands.is_array()) return false;
    for (const Json& h : hands)
        if (control::room::json_equal(member(h, "participantId"), participant_id)) return is_true(member(h, "raised"));
    return false;
}

bool RoomView::own_hand_raised() const { return hand_raised(member(state.participant, "id")); }

// ---- rendering ----------------------------------------------------------------------

namespace {

std::string status_text(const control::room::RoomState& s) {
    const std::string status = control::room::session_status(s);
    if (!s.connected && status != "ended") return "正在连接课堂…";
    if (status == "active") return "上课中";
    if (status == "ended") return "已下课";
    return "等待上课";
}

gui::Div notice_line(std::string text, bool failure) {
    return ui::text(std::move(text), 13, failure ? ERROR_TEXT : ui::ACCENT)
        .id(failure ? "room-error" : "room-notice")
        .bg(failure ? ERROR_BG : ui::SOFT)
        .px(gui::rems(0.75))
        .py(gui::rems(0.5));
}

}  // namespace

gui::Div RoomView::top_bar(gui::Window& window, Cx& cx) {
    const std::string status = control::room::session_status(state);
    const bool ended = status == "ended";
    const bool idle = state.connected && !state.command_pending;
    gui::Div bar = ui::row()
                       .id("room-bar")
                       .gap(gui::rems(0.5))
                       .px(gui::rems(0.75))
                       .py(gui::rems(0.375))
                       .bg(BAR_BG)
                       .child(focusable(ui::icon_button("back", "arrow", "返回工作台", false, true, cx,
                                                        [](RoomView& v, gui::Window&, Cx& cx) { v.on_leave_click(cx); })))
                       .child(ui::text(title, 14, ui::WHITE).id("room-title"))
                       .child(ui::pill(status_text(state)).id("room-status"))
                       .child(gui::div().flex_1());
    // The call area.
    if (call.grant_pending || call.media_restart) {
        bar.child(ui::text(std::string(texts::CONNECTING), 12, ui::DARK_TEXT).id("call-connecting"));
    } else {
        SessionPort port(media, &window);
        if (idle && !ended && !call.runs_here(port))
            bar.child(focusable(ui::dark_button("classroom-call", "重试连接", false, cx,
                                                [](RoomView& v, gui::Window& w, Cx& cx) { v.on_retry_call(w, cx); })));
    }
    // The class commands only while the room is connected and no command is in flight.
    if (is_teacher()) {
        if (idle && status == "created")
            bar.child(focusable(ui::dark_button("start", "开始上课", false, cx,
                                                [](RoomView& v, gui::Window&, Cx& cx) { v.on_start_class(cx); })));
        if (idle && status == "active")
            bar.child(focusable(ui::dark_button("end-session", "下课", false, cx,
                                                [](RoomView& v, gui::Window&, Cx& cx) { v.on_ask_end_class(cx); })
                                    .text_color(END_CLASS_TEXT)));
    } else if (idle && status == "active") {
        const bool raised = own_hand_raised();
        bar.child(focusable(ui::dark_button("hand", raised ? "放下手" : "举手", raised, cx,
                                            [raised](RoomView& v, gui::Window&, Cx& cx) { v.on_toggle_hand(raised, cx); })));
    }
    bar.child(focusable(ui::icon_button("members", "people", "课堂成员", panel == RoomPanel::Members, true, cx,
                                        [](RoomView& v, gui::Window&, Cx& cx) { v.on_toggle_members_panel(cx); })));
    bar.child(focusable(ui::icon_button("messages", "chat", "课堂消息", panel == RoomPanel::Chat, true, cx,
                                        [](RoomView& v, gui::Window&, Cx& cx) { v.on_toggle_chat_panel(cx); })));
    // A teacher in a running class ends it instead (or leaves by the back button).
    if (!(is_teacher() && status == "active"))
        bar.child(focusable(
            ui::dark_button("leave-room", "离开", false, cx, [](RoomView& v, gui::Window&, Cx& cx) { v.on_leave_click(cx); })));
    return bar;
}

gui::Div RoomView::chat_message_row(const Json& message, const Json& own_id) const {
    const bool own = is_own_message(message, own_id);
    const Json& text = member(message, "text");
    gui::Div row = gui::div().flex_col().gap(gui::rems(0.25));
    if (own) row = std::move(row).items_end();
    return std::move(row)
        .child(ui::text(own ? "我" : "对方", 10, ui::MUTED))
        .child(ui::text(text.is_string() ? text.get<std::string>() : std::string(), 13, ui::INK)
                   .p(gui::rems(0.75))
                   .rounded(gui::rems(0.375))
                   .bg(own ? OWN_BUBBLE : ui::WHITE));
}

gui::Div RoomView::people_list(Cx& cx) {
    gui::Div list = gui::div().id("room-people").flex_col().gap(gui::rems(0.25));
    const Json& people = member(state.snapshot, "participants");
    if (!people.is_array()) return list;
    for (std::size_t i = 0; i < people.size(); ++i) {
        const Json& p = people[i];
        if (!is_text(member(p, "status"), "present")) continue;
        const Json& id = member(p, "id");
        const std::string id_text = id.is_string() ? id.get<std::string>() : id.dump();
        const Json& name = member(p, "displayName");
        const bool teacher_row = is_text(member(p, "role"), "teacher");
        gui::Div line = ui::row()
                            .gap(gui::rems(0.5))
                            .child(ui::text(name.is_string() ? name.get<std::string>() : std::string("成员"), 13, ui::INK)
                                       .flex_1())
                            .child(ui::text(teacher_row ? "老师" : "学生", 11, ui::MUTED));
        if (hand_raised(id)) line.child(ui::pill("举手").id("hand-" + id_text));
        const bool offers = offers_permission_button(state, p);
        const bool expanded = offers && expanded_participant == id_text;
        if (offers)
            line.child(focusable(ui::action_button(gui::ElementId("permissions", i), expanded ? "权限 ▴" : "权限 ▾", false, cx,
                                                   // As drawn: a second click before the next draw does the same.
                                                   [id_text, expanded](RoomView& v, gui::Window&, Cx& cx) {
                                                       v.on_toggle_permission_rows(id_text, expanded, cx);
                                                   })
                                     .h(gui::px(24))
                                     .px(gui::rems(0.5))
                                     .text_size(gui::px(11))));
        gui::Div row = gui::div().flex_col().gap(gui::rems(0.25)).p(gui::rems(0.5)).bg(ui::WHITE).child(std::move(line));
        if (expanded) {
            for (const auto& sw : PERMISSION_SWITCHES) {
                const bool on = is_true(member(p, sw.key));
                row.child(focusable(ui::toggle_row(gui::ElementId(sw.key, i), sw.label, on, cx,
                                                   [id, key = sw.key, on](RoomView& v, gui::Window&, Cx& cx) {
                                                       v.on_toggle_permission(id, key, on, cx);
                                                   })));
            }
        }
        list.child(std::move(row));
    }
    return list;
}

namespace {

// A side panel of the room: its heading with the close icon.
gui::Div side_panel(const char* id, const char* heading, const char* close_id, const char* close_tooltip,
                    void (RoomView::*on_close)(Cx&), ui::ControlFocus& controls, Cx& cx) {
    return gui::div()
        .id(id)
        .flex_col()
        .w(gui::px(280))
        .gap(gui::rems(0.5))
        .p(gui::rems(0.75))
        .bg(PAGE_BG)
        .border_l(gui::px(1))
        .border_color(ui::LINE)
        .child(ui::row()
                   .child(ui::text(heading, 14, ui::INK).flex_1())
                   .child(controls.focusable(ui::icon_button(close_id, "close", close_tooltip, false, false, cx,
                                                             [on_close](RoomView& v, gui::Window&, Cx& cx) {
                                                                 (v.*on_close)(cx);
                                                             }))));
}

}  // namespace

gui::Div RoomView::members_panel(Cx& cx) {
    return side_panel("members-panel", "课堂成员", "close-members", "关闭成员面板", &RoomView::on_toggle_members_panel,
                      controls_, cx).child(people_list(cx));
}

gui::Div RoomView::chat_panel(gui::Window& window, Cx& cx) {
    const control::Json newest = state.chat.empty() ? control::Json() : core::json::member(state.chat.back(), "id");
    if (!chat_shown || *chat_shown != newest) {
        // Once the new rows are laid out: to the end when the panel just opened or the
        // reader was at the end before they came; a reader who scrolled up stays.
        const bool opened = !chat_shown;
        chat_shown = newest;
        window.on_next_frame([weak = cx.weak_entity(), opened](gui::Window& w, gui::App&) {
            const auto limit = w.scroll_limit("room-messages");
            const auto offset = w.scroll_offset("room-messages");
            if (!limit || !offset) return;
            (void)weak.update([&](RoomView& v, Cx&) {
                if (opened || offset->y >= v.chat_limit - 2.f) w.set_scroll_offset("room-messages", {offset->x, limit->y});
                v.chat_limit = limit->y;
            });
        });
    }
    gui::Div messages = gui::div()
                            .id("room-messages")
                            .flex_col()
                            .flex_1()
                            .min_h(gui::px(0))
                            .overflow_y_scroll()
                            .gap(gui::rems(0.5));
    const Json own = member(state.participant, "id");
    if (state.chat.empty()) messages.child(ui::text(std::string(texts::NO_MESSAGES), 12, ui::MUTED));
    for (const Json& m : state.chat) messages.child(chat_message_row(m, own));
    return side_panel("chat-panel", "课堂消息", "close-chat", "关闭消息面板", &RoomView::on_toggle_chat_panel, controls_, cx)
        .child(std::move(messages))
        .child(ui::row()
                   .gap(gui::rems(0.5))
                   // Enter in the field sends, as the button does.
                   .child(gui::div()
                              .flex_1()
                              .on_key_down([weak = cx.weak_entity()](const gui::KeyDownEvent& e, gui::Window& w, gui::App&) {
                                  const auto& m = e.keystroke.modifiers;
                                  if (e.keystroke.key != "enter" || m.shift || m.control || m.alt || m.platform) return;
                                  (void)weak.update([](RoomView& v, Cx& cx) { v.send_chat(cx); });
                                  w.stop_propagation();
                              })
                              .child(fields.chat_input))
                   .child(focusable(ui::icon_button("send", "send", "发送消息", true, false, cx,
                                                    [](RoomView& v, gui::Window&, Cx& cx) { v.on_send_chat(cx); }))));
}

gui::Div RoomView::render(gui::Window& window, Cx& cx) {
    grant_window = window.handle();
    gui::Div root = gui::div()
                        .id("room-view")
                        .size_full()
                        .flex_col()
                        .bg(PAGE_BG)
                        .track_focus(focus)
                        .on_key_down([weak = cx.weak_entity()](const gui::KeyDownEvent& e, gui::Window& w, gui::App&) {
                            auto closed = weak.update([&](RoomView& v, Cx& cx) { return v.on_key_down(e, cx); });
                            if (closed && *closed) w.stop_propagation();
                        })
                        .child(keep_keys_here(classroom.read().focus, focus))
                        .child(top_bar(window, cx));
    if (!call.call_notice.empty()) root.child(notice_line(call.call_notice, false).id("call-notice"));
    if (!error.empty()) root.child(notice_line(error, true));
    if (!dispatch_error.empty()) root.child(notice_line(dispatch_error, true).id("dispatch-error"));
    if (!state.notice.empty()) root.child(notice_line(state.notice, true).id("room-command-notice"));
    if (confirming_end)
        root.child(ui::row()
                       .id("end-confirmation")
                       .gap(gui::rems(0.5))
                       .px(gui::rems(0.75))
                       .py(gui::rems(0.5))
                       .bg(BAR_BG)
                       .child(ui::text(std::string(texts::CONFIRM_END), 13, ui::WHITE).flex_1())
                       .child(focusable(ui::dark_button("cancel-end", "继续上课", false, cx,
                                                        [](RoomView& v, gui::Window&, Cx& cx) { v.on_cancel_end(cx); })))
                       .child(focusable(ui::dark_button("confirm-end", "确认下课", false, cx,
                                                        [](RoomView& v, gui::Window&, Cx& cx) { v.on_confirm_end(cx); }))));
    gui::Div body = ui::row().flex_1().min_h(gui::px(0)).items_stretch().child(
        gui::div().id("classroom").flex_1().min_w(gui::px(0)).child(classroom));
    if (panel == RoomPanel::Members) body.child(members_panel(cx));
    if (panel == RoomPanel::Chat) body.child(chat_panel(window, cx));
    else chat_shown.reset();
    root.child(std::move(body));
    return root;
}

}  // namespace workspace::room
