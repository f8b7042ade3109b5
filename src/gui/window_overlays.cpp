// Tooltips and drags: what shows over the frame while the pointer rests or drags.
#include "gui/window_native.hpp"

namespace gui {

// The element with a tooltip under the pointer: its tooltip shows after the pointer
// rested on it for a while.
void Window::track_tooltip(const std::vector<int>& path) {
    std::string owner;
    for (auto it = path.rbegin(); it != path.rend() && owner.empty(); ++it)
        if (nodes_[std::size_t(*it)].div->tooltip_) owner = nodes_[std::size_t(*it)].div->global_id_;
    if (owner == tooltip_owner_) return;
    dismiss_tooltip();
    tooltip_owner_ = owner;
    std::uint64_t token = ++tooltip_timer_;
    if (owner.empty()) return;
    std::weak_ptr<Window> weak = weak_from_this();
    detail::post_after(std::chrono::milliseconds(500), [weak, token] {
        auto w = weak.lock();
        if (!w || w->tooltip_timer_ != token || w->closed_) return;
        for (const auto& n : w->nodes_)
            if (n.div->global_id_ == w->tooltip_owner_ && n.div->tooltip_) {
                detail::begin_update();
                w->tooltip_view_ = n.div->tooltip_(*w, w->app_);
                w->tooltip_at_ = w->mouse_;
                w->refresh();
                detail::end_update();
                break;
            }
    });
}

void Window::dismiss_tooltip() {
    ++tooltip_timer_;  // a tooltip about to show does not
    if (tooltip_view_) refresh();
    tooltip_view_ = AnyView();
}

void Window::end_drag(DragEnd how) {
    if (!drag_) return;
    auto drag = std::move(*drag_);
    drag_.reset();
    // The release that follows a cancelled drag is neither a click nor a drop.
    drag_cancelled_ = how == DragEnd::Cancelled && held_button_.has_value();
    refresh();
    if (drag.started && drag.source.end) {
        detail::begin_update();
        drag.source.end(how, *this, app_);
        detail::end_update();
    }
}

}  // namespace gui
