// Focus handles, the focus, and what the platform input method is told about the
// focused text element.
#include <atomic>

#include "gui/window_native.hpp"

namespace gui {

// ---------------------------------------------------------------- focus handles

FocusHandle FocusHandle::create() {
    static std::atomic<std::uint64_t> next{1};
    FocusHandle h;
    h.id_ = std::make_shared<const std::uint64_t>(next++);
    return h;
}
bool FocusHandle::is_focused(const Window& window) const { return window.is_focused(*this); }
void FocusHandle::focus(Window& window) const { window.focus(*this); }

// ---------------------------------------------------------------- focus

void Window::focus(const FocusHandle& handle) { set_focus(handle.id()); }

void Window::blur() { set_focus(std::nullopt); }

void Window::focus_next() {
    if (tab_order_.empty()) return;
    auto it = focused_ ? std::find(tab_order_.begin(), tab_order_.end(), *focused_) : tab_order_.end();
    set_focus((it == tab_order_.end() || it + 1 == tab_order_.end()) ? tab_order_.front() : *(it + 1));
}

void Window::focus_prev() {
    if (tab_order_.empty()) return;
    auto it = focused_ ? std::find(tab_order_.begin(), tab_order_.end(), *focused_) : tab_order_.end();
    set_focus((it == tab_order_.end() || it == tab_order_.begin()) ? tab_order_.back() : *(it - 1));
}

void Window::set_focus(std::optional<std::uint64_t> id) {
    if (focused_ == id) return;
    const auto before = focused_;
    focused_ = id;
    // The field registers its input handler when it paints: the input method is asked
    // again after the next frame (see draw), not now, when it would hear "no".
    ime_changed_ = true;
    refresh();
    std::vector<std::function<void(Window&, App&)>> calls;
    for (const auto& n : nodes_) {
        if (!n.div->focus_) continue;
        if (before && *n.div->focus_ == *before)
            for (auto& f : n.div->focus_out_) calls.push_back(f);
        if (id && *n.div->focus_ == *id)
            for (auto& f : n.div->focus_in_) calls.push_back(f);
    }
    if (calls.empty()) return;
    detail::begin_update();
    for (auto& f : calls) f(*this, app_);
    detail::end_update();
}

void Window::update_input_method() {
    QInputMethod* im = QGuiApplication::inputMethod();
    InputHandler* h = input_handler();
    const std::uint64_t owner = h ? input_handler_focus_ : 0;
    std::optional<Bounds> rect = h ? ime_cursor_rectangle() : std::nullopt;
    if (ime_changed_ || owner != ime_owner_) {
        ime_changed_ = false;
        ime_owner_ = owner;
        ime_rect_ = rect;
        if (im) im->update(Qt::ImEnabled | Qt::ImQueryInput | Qt::ImHints);
        return;
    }
    if (rect != ime_rect_) {
        ime_rect_ = rect;
        if (im) im->update(Qt::ImCursorRectangle);
    }
}

void Window::handle_input(const FocusHandle& handle, std::unique_ptr<InputHandler> handler) {
    if (focused_ != handle.id()) return;
    input_handler_ = std::move(handler);
    input_handler_focus_ = handle.id();
}

InputHandler* Window::input_handler() {
    if (input_handler_ && focused_ == input_handler_focus_) return input_handler_.get();
    return nullptr;
}

void Window::show_character_palette() { ++palette_requests_; }

bool Window::ime_hides_text() {
    InputHandler* h = input_handler();
    return h && h->hides_text();
}

std::optional<Bounds> Window::ime_cursor_rectangle() {
    InputHandler* h = input_handler();
    if (!h) return std::nullopt;
    auto sel = h->selected_text_range();
    if (!sel) return std::nullopt;
    std::size_t cursor = sel->reversed ? sel->range.start : sel->range.end;
    auto rect = h->bounds_for_range({cursor, cursor});
    // A caret has no width, but input methods read an empty rectangle as "no position"
    // and open their candidate window at the screen's corner.
    if (rect && rect->size.width < 1.f) rect->size.width = 1.f;
    return rect;
}

}  // namespace gui
