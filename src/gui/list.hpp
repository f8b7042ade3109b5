#pragma once
// Long lists: a scrolling element that builds only the rows in view (and a few past
// either end), by index. Rows may differ in height: each row's height is measured the
// first time it is built and kept in the list's state; rows not built yet count as the
// average of those measured.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/element.hpp"

namespace gui {

// Kept by the view across frames (the heights measured, where to scroll next).
class ListState {
public:
    explicit ListState(std::size_t count = 0) : d_(std::make_shared<Data>()) { reset(count); }
    // A new number of rows; heights measured before are forgotten.
    void reset(std::size_t count);
    // Rows appended or removed at the end keep the heights measured for the others.
    void set_count(std::size_t count);
    // A row's content changed: it is measured again when next built.
    void invalidate(std::size_t index);
    std::size_t count() const { return d_->heights.size(); }
    // At the next frame, scroll just enough that the row is in view.
    void scroll_to(std::size_t index);
    // At the next frame, scroll to the end (a chat following new messages).
    void scroll_to_end();
    // Rows built in the last frame: [first, last).
    std::pair<std::size_t, std::size_t> built_range() const { return {d_->first, d_->last}; }
    // Rows built since the state was made (what the list cost, for tests and figures).
    std::uint64_t rows_built() const { return d_->rows_built; }

private:
    friend class List;
    struct Data {
        std::vector<float> heights;  // < 0: not measured
        float measured_sum = 0;
        std::size_t measured = 0;
        std::string global_id;  // of the scrolling box, from the last frame
        float viewport = -1;    // its height in the last frame
        std::optional<std::size_t> scroll_to;
        bool to_end = false;
        std::size_t first = 0, last = 0;
        std::uint64_t rows_built = 0;
    };
    std::shared_ptr<Data> d_;
};

class List final : public Element, public Styled<List> {
public:
    using RenderRow = std::function<AnyElement(std::size_t index, Window&)>;
    List(ElementId id, ListState state, RenderRow render_row)
        : id_(std::move(id)), state_(std::move(state)), render_(std::move(render_row)) {}
    template <class F>
    void apply_style(F&& f) { frame_.apply_style(std::forward<F>(f)); }
    // Rows built beyond each end of the view, so that a short scroll finds them ready.
    List&& overscan(std::size_t rows) {
        overscan_ = rows;
        return std::move(*this);
    }

    LayoutId request_layout(Window& window) override;
    void prepaint(Bounds bounds, Window& window) override;
    void paint(Bounds bounds, Window& window, Painter& painter) override;

private:
    ElementId id_;
    ListState state_;
    RenderRow render_;
    std::size_t overscan_ = 4;
    Div frame_;
    Point offset_;
    std::pair<std::optional<std::size_t>, bool> settling_;  // the scroll request this frame served
    std::vector<std::pair<std::size_t, Element*>> rows_;
};

inline List list(ElementId id, ListState state, List::RenderRow render_row) {
    return List(std::move(id), std::move(state), std::move(render_row));
}

}  // namespace gui
