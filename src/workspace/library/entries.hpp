#pragma once
// List entries that other views place: the classroom side panel's preparation entry
// and material card. Each builds one element, binds the caller's handler to the caller's
// view and hands the element back.
//
//   panel.child(library::preparation_button(i, summary, cx, [](CloudScene& s, std::string id, gui::Window&,
//                                                             gui::Context<CloudScene>& cx) { s.pin_preparation(id, cx); }));
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "control/records/preparation.hpp"
#include "gui/gui.hpp"
#include "workspace/ui/buttons.hpp"

namespace workspace::library {

// "{title} · {items} 项 · v{revision}".
inline std::string preparation_label(const control::Summary& summary) {
    return summary.title + " · " + std::to_string(summary.item_count) + " 项 · v" + summary.revision;
}

// The account page's button of one school: "当前机构" or "切换机构", an ideographic
// space, the tenant id; primary exactly for the current school (none without one).
struct TenantButtonLook {
    std::string label;
    bool primary = false;
    bool operator==(const TenantButtonLook&) const = default;
};
inline TenantButtonLook tenant_button_look(std::string_view tenant_id, const std::optional<std::string>& current) {
    const bool is_current = current && *current == tenant_id;
    return {std::string(is_current ? "当前机构" : "切换机构") + "\u3000" + std::string(tenant_id), is_current};
}

// ("cloud-prep", i): a plain secondary button; the handler gets a copy of the id.
template <class V, class H>
gui::Div preparation_button(std::size_t index, const control::Summary& summary, gui::Context<V>& cx, H on_pick) {
    return ui::pressed(ui::button(gui::ElementId("cloud-prep", index), preparation_label(summary), false, ui::ACCENT, cx,
                                  [id = summary.id, on_pick](V& view, gui::Window& window, gui::Context<V>& vcx) {
                                      on_pick(view, id, window, vcx);
                                  }),
                       false);
}

// ("cloud-item", i): a 144 x 108 card with the "file" icon, the label on one line and
// the hint; a click inserts a copy of the entry, a drag carries a copy of it whose
// payload view `drag_view` makes.
template <class V, class Entry, class H>
gui::Div material_card(std::size_t index, const std::string& label, const Entry& entry, gui::Context<V>& cx,
                       H on_insert, std::function<gui::AnyView(const Entry&, gui::Window&, gui::App&)> drag_view) {
    gui::Div card = ui::pressed(ui::button(gui::ElementId("cloud-item", index), std::string(), false, ui::ACCENT, cx,
                                           [entry, on_insert](V& view, gui::Window& window, gui::Context<V>& vcx) {
                                               on_insert(view, entry, window, vcx);
                                           }),
                                false)
                        .w(gui::px(144))
                        .h(gui::px(108))
                        .p(gui::rems(0.75))
                        .bg(ui::WHITE)
                        .border_color(ui::LINE)
                        .child(gui::div()
                                   .flex()
                                   .flex_col()
                                   .gap(gui::rems(0.5))
                                   .child(ui::icon("file").size(gui::px(28)).text_color(ui::ACCENT))
                                   .child(ui::text(label, 12, ui::INK).truncate())
                                   .child(ui::text("点击或拖入白板", 10, ui::MUTED)));
    return std::move(card).on_drag<Entry>(entry, std::move(drag_view));
}

}  // namespace workspace::library
