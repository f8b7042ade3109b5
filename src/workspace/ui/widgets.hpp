#pragma once
// Small widgets of the kit: styled text, pill, heading, hint box, icon, divider, rows,
// the tooltip bubble, the permission-switch tooltip and the brand row.
#include <string>

#include "gui/gui.hpp"
#include "workspace/ui/colors.hpp"
#include "workspace/ui/shared_text.hpp"

namespace workspace::ui {

// A box with text size `size` px and colour `color` holding the text.
gui::Div text(std::string label, float size, Rgb color);
// 11px ACCENT text on SOFT, padding 0.5rem by 0.25rem, radius 0.375rem.
gui::Div pill(std::string label);
gui::Div heading(std::string label);
gui::Div hint_box(std::string label);
// The built-in "<name>.svg", 18 x 18 px, INK, not shrinking.
gui::Svg icon(std::string_view name);
gui::Div divider(bool dark);
// An empty flex row with items centred on the cross axis; an empty flex column.
gui::Div row();
gui::Div column();
// The white bar across the top of a page, `height` px high, with the rule below it; the
// caller pads its sides.
gui::Div page_bar(float height);
// The white column at the left of a workbench page, `width` px wide, with its rule.
gui::Div side_column(float width);

// The tooltip view of the kit: one text, drawn as a bubble.
struct ControlHint {
    SharedText text;
    static gui::Entity<ControlHint> create(SharedText text);
    gui::Div render(gui::Window& window, gui::Context<ControlHint>& cx);
};

// "禁止" + label while the switch is on, "允许" + label while it is off.
std::string permission_hint_text(bool on, std::string_view label);
gui::AnyView permission_hint(bool on, std::string_view label, gui::Window& window, gui::App& app);

// Logo, product name and Chinese brand name in one row.
gui::Div brand_mark();

}  // namespace workspace::ui
