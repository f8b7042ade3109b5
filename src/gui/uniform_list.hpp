#pragma once
// A vertical list whose items share one height, of which only the items in view are
// rendered: a page of thousands of rows costs about as much as one screenful.
//
//   // in the view: std::shared_ptr<gui::ListScroll> scroll = std::make_shared<gui::ListScroll>();
//   gui::uniform_list("lessons", scroll, lessons.size(), 150, window, cx,
//                     [&](std::size_t i) { return row(lessons[i]); });
//
// The list fills the height its parent gives it (flex 1) and clips; the wheel over it
// moves the shared offset and redraws the owning view. The height in view is the list's
// height as the wheel last found it (the window's height before that).
#include <algorithm>
#include <cmath>
#include <memory>

#include "gui/element.hpp"
#include "gui/window.hpp"

namespace gui {

struct ListScroll {
    float offset = 0;    // pixels scrolled from the top
    float viewport = 0;  // the list's height when the wheel last moved it; 0 before
};

// The first and one past the last item in view, with the offset kept inside the list.
struct ListRange {
    std::size_t first = 0, end = 0;
};
inline ListRange visible_range(ListScroll& scroll, std::size_t count, float item_height, float viewport) {
    float total = float(count) * item_height;
    scroll.offset = std::clamp(scroll.offset, 0.f, std::max(0.f, total - viewport));
    if (count == 0 || item_height <= 0) return {};
    auto first = std::size_t(scroll.offset / item_height);
    auto end = std::min(count, std::size_t(std::ceil((scroll.offset + viewport) / item_height)) + 1);
    return {std::min(first, count), end};
}

template <class V, class F>
Div uniform_list(std::string id, std::shared_ptr<ListScroll> scroll, std::size_t count, float item_height,
                 Window& window, Context<V>& cx, F render_item) {
    float viewport = scroll->viewport > 0 ? scroll->viewport : window.viewport_size().height;
    ListRange range = visible_range(*scroll, count, item_height, viewport);
    WeakEntity<V> owner = cx.weak_entity();
    Div list = div()
                   .id(id)
                   .relative_position()
                   .flex_1()
                   .min_h(px(0))
                   .w_full()
                   .overflow_hidden()
                   .on_scroll_wheel([owner, scroll, count, item_height, id](const ScrollWheelEvent& e, Window& w, App&) {
                       if (auto shown = w.element_bounds(id)) scroll->viewport = shown->size.height;
                       float before = scroll->offset;
                       scroll->offset -= e.delta.pixel_delta(20).y;
                       visible_range(*scroll, count, item_height,
                                     scroll->viewport > 0 ? scroll->viewport : w.viewport_size().height);
                       if (scroll->offset != before) (void)owner.update([](V&, Context<V>& c) { c.notify(); });
                       w.stop_propagation();
                   });
    for (std::size_t i = range.first; i < range.end; ++i)
        list.child(div()
                       .absolute()
                       .left(px(0))
                       .right(px(0))
                       .top(px(float(i) * item_height - scroll->offset))
                       .h(px(item_height))
                       .child(render_item(i)));
    return list;
}

}  // namespace gui
