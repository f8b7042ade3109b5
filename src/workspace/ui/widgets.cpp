/*
 * Builds the kit's small elements afresh at each call from fixed sizes and palette colours. text()
 * is the base of the pill, heading, hint box and brand labels, and row() of the page bar; callers
 * chain further styles on the result. A switch's tooltip goes from permission_hint through
 * permission_hint_text to ControlHint::create, and the resulting view draws the bubble.
 */
#include "workspace/ui/widgets.hpp"

namespace workspace::ui {

gui::Div text(std::string label, float size, Rgb color) {
    return gui::div().text_size(gui::px(size)).text_color(color).child(std::move(label));
}

gui::Div pill(std::string label) {
    return text(std::move(label), 11, ACCENT)
        .px(gui::rems(0.5))
        .py(gui::rems(0.25))
        .bg(SOFT)
        .rounded(gui::rems(0.375));
}

gui::Div heading(std::string label) { return text(std::move(label), 24, INK).font_weight(gui::font_weight::SEMIBOLD); }

gui::Div hint_box(std::string label) {
    return text(std::move(label), 12, MUTED)
        .px(gui::rems(0.75))
        .py(gui::rems(0.5))
        .border(gui::px(1))
        .border_color(LINE)
        .rounded(gui::rems(0.375));
}

// Size and tint are defaults that later calls in the chain override: icon_button sets 17 px and
// its own tint.
gui::Svg icon(std::string_view name) {
    return gui::svg()
        .path(std::string(name) + ".svg")
        .size(gui::px(18))
        .text_color(INK)
        .flex_shrink_0();
}

// With its margins the line takes 1 px plus 0.5rem of the row; without flex_shrink_0 a crowded row
// could squeeze it away.
gui::Div divider(bool dark) {
    return gui::div()
        .w(gui::px(1))
        .h(gui::px(18))
        .mx(gui::rems(0.25))
        .flex_shrink_0()
        .bg(dark ? DIVIDER_DARK : LINE);
}

gui::Div row() { return gui::div().flex().items_center(); }
gui::Div column() { return gui::div().flex().flex_col(); }

gui::Div page_bar(float height) {
    return row().h(gui::px(height)).flex_shrink_0().gap(gui::rems(0.75)).bg(WHITE).border_b(gui::px(1)).border_color(LINE);
}

gui::Div side_column(float width) {
    return gui::div()
        .flex_col()
        .w(gui::px(width))
        .h_full()
        .flex_shrink_0()
        .bg(WHITE)
        .border_r(gui::px(1))
        .border_color(LINE)
        .px(gui::rems(0.75))
        .py(gui::rems(1))
        .gap(gui::px(2));
}

gui::Entity<ControlHint> ControlHint::create(SharedText text) {
    // The lambda refers to the local `text`, so it has to run before this function returns.
    return gui::App::get().create<ControlHint>([&](gui::Context<ControlHint>&) { return ControlHint{std::move(text)}; });
}

// str() copies the text into the child, so the hint keeps its own for the next render.
gui::Div ControlHint::render(gui::Window&, gui::Context<ControlHint>&) {
    return gui::div()
        .text_size(gui::px(12))
        .text_color(WHITE)
        .px(gui::rems(0.75))
        .py(gui::rems(0.5))
        .bg(HINT_BG)
        .rounded(gui::rems(0.375))
        .child(text.str());
}

std::string permission_hint_text(bool on, std::string_view label) {
    // The wording is the opposite of the present state: on with "麦克风" gives "禁止麦克风".
    return std::string(on ? "禁止" : "允许") + std::string(label);
}

gui::AnyView permission_hint(bool on, std::string_view label, gui::Window&, gui::App&) {
    // The joined string is owned by the SharedText, so the hint does not depend on the storage
    // behind `label`.
    return gui::AnyView(ControlHint::create(SharedText(permission_hint_text(on, label))));
}

// The left border and padding of the last label draw the rule between the two names.
gui::Div brand_mark() {
    return gui::div()
        .flex()
        .items_center()
        .gap(gui::rems(0.75))
        .child(gui::img(std::string("quenbrook.png")).size(gui::px(42)).flex_shrink_0())
        .child(text("quenbrook", 27, INK).font_weight(gui::font_weight::BOLD))
        .child(text("澜禾中文", 13, BRAND_SECOND)
                   .pl(gui::rems(0.75))
                   .border_l(gui::px(1))
                   .border_color(BRAND_RULE));
}

}  // namespace workspace::ui
