/*
 * Lays out and paints one view inside its own Div, and can rebuild that view alone where it last
 * stood. A full pass runs request_layout, prepaint, then paint, saving the inherited text style,
 * id position, bounds and clip; render_again restores these, so it needs the first two to have
 * run.
 */
#include "gui/app.hpp"
#include "gui/window.hpp"

namespace gui {

LayoutId Layer::request_layout(Window& window) {
    text_style_ = window.text_style();
    // Held as a copy, since render_again puts a pointer to it on the id stack.
    parent_id_ = window.id_stack_.empty() ? std::string() : *window.id_stack_.back();
    child_index_ = window.child_counter_.empty() ? 0 : window.child_counter_.back();
    hit_frame_.reset();
    frame_ = std::make_unique<Div>();
    frame_->style_ = style_;
    frame_->child(AnyElement(std::make_unique<ViewElement>(view_)));
    return layout_id = frame_->request_layout(window);
}

void Layer::prepaint(Bounds b, Window& window) {
    bounds = b;
    clip_ = window.clip_stack_.back();
    if (window.register_hits_) window.layers_[view_.entity_id()] = this;
    frame_->bounds = b;
    frame_->prepaint(b, window);
}

void Layer::paint(Bounds b, Window& window, Painter& painter) { frame_->paint(b, window, painter); }

Bounds Layer::render_again(Window& window) {
    // The ids, the inherited text style and the clip of the full frame, so that hover,
    // pressed and focus looks and scroll offsets inside find their state.
    window.text_styles_.assign(1, text_style_);
    window.id_stack_.assign(1, &parent_id_);
    window.child_counter_.assign(1, child_index_);
    window.layout_children_.clear();
    // Only the first call after request_layout moves the frame here; later calls replace frame_
    // alone, so the full pass's frame outlives them.
    if (!hit_frame_) hit_frame_ = std::move(frame_);
    frame_ = std::make_unique<Div>();
    frame_->style_ = style_;
    // The box it had: fixed, in no flow.
    Style& s = frame_->style_;
    // Setting the limits too keeps the style's own minimum and maximum from clamping the saved
    // size.
    s.width = s.min_width = s.max_width = gui::px(bounds.size.width);
    s.height = s.min_height = s.max_height = gui::px(bounds.size.height);
    s.margin = {gui::px(0), gui::px(0), gui::px(0), gui::px(0)};
    s.position = Position::Relative;
    frame_->child(AnyElement(std::make_unique<ViewElement>(view_)));
    LayoutId id = frame_->request_layout(window);
    window.layout_.compute(id, bounds.size);
    window.clip_stack_.assign(1, clip_);
    window.hit_parent_stack_.assign(1, -1);
    window.text_styles_.assign(1, text_style_);
    frame_->bounds = bounds;
    frame_->prepaint(bounds, window);
    return clip_.intersect(bounds);
}

}  // namespace gui
