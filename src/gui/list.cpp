/*
 * Lays out a scrolling list by building just the rows in or near the view, with blank spacers
 * standing in for the others. The shared state holds one height per row, negative until measured,
 * plus the sum and count of the measured ones, whose average estimates the rest. Each layout turns
 * these heights into row tops, settles the scroll offset and picks the rows; prepaint then records
 * their real heights and asks for another frame if the estimates had misplaced the view.
 */
#include "gui/list.hpp"

#include <algorithm>

#include "gui/window.hpp"

namespace gui {

void ListState::reset(std::size_t count) {
    d_->heights.assign(count, -1.f);
    d_->measured_sum = 0;
    d_->measured = 0;
}

void ListState::set_count(std::size_t count) {
    // Dropped rows must leave the sum and count before the resize discards their heights; when the
    // list grows, this loop does nothing.
    for (std::size_t i = count; i < d_->heights.size(); ++i) invalidate(i);
    d_->heights.resize(count, -1.f);
}

void ListState::invalidate(std::size_t index) {
    // An unmeasured row is not in the sum, so a repeated call cannot subtract it twice.
    if (index >= d_->heights.size() || d_->heights[index] < 0) return;
    d_->measured_sum -= d_->heights[index];
    --d_->measured;
    d_->heights[index] = -1.f;
}

void ListState::scroll_to(std::size_t index) {
    // Takes effect at the next layout; the later of this and scroll_to_end() wins, as each cancels
    // the other.
    d_->scroll_to = index;
    d_->to_end = false;
}

void ListState::scroll_to_end() {
    d_->to_end = true;
    d_->scroll_to.reset();
}

namespace {
// Row tops with unmeasured rows at `estimate`; one more entry for the end.
std::vector<float> row_tops(const std::vector<float>& heights, float estimate) {
    // Heights {20, -1, 30} with an estimate of 25 give tops {0, 20, 45, 75}.
    std::vector<float> tops(heights.size() + 1, 0.f);
    for (std::size_t i = 0; i < heights.size(); ++i) tops[i + 1] = tops[i] + (heights[i] >= 0 ? heights[i] : estimate);
    return tops;
}
}  // namespace

LayoutId List::request_layout(Window& window) {
    auto& d = *state_.d_;
    const std::size_t n = d.heights.size();
    const float estimate = d.measured ? d.measured_sum / float(d.measured) : window.line_height();
    const std::vector<float> tops = row_tops(d.heights, estimate);
    const float total = tops[n];
    // The height seen by the last prepaint, or the whole window's before there is one.
    const float viewport = d.viewport >= 0 ? d.viewport : window.viewport_size().height;

    Point offset;
    if (auto it = window.scroll_offsets_.find(d.global_id); !d.global_id.empty() && it != window.scroll_offsets_.end())
        offset = it->second;
    if (d.to_end) offset.y = total - viewport;
    if (d.scroll_to && *d.scroll_to < n) {
        const std::size_t i = *d.scroll_to;
        // Moves as little as possible: a row already fully in view leaves the offset alone.
        if (tops[i] < offset.y) offset.y = tops[i];
        else if (tops[i + 1] > offset.y + viewport) offset.y = tops[i + 1] - viewport;
    }
    // Kept for prepaint, which may have to repeat the request after it is cleared here.
    settling_ = {d.scroll_to, d.to_end};
    d.to_end = false;
    d.scroll_to.reset();
    offset.y = std::clamp(offset.y, 0.f, std::max(0.f, total - viewport));
    offset_ = offset;

    // The rows that meet [offset, offset + viewport], and the overscan.
    std::size_t first = std::size_t(std::upper_bound(tops.begin(), tops.end(), offset.y) - tops.begin());
    // upper_bound gives the first top beyond the offset, so the row before it holds the offset:
    // with tops {0, 20, 45, 75} and offset 30 it finds 2, hence row 1.
    first = first > 0 ? first - 1 : 0;
    std::size_t last = first;
    while (last < n && tops[last] < offset.y + viewport) ++last;
    // Compared before subtracting, since the unsigned index would wrap below zero.
    first = first > overscan_ ? first - overscan_ : 0;
    last = std::min(n, last + overscan_);
    d.first = first;
    d.last = last;

    rows_.clear();
    Div content = div().flex().flex_col().flex_shrink_0().w_full();
    content.child(div().flex_shrink_0().h(gui::px(tops[first])));
    for (std::size_t i = first; i < last; ++i) {
        // Keyed by index, so that a row keeps its hover, pressed and scroll state as the list scrolls.
        auto row = std::make_unique<Div>(
            div().id(ElementId("list-row", i)).flex().flex_col().flex_shrink_0().child(render_(i, window)));
        // The pointer is taken before ownership moves into the content, so that prepaint can read
        // the row's bounds.
        rows_.emplace_back(i, row.get());
        content.child(AnyElement(std::move(row)));
        ++d.rows_built;
    }
    content.child(div().flex_shrink_0().h(gui::px(total - tops[last])));
    frame_ = std::move(frame_).id(id_).flex().flex_col().overflow_y_scroll().child(std::move(content));
    layout_id = frame_.request_layout(window);
    d.global_id = frame_.global_id_;
    return layout_id;
}

void List::prepaint(Bounds b, Window& window) {
    auto& d = *state_.d_;
    bounds = b;
    if (offset_.y > 0 || window.scroll_offsets_.count(d.global_id)) window.scroll_offsets_[d.global_id] = offset_;
    frame_.bounds = b;
    frame_.prepaint(b, window);
    // Measure the rows built; when the numbers turn out other than estimated and the rows
    // built no longer cover the view, build again.
    bool changed = d.viewport != b.size.height;
    d.viewport = b.size.height;
    for (auto& [i, row] : rows_) {
        const float h = row->bounds.size.height;
        if (i >= d.heights.size() || d.heights[i] == h) continue;
        // A remeasured row replaces its old height in the sum; a new one raises the count.
        if (d.heights[i] >= 0) d.measured_sum -= d.heights[i];
        else ++d.measured;
        d.heights[i] = h;
        d.measured_sum += h;
        changed = true;
    }
    if (!changed) return;
    // A row scrolled to was placed by estimated heights: place it again with the measured ones.
    if (settling_.first || settling_.second) {
        // A request made since the layout takes precedence over the one being repeated.
        if (!d.scroll_to && !d.to_end) {
            d.scroll_to = settling_.first;
            d.to_end = settling_.second;
        }
        window.refresh();
        return;
    }
    const std::size_t n = d.heights.size();
    const float estimate = d.measured ? d.measured_sum / float(d.measured) : window.line_height();
    const std::vector<float> tops = row_tops(d.heights, estimate);
    const float top = std::clamp(offset_.y, 0.f, std::max(0.f, tops[n] - d.viewport));
    // At either end of the list there are no further rows to build, so that side counts as
    // covered.
    const bool covered = (d.first == 0 || tops[d.first] <= top) && (d.last == n || tops[d.last] >= top + d.viewport);
    if (!covered) window.refresh();
}

void List::paint(Bounds b, Window& window, Painter& painter) { frame_.paint(b, window, painter); }

}  // namespace gui
