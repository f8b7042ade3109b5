// The demo workbench's drawing: the frame (top bar, sidebar), its pages and their rows.
#include "workspace/app_root.hpp"
#include "workspace/input/actions.hpp"
#include "gui/picture.hpp"
#include "workspace/ui/buttons.hpp"
#include "workspace/ui/focus.hpp"

namespace workspace {

namespace ui = workspace::ui;
using Cx = gui::Context<AppRoot>;
using Tag = Route::Tag;

namespace {

// Besides the page itself, this fills the section header buttons and the unlit weekdays, which
// makes them blend into it.
constexpr ui::Rgb PAGE_BG{0xF4F7FB};
constexpr ui::Rgb BADGE_BG{0xEFF4F0};

// Takes the free space and so pushes whatever follows to the far end: to the right in a row, to
// the bottom in the sidebar.
gui::Div spacer() { return gui::div().flex_1(); }

gui::Div heading(std::string label) { return ui::text(std::move(label), 24, ui::INK).font_weight(gui::font_weight::SEMIBOLD); }

// Starts as a column, but a later call wins, which is how picture_card turns it into a row.
gui::Div card() {
    return gui::div().flex_col().bg(ui::WHITE).border(gui::px(1)).border_color(ui::LINE).rounded(gui::rems(0.5));
}

// A built-in picture cut to cover its box.
gui::Div picture_box(const std::string& illustration, float width, float height) {
    // The illustration is a name without its extension: "seed" asks for "seed.svg". The size is
    // only a start, since a caller can still change the returned box, as course_cards does with
    // its width.
    return gui::div()
        .w(gui::px(width))
        .h(gui::px(height))
        .flex_shrink_0()
        .overflow_hidden()
        .rounded(gui::rems(0.375))
        .child(gui::picture(illustration + ".svg").size_full());
}

// The demo teacher's round letter badge.
gui::Div teacher_badge(ui::Rgb fill, ui::Rgb letter) {
    // The radius is far above half of the 32 px side, which turns the square into a full circle.
    return gui::div()
        .flex()
        .items_center()
        .justify_center()
        .size(gui::px(32))
        .flex_shrink_0()
        .rounded(gui::px(9999))
        .bg(fill)
        .text_color(letter)
        .text_size(gui::px(13))
        .child("林");
}

// A card with a picture at its left and `text` beside it.
gui::Div picture_card(const char* id, const std::string& illustration, float width, float height, gui::Div text) {
    // The column layout of `text` is set here, so callers only add its children. The block takes
    // the width left beside the picture, whose own size does not shrink.
    return card()
        .id(id)
        .flex_row()
        .items_center()
        .gap(gui::rems(1.25))
        .p(gui::rems(1.25))
        .child(picture_box(illustration, width, height))
        .child(std::move(text).flex_col().flex_1().gap(gui::rems(0.5)));
}

// The standard button of the pages, with its hover fill.
template <class H>
gui::Div page_button(ui::ControlFocus& focus, gui::ElementId id, std::string label, bool primary, Cx& cx, H handler) {
    // The id is used twice, for the button and for its focus, so it is copied here and must not be
    // moved. Buttons shown together need different ids, which is why those in lists carry a course
    // id or an index.
    gui::Div button = ui::action_button(id, std::move(label), primary, cx, std::move(handler));
    return focus.focusable(std::move(button), id);
}

// The standard button of the rows, with the pressed look of its primary flag.
template <class H>
gui::Div row_button(ui::ControlFocus& focus, gui::ElementId id, std::string label, bool primary, Cx& cx, H handler) {
    // Wraps from the inside out: the plain button, then its pressed look, then the focus under the
    // same id. The primary flag goes to both the button and the pressed look so that the two
    // match.
    gui::Div button = ui::pressed(ui::button(id, std::move(label), primary, ui::ACCENT, cx, std::move(handler)), primary);
    return focus.focusable(std::move(button), id);
}

// A handler that goes to one page.
auto go(Route to) {
    // Captures the route by value, because the click comes long after the page that built the
    // button has been drawn.
    return [to](AppRoot& r, gui::Window&, Cx& cx) { r.navigate(to, cx); };
}

}  // namespace

// ---- what fills the window ----------------------------------------------------------

gui::AnyElement AppRoot::render(gui::Window& window, Cx& cx) {
    // Picks one of three layouts: a classroom or the free board alone in the window, or a page
    // inside the frame. A route whose view does not exist is not an error. A Classroom route for a
    // course without an entry in `classrooms` passes both tests, reaches page() and ends as the
    // home page, still inside the frame.
    ++renders;
    // The key context, focus handle and both focus actions sit on the root, which all three
    // layouts share, so moving the focus by keyboard is handled alike in each. It is moved into
    // exactly one of the returns below.
    gui::Div root = gui::div()
                        .id("demo-root")
                        .size_full()
                        .font_family("Segoe UI")
                        .key_context("Workbench")
                        .track_focus(focus_handle)
                        .on_action<workbench::NextFocus>([](const workbench::NextFocus&, gui::Window& w, gui::App&) { w.focus_next(); })
                        .on_action<workbench::PreviousFocus>(
                            [](const workbench::PreviousFocus&, gui::Window& w, gui::App&) { w.focus_prev(); });
    if (route.tag == Tag::Classroom) {
        // Uses find so that a course without a classroom neither adds an entry to the map nor
        // throws.
        if (auto it = classrooms.find(route.course.value); it != classrooms.end()) return gui::AnyView::to_any(std::move(root).child(it->second));
    } else if (route.tag == Tag::FreeBoard && freeboard) {
        return gui::AnyView::to_any(std::move(root).child(*freeboard));
    }
    // The minimum width of 0 lets the body become narrower than its content, so that wide content
    // does not press on the sidebar.
    gui::Div body = gui::div().flex_1().min_w(gui::px(0)).h_full();
    // A preparation view fills the body and gets no scrolling from here; the other pages scroll
    // inside it while the top bar and sidebar stay put. The contains test has to come first,
    // because at() throws for a missing course.
    if (route.tag == Tag::Preparation && preparations.contains(route.course.value))
        body = std::move(body).flex().px(gui::rems(2)).py(gui::rems(1.5)).child(preparations.at(route.course.value));
    else
        body = std::move(body).id("demo-scroll").overflow_y_scroll().child(page(window, cx).px(gui::rems(2)).py(gui::rems(1.5)));
    // The row under the top bar may become shorter than its content because its minimum height is
    // 0. Without that a long page would stretch the row instead of scrolling within the body.
    return gui::AnyView::to_any(std::move(root)
                                    .flex_col()
                                    .bg(PAGE_BG)
                                    .text_color(ui::INK)
                                    .child(top_bar(cx))
                                    .child(gui::div().flex_row().flex_1().min_h(gui::px(0)).child(sidebar(cx)).child(std::move(body))));
}

// ---- the frame ----------------------------------------------------------------------

gui::Div AppRoot::top_bar(Cx& cx) {
    gui::Div bar = ui::page_bar(56)
                       .id("demo-top-bar")
                       .px(gui::rems(1.5))
                       .child(ui::brand_mark())
                       .child(spacer())
                       .child(ui::pill("教师工作台"));
    // Shown only while a classroom is held, and leads back to that same course: a held id of 2
    // gives the Classroom route for course 2. It is added before the status text and the badge, so
    // it stands to their left.
    if (held_classroom)
        bar.child(page_button(controls, "resume-class", "返回课堂预览", true, cx, go(Route::of(Tag::Classroom, held_classroom->value))));
    return std::move(bar)
        .child(ui::text("本地预览 · 未连接服务", 12, ui::MUTED))
        .child(teacher_badge(ui::ACCENT, ui::WHITE));
}

// The button gets an empty label, and its icon and text follow as a child row. Fill and border
// share one colour so that no outline shows, and these calls come after page_button because they
// replace its standard look. The highlight depends on the whole current route but only on the tag
// of the target.
gui::Div AppRoot::nav_item(const char* id, const char* icon, const char* label, Route to, Cx& cx) {
    const bool lit = nav_highlighted(route, to.tag);
    const ui::Rgb fill = lit ? ui::SOFT : ui::WHITE;
    const ui::Rgb colour = lit ? ui::ACCENT : ui::MUTED;
    return page_button(controls, id, std::string(), false, cx, go(to))
        .w_full()
        .py(gui::rems(0.75))
        .bg(fill)
        .border_color(fill)
        .text_color(colour)
        .child(ui::row().gap(gui::rems(0.75)).child(ui::icon(icon)).child(label));
}

// The entries lead to plain routes, which carry no course. The spacer after the last entry keeps
// the teacher's box at the bottom of the column. Each entry's first argument is also its focus id,
// so it has to differ from the other button ids on screen.
gui::Div AppRoot::sidebar(Cx& cx) {
    return ui::side_column(220)
        .id("demo-sidebar")
        .child(gui::div()
                   .flex_col()
                   .gap(gui::px(4))
                   .px(gui::rems(1))
                   .pb(gui::rems(1))
                   .child(ui::text("澜禾课堂", 15, ui::INK).font_weight(gui::font_weight::SEMIBOLD))
                   .child(ui::text("示例数据 · 演示工作台", 11, ui::MUTED)))
        .child(nav_item("home", "home", "首页", Route::plain(Tag::Home), cx))
        .child(nav_item("courses", "people", "我的课程", Route::plain(Tag::Courses), cx))
        .child(nav_item("schedule", "calendar", "课程表", Route::plain(Tag::Schedule), cx))
        .child(nav_item("library", "folder", "素材库", Route::plain(Tag::Library), cx))
        .child(gui::div().h(gui::px(1)).bg(ui::LINE).my(gui::rems(0.75)))
        .child(nav_item("freeboard", "screen", "自由白板", Route::plain(Tag::FreeBoard), cx))
        .child(nav_item("settings", "settings", "设置", Route::plain(Tag::Settings), cx))
        .child(spacer())
        .child(ui::row()
                   .gap(gui::rems(0.75))
                   .p(gui::rems(0.75))
                   .rounded(gui::rems(0.5))
                   .bg(PAGE_BG)
                   .child(teacher_badge(ui::SOFT, ui::ACCENT))
                   .child(gui::div()
                              .flex_col()
                              .gap(gui::px(2))
                              .child(ui::text("林老师", 13, ui::INK))
                              .child(ui::text("演示账号", 11, ui::MUTED))));
}

// ---- pages ----------------------------------------------------------------------------

gui::Div AppRoot::page(gui::Window& window, Cx& cx) {
    // The home page is both a page of its own and the answer for a route with nothing to show. A
    // Course route with an id the model does not know gets null, breaks and lands there, as do the
    // tags that render could not serve. Only the home page needs the window, to measure its width.
    switch (route.tag) {
    case Tag::Courses: return courses_page(cx);
    case Tag::Course:
        if (const auto* course = model->course(route.course.value)) return course_page(*course, cx);
        break;
    case Tag::Library: return library_page(cx);
    case Tag::Schedule: return schedule_page(cx);
    case Tag::Settings: return settings_page();
    default: break;
    }
    return home_page(window, cx);
}

// The button's id is built from its visible label, as in "section-全部课程", so two headers on one
// page need different labels. Its fill and border take the page's colour, which leaves only the
// accent text and makes it read as a link.
gui::Div AppRoot::section_header(const char* title, const char* label, Route to, Cx& cx) {
    return ui::row()
        .mt(gui::rems(1.5))
        .mb(gui::rems(1))
        .child(ui::text(title, 17, ui::INK).font_weight(gui::font_weight::SEMIBOLD))
        .child(spacer())
        .child(page_button(controls, gui::ElementId(std::string("section-") + label), label, false, cx, go(to))
                   .text_color(ui::ACCENT)
                   .bg(PAGE_BG)
                   .border_color(PAGE_BG)
                   .py(gui::rems(0.25)));
}

// Each card is itself a button with an empty label and the content as its child. The cards share
// the row evenly, and the minimum width of 0 lets them shrink below the width of their text.
// Adding the course id to the element id keeps the cards apart. The picture's width of 100 is
// replaced by the full card width, so only its height of 110 counts.
gui::Div AppRoot::course_cards(Cx& cx) {
    gui::Div cards = gui::div().flex_row().gap(gui::rems(1));
    for (const auto& course : model->courses)
        cards.child(page_button(controls, gui::ElementId("course-card", course.id), std::string(), false, cx,
                                go(Route::of(Tag::Course, course.id)))
                        .p(gui::rems(0.5))
                        .rounded(gui::rems(0.5))
                        .flex_1()
                        .min_w(gui::px(0))
                        .child(gui::div()
                                   .flex_col()
                                   .w_full()
                                   .gap(gui::rems(0.5))
                                   .child(picture_box(course.illustration, 100, 110).w_full())
                                   .child(ui::text(course.name, 15, ui::INK).font_weight(gui::font_weight::SEMIBOLD).px(gui::rems(0.25)))
                                   .child(ui::text(course.subtitle, 12, ui::MUTED).px(gui::rems(0.25)))
                                   .child(ui::row()
                                              .px(gui::rems(0.25))
                                              .pb(gui::rems(0.25))
                                              .child(ui::text(std::to_string(course.lessons) + " 课次", 11, ui::MUTED))
                                              .child(spacer())
                                              .child(ui::text(course.time, 11, ui::ACCENT)))));
    return cards;
}

// Needs at least one course in the model, since front() on an empty list is undefined. The card
// shows the first course while its two buttons name course 1 directly, so the first course has to
// keep the id 1 for the card and its buttons to agree.
gui::Div AppRoot::home_page(gui::Window& window, Cx& cx) {
    const model::DemoCourse& first = model->courses.front();
    gui::Div next = picture_card("next-lesson", first.illustration, 200, 120,
                                 gui::div()
                                   .child(ui::text("下一堂课 · " + first.time, 12, ui::ACCENT))
                                   .child(ui::text(first.name, 20, ui::INK).font_weight(gui::font_weight::SEMIBOLD))
                                   .child(ui::text("第 4 课 · 小种子的旅行 · 40 分钟", 13, ui::MUTED))
                                   .child(ui::row()
                                              .gap(gui::rems(0.5))
                                              .mt(gui::rems(0.5))
                                              .child(page_button(controls, "home-prep", "备课", false, cx, go(Route::of(Tag::Preparation, 1))))
                                              .child(page_button(controls, "home-class", "进入教室", true, cx, go(Route::of(Tag::Classroom, 1))))));
    gui::Div recent = card().px(gui::rems(1.25));
    // Shows at most three materials in the model's order: four give indexes 0, 1 and 2, and two
    // give both. The size is tested on each pass, so a short or empty list is never read past its
    // end.
    for (std::size_t i = 0; i < model->materials.size() && i < 3; ++i) recent.child(recent_material_row(model->materials[i]));
    gui::Div main = gui::div()
                        .flex_col()
                        .flex_1()
                        .min_w(gui::px(0))
                        .child(gui::div()
                                   .flex_col()
                                   .gap(gui::px(6))
                                   .mb(gui::rems(1.25))
                                   .child(heading("下午好，林老师"))
                                   .child(ui::text("这一周的课程、备课与素材，都在这里。", 13, ui::MUTED)))
                        .child(std::move(next))
                        .child(section_header("我的课程", "全部课程", Route::plain(Tag::Courses), cx))
                        .child(course_cards(cx))
                        .child(section_header("最近使用的素材", "打开素材库", Route::plain(Tag::Library), cx))
                        .child(std::move(recent));
    // Aligning to the start lets the week card keep its own height instead of stretching to that
    // of the main column.
    gui::Div page = gui::div().flex_row().items_start().gap(gui::rems(1.5)).child(std::move(main));
    // The week column is built only when the window is wide enough by shows_side_column; otherwise
    // the main column takes the whole width. The width is read on each draw, so the column comes
    // and goes as the window is resized.
    if (shows_side_column(window.viewport_size().width)) {
        gui::Div week = gui::div().flex_row().justify_between().mb(gui::rems(1.5));
        for (const auto& day : WEEK_DAYS) week.child(week_day_cell(day));
        gui::Div side = card()
                            .id("week-column")
                            .w(gui::px(260))
                            .flex_shrink_0()
                            .p(gui::rems(1.25))
                            .child(ui::text("本周安排", 17, ui::INK).font_weight(gui::font_weight::SEMIBOLD).mb(gui::rems(1)))
                            .child(std::move(week));
        for (const auto& course : model->courses) side.child(agenda_row(course, cx));
        page.child(std::move(side));
    }
    return page;
}

gui::Div AppRoot::courses_page(Cx& cx) {
    return gui::div()
        .flex_col()
        .gap(gui::rems(0.5))
        .child(heading("我的课程"))
        .child(ui::text("每一堂课，从这里开始。", 13, ui::MUTED).mb(gui::rems(1)))
        .child(course_cards(cx));
}

// The sample lessons are the same for each course; only the id handed to lesson_row ties their
// buttons to this one. `course` refers into the model and is used just while the page is built,
// since the handlers keep the id by value inside their routes.
gui::Div AppRoot::course_page(const model::DemoCourse& course, Cx& cx) {
    const CourseId id{course.id};
    gui::Div lessons = card().px(gui::rems(1.25));
    for (const auto& lesson : SAMPLE_LESSONS) lessons.child(lesson_row(lesson, id, cx));
    // The second pill puts 每 in front of the time, so the time text has to begin with a weekday:
    // "周三 16:00" becomes "每周三 16:00".
    return gui::div()
        .flex_col()
        .gap(gui::rems(1.25))
        .child(page_button(controls, "all-courses", "‹ 我的课程", false, cx, go(Route::plain(Tag::Courses))))
        .child(picture_card("course-header", course.illustration, 240, 140,
                            gui::div()
                              .child(heading(course.name))
                              .child(ui::text(course.subtitle, 13, ui::MUTED))
                              .child(ui::text(course.motto, 13, ui::INK))
                              .child(ui::row()
                                         .gap(gui::rems(0.5))
                                         .child(ui::pill("学生 · " + course.student))
                                         .child(ui::pill("每" + course.time))
                                         .child(ui::pill(std::to_string(course.lessons) + " 课次")))))
        .child(ui::row()
                   .child(ui::text("课次安排", 17, ui::INK).font_weight(gui::font_weight::SEMIBOLD))
                   .child(spacer())
                   .child(page_button(controls, "course-prep", "本课备课", false, cx, go(Route::of(Tag::Preparation, course.id)))))
        .child(std::move(lessons));
}

// The chips and the list both follow library_filter: a chip is lit when its kind equals the
// filter, and library_shows decides for each material whether it appears.
gui::Div AppRoot::library_page(Cx& cx) {
    gui::Div chips = ui::row().gap(gui::rems(0.75));
    for (std::size_t i = 0; i < KIND_CHIPS.size(); ++i) {
        const KindChip chip = KIND_CHIPS[i];
        // Captures only the kind, by value, because `chip` ends with this pass of the loop while
        // the handler stays with the button.
        chips.child(page_button(controls, gui::ElementId("library-kind", i), std::string(chip.label), chip.kind == library_filter, cx,
                                [kind = chip.kind](AppRoot& r, gui::Window&, Cx&) { r.library_filter = kind; }));
    }
    gui::Div items = gui::div().id("library-items").flex_col().gap(gui::rems(0.75));
    // Filters while drawing and leaves the model's list alone, so going back to another chip
    // brings the hidden materials back in the same order. If nothing matches, the column is simply
    // empty.
    for (const auto& material : model->materials)
        if (library_shows(library_filter, material.kind)) items.child(library_card(material));
    return gui::div()
        .flex_col()
        .gap(gui::rems(1))
        .child(ui::row().child(heading("素材库")).child(spacer()).child(ui::hint_box("上传素材 · 后续接入")))
        .child(ui::text("把教学中喜欢的内容放在一起。", 13, ui::MUTED))
        .child(std::move(chips))
        .child(std::move(items));
}

// The rows keep the model's order and are not sorted by time.
gui::Div AppRoot::schedule_page(Cx& cx) {
    gui::Div rows = gui::div().flex_col().gap(gui::rems(0.75));
    for (const auto& course : model->courses) rows.child(schedule_row(course, cx));
    return gui::div()
        .flex_col()
        .gap(gui::rems(0.5))
        .child(heading("课程表"))
        .child(ui::text("每周固定的上课时间。", 13, ui::MUTED).mb(gui::rems(1)))
        .child(std::move(rows));
}

// The entries are fixed text, so this page needs no context. The sample data line says 3 courses
// and 4 materials in words and has to be edited by hand when the model's data changes. The views
// point at string literals, which last as long as the program.
gui::Div AppRoot::settings_page() {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> ENTRIES = {{
        {"账号", "林老师 · 演示账号"},
        {"课堂服务", "未连接 · 本地预览，不发送任何数据"},
        {"示例数据", "3 门课程、4 份素材，内置在应用中"},
        {"备课与白板", "调整只保留在本次启动中，关闭应用后重置"},
        {"版本", YALO_VERSION},
    }};
    gui::Div list = card().px(gui::rems(1.25));
    // Counts by index so that the last entry can be told apart: of the five, 0 to 3 get a line
    // beneath and 4 does not, because 4 + 1 is no longer below 5.
    for (std::size_t i = 0; i < ENTRIES.size(); ++i)
        list.child(ui::row()
                       .py(gui::rems(1))
                       .gap(gui::rems(1.25))
                       .when(i + 1 < ENTRIES.size(), [](gui::Div&& d) -> gui::Div&& { return std::move(d).border_b(gui::px(1)).border_color(ui::LINE); })
                       .child(ui::text(std::string(ENTRIES[i].first), 13, ui::MUTED).w(gui::px(130)).flex_shrink_0())
                       .child(ui::text(std::string(ENTRIES[i].second), 13, ui::INK)));
    return gui::div()
        .id("settings-page")
        .flex_col()
        .gap(gui::rems(0.5))
        .child(heading("设置"))
        .child(ui::text("演示工作台的账号、数据与版本。", 13, ui::MUTED).mb(gui::rems(1)))
        .child(std::move(list));
}

// ---- rows -------------------------------------------------------------------------------

gui::Div AppRoot::recent_material_row(const model::DemoMaterial& material) {
    // Icon and pill both come from the material's kind, so they always agree. The text column
    // takes the free width, which keeps the pills lined up at the right. The row only shows data
    // and has no handler, hence no context.
    return ui::row()
        .gap(gui::rems(0.75))
        .py(gui::rems(0.75))
        .border_b(gui::px(1))
        .border_color(ui::LINE)
        .child(gui::div()
                   .flex()
                   .items_center()
                   .justify_center()
                   .size(gui::px(42))
                   .flex_shrink_0()
                   .rounded(gui::rems(0.375))
                   .bg(ui::SOFT)
                   .child(ui::icon(material_icon(material.kind)).text_color(ui::ACCENT)))
        .child(gui::div()
                   .flex_col()
                   .flex_1()
                   .gap(gui::rems(0.25))
                   .child(ui::text(material.title, 13, ui::INK))
                   .child(ui::text(material.subtitle, 11, ui::MUTED)))
        .child(ui::pill(std::string(model::kind_label(material.kind))));
}

gui::Div AppRoot::week_day_cell(const WeekDay& day) {
    // The highlight is decided from the day alone, not from the weekday. Fill and both text
    // colours switch together, since the muted and dark texts are meant for the pale fill and the
    // white ones for the accent fill.
    const bool lit = week_day_highlighted(day.day);
    return gui::div()
        .flex_col()
        .items_center()
        .w(gui::px(32))
        .py(gui::rems(0.5))
        .gap(gui::rems(0.5))
        .rounded(gui::rems(0.375))
        .bg(lit ? ui::ACCENT : PAGE_BG)
        .child(ui::text(std::string(day.weekday), 10, lit ? ui::WHITE : ui::MUTED))
        .child(ui::text(std::string(day.day), 13, lit ? ui::WHITE : ui::INK));
}

// The button's id joins "agenda" with the course id, so it does not clash with the "course-card"
// button for the same course, which the home page draws at the same time.
gui::Div AppRoot::agenda_row(const model::DemoCourse& course, Cx& cx) {
    return gui::div()
        .flex_col()
        .gap(gui::rems(0.5))
        .pb(gui::rems(1.5))
        .child(ui::text(course.time, 12, ui::ACCENT))
        .child(ui::text(course.name, 14, ui::INK))
        .child(ui::text(course.subtitle, 11, ui::MUTED))
        .child(row_button(controls, gui::ElementId("agenda", course.id), "查看课程", false, cx, go(Route::of(Tag::Course, course.id)))
                   .mt(gui::rems(0.25)));
}

// Uses the material's own illustration where recent_material_row shows an icon for its kind. It
// has no button either, so no context is passed in.
gui::Div AppRoot::library_card(const model::DemoMaterial& material) {
    return ui::row()
        .p(gui::rems(1))
        .gap(gui::rems(1.25))
        .bg(ui::WHITE)
        .border(gui::px(1))
        .border_color(ui::LINE)
        .rounded(gui::rems(0.5))
        .child(picture_box(material.illustration, 135, 86))
        .child(gui::div()
                   .flex_col()
                   .flex_1()
                   .gap(gui::rems(0.5))
                   .child(ui::text(material.title, 16, ui::INK))
                   .child(ui::text(material.subtitle, 12, ui::MUTED)))
        .child(ui::pill(std::string(model::kind_label(material.kind))));
}

// The badge has a fixed 48 px square that does not shrink, so the titles start at the same place
// in each row whatever the lesson number.
gui::Div AppRoot::lesson_row(const SampleLesson& lesson, CourseId course, Cx& cx) {
    gui::Div row = ui::row()
                       .py(gui::rems(1))
                       .gap(gui::rems(1.25))
                       .border_b(gui::px(1))
                       .border_color(ui::LINE)
                       .child(ui::text(lesson_badge(lesson.number), 21, ui::MUTED)
                                  .flex()
                                  .items_center()
                                  .justify_center()
                                  .size(gui::px(48))
                                  .flex_shrink_0()
                                  .bg(BADGE_BG)
                                  .rounded(gui::rems(0.375)))
                       .child(gui::div()
                                  .flex_col()
                                  .flex_1()
                                  .gap(gui::rems(0.5))
                                  .child(ui::text(std::string(lesson.title), 16, ui::INK))
                                  .child(ui::text(std::string(lesson.schedule), 12, ui::MUTED)))
                       .child(ui::pill(std::string(lesson.status)));
    // The two ids carry no lesson number, so they stay unique only while lesson_has_buttons
    // accepts a single lesson on the page. Both routes use the course, so the lesson itself is not
    // passed on to the view that opens.
    if (lesson_has_buttons(lesson.number))
        row.child(row_button(controls, "lesson-prep", "备课", false, cx, go(Route::of(Tag::Preparation, course.value))))
            .child(row_button(controls, "lesson-enter", "进入教室", true, cx, go(Route::of(Tag::Classroom, course.value))));
    return row;
}

// The time column has a fixed 130 px, so the course names line up from row to row. Both buttons
// use the same course id and are told apart by the name in front of it.
gui::Div AppRoot::schedule_row(const model::DemoCourse& course, Cx& cx) {
    return ui::row()
        .p(gui::rems(1.25))
        .gap(gui::rems(1.25))
        .bg(ui::WHITE)
        .rounded(gui::rems(0.5))
        .border(gui::px(1))
        .border_color(ui::LINE)
        .child(ui::text(course.time, 17, ui::ACCENT).w(gui::px(130)).flex_shrink_0())
        .child(gui::div()
                   .flex_col()
                   .flex_1()
                   .gap(gui::rems(0.5))
                   .child(ui::text(course.name, 17, ui::INK))
                   .child(ui::text(course.motto, 12, ui::MUTED)))
        .child(row_button(controls, gui::ElementId("schedule-prep", course.id), "备课", false, cx, go(Route::of(Tag::Preparation, course.id))))
        .child(row_button(controls, gui::ElementId("schedule-course", course.id), "查看课程", true, cx, go(Route::of(Tag::Course, course.id))));
}

}  // namespace workspace
