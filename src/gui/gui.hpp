#pragma once
// Our UI framework over Qt: the one header views include.
//
// A view is an entity whose type has `gui::AnyElement render(gui::Window&, gui::Context<T>&)`
// (or returns a concrete element such as gui::Div). It renders a fresh element tree on
// every frame that follows a notify; the tree reads like the design:
//
//   struct Counter {
//       int count = 0;
//       gui::Div render(gui::Window&, gui::Context<Counter>& cx) {
//           return gui::div()
//               .flex().items_center().gap(gui::rems(0.75)).px(gui::px(12))
//               .bg(gui::rgb(0x1B2633)).text_color(gui::white()).text_size(gui::px(12))
//               .child(std::to_string(count))
//               .child(gui::div().id("plus").px(gui::px(10)).h(gui::px(30)).cursor_pointer()
//                          .rounded(gui::rems(0.375)).border(gui::px(1)).border_color(gui::transparent_black())
//                          .hover(gui::StyleRefinement().border_color(gui::rgb(0x4D7396)))
//                          .pressed(gui::StyleRefinement().bg(gui::rgb(0x37434F)))
//                          .on_click(cx.listener([](Counter& c, const gui::ClickEvent&, gui::Window&,
//                                                   gui::Context<Counter>& cx) { ++c.count; cx.notify(); }))
//                          .child("加一"));
//       }
//   };
//   auto counter = app.create<Counter>([](gui::Context<Counter>&) { return Counter{}; });
//   app.open_window({.title = "示例"}, [&](gui::Window&, gui::App&) { return gui::AnyView(counter); });
//
// Rules of thumb:
// - Builders change the element in place and return it: in a loop write `list.child(row);`
//   (or `list = std::move(list).child(row);`). Lengths: gui::px, gui::rems (16px), gui::relative.
// - A custom element (the text input) derives from gui::Element: request_layout adds a layout
//   node (window.request_measured_layout), prepaint sees its bounds, paint draws with the
//   Painter and registers `window.handle_input(focus, std::make_unique<gui::ElementInputHandler<T>>(...))`.
// - Entities: `entity.update([](T&, gui::Context<T>&) {...})`; weak handles fail with an
//   error once released. `cx.notify()` redraws; `cx.emit(Event{})` reaches `cx.subscribe<Event>`.
// - Listeners made with `cx.listener(f)` hold the view weakly; `window.stop_propagation()`
//   stops an event. Key bindings: `app.bind_keys({gui::KeyBinding::make<Action>("ctrl-a", "TextInput")})`,
//   answered by `.key_context("TextInput").track_focus(handle).on_action<Action>(...)`.
// - Tasks: `gui::spawn(task(args)).detach()`, with `co_await gui::timer(...)` and
//   `co_await gui::background(f)` (see task.hpp).
// - Text breaks lines at "\n" and wraps in its width unless `whitespace_nowrap()`.
// - Long lists: `gui::list(id, state, [](std::size_t i, gui::Window&) { ... })` builds only the
//   rows in view; `state.scroll_to(i)`, `window.scroll_into_view("id")`, `window.set_scroll_offset`.
// - Painting: `painter.push_transform({scale, translate})` (masks follow), `paint_image` keeps
//   scaled copies, `Smoothing::Nearest` per image.
// - Content that changes by itself (a video tile, a caret): `gui::layer(entity).size(...)` makes
//   its notify redraw only that box.
// - Tests run offscreen (QT_QPA_PLATFORM=offscreen): `window.draw_now()`,
//   `window.render_to_image()`, `window.simulate_click("id")`, `window.simulate_keystrokes("ctrl-a")`.
#include "gui/app.hpp"
#include "gui/color.hpp"
#include "gui/element.hpp"
#include "gui/entity.hpp"
#include "gui/events.hpp"
#include "gui/geometry.hpp"
#include "gui/image.hpp"
#include "gui/keys.hpp"
#include "gui/layout.hpp"
#include "gui/list.hpp"
#include "gui/painter.hpp"
#include "gui/style.hpp"
#include "gui/task.hpp"
#include "gui/text.hpp"
#include "gui/window.hpp"
