/*
 * Runs the roster page of a course, with each request to the service following one path. A handler
 * checks the busy flag, then start sets it along with a progress text and hands the work to a
 * background task. The work touches only its own copies and returns one of three outcomes, which
 * on_task_result applies to the view before clearing the way for the next request. Removing or
 * restoring a student takes two steps: the row button stores the member, and the confirmation
 * panel drawn from it sends the change.
 */
#include "workspace/members/members_view.hpp"

#include "control/invitation.hpp"
#include "control/overview.hpp"
#include "core/uuid.hpp"
#include "workspace/ui/buttons.hpp"

namespace workspace::members {

namespace ui = workspace::ui;

namespace {

constexpr ui::Rgb PAGE_BG{0xF5F8FB};
constexpr ui::Rgb ERROR_TEXT{0xB13D37};
constexpr ui::Rgb ERROR_BG{0xFBECEA};

bool is_removed(const CourseMember& m) { return m.enrollment.status == "removed"; }

// Ids from the service go into request paths only as UUIDs.
bool checked_id(std::string_view id) { return id.size() == 36 && core::Uuid::parse(id).has_value(); }

}  // namespace

Confirmation confirmation_texts(const CourseMember& member) {
    // The same status test picks the direction in change_enrollment. Both work on the stored
    // member, so the panel's wording matches the request that follows.
    if (is_removed(member))
        return {"恢复报名： " + member.display_name + "？", "恢复后可参加后续课堂，已被移除的旧课堂不会恢复。", "确认恢复"};
    return {"移除学生： " + member.display_name + "？", "学生将失去本课程访问权限；如正在上课，会退出当前课堂。", "确认移除"};
}

bool row_has_button(const CourseMember& m) {
    // An active student whose account is unavailable can still be removed, but once removed gets
    // no button, since there is no account to restore. change_enrollment repeats this rule, so
    // change both together.
    return m.enrollment.role == "student" && (m.account_available || !is_removed(m));
}

std::string row_label(const CourseMember& m) {
    // The role is tested first, so a teacher reads "老师" whatever the status. A removed student
    // without a usable account reads "已移除 · 账号不可用".
    std::string label = m.enrollment.role == "teacher" ? "老师" : is_removed(m) ? "已移除" : "学生";
    if (!m.account_available) label += " · 账号不可用";
    return label;
}

std::pair<std::size_t, std::size_t> student_counts(const std::vector<CourseMember>& members) {
    std::size_t active = 0, removed = 0;
    for (const auto& m : members) {
        // Teachers are left out, and a student with some other status counts in neither number.
        // One teacher, two active students and one removed student give {2, 1}.
        if (m.enrollment.role != "student") continue;
        if (m.enrollment.status == "active") ++active;
        if (m.enrollment.status == "removed") ++removed;
    }
    return {active, removed};
}

gui::Entity<MembersView> MembersView::open(gui::App& app, control::ControlClient client, std::string tenant,
                                            std::string course_id, std::string course_title) {
    auto view = app.create<MembersView>([&](gui::Context<MembersView>&) {
        return MembersView(std::move(client), std::move(tenant), std::move(course_id), std::move(course_title));
    });
    // Going through update on the finished view means busy and the progress text are already set
    // when open returns, so the first render can show them.
    view.update([](MembersView& v, gui::Context<MembersView>& cx) { v.load_roster(cx); });
    return view;
}

void MembersView::start(std::string progress, std::function<MembersResult()> work, gui::Context<MembersView>& cx) {
    // Callers must have checked busy already, as nothing is checked here. Setting the flag before
    // the task is spawned keeps a second click from starting another request. Clearing failed
    // takes the error colours off the progress text.
    busy = true;
    failed = false;
    status = std::move(progress);
    cx.notify();
    gui::spawn(task(cx.weak_entity(), std::move(work))).detach();
}

gui::Task<> MembersView::task(gui::WeakEntity<MembersView> view, std::function<MembersResult()> work) {
    // The task holds only a weak handle while it waits, so a closed view is not kept alive and its
    // late result is dropped.
    MembersResult result = co_await gui::background(std::move(work));
    (void)view.update([&](MembersView& v, gui::Context<MembersView>& cx) { v.on_task_result(std::move(result), cx); });
}

void MembersView::load_roster(gui::Context<MembersView>& cx) {
    if (busy) return;
    start("正在读取课程成员…",
          [client = client, tenant = tenant, course = course_id]() -> MembersResult {
              // The check sits inside the work, so a bad id comes back as Failed like a service
              // error and also clears busy.
              if (!checked_id(course)) return Failed{"课程编号无效"};
              auto roster = control::list_course_members(client, tenant, course);
              if (!roster) return Failed{roster.error()};
              return RosterLoaded{std::move(*roster), "成员名单已更新"};
          },
          cx);
}

void MembersView::create_invitation(gui::Context<MembersView>& cx) {
    if (busy) return;
    start("正在生成课程邀请码…",
          [client = client, tenant = tenant, course = course_id]() -> MembersResult {
              auto path = control::tenant_path(tenant, "invitations");
              if (!path) return Failed{path.error()};
              if (!checked_id(course)) return Failed{"课程编号无效"};
              control::Json body = control::Json::object();
              body["role"] = "student";
              body["courseId"] = course;
              auto answer = client.request<control::Json>("POST", *path, body);
              if (!answer) return Failed{answer.error()};
              auto token = answer->find("token");
              // An answer that is no object, lacks a token or holds one that is not a string ends
              // as a failure, so get is reached only with a string.
              if (!answer->is_object() || token == answer->end() || !token->is_string())
                  return Failed{"邀请码响应无效"};
              // The code is built from the tenant and the token together, not from the token
              // alone.
              return InvitationMade{control::invitation_code({tenant, token->get<std::string>()})};
          },
          cx);
}

void MembersView::change_enrollment(CourseMember member, gui::Context<MembersView>& cx) {
    // The row's rule is checked again here because the method is public and can be called without
    // the button.
    if (member.enrollment.role != "student" || (is_removed(member) && !member.account_available) || busy) return;
    // The direction is fixed before the work starts, so the progress text, the request and the
    // closing message agree.
    bool restore = is_removed(member);
    start(restore ? "正在恢复报名…" : "正在移除学生…",
          [client = client, tenant = tenant, course = course_id, member, restore]() -> MembersResult {
              if (!checked_id(course)) return Failed{"课程编号无效"};
              auto changed = control::set_enrollment_status(client, tenant, course, member.enrollment, restore);
              if (!changed) return Failed{changed.error()};
              // The list is read again from the service rather than patched locally. If this read
              // fails after the change went through, the outcome is Failed and the old list stays
              // until the next refresh.
              auto roster = control::list_course_members(client, tenant, course);
              if (!roster) return Failed{roster.error()};
              return RosterLoaded{std::move(*roster), restore ? "报名已恢复，可参加后续课堂" : "学生已移除，课堂访问已撤销"};
          },
          cx);
}

void MembersView::on_task_result(MembersResult result, gui::Context<MembersView>& cx) {
    busy = false;
    // The panel closes on every outcome, failure included, so a retry starts again from the row
    // button.
    confirm.reset();
    if (auto* f = std::get_if<Failed>(&result)) {
        // The members, the loaded flag and an earlier invitation code are left as they were, so a
        // failed refresh does not empty the page.
        failed = true;
        status = std::move(f->text);
    } else if (auto* i = std::get_if<InvitationMade>(&result)) {
        // A new code replaces the previous one. Later roster reads do not clear it, so the copy
        // button stays while the status text moves on.
        invite_code = std::move(i->code);
        status = "邀请码有效期 48 小时，仅限一位学生使用";
    } else if (auto* r = std::get_if<RosterLoaded>(&result)) {
        members = std::move(r->members);
        loaded = true;
        status = std::move(r->text);
    }
    cx.notify();
}

// ---- handlers ----------------------------------------------------------------

void MembersView::on_refresh(gui::Context<MembersView>& cx) {
    if (busy) return;
    load_roster(cx);
    cx.notify();
}

void MembersView::on_back(gui::Context<MembersView>& cx) {
    if (busy) return;
    cx.emit(MembersEvent::Back);
    cx.notify();
}

void MembersView::on_toggle_removed(gui::Context<MembersView>& cx) {
    if (busy) return;
    // No request is needed: the removed members are already in the list, and the next render
    // filters them.
    show_removed = !show_removed;
    cx.notify();
}

void MembersView::on_invite(gui::Context<MembersView>& cx) {
    if (busy) return;
    create_invitation(cx);
    cx.notify();
}

void MembersView::on_copy_code(gui::Window& window, gui::Context<MembersView>& cx) {
    if (busy) return;
    // This is the way the code leaves the view; the page offers the copy button without printing
    // the code itself.
    if (invite_code) window.app().write_to_clipboard(gui::ClipboardItem{*invite_code});
    cx.notify();
}

void MembersView::on_row_action(const CourseMember& member, gui::Context<MembersView>& cx) {
    if (busy) return;
    // Nothing is sent yet. A copy of the member is stored, which replaces one still waiting for
    // confirmation.
    confirm = member;
    cx.notify();
}

void MembersView::on_confirm(gui::Context<MembersView>& cx) {
    if (busy) return;
    // The panel stays open, dimmed, while the request runs, because confirm is cleared only when
    // the result arrives.
    if (confirm) change_enrollment(*confirm, cx);
    cx.notify();
}

void MembersView::on_cancel(gui::Context<MembersView>& cx) {
    if (busy) return;
    confirm.reset();
    cx.notify();
}

// ---- rendering ---------------------------------------------------------------

namespace {

// The page's look after the standard button: pressed style, then dimmed while busy.
gui::Div finish(gui::Div button, bool primary, bool busy) {
    gui::Div b = ui::pressed(std::move(button), primary);
    // Dimming is for the eye only; it is the busy checks in the handlers that refuse the click.
    if (busy) b = std::move(b).opacity(0.45f);
    return b;
}

}  // namespace

gui::Div MembersView::member_row(const CourseMember& member, gui::Context<MembersView>& cx) {
    gui::Div row = ui::row()
                       .gap(gui::rems(0.75))
                       .p(gui::rems(0.75))
                       .bg(ui::WHITE)
                       .border_b(gui::px(1))
                       .border_color(ui::LINE)
                       .child(ui::icon("people"))
                       .child(gui::div()
                                  .flex_col()
                                  .flex_1()
                                  .gap(gui::px(2))
                                  .child(ui::text(member.display_name, 14, ui::INK))
                                  .child(ui::text(row_label(member), 12, ui::MUTED)));
    if (row_has_button(member)) {
        // The user id gives each row its own element id, which also serves as the key for its
        // keyboard focus.
        gui::ElementId id("member-" + member.enrollment.user_id);
        auto button = ui::button(id, is_removed(member) ? "恢复报名" : "移除", false, ui::ACCENT, cx,
                                 [member](MembersView& v, gui::Window&, gui::Context<MembersView>& cx) {
                                     v.on_row_action(member, cx);
                                 });
        row.child(controls_.focusable(finish(std::move(button), false, busy), id));
    }
    return row;
}

gui::Div MembersView::render(gui::Window&, gui::Context<MembersView>& cx) {
    // The same id goes to the button and to the focus registry, which is how control_focus finds a
    // button by its element id.
    auto standard = [&](const char* id, std::string label, bool primary, auto handler) {
        return controls_.focusable(finish(ui::button(id, std::move(label), primary, ui::ACCENT, cx, handler), primary, busy), id);
    };

    auto [active, removed] = student_counts(members);
    gui::Div page = gui::div().size_full().flex_col().bg(PAGE_BG).px(gui::rems(2)).py(gui::rems(1.5)).gap(gui::rems(1));

    page.child(ui::row()
                   .gap(gui::rems(0.75))
                   .child(gui::div()
                              .flex_col()
                              .gap(gui::px(4))
                              .child(ui::heading("课程成员"))
                              .child(ui::text(course_title, 13, ui::MUTED)))
                   .child(gui::div().flex_1())
                   .child(standard("members-refresh", "刷新", false,
                                   [](MembersView& v, gui::Window&, gui::Context<MembersView>& cx) { v.on_refresh(cx); }))
                   .child(standard("members-back", "返回课程", false,
                                   [](MembersView& v, gui::Window&, gui::Context<MembersView>& cx) { v.on_back(cx); })));

    page.child(ui::row()
                   .gap(gui::rems(0.75))
                   .child(ui::pill(std::to_string(active) + " 位学生"))
                   .child(ui::text("已移除 " + std::to_string(removed) + " 位", 12, ui::MUTED))
                   .child(gui::div().flex_1())
                   .child(standard("members-filter", show_removed ? "隐藏已移除" : "显示已移除", false,
                                   [](MembersView& v, gui::Window&, gui::Context<MembersView>& cx) { v.on_toggle_removed(cx); }))
                   .child(standard("members-invite", "邀请学生", true,
                                   [](MembersView& v, gui::Window&, gui::Context<MembersView>& cx) { v.on_invite(cx); })));

    if (!status.empty())
        page.child(ui::text(status, 13, failed ? ERROR_TEXT : ui::ACCENT)
                       .bg(failed ? ERROR_BG : ui::SOFT)
                       .px(gui::rems(0.75))
                       .py(gui::rems(0.5))
                       .rounded(gui::rems(0.375)));

    if (invite_code) {
        page.child(ui::row()
                       .gap(gui::rems(0.75))
                       .child(ui::text("复制邀请码发给学生，在「账号与班级」中加入。", 13, ui::INK))
                       .child(standard("members-copy", "复制邀请码", false,
                                       [](MembersView& v, gui::Window& w, gui::Context<MembersView>& cx) {
                                           v.on_copy_code(w, cx);
                                       })));
    }

    if (confirm) {
        // The texts are worked out at each draw from the stored member, so a waiting confirmation
        // needs no texts of its own.
        Confirmation texts = confirmation_texts(*confirm);
        page.child(gui::div()
                       .flex_col()
                       .gap(gui::rems(0.5))
                       .p(gui::rems(1))
                       .bg(ui::WHITE)
                       .border(gui::px(1))
                       .border_color(ui::LINE)
                       .rounded(gui::rems(0.5))
                       .child(ui::text(texts.title, 14, ui::INK))
                       .child(ui::text(texts.explanation, 12, ui::MUTED))
                       .child(ui::row()
                                  .gap(gui::rems(0.5))
                                  .child(standard("members-confirm", texts.confirm_label, true,
                                                  [](MembersView& v, gui::Window&, gui::Context<MembersView>& cx) {
                                                      v.on_confirm(cx);
                                                  }))
                                  .child(standard("members-cancel", "取消", false,
                                                  [](MembersView& v, gui::Window&, gui::Context<MembersView>& cx) { v.on_cancel(cx); }))));
    }

    // The zero minimum height lets this flex item shrink below its content, so a long roster
    // scrolls inside the list instead of stretching the page.
    gui::Div list = gui::div().id("member-list").flex_col().flex_1().min_h(gui::px(0)).overflow_y_scroll()
                        .rounded(gui::rems(0.5)).border(gui::px(1)).border_color(ui::LINE).bg(ui::WHITE);
    // The hint waits for a successful read, so it does not appear during the first load or after
    // that load failed. Teachers do not count, so it can stand above a teacher's row.
    if (loaded && active == 0)
        list.child(ui::text("还没有在读学生，可通过邀请码加入课程。", 13, ui::MUTED).p(gui::rems(1)));
    // With the filter off, a row needs the status "active", so other statuses besides "removed"
    // are hidden too. Teachers pass the same test as students.
    for (const auto& m : members)
        if (show_removed || m.enrollment.status == "active") list.child(member_row(m, cx));
    page.child(std::move(list));
    return page;
}

}  // namespace workspace::members
