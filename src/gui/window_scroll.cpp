// Scroll offsets of scrolling containers, scrolling into view, and when scrollbars show.
#include "gui/window_native.hpp"

namespace gui {

// Stamps the container's last scroll time under its global id and posts a refresh for later; each
// call posts its own, and earlier ones are not cancelled.
void Window::note_scrolled(const std::string& global_id) {
    scrolled_at_[global_id] = std::chrono::steady_clock::now();
    // A frame after the scrollbar's time is up takes it away.
    std::weak_ptr<Window> weak = weak_from_this();
    // The extra 20 ms put that frame past the end of the period, and the weak pointer keeps a
    // pending timer from prolonging the window's life.
    detail::post_after(SCROLLBAR_SHOWS + std::chrono::milliseconds(20), [weak] {
        if (auto w = weak.lock()) w->refresh();
    });
}

std::optional<Point> Window::scroll_offset(std::string_view id) const {
    for (const auto& n : nodes_)
        if (n.div->id_ && n.div->id_->key() == id) return n.div->scroll_offset_;
    return std::nullopt;
}

std::optional<Point> Window::scroll_limit(std::string_view id) const {
    for (const auto& n : nodes_)
        if (n.div->id_ && n.div->id_->key() == id) {
            const Size extent = layout_extent(n.div->layout_id);
            // Content 900 high in a box 300 high can scroll by 600; content that fits gives 0.
            return Point{std::max(0.f, extent.width - n.bounds.size.width),
                         std::max(0.f, extent.height - n.bounds.size.height)};
        }
    return std::nullopt;
}

bool Window::set_scroll_offset(std::string_view id, Point offset) {
    for (const auto& n : nodes_)
        if (n.div->id_ && n.div->id_->key() == id) {
            // The lookup uses the element's id, but the offset is stored under its global id.
            // Negative offsets become 0.
            scroll_offsets_[n.div->global_id_] = {std::max(0.f, offset.x), std::max(0.f, offset.y)};
            note_scrolled(n.div->global_id_);
            refresh();
            return true;
        }
    return false;
}

bool Window::scroll_into_view(std::string_view id) {
    // Pending changes are drawn first, so that the bounds measured below are current.
    if (dirty_) draw();
    int at = -1;
    for (int i = 0; i < int(nodes_.size()) && at < 0; ++i)
        if (nodes_[std::size_t(i)].div->id_ && nodes_[std::size_t(i)].div->id_->key() == id) at = i;
    if (at < 0) return false;
    Bounds target = nodes_[std::size_t(at)].bounds;
    bool moved = false;
    // Goes from the nearest container outwards, since each inner scroll changes where the outer
    // ones find the target.
    for (int j = nodes_[std::size_t(at)].parent; j >= 0; j = nodes_[std::size_t(j)].parent) {
        const HitNode& n = nodes_[std::size_t(j)];
        const Style& s = n.div->effective_;
        const bool sx = s.overflow_x == Overflow::Scroll, sy = s.overflow_y == Overflow::Scroll;
        if (!sx && !sy) continue;
        Point shift;
        // For a box from 100 to 300, a target at 280 to 340 gives 40 and one at 60 to 90 gives
        // -40.
        auto axis = [](float lo, float hi, float box_lo, float box_hi) {
            if (hi - lo > box_hi - box_lo || lo < box_lo) return lo - box_lo;  // show its start
            if (hi > box_hi) return hi - box_hi;
            return 0.f;
        };
        if (sx) shift.x = axis(target.left(), target.right(), n.bounds.left(), n.bounds.right());
        if (sy) shift.y = axis(target.top(), target.bottom(), n.bounds.top(), n.bounds.bottom());
        if (shift.x == 0 && shift.y == 0) continue;
        Point before = n.div->scroll_offset_;
        Size extent = layout_.content_extent(n.div->layout_id);
        // With offset 50, shift 40, extent 280 and box 200, the result is 80, not 90. The inner
        // max keeps the upper bound from falling below 0, which std::clamp requires.
        Point after{std::clamp(before.x + shift.x, 0.f, std::max(0.f, extent.width - n.bounds.size.width)),
                    std::clamp(before.y + shift.y, 0.f, std::max(0.f, extent.height - n.bounds.size.height))};
        scroll_offsets_[n.div->global_id_] = after;
        // The element moves with the content; outer containers see it where it will be.
        target.origin = target.origin - (after - before);
        note_scrolled(n.div->global_id_);
        moved = true;
    }
    if (moved) refresh();
    // True means the element was found, even if nothing had to scroll.
    return true;
}

}  // namespace gui
