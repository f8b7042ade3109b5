#pragma once
// The kit's buttons: standard, action, dark toolbar, icon and the labelled switch row.
// Each is rebuilt at every render of its owning view; a click, or a key-down of "enter"
// or "space" in the bubble phase, runs the handler on the owning view and then
// notifies it. The listeners hold the view weakly: once it is released they do nothing.
#include <memory>
#include <string>
#include <utility>

#include "gui/gui.hpp"
#include "workspace/ui/colors.hpp"
#include "workspace/ui/style.hpp"
#include "workspace/ui/widgets.hpp"

namespace workspace::ui {

namespace detail {

// The click and key listeners of a button, sharing one handler.
template <class V, class H>
gui::Div activation_listeners(gui::Div element, gui::Context<V>& cx, H handler) {
    auto shared = std::make_shared<H>(std::move(handler));
    gui::WeakEntity<V> owner = cx.weak_entity();
    return std::move(element)
        .on_click([owner, shared](const gui::ClickEvent&, gui::Window& window, gui::App&) {
            (void)owner.update([&](V& view, gui::Context<V>& vcx) {
                (*shared)(view, window, vcx);
                vcx.notify();
            });
        })
        .on_key_down([owner, shared](const gui::KeyDownEvent& event, gui::Window& window, gui::App&) {
            const std::string& key = event.keystroke.key;
            if (key != "enter" && key != "space") return;
            auto ran = owner.update([&](V& view, gui::Context<V>& vcx) {
                (*shared)(view, window, vcx);
                vcx.notify();
            });
            if (ran) window.stop_propagation();
        });
}

}  // namespace detail

// The standard button: the accent border under the pointer, and while it holds the
// keyboard focus (a caller that makes it focusable; on a primary button, filled with the
// accent, the focus border is the ink colour, or the focus would not show). It has no
// held-down look of its own: the caller applies `pressed` with the same primary flag (the
// sign-in pages and the studio bench their own pressed looks).
template <class V, class H>
gui::Div button(gui::ElementId id, std::string label, bool primary, Rgb accent, gui::Context<V>& cx, H handler) {
    bool labelled = !label.empty();
    gui::Div b = hover_border(focus_border(gui::div()
                                  .id(std::move(id))
                                  .cursor_pointer()
                                  .py(gui::rems(0.5))
                                  .px(gui::rems(1))
                                  .rounded(gui::rems(0.375))
                                  .border(gui::px(1))
                                  .border_color(primary ? accent.hsla() : transparent())
                                  .bg(primary ? accent.hsla() : transparent())
                                  .text_color(primary ? WHITE : INK)
                                  .text_size(gui::px(12))
                                  .flex_shrink_0(),
                              primary ? INK : accent),
                              accent)
                     .when(labelled, [&](gui::Div&& d) -> gui::Div&& {
                         return std::move(d)
                             .flex()
                             .items_center()
                             .self_start()
                             .justify_center()
                             .h(gui::px(30))
                             .px(gui::px(10))
                             .py(gui::px(0))
                             .whitespace_nowrap()
                             .child(std::move(label));
                     });
    return detail::activation_listeners(std::move(b), cx, std::move(handler));
}

// The standard button with the accent and its pressed look applied.
template <class V, class H>
gui::Div action_button(gui::ElementId id, std::string label, bool primary, gui::Context<V>& cx, H handler) {
    return pressed(button(std::move(id), std::move(label), primary, ACCENT, cx, std::move(handler)), primary);
}

// The text button of the dark bars of a live lesson.
template <class V, class H>
gui::Div dark_button(gui::ElementId id, std::string label, bool active, gui::Context<V>& cx, H handler) {
    gui::Div b = button(std::move(id), std::move(label), false, ACCENT, cx, std::move(handler))
                     .self_auto()
                     .bg(active ? DARK_ACTIVE.hsla() : transparent())
                     .border_color(transparent())
                     .text_color(DARK_TEXT)
                     .text_size(gui::px(11));
    return dark_pressed(std::move(b));
}

// Icon tint of an icon button: selected wins over dark.
inline Rgb icon_tint(bool selected, bool dark) { return selected ? ICON_SELECTED : dark ? ICON_ON_DARK : INK; }

// The square icon-only button with a tooltip.
template <class V, class H>
gui::Div icon_button(gui::ElementId id, std::string_view icon_name, SharedText tooltip_text, bool selected, bool dark,
                     gui::Context<V>& cx, H handler) {
    Rgb tint = icon_tint(selected, dark);
    gui::Div b = button(std::move(id), std::string(), selected, ACCENT, cx, std::move(handler))
                     .flex()
                     .items_center()
                     .justify_center()
                     .size(gui::px(34))
                     .p(gui::px(0))
                     .border_color(transparent())
                     .bg(selected ? ACCENT.hsla() : transparent())
                     .text_color(tint);
    b = icon_pressed(std::move(b), selected, dark);
    return std::move(b)
        .child(icon(icon_name).size(gui::px(17)).text_color(tint))
        .tooltip([tooltip_text](gui::Window&, gui::App&) { return gui::AnyView(ControlHint::create(tooltip_text)); });
}

// A full-width row: label at the left, an on/off switch at the right.
template <class V, class H>
gui::Div toggle_row(gui::ElementId id, std::string_view label, bool on, gui::Context<V>& cx, H handler) {
    gui::Div b = pressed(button(std::move(id), std::string(), false, ACCENT, cx, std::move(handler)), false);
    gui::Div knob = gui::div().size(gui::px(12)).rounded(gui::px(9999)).bg(WHITE);
    gui::Div track = gui::div()
                         .flex()
                         .items_center()
                         .w(gui::px(28))
                         .h(gui::px(16))
                         .px(gui::px(2))
                         .rounded(gui::px(9999))
                         .bg(on ? ACCENT : SWITCH_OFF)
                         .when(on, [](gui::Div&& d) -> gui::Div&& { return std::move(d).justify_end(); })
                         .when(!on, [](gui::Div&& d) -> gui::Div&& { return std::move(d).justify_start(); })
                         .child(std::move(knob));
    std::string label_text(label);
    return std::move(b)
        .w_full()
        .h(gui::px(28))
        .px(gui::rems(0.5))
        .py(gui::px(0))
        .flex()
        .items_center()
        .justify_between()
        .child(text(label_text, 12, INK))
        .child(std::move(track))
        .tooltip([on, label_text](gui::Window& window, gui::App& app) {
            return permission_hint(on, label_text, window, app);
        });
}

}  // namespace workspace::ui
