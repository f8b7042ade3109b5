/*
 * Draws the lesson preparation page and keeps the ordered list of material ids behind it. The left
 * column shows `items` in teaching order, the right one the model's materials that pass `filter`,
 * and each render builds both from these fields. The row buttons' handlers carry a material id and
 * call the edit methods, which change `items`, count the real changes in `changes` and, on adding
 * or removing, set the footer's note. Leaving the page is up to the owner: the two header buttons
 * emit a `PreparationEvent` with the course id.
 */
#include "workspace/preparation/preparation_view.hpp"

#include <algorithm>

#include "gui/picture.hpp"
#include "workspace/ui/buttons.hpp"
#include "workspace/ui/focus.hpp"

namespace workspace::preparation {

namespace ui = workspace::ui;
using Cx = gui::Context<PreparationView>;

namespace {

constexpr ui::Rgb COLUMN_BG{0xF4F7F5};
constexpr ui::Rgb NOTE_TEXT{0x77775E};
constexpr ui::Rgb NOTE_BG{0xFFFCF0};

gui::Div spacer() { return gui::div().flex_1(); }

// A secondary standard button with its hover fill.
template <class H>
gui::Div secondary(ui::ControlFocus& focus, gui::ElementId id, std::string label, Cx& cx, H handler) {
    // The button and its focus wrapper get the same id, so a caller must pass one that no other
    // control on the page uses.
    gui::Div button = ui::pressed(ui::button(id, std::move(label), false, ui::ACCENT, cx, std::move(handler)), false);
    return focus.focusable(std::move(button), id);
}

}  // namespace

// The place in this table is also the chip's element id in `library_column`. The labels are
// written out here and not taken from `kind_label`, so a renamed kind has to be changed in both.
const std::array<FilterChip, 5> FILTER_CHIPS = {{
    {"全部", std::nullopt},
    {"PDF", DemoMaterialKind::Pdf},
    {"视频", DemoMaterialKind::Video},
    {"图片", DemoMaterialKind::Image},
    {"网页", DemoMaterialKind::Web},
}};

// Returns a view into the caller's text or into the constant, so it must be copied if it is to
// outlive `status`; `render` does that.
std::string_view footer_text(std::string_view status) { return status.empty() ? DEFAULT_FOOTER : status; }

// Written as `n + 1 < count` because `count - 1` would wrap around for an empty list. Of three
// rows, place 0 gets only down, place 1 both and place 2 only up; a single row gets neither.
RowButtons row_buttons(std::size_t n, std::size_t count) { return RowButtons{n > 0, n + 1 < count, true}; }

// ---- edits ------------------------------------------------------------------------

bool PreparationView::listed(std::uint8_t id) const { return std::ranges::find(items, id) != items.end(); }

// Refuses ids the model doesn't know and ids already in the list, before the note or the counter
// changes. The other edits look for the first match, so they count on each id being listed once;
// the starting list given to the constructor must keep to that too.
void PreparationView::add_item(std::uint8_t id) {
    if (!model->material(id) || listed(id)) return;
    items.push_back(id);
    ++changes;
    status = ADDED_TEXT;
}

void PreparationView::remove_item(std::uint8_t id) {
    // Erasing closes the gap and keeps the order of the rest. The counter moves only when an entry
    // was really taken out.
    if (auto it = std::ranges::find(items, id); it != items.end()) {
        items.erase(it);
        ++changes;
    }
    status = REMOVED_TEXT;
}

// Swaps the entry with the one before it: with {1, 2, 3}, moving 3 up gives {1, 3, 2}.
void PreparationView::move_up(std::uint8_t id) {
    auto it = std::ranges::find(items, id);
    // The first entry has nothing before it, and `it - 1` would leave the vector. Such a call
    // changes nothing, the counter included.
    if (it == items.end() || it == items.begin()) return;
    std::iter_swap(it - 1, it);
    ++changes;
}

void PreparationView::move_down(std::uint8_t id) {
    auto it = std::ranges::find(items, id);
    // The test for a missing id has to come first, since `it + 1` is not allowed on the end
    // iterator.
    if (it == items.end() || it + 1 == items.end()) return;
    std::iter_swap(it, it + 1);
    ++changes;
}

// Changes what the library column shows; `items` and `changes` stay as they are, so added
// materials remain in the lesson whatever the filter.
void PreparationView::set_filter(std::optional<DemoMaterialKind> kind) { filter = kind; }

// ---- drawing ----------------------------------------------------------------------

gui::Div PreparationView::item_row(std::uint8_t id, std::size_t n, std::size_t count, Cx& cx) {
    // Null for an id the model doesn't have. The title then falls back to the number, "素材 9" for
    // id 9, and the kind stays empty.
    const model::DemoMaterial* material = model->material(id);
    // Only ids of sample materials are ever listed; a stray one still shows its number.
    std::string title = material ? material->title : "素材 " + std::to_string(id);
    std::string kind = material ? std::string(model::kind_label(material->kind)) : std::string();
    // The same rule the edits follow at both ends of the list, so a button that could do nothing
    // isn't drawn.
    const RowButtons shown = row_buttons(n, count);
    gui::Div actions = ui::row().gap(gui::rems(0.5)).child(ui::text(std::move(kind), 11, ui::MUTED)).child(spacer());
    auto small = [](gui::Div b) { return std::move(b).px(gui::rems(0.5)).py(gui::rems(0.25)); };
    // The element id is built from the row's place `n`, but the handler captures the material id.
    // The click therefore moves the material the row was drawn for, even if its place has changed
    // since.
    if (shown.up)
        actions.child(small(secondary(controls, gui::ElementId("up", n), "↑", cx,
                                      [id](PreparationView& v, gui::Window&, Cx&) { v.move_up(id); })));
    if (shown.down)
        actions.child(small(secondary(controls, gui::ElementId("down", n), "↓", cx,
                                      [id](PreparationView& v, gui::Window&, Cx&) { v.move_down(id); })));
    actions.child(small(secondary(controls, gui::ElementId("remove", n), "移除", cx,
                                  [id](PreparationView& v, gui::Window&, Cx&) { v.remove_item(id); })));
    return gui::div()
        .flex_col()
        .p(gui::rems(0.75))
        .gap(gui::rems(0.5))
        .rounded(gui::rems(0.375))
        .border(gui::px(1))
        .border_color(ui::LINE)
        .bg(ui::WHITE)
        .child(ui::row().gap(gui::rems(0.5)).child(ui::pill(std::to_string(n + 1))).child(ui::text(std::move(title), 12, ui::INK)))
        .child(std::move(actions));
}

gui::Div PreparationView::library_row(const model::DemoMaterial& material, Cx& cx) {
    // The picture's file name is the material's `illustration` plus ".svg", so "garden" loads
    // "garden.svg". The picture box keeps its width and the text beside it takes what is left.
    gui::Div row = ui::row()
                       .gap(gui::rems(1))
                       .p(gui::rems(0.75))
                       .border(gui::px(1))
                       .border_color(ui::LINE)
                       .rounded(gui::rems(0.5))
                       .bg(ui::WHITE)
                       .child(gui::div()
                                  .w(gui::px(98))
                                  .h(gui::px(76))
                                  .flex_shrink_0()
                                  .overflow_hidden()
                                  .rounded(gui::rems(0.375))
                                  .child(gui::picture(material.illustration + ".svg").size_full()))
                       .child(gui::div()
                                  .flex_col()
                                  .flex_1()
                                  .gap(gui::rems(0.5))
                                  .child(ui::text(material.title, 14, ui::INK))
                                  .child(ui::text(material.subtitle, 11, ui::MUTED)));
    // A material already in the lesson shows a mark in place of the button, which matches the
    // refusal in `add_item`. The button's id comes from the material, not from its place, so
    // filtering doesn't change it.
    if (listed(material.id))
        row.child(ui::pill("已添加"));
    else
        row.child(secondary(controls, gui::ElementId("add", material.id), "＋ 添加", cx,
                            [id = material.id](PreparationView& v, gui::Window&, Cx&) { v.add_item(id); }));
    return row;
}

gui::Div PreparationView::preparation_column(Cx& cx) {
    // The list scrolls by itself once it is taller than 335 px, which keeps the notes below it
    // within reach; the column around it scrolls as well for a low window.
    gui::Div list = gui::div().id("preparation-items").flex_col().max_h(gui::px(335)).overflow_y_scroll().gap(gui::rems(0.5));
    if (items.empty())
        list.child(ui::text("还没有素材，从右侧添加。", 13, ui::MUTED).py(gui::rems(1.5)));
    // `n` and the current size go to each row because they decide which move buttons it gets.
    for (std::size_t n = 0; n < items.size(); ++n) list.child(item_row(items[n], n, items.size(), cx));
    return gui::div()
        .id("prep-column")
        .flex_col()
        .w(gui::px(320))
        .h_full()
        .flex_shrink_0()
        .overflow_y_scroll()
        .gap(gui::rems(0.75))
        .p(gui::rems(1.25))
        .bg(COLUMN_BG)
        .rounded(gui::rems(0.5))
        .child(ui::row()
                   .child(ui::text("本课备课", 17, ui::INK).font_weight(gui::font_weight::SEMIBOLD))
                   .child(spacer())
                   .child(ui::pill(std::to_string(items.size()) + " 份素材")))
        .child(ui::text("按教学顺序准备，上课时随手打开。", 12, ui::MUTED))
        .child(std::move(list))
        .child(ui::row().gap(gui::rems(0.5)).mt(gui::rems(0.75)).child(ui::icon("lock")).child(ui::text("仅老师可见", 12, ui::MUTED)))
        .child(ui::text("先观察图片，再让学生用自己的话描述生长过程。", 13, NOTE_TEXT)
                   .p(gui::rems(0.75))
                   .bg(NOTE_BG)
                   .rounded(gui::rems(0.375)))
        .child(ui::text("演示备注 · 编辑与保存将在后续接入", 11, ui::MUTED));
}

gui::Div PreparationView::library_column(Cx& cx) {
    gui::Div chips = ui::row().gap(gui::rems(0.5));
    for (std::size_t i = 0; i < FILTER_CHIPS.size(); ++i) {
        const FilterChip& chip = FILTER_CHIPS[i];
        // Compares two optionals, and two empty ones are equal, so "全部" is highlighted while no
        // filter is set. A kind matches just its own chip.
        const bool primary = chip.kind == filter;
        const gui::ElementId id("filter", i);
        gui::Div button = ui::pressed(ui::button(id, std::string(chip.label), primary, ui::ACCENT, cx,
                                                    [kind = chip.kind](PreparationView& v, gui::Window&, Cx&) {
                                                        // The chip's kind is copied into the handler, so the
                                                        // click needs neither the loop's reference nor its
                                                        // index.
                                                        v.set_filter(kind);
                                                    }),
                                         primary);
        chips.child(controls.focusable(std::move(button), id).px(gui::rems(0.75)));
    }
    // The zero minimum height lets this column shrink below its content, which is what makes it
    // scroll instead of stretching the page.
    gui::Div library = gui::div().id("prep-library").flex_col().flex_1().min_h(gui::px(0)).overflow_y_scroll().gap(gui::rems(0.75));
    // Keeps the model's order and leaves added materials in view; `library_row` marks them.
    for (const auto& material : model->materials)
        if (!filter || material.kind == *filter) library.child(library_row(material, cx));
    return gui::div()
        .flex_col()
        .flex_1()
        .min_w(gui::px(0))
        .h_full()
        .gap(gui::rems(1))
        .child(ui::row()
                   .child(ui::text("从素材库添加", 17, ui::INK).font_weight(gui::font_weight::SEMIBOLD))
                   .child(spacer())
                   .child(ui::hint_box("上传 · 后续接入")))
        .child(std::move(chips))
        .child(std::move(library));
}

gui::AnyElement PreparationView::render(gui::Window&, Cx& cx) {
    // May be null for an unknown course id. The page is still drawn then, with an empty name
    // before the lesson title.
    const model::DemoCourse* shown = model->course(course);
    // A copy of the course id for the two handlers, so the event names the course this page was
    // drawn for.
    const std::uint8_t own = course;
    gui::Div header = ui::row()
                          .gap(gui::rems(0.75))
                          .child(controls.focusable(ui::action_button("prep-back", "‹ 课程详情", false, cx,
                                                   [own](PreparationView&, gui::Window&, Cx& cx) {
                                                       cx.emit(PreparationEvent{PreparationEvent::Kind::BackToCourse, own});
                                                   }), "prep-back"))
                          .child(ui::text("准备下一堂课", 24, ui::INK).font_weight(gui::font_weight::SEMIBOLD))
                          .child(spacer())
                          .child(controls.focusable(ui::action_button("prep-enter", "进入教室预览", true, cx,
                                                   [own](PreparationView&, gui::Window&, Cx& cx) {
                                                       cx.emit(PreparationEvent{PreparationEvent::Kind::EnterClassroom, own});
                                                   }), "prep-enter"));
    gui::Div body = gui::div()
                        .flex_row()
                        .items_start()
                        .flex_1()
                        .min_h(gui::px(0))
                        .gap(gui::rems(1.5))
                        .child(preparation_column(cx))
                        .child(library_column(cx));
    return gui::AnyView::to_any(gui::div()
                                    .id("preparation-page")
                                    .flex_col()
                                    .size_full()
                                    .gap(gui::rems(1.25))
                                    .child(std::move(header))
                                    .child(ui::text((shown ? shown->name : std::string()) + " / 第 4 课 · 小种子的旅行", 13, ui::MUTED))
                                    .child(std::move(body))
                                    .child(ui::text(std::string(footer_text(status)), 12, ui::MUTED)));
}

}  // namespace workspace::preparation
