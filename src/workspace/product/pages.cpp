// The workbench's drawing: what fills the window, the sidebar, the top bar and the pages.
#include "workspace/input/actions.hpp"
#include "workspace/library/entries.hpp"
#include "workspace/product/login/rules.hpp"
#include "workspace/product/login/views.hpp"
#include "workspace/product/product_root.hpp"
#include "workspace/ui/buttons.hpp"
#include "yalo_native.h"

namespace workspace::product {

namespace ui = workspace::ui;
using Cx = gui::Context<ProductRoot>;

namespace {

constexpr ui::Rgb PAGE_BG{0xF5F8FB};
constexpr ui::Rgb ERROR_TEXT{0xB24343};
constexpr ui::Rgb ERROR_BG{0xFBF0EE};

// White bordered panel used for the lesson boxes and the forms. Callers can go on chaining
// setters, so a later value replaces the one given here, as the lesson editor does when it widens
// the gap from 0.5 to 0.75 rem.
gui::Div card() {
    return gui::div()
        .flex_col()
        .gap(gui::rems(0.5))
        .p(gui::rems(1))
        .bg(ui::WHITE)
        .border(gui::px(1))
        .border_color(ui::LINE)
        .rounded(gui::rems(0.5));
}

gui::Div section_title(std::string label) { return ui::text(std::move(label), 16, ui::INK).font_weight(gui::font_weight::SEMIBOLD); }
gui::Div muted(std::string label) { return ui::text(std::move(label), 13, ui::MUTED); }

// The brand at the sidebar's width: the kit's mark, smaller.
gui::Div brand_row() {
    return ui::row()
        .gap(gui::rems(0.5))
        .px(gui::rems(0.5))
        .pb(gui::rems(1.25))
        .child(gui::img(std::string("quenbrook.png")).size(gui::px(30)).flex_shrink_0())
        .child(ui::text("quenbrook", 18, ui::INK).font_weight(gui::font_weight::BOLD))
        .child(ui::text("澜禾中文", 12, ui::BRAND_SECOND).pl(gui::rems(0.5)).border_l(gui::px(1)).border_color(ui::BRAND_RULE));
}

// A handler that acts only while the workbench is not busy.
template <class F>
auto unless_busy(F f) {
    // The flag is read when the click arrives, not when the button was drawn, so a button rendered
    // while idle still does nothing if a request has started since. The callable is copied into
    // the handler and called as const, so a mutable lambda cannot be passed in.
    return [f](ProductRoot& p, gui::Window& w, Cx& cx) {
        if (!p.busy) f(p, w, cx);
    };
}

}  // namespace

// Last step for nearly every button: ui::pressed styles it, controls.focusable registers it for
// keyboard focus, and busy dims it. The primary argument must match the one given to ui::button,
// as the callers here do. Busy changes the look at this point, not the click; refusing the click
// is the job of unless_busy or of a check in the handler. The cancel button of a waiting sign-in
// bypasses this function because it must look usable exactly while busy is true.
gui::Div ProductRoot::finish(gui::Div button, bool primary) {
    gui::Div b = controls.focusable(ui::pressed(std::move(button), primary));
    if (busy) b = std::move(b).opacity(0.45f).cursor(gui::Cursor::Default);
    return b;
}

// Stacks a small caption over a text input. The input is an entity owned elsewhere and shown here
// by handle, so its text survives redraws. flex_1 with a zero minimum width lets two of these
// share a row evenly and shrink instead of overflowing it.
gui::Div ProductRoot::labelled(const char* label, const gui::Entity<input::TextInput>& field) {
    return gui::div().flex_col().gap(gui::px(4)).flex_1().min_w(gui::px(0)).child(ui::text(label, 12, ui::MUTED)).child(field);
}

// ---- what fills the window ------------------------------------------------------

gui::AnyElement ProductRoot::render(gui::Window& window, Cx& cx) {
    // Counts how often the window content is rebuilt, so it must stay ahead of the branches to
    // include each of the views below.
    ++redraw_count;
    // The key context and the tracked focus handle belong on this outermost element: the two focus
    // actions are handled here for whichever view is drawn inside, so Tab-style movement works the
    // same in all of them.
    gui::Div root = gui::div()
                        .size_full()
                        .key_context("Workbench")
                        .track_focus(focus_handle)
                        .on_action<workbench::NextFocus>([](const workbench::NextFocus&, gui::Window& w, gui::App&) { w.focus_next(); })
                        .on_action<workbench::PreviousFocus>(
                            [](const workbench::PreviousFocus&, gui::Window& w, gui::App&) { w.focus_prev(); });
    // Having a board is not enough, since it can exist while closed. Both conditions are needed,
    // and they also guarantee that the pointer dereferenced in the FreeBoard case is set.
    const bool board_open = free_board && free_board_open;
    // shown_view settles which view wins when several are present. The cases below dereference the
    // matching optional without testing it again, so shown_view may return a view only if its flag
    // was true. A new view needs a flag here, a rule there and a case below.
    switch (shown_view({.members = members_view.has_value(),
                        .library = library_view.has_value(),
                        .room = room_view.has_value(),
                        .free_board = board_open,
                        .signed_in = overview.has_value()})) {
    case ShownView::Members: root.child(*members_view); break;
    case ShownView::Library: root.child(*library_view); break;
    case ShownView::Room: root.child(*room_view); break;
    case ShownView::FreeBoard: root.child(*free_board); break;
    case ShownView::Landing: {
        // The landing page is laid out from explicit dimensions, so the current viewport size is
        // read on each render and a resized window gets a fresh layout.
        gui::Size size = window.viewport_size();
        root.child(login::landing_page(*this, size.width, size.height, cx));
        break;
    }
    case ShownView::Workbench: root.child(render_workbench(window, cx)); break;
    }
    return gui::AnyView::to_any(std::move(root));
}

gui::Div ProductRoot::render_workbench(gui::Window& window, Cx& cx) {
    // Errors, progress and signed-out messages show on whatever page is open, and the account page
    // shows any message. A plain success message is tied to the route it was produced for: with
    // result_shown_on at Courses, it is drawn on Courses, hidden after moving to Home, and visible
    // again on return while status is still set.
    bool show_status = !status.empty() && (busy || status_is_error || !overview || route.page == Route::Page::Account ||
                                           result_shown_on == route);
    // The zero minimum width lets this column shrink beside the fixed-width sidebar; without it,
    // long content could force the row wider than the window. Children are appended in drawing
    // order: top bar, status message, cancel button, page.
    gui::Div content = gui::div().flex_col().flex_1().min_w(gui::px(0)).h_full().child(top_bar(cx));
    if (show_status)
        content.child(gui::div()
                          .id("workbench-status")
                          .mx(gui::rems(2))
                          .mt(gui::rems(1))
                          .px(gui::rems(0.75))
                          .py(gui::rems(0.5))
                          .rounded(gui::rems(0.375))
                          .bg(status_is_error ? ERROR_BG : ui::SOFT)
                          .text_size(gui::px(12))
                          .text_color(status_is_error ? ERROR_TEXT : ui::ACCENT)
                          .child(status));
    // A browser or development sign-in waits: its cancel sits above the sign-in panel.
    if (!overview && busy && auth_config && !login::method_is_email(auth_config))
        content.child(controls.focusable(ui::pressed(ui::button(gui::ElementId("cancel-login"), "取消等待", false, ui::ACCENT, cx,
                                             [](ProductRoot& p, gui::Window&, Cx& cx) { p.cancel_sign_in(cx); }),
                                  false))
                          .mx(gui::rems(2))
                          .mt(gui::rems(0.75)));
    // The schedule bypasses the shared scroll container because its virtual list needs a bounded
    // height and does its own scrolling. The overview test matters too: signed out with the route
    // still at Schedule, control goes to page(), which draws the sign-in panel instead of reading
    // lessons that are not there.
    if (overview && route.page == Route::Page::Schedule)
        content.child(schedule_page(window, cx));  // scrolls its own list
    else
        content.child(gui::div()
                          .id("workbench-scroll")
                          .flex_1()
                          .min_h(gui::px(0))
                          .overflow_y_scroll()
                          .child(page(window, cx)));
    return gui::div().size_full().flex_row().bg(PAGE_BG).text_color(ui::INK).child(sidebar(cx)).child(std::move(content));
}

// ---- sidebar and top bar ----------------------------------------------------------

gui::Div ProductRoot::nav_button(const char* id, const char* icon, const char* label, Route entry, Cx& cx) {
    // Highlighting comes from nav_highlighted rather than from plain equality, because the route
    // can be one with no sidebar entry of its own, such as a single course.
    bool lit = nav_highlighted(route, entry);
    // The button gets an empty label, since its icon and text are added as a child row further
    // down. The busy check is written out in the handler, so navigation is refused while a request
    // is running. The entry is captured by value because the handler runs long after this call
    // returns.
    gui::Div b = ui::button(id, std::string(), false, ui::ACCENT, cx, [entry](ProductRoot& p, gui::Window&, Cx&) {
        if (!p.busy) p.route = entry;
    });
    // finish comes before the sizing and colours below, so that the sidebar's own height, padding
    // and background are applied last and replace the general button style.
    b = finish(std::move(b), false);
    return std::move(b)
        .w_full()
        .h(gui::px(40))
        .px(gui::rems(0.75))
        .py(gui::px(0))
        .bg(lit ? ui::SOFT : ui::WHITE)
        .child(ui::row()
                   .gap(gui::rems(0.75))
                   .child(ui::icon(icon).text_color(lit ? ui::ACCENT : ui::MUTED))
                   .child(ui::text(label, 13, lit ? ui::ACCENT : ui::INK)));
}

// Fixed-width navigation column. The free board entry repeats the nav_button layout by hand
// because it opens a board over the workbench instead of setting a route, so it has no highlighted
// state. The flexible spacer after it pushes the account entry to the bottom.
gui::Div ProductRoot::sidebar(Cx& cx) {
    using P = Route::Page;
    return ui::side_column(264)
        .child(brand_row())
        .child(nav_button("home", "home", "首页", Route::home(), cx))
        .child(nav_button("courses", "reading", "我的课程", Route::plain(P::Courses), cx))
        .child(nav_button("schedule", "calendar", "课程表", Route::plain(P::Schedule), cx))
        .child(gui::div().h(gui::px(1)).bg(ui::LINE).my(gui::rems(1)).mx(gui::rems(0.75)))
        .child(nav_button("preparations", "folder", "备课空间", Route::plain(P::Preparations), cx))
        .child(nav_button("materials", "image", "素材库", Route::plain(P::Materials), cx))
        .child(finish(ui::button("freeboard", "", false, ui::ACCENT, cx,
                                 unless_busy([](ProductRoot& p, gui::Window&, Cx& cx) { p.open_free_board(cx); })),
                      false)
                   .w_full()
                   .h(gui::px(40))
                   .px(gui::rems(0.75))
                   .py(gui::px(0))
                   .child(ui::row()
                              .gap(gui::rems(0.75))
                              .child(ui::icon("grid"))
                              .child(ui::text("自由白板", 13, ui::INK))))
        .child(gui::div().flex_1())
        .child(nav_button("account", "settings", "账号设置", Route::plain(P::Account), cx));
}

gui::Div ProductRoot::top_bar(Cx& cx) {
    // The empty flexible child takes up the free width, which pushes whatever is added after it to
    // the right edge.
    gui::Div bar = ui::page_bar(56).px(gui::rems(2)).child(gui::div().flex_1());
    // This label depends on the server configuration and not on the account, so it also appears
    // before anyone has signed in. auth_config may be empty until it is known, hence the test
    // before the member access.
    if (auth_config && auth_config->development_only) bar.child(ui::pill("本机测试服务"));
    if (overview) {
        // Focusable but not passed through finish, so the icon keeps its full opacity while busy;
        // unless_busy drops the click during that time.
        bar.child(controls.focusable(ui::icon_button("refresh", "redo", "刷新课程", false, false, cx,
                                  unless_busy([](ProductRoot& p, gui::Window&, Cx& cx) { p.load_courses(cx); }))));
        bar.child(finish(ui::button("logout", "退出登录", false, ui::ACCENT, cx,
                                    [](ProductRoot& p, gui::Window&, Cx& cx) { p.log_out(cx); }),
                         false)
                      .self_center());
    }
    return bar;
}

// ---- pages ----------------------------------------------------------------------

gui::Div ProductRoot::page(gui::Window&, Cx& cx) {
    // The page builders below read overview without testing it, so the signed-out return has to
    // stay ahead of the switch. Calling one of them from elsewhere needs the same guard.
    gui::Div body;
    // Drawn without an account, the content is the sign-in panel.
    if (!overview) return gui::div().max_w(gui::px(352)).px(gui::rems(2)).py(gui::rems(1.5)).child(login::login_page(*this, cx));
    switch (route.page) {
    case Route::Page::Home: body = home_page(cx); break;
    case Route::Page::Courses: body = courses_page(cx); break;
    // Not reached with visible effect: render_workbench handles this route itself when signed in,
    // and the return above covers the signed-out case.
    case Route::Page::Schedule: break;  // drawn by render_workbench
    case Route::Page::Account: body = account_page(cx); break;
    // Preparations and materials share one builder and differ in heading and caption; the course
    // rows of both open the same library view.
    case Route::Page::Preparations: body = folders_page("备课空间", "选择课程，整理素材与本课教学顺序。", cx); break;
    case Route::Page::Materials: body = folders_page("素材库", "选择课程，管理它的教学素材。", cx); break;
    case Route::Page::Course: body = course_page(route.course_id, cx); break;
    }
    // Padding and spacing are applied here once, so the page builders return bare containers.
    // schedule_page sets its own because it does not pass through this function.
    return std::move(body).flex_col().gap(gui::rems(1.25)).px(gui::rems(2)).py(gui::rems(1.5));
}

// One agenda entry with no handler, which is why it takes no context. The scheduled label is fixed
// text, so the caller must pass lessons for which it holds, as home_page does with the result of
// agenda_lessons.
gui::Div ProductRoot::agenda_row(const Lesson& lesson) {
    return gui::div()
        .flex_col()
        .pl(gui::rems(0.75))
        .pb(gui::rems(1))
        .gap(gui::rems(0.5))
        .border_l(gui::px(2))
        .border_color(ui::SOFT)
        .child(ui::text(lesson_time_label(lesson.starts_at), 11, ui::MUTED))
        .child(ui::text(lesson.title, 13, ui::INK))
        .child(ui::text("已排课", 11, ui::ACCENT));
}

gui::Div ProductRoot::course_card(const Course& course, Cx& cx) {
    // Id and title are copied into the handler because the course reference points into overview,
    // which may be replaced by a reload before the click. The course id in the element id keeps
    // the buttons distinct when several cards share a page.
    gui::Div b = ui::button(gui::ElementId("course-" + course.id), std::string(), false, ui::ACCENT, cx,
                            [id = course.id, title = course.title](ProductRoot& p, gui::Window&, Cx&) { p.open_course(id, title); });
    b = finish(std::move(b), false);
    return std::move(b)
        .w_full()
        .py(gui::rems(0.75))
        .border_color(ui::LINE)
        .child(ui::row()
                   .gap(gui::rems(0.75))
                   .child(ui::icon("folder"))
                   .child(gui::div()
                              .flex_col()
                              .gap(gui::px(2))
                              .child(ui::text(course.title, 14, ui::INK))
                              .child(ui::text(course.status == "active" ? "课程进行中" : "已归档", 12, ui::MUTED)))
                   .child(gui::div().flex_1())
                   .child(ui::text("查看课程", 12, ui::ACCENT)));
}

gui::Div ProductRoot::lesson_card(const Lesson& lesson, Cx& cx) {
    // The teacher flag is worked out once and used twice: lesson_buttons decides from it which
    // actions to offer, and the enter handler passes the same value on, so the role used for
    // entering matches the card that was clicked.
    bool teacher = lesson_teacher_flag(overview, lesson);
    LessonButtons shown = lesson_buttons(lesson, teacher);
    // The row is added to the card even if none of the three actions applies; it is then simply
    // empty.
    gui::Div buttons = ui::row().gap(gui::rems(0.5));
    if (shown.enter)
        buttons.child(finish(ui::button(gui::ElementId("enter-" + lesson.id), "进入课堂", true, ui::ACCENT, cx,
                                        unless_busy([lesson, teacher](ProductRoot& p, gui::Window&, Cx& cx) {
                                            // The lesson is captured whole, so entering works from
                                            // the details that were on the card, not from a lookup
                                            // at click time.
                                            p.enter_classroom(lesson, teacher, cx);
                                        })),
                             true));
    if (shown.edit)
        buttons.child(finish(ui::button(gui::ElementId("edit-" + lesson.id), "编辑", false, ui::ACCENT, cx,
                                        [lesson](ProductRoot& p, gui::Window&, Cx&) { p.edit_lesson(lesson); }),
                             false));
    if (shown.cancel)
        buttons.child(finish(ui::button(gui::ElementId("cancel-" + lesson.id), "取消课次", false, ui::ACCENT, cx,
                                        [lesson](ProductRoot& p, gui::Window&, Cx& cx) { p.cancel_lesson(lesson, cx); }),
                             false));
    return card()
        .child(ui::text(lesson.title, 14, ui::INK))
        .child(ui::text(lesson_time_label(lesson.starts_at), 12, ui::MUTED))
        .child(ui::text(lesson_zone_label(lesson), 12, ui::MUTED))
        .child(std::move(buttons));
}

gui::Div ProductRoot::home_page(Cx& cx) {
    gui::Div page = gui::div();
    gui::Div greeting = ui::row().gap(gui::rems(0.75)).child(gui::div()
                                                                  .flex_col()
                                                                  .gap(gui::px(4))
                                                                  .child(ui::heading("你好，" + overview->account.user.display_name))
                                                                  .child(muted("课程、备课与教学素材，都从这里开始。")));
    greeting.child(gui::div().flex_1());
    if (can_manage_courses(overview))
        greeting.child(finish(ui::button("home-new-course", "＋ 新建课程", false, ui::ACCENT, cx,
                                         [](ProductRoot& p, gui::Window&, Cx&) { p.show_courses_page(); }),
                              false).self_center());
    page.child(std::move(greeting));

    // Taken once and used for both the next lesson and the agenda. Two readings could fall on
    // either side of a lesson's boundary and make the two boxes disagree.
    Instant now = now_instant();
    gui::Div lesson_box = card().flex_1().min_w(gui::px(0));
    if (auto next = next_lesson(overview->lessons, now)) {
        // The lookup may fail, giving a null pointer. The title line is then blank and the
        // preparation button is left out, but the lesson can still be entered. The pointer refers
        // to data held in overview, so it is used during this render and copied before a handler
        // keeps it.
        const Course* course = find_course(overview, next->course_id);
        std::string when = lesson_time_label(next->starts_at);
        lesson_box.child(section_title("下一节课"))
            .child(ui::text(when, 22, ui::ACCENT))
            .child(gui::img(std::string("reading.svg")).size(gui::px(96)))
            .child(ui::text(course ? course->title : std::string(), 13, ui::MUTED))
            .child(ui::text(next->title, 16, ui::INK))
            .child(ui::text(when + " · " + next->time_zone, 12, ui::MUTED));
        gui::Div actions = ui::row().gap(gui::rems(0.5));
        // next is local to this branch, so the handler captures the lesson itself and the teacher
        // flag computed now.
        actions.child(finish(ui::button("home-enter", "进入教室", true, ui::ACCENT, cx,
                                        unless_busy([lesson = *next, teacher = lesson_teacher_flag(overview, *next)](
                                                        ProductRoot& p, gui::Window&, Cx& cx) {
                                            p.enter_classroom(lesson, teacher, cx);
                                        })),
                             true));
        // A student sees no preparation button. It takes either teaching this lesson or the right
        // to manage courses, and the null test must come first because the handler copies the
        // course.
        if (course && (lesson_teacher_flag(overview, *next) || can_manage_courses(overview)))
            actions.child(finish(ui::button("home-prep", "查看备课", false, ui::ACCENT, cx,
                                            unless_busy([c = *course](ProductRoot& p, gui::Window&, Cx& cx) {
                                                p.open_library(c, cx);
                                            })),
                                 false));
        lesson_box.child(std::move(actions));
    } else {
        lesson_box.child(section_title("接下来暂无课程"))
            .child(muted("可以先整理备课素材，或到课程中安排下一节课。"))
            .child(finish(ui::button("home-schedule", "查看我的课程", true, ui::ACCENT, cx,
                                     [](ProductRoot& p, gui::Window&, Cx&) { p.show_courses_page(); }),
                          true));
    }
    gui::Div agenda = card().w(gui::px(280)).flex_shrink_0().child(section_title("日程")).child(muted("接下来的课次"));
    auto upcoming = agenda_lessons(overview->lessons, now);
    // The empty note and the loop exclude each other: with no upcoming lessons the loop adds
    // nothing, so the card never shows both.
    if (upcoming.empty()) agenda.child(muted("暂无待上课程"));
    for (const auto& l : upcoming) agenda.child(agenda_row(l));
    page.child(gui::div().flex_row().items_start().gap(gui::rems(1)).child(std::move(lesson_box)).child(std::move(agenda)));

    gui::Div courses = gui::div().flex_col().gap(gui::rems(0.5));
    courses.child(ui::row()
                      .child(section_title("我的课程"))
                      .child(gui::div().flex_1())
                      .child(finish(ui::button("all-courses", "全部课程 ›", false, ui::ACCENT, cx,
                                               [](ProductRoot& p, gui::Window&, Cx&) { p.show_courses_page(); }),
                                    false).self_center()));
    // Counts the cards for the five-course preview. With seven courses, shown is 0 to 4 for the
    // first five cards; at the sixth it is 5 and the loop stops. With exactly five, the loop ends
    // by itself. The button above leads to the full list.
    std::size_t shown = 0;
    for (const auto& c : overview->courses) {
        if (shown++ == 5) break;
        courses.child(course_card(c, cx));
    }
    // No tenant means the account has not selected or joined an organisation, so the hint points
    // to the account page, where memberships and invitation codes are handled.
    if (!overview->tenant) courses.child(muted("请先在账号设置中加入班级或工作室。"));
    page.child(std::move(courses));
    return page;
}

gui::Div ProductRoot::courses_page(Cx& cx) {
    gui::Div page = gui::div().child(ui::heading("我的课程"));
    if (!overview->tenant) page.child(muted("你还没有加入机构，请在账号与班级中使用邀请码。"));
    // Kept in a variable because it is needed twice: it decides whether the creation form is drawn
    // and which text an empty list gets, since a manager is told to create a course and others to
    // wait for one. The form uses the same title input as the rename form on the course page, so
    // both show one shared text.
    bool manage = can_manage_courses(overview);
    if (manage)
        page.child(ui::row()
                       .items_end()
                       .gap(gui::rems(0.75))
                       .child(labelled("新课程名称", fields.course_title_input))
                       .child(finish(ui::button("create-course", "创建课程", true, ui::ACCENT, cx,
                                                [](ProductRoot& p, gui::Window&, Cx& cx) { p.create_course(cx); }),
                                     true).self_end()));
    if (overview->tenant && overview->courses.empty())
        page.child(muted(manage ? "还没有课程。填写名称，创建你的第一门课程。" : "老师为你安排课程后，会显示在这里。"));
    for (const auto& c : overview->courses) page.child(course_card(c, cx));
    return page;
}

gui::Div ProductRoot::course_page(const std::string& course_id, Cx& cx) {
    // The route stores an id and not a course, so a reload can leave it pointing at a course that
    // is gone. That case ends here with a short message.
    const Course* found = find_course(overview, course_id);
    if (!found) return gui::div().child(muted("课程不可用"));
    // Copied out of overview so that the handlers below can each capture it by value and stay
    // valid when overview is replaced.
    Course course = *found;
    // Qualified because this member function has the same name as the free function and would hide
    // it. The free function makes the decisions about which sections to show; this one draws them.
    // The invitation's course id is passed along so that a code made for another course can be
    // told apart from one for this course.
    CoursePage shown = workspace::product::course_page(
        overview, course, editing_lesson.has_value(),
        invitation ? std::optional<std::string>(invitation->course_id) : std::nullopt);
    gui::Div page = gui::div();
    page.child(ui::row()
                   .gap(gui::rems(0.75))
                   .child(ui::heading(course.title))
                   .child(gui::div().flex_1())
                   .child(finish(ui::button("back", "返回课程", false, ui::ACCENT, cx,
                                            unless_busy([](ProductRoot& p, gui::Window&, Cx&) {
                                                // Going back also discards the prepared invitation,
                                                // so its code is not offered again when the course
                                                // is reopened. Both changes sit under unless_busy,
                                                // so neither happens while a request is running.
                                                p.route = Route::plain(Route::Page::Courses);
                                                p.invitation.reset();
                                            })),
                                 false).self_center()));
    if (shown.open_library)
        page.child(finish(ui::button("open-library", "课程素材与备课", true, ui::ACCENT, cx,
                                     unless_busy([course](ProductRoot& p, gui::Window&, Cx& cx) { p.open_library(course, cx); })),
                          true));
    if (shown.open_members)
        page.child(finish(ui::button("open-members", "课程成员", false, ui::ACCENT, cx,
                                     unless_busy([course](ProductRoot& p, gui::Window&, Cx& cx) { p.open_members(course, cx); })),
                          false));
    if (shown.course_form)
        page.child(ui::row()
                       .items_end()
                       .gap(gui::rems(0.75))
                       .child(labelled("课程名称", fields.course_title_input))
                       .child(finish(ui::button("rename", "保存名称", false, ui::ACCENT, cx,
                                                [course](ProductRoot& p, gui::Window&, Cx& cx) { p.rename_course(course, cx); }),
                                     false).self_end())
                       .child(finish(ui::button("archive", course.status == "active" ? "归档" : "恢复课程", false, ui::ACCENT, cx,
                                                [course](ProductRoot& p, gui::Window&, Cx& cx) {
                                                    p.archive_or_restore_course(course, cx);
                                                }),
                                     false).self_end()));
    if (shown.invite)
        page.child(finish(ui::button("invite", "邀请学生加入这门课", false, ui::ACCENT, cx,
                                     [id = course.id](ProductRoot& p, gui::Window&, Cx& cx) { p.invite_student(id, cx); }),
                          false));
    if (shown.copy_invite) {
        // Reading the invitation without a test relies on copy_invite being set only when one was
        // passed in. The code is copied here so the click does not depend on the invitation still
        // being held.
        std::string code = invitation->code;
        page.child(ui::row()
                       .gap(gui::rems(0.75))
                       .child(ui::text("邀请已准备好，复制后发给学生。", 13, ui::ACCENT))
                       .child(finish(ui::button("copy-invite", "复制邀请码", true, ui::ACCENT, cx,
                                                unless_busy([code](ProductRoot&, gui::Window& w, Cx&) {
                                                    // The clipboard is reached through the window's
                                                    // application object, so this handler needs neither
                                                    // the root nor its context.
                                                    w.app().write_to_clipboard(gui::ClipboardItem{code});
                                                })),
                                     true).self_center()));
    }
    page.child(section_title("课次安排"));
    // One form serves both adding and rescheduling. editing_lesson decides which: it changes the
    // label of the save button here, while the handler passes just the course id, leaving
    // save_lesson to work from the root's own state and input fields.
    if (shown.lesson_editor) {
        gui::Div editor = card().gap(gui::rems(0.75));
        editor.child(labelled("课次主题", fields.lesson_title_input));
        editor.child(ui::row()
                         .gap(gui::rems(0.75))
                         .child(labelled("开始时间（含时区）", fields.starts_at_input))
                         .child(labelled("结束时间（含时区）", fields.ends_at_input)));
        editor.child(labelled("地区时区", fields.time_zone_input));
        gui::Div actions = ui::row().gap(gui::rems(0.5));
        actions.child(finish(ui::button("save-lesson", editing_lesson ? "保存改期" : "添加课次", true, ui::ACCENT, cx,
                                        [id = course.id](ProductRoot& p, gui::Window&, Cx& cx) { p.save_lesson(id, cx); }),
                             true));
        // Clearing editing_lesson turns the form back into one for a new lesson. The handler
        // leaves the input fields alone, so the text already typed can serve as a starting point.
        if (shown.new_lesson)
            actions.child(finish(ui::button("new-lesson", "改为新课次", false, ui::ACCENT, cx,
                                            unless_busy([](ProductRoot& p, gui::Window&, Cx&) { p.editing_lesson.reset(); })),
                                 false));
        editor.child(std::move(actions));
        page.child(std::move(editor));
    }
    // overview holds the lessons of all courses in one list, so its being non-empty says nothing
    // about this course. The flag records whether the filter below let at least one through.
    bool any = false;
    for (const auto& l : overview->lessons) {
        if (l.course_id != course.id) continue;
        any = true;
        page.child(lesson_card(l, cx));
    }
    if (!any) page.child(muted("还没有排课。"));
    return page;
}

gui::Div ProductRoot::schedule_page(gui::Window&, Cx& cx) {
    // Fills the remaining height and may shrink to zero, which gives the list inside a definite
    // height to scroll within. There is no bottom padding, so rows run to the window edge.
    gui::Div page = gui::div().flex_col().flex_1().min_h(gui::px(0)).gap(gui::rems(1.25)).px(gui::rems(2)).pt(gui::rems(1.5));
    page.child(ui::heading("课程表"));
    const auto& lessons = overview->lessons;
    if (lessons.empty()) page.child(muted("还没有排课。"));
    // The list state lives on the root across renders, so it is reset only when the number of
    // lessons changes. If a reload brings the same number, the state is kept and the rows still
    // show current data, because they look up their lesson by index.
    if (schedule_list.count() != lessons.size()) schedule_list.reset(lessons.size());
    // Rows are built during layout, after this render: each one in an update of its own.
    gui::WeakEntity<ProductRoot> self = cx.weak_entity();
    // The callback outlives this render, so it holds a weak handle instead of a reference to the
    // root. The empty element is the fallback: it is returned if the root is gone or the index no
    // longer has a lesson.
    page.child(gui::list("schedule-list", schedule_list, [self](std::size_t i, gui::Window&) -> gui::AnyElement {
                   gui::AnyElement row = gui::AnyView::to_any(gui::div());
                   (void)self.update([&](ProductRoot& p, Cx& cx) {
                       // Between render and layout the user may have signed out or the lessons may
                       // have been reloaded, so both the overview and the index are tested again.
                       // With ten rows announced and eight lessons left, rows 8 and 9 come out
                       // empty instead of reading past the end.
                       if (p.overview && i < p.overview->lessons.size())
                           row = gui::AnyView::to_any(gui::div().pb(gui::px(12)).child(p.lesson_card(p.overview->lessons[i], cx)));
                   });
                   return row;
               }).flex_1().min_h(gui::px(0)));
    return page;
}

// One row of the folder pages. Unlike course_card, the row itself does nothing when clicked; its
// button opens the library with a copy of the course.
gui::Div ProductRoot::course_folder_row(const Course& course, Cx& cx) {
    return ui::row()
        .gap(gui::rems(0.75))
        .p(gui::rems(1))
        .bg(ui::WHITE)
        .border_b(gui::px(1))
        .border_color(ui::LINE)
        .child(ui::icon("folder"))
        .child(ui::text(course.title, 14, ui::INK).flex_1())
        .child(finish(ui::button("prepare-" + course.id, "打开备课", false, ui::ACCENT, cx,
                                 unless_busy([course](ProductRoot& p, gui::Window&, Cx& cx) { p.open_library(course, cx); })),
                      false));
}

gui::Div ProductRoot::folders_page(const char* heading, const char* caption, Cx& cx) {
    gui::Div page = gui::div().child(ui::heading(heading)).child(muted(caption));
    if (overview->courses.empty()) page.child(muted("创建课程后，即可为它准备教学素材。"));
    gui::Div list = gui::div().flex_col().rounded(gui::rems(0.5)).border(gui::px(1)).border_color(ui::LINE);
    for (const auto& c : overview->courses) {
        // Filters by what the account may see, so this list can be shorter than the one on the
        // courses page.
        if (!shows_course_folder(overview, c)) continue;
        list.child(course_folder_row(c, cx));
    }
    page.child(std::move(list));
    return page;
}

gui::Div ProductRoot::tenant_button(std::size_t index, const control::Membership& membership, Cx& cx) {
    // The current tenant is compared with this membership to choose label and emphasis. The same
    // primary value then goes to both ui::button and finish, keeping base and pressed styles in
    // step.
    auto look = library::tenant_button_look(membership.tenant_id, overview->tenant);
    return finish(ui::button(gui::ElementId("tenant", index), std::move(look.label), look.primary, ui::ACCENT, cx,
                             [tenant = membership.tenant_id](ProductRoot& p, gui::Window&, Cx& cx) { p.select_tenant(tenant, cx); }),
                  look.primary);
}

gui::Div ProductRoot::account_page(Cx& cx) {
    gui::Div page = gui::div().child(ui::heading("账号与班级"));
    page.child(ui::row()
                   .gap(gui::rems(0.75))
                   .child(muted(std::string("quenbrook · 澜禾中文 ") + YALO_VERSION))
                   .child(finish(ui::button("check-updates", "检查更新", false, ui::ACCENT, cx,
                                            unless_busy([](ProductRoot&, gui::Window&, Cx&) { yalo_updater_check_with_ui(); })),
                                 false).self_center()));
    page.child(ui::text(overview->account.user.display_name, 16, ui::INK));
    // Setting a password makes sense only when the service signs in by email, so the section is
    // left out for other methods and while the configuration is unknown.
    if (auth_config && auth_config->method.value == "email") {
        gui::Div section = card();
        section.child(section_title("设置 / 重设登录密码"))
            .child(muted("需在邮箱验证码登录后的 10 分钟内操作。至少 10 个字符；设置后其他设备需重新登录。"))
            .child(ui::row()
                       .gap(gui::rems(0.75))
                       .child(labelled("新密码", fields.password_input))
                       .child(labelled("确认密码", fields.password_confirm_input)))
            .child(finish(ui::button("set-password", "保存密码", false, ui::ACCENT, cx,
                                     unless_busy([](ProductRoot& p, gui::Window&, Cx& cx) { p.set_password(cx); })),
                          false));
        page.child(std::move(section));
    }
    gui::Div tenants = gui::div().flex_col().gap(gui::rems(0.5));
    // The index becomes part of the element id, which keeps the buttons apart whatever their
    // labels are.
    for (std::size_t i = 0; i < overview->account.memberships.size(); ++i)
        tenants.child(tenant_button(i, overview->account.memberships[i], cx));
    page.child(std::move(tenants));
    page.child(ui::row()
                   .items_end()
                   .gap(gui::rems(0.75))
                   .child(labelled("加入机构 / 课程", fields.invitation_code_input))
                   .child(finish(ui::button("redeem", "使用邀请码", true, ui::ACCENT, cx,
                                            [](ProductRoot& p, gui::Window&, Cx& cx) { p.redeem_invitation(cx); }),
                                 true).self_end()));
    // Creating a studio is offered only to an account with no memberships. Once one exists, the
    // form disappears and the buttons above take over; the invitation field stays in both cases.
    if (overview->account.memberships.empty()) {
        gui::Div studio = card();
        studio.child(muted("首次建立工作室需使用服务管理员指定的账号。"))
            .child(ui::row()
                       .gap(gui::rems(0.75))
                       .child(labelled("工作室名称", fields.school_name_input))
                       .child(labelled("地区", fields.home_region_input)))
            .child(finish(ui::button("bootstrap", "创建工作室", false, ui::ACCENT, cx,
                                     [](ProductRoot& p, gui::Window&, Cx& cx) { p.bootstrap_studio(cx); }),
                          false));
        page.child(std::move(studio));
    }
    return page;
}

}  // namespace workspace::product
