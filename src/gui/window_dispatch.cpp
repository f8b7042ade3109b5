// Input dispatch: hit testing, hover, mouse, wheel, keys and actions, the pointer leaving.
#include "gui/window_native.hpp"

namespace gui {

// ---------------------------------------------------------------- dispatch

std::vector<int> Window::hit_path(Point p) const {
    // The scan runs backwards, so where two nodes overlap the one later in nodes_ takes the
    // pointer. The rest of the path comes from parent links, not geometry: an ancestor is on it
    // even when the point lies outside that ancestor's bounds.
    for (int i = int(nodes_.size()) - 1; i >= 0; --i) {
        const HitNode& n = nodes_[std::size_t(i)];
        // The clip test keeps the part of a node that is cut off, such as a row scrolled out of
        // its container, from taking the pointer.
        if (n.clip.contains(p) && n.bounds.contains(p)) {
            std::vector<int> path;
            // A parent of -1 ends the climb. The path is collected from the hit node outwards,
            // then turned round to start at the outermost: node 5 in 2 in 0 gives {0, 2, 5}.
            // Callers walk it forwards for capture and backwards for bubbling.
            for (int j = i; j >= 0; j = nodes_[std::size_t(j)].parent) path.push_back(j);
            std::reverse(path.begin(), path.end());
            return path;
        }
    }
    return {};
}

std::vector<int> Window::focus_path() const {
    std::vector<int> path;
    // Looks the focus up among the focusable nodes and climbs to the outermost. A focused id
    // without a node there falls through to the default below.
    if (focused_) {
        auto it = focus_nodes_.find(*focused_);
        if (it != focus_nodes_.end()) {
            for (int j = it->second; j >= 0; j = nodes_[std::size_t(j)].parent) path.push_back(j);
            std::reverse(path.begin(), path.end());
            return path;
        }
    }
    // Without a shown focus, keys go to node 0 alone, so its shortcuts and key listeners still
    // work. With no nodes at all the path is empty.
    if (!nodes_.empty()) path.push_back(0);
    return path;
}

// Compares the ids under the pointer with those of the last call, tells hover listeners about the
// difference and sets the pointer's shape. Passing false for refresh_on_change still calls the
// listeners but asks for no frame here.
void Window::update_hover(bool refresh_on_change) {
    auto path = hit_path(mouse_);
    std::set<std::string> now;
    std::optional<Cursor> cursor;
    for (int i : path) now.insert(nodes_[std::size_t(i)].div->global_id_);
    // The innermost element that names a cursor decides, so a child without one takes over its
    // parent's.
    for (auto it = path.rbegin(); it != path.rend() && !cursor; ++it) cursor = nodes_[std::size_t(*it)].div->effective_.cursor;
    if (now != hovered_) {
        bool matters = false;
        // Listeners are copied with their new state and called after the loop, so what they do to
        // the nodes cannot disturb the walk over nodes_.
        std::vector<std::pair<std::function<void(bool, Window&, App&)>, bool>> calls;
        for (const auto& n : nodes_) {
            bool was = hovered_.count(n.div->global_id_) > 0, is = now.count(n.div->global_id_) > 0;
            const bool scrolls = n.div->effective_.overflow_x == Overflow::Scroll || n.div->effective_.overflow_y == Overflow::Scroll;
            // A frame is asked for when an element entered or left has a hover style, a drag-over
            // style or a scrolling axis. Crossing plain elements costs no repaint.
            if (was != is && (n.div->hover_ || !n.div->drag_over_.empty() || scrolls)) matters = true;
            if (was != is)
                for (auto& f : n.div->hover_listeners_) calls.emplace_back(f, is);
        }
        // The new set is stored before the listeners run, so a nested hover update compares
        // against it and does not report the same change twice.
        hovered_ = std::move(now);
        if (matters && refresh_on_change) refresh();
        if (!calls.empty()) {
            detail::begin_update();
            for (auto& [f, is] : calls) f(is, *this, app_);
            detail::end_update();
        }
    }
    Qt::CursorShape shape = Qt::ArrowCursor;
    cursor_ = cursor.value_or(Cursor::Default);
    switch (cursor_) {
        case Cursor::Default: shape = Qt::ArrowCursor; break;
        case Cursor::Pointer: shape = Qt::PointingHandCursor; break;
        case Cursor::IBeam: shape = Qt::IBeamCursor; break;
        case Cursor::Crosshair: shape = Qt::CrossCursor; break;
        case Cursor::OpenHand: shape = Qt::OpenHandCursor; break;
        case Cursor::ClosedHand: shape = Qt::ClosedHandCursor; break;
        case Cursor::Move: shape = Qt::SizeAllCursor; break;
        case Cursor::NotAllowed: shape = Qt::ForbiddenCursor; break;
        case Cursor::ResizeLeftRight: shape = Qt::SizeHorCursor; break;
        case Cursor::ResizeUpDown: shape = Qt::SizeVerCursor; break;
    }
    if (native_->cursor().shape() != shape) native_->setCursor(shape);
}

// The innermost scrolling container whose scrollbar band (along its bottom or right
// edge, where the thin bar shows) lies under the pointer takes the press.
bool Window::grab_scrollbar(const std::vector<int>& path, Point at) {
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const HitNode& n = nodes_[std::size_t(*it)];
        const Style& s = n.div->effective_;
        const Size extent = layout_.content_extent(n.div->layout_id);
        const Bounds b = n.bounds;
        // The band that takes a press is 6 + 2 * 2 = 10 wide, the bar plus its inset on both
        // sides.
        const float band = SCROLLBAR_THICK + 2 * SCROLLBAR_INSET;
        // The lookup comes first because operator[] would add an entry for a container that was
        // never scrolled.
        const Point offset = scroll_offsets_.contains(n.div->global_id_) ? scroll_offsets_[n.div->global_id_] : Point{};
        auto grab = [&](bool horizontal) {
            const float view = horizontal ? b.size.width : b.size.height;
            const float content = horizontal ? extent.width : extent.height;
            const float pointer = horizontal ? at.x - b.left() : at.y - b.top();
            const float start = horizontal ? offset.x : offset.y;
            auto [pos, len] = scrollbar_thumb(view, content, start);
            const float track = view - 2 * SCROLLBAR_INSET;
            // per_pixel is how far the content moves for one pixel of pointer travel. With a view
            // of 200, content of 1000 and a thumb 36 long, the track is 196 and the ratio 800 /
            // (196 - 36) = 5. A thumb that fills the track gets 0 instead of a division by zero.
            BarDrag d{n.div->global_id_, horizontal, pointer, start,
                      track > len ? (content - view) / (track - len) : 0.f, content - view};
            // A press on the track beside the thumb first brings the thumb's middle there.
            if (pointer < pos || pointer > pos + len) d.start_offset = std::clamp((pointer - SCROLLBAR_INSET - len / 2) * d.per_pixel, 0.f, d.limit);
            // The call right after this moves by zero pixels, so it writes start_offset as it
            // stands: the present offset for a press on the thumb, the jump for one beside it.
            // With the numbers above, a press at 120 beside the thumb gives (120 - 2 - 18) * 5 =
            // 500.
            bar_drag_ = std::move(d);
            drag_scrollbar(at);
            return true;
        };
        // Content that overflows by half a unit or less counts as fitting and has no bar to grab.
        // The bottom edge is tested first, so where both bands meet in the corner the horizontal
        // bar wins.
        if (s.overflow_x == Overflow::Scroll && extent.width > b.size.width + 0.5f && at.y >= b.bottom() - band)
            return grab(true);
        if (s.overflow_y == Overflow::Scroll && extent.height > b.size.height + 0.5f && at.x >= b.right() - band)
            return grab(false);
    }
    return false;
}

// Needs bar_drag_ to be set. The container is found again by its global id and its current bounds
// are used. If it has no node, the call changes nothing.
void Window::drag_scrollbar(Point at) {
    for (const auto& n : nodes_) {
        if (n.div->global_id_ != bar_drag_->container) continue;
        const float pointer = bar_drag_->horizontal ? at.x - n.bounds.left() : at.y - n.bounds.top();
        // The offset is worked out from the press, not from the previous move, so a pointer that
        // overshoots the end and returns meets the thumb where it left it. From 500 at 5 per
        // pixel, 10 pixels on gives 550.
        const float value = std::clamp(bar_drag_->start_offset + (pointer - bar_drag_->start_pointer) * bar_drag_->per_pixel,
                                       0.f, bar_drag_->limit);
        Point& off = scroll_offsets_[bar_drag_->container];
        (bar_drag_->horizontal ? off.x : off.y) = value;
        note_scrolled(bar_drag_->container);
        refresh();
        return;
    }
}

void Window::dispatch_mouse_down(const MouseDownEvent& e) {
    mouse_ = e.position;
    held_button_ = e.button;
    down_event_ = e;
    auto path = hit_path(e.position);
    bar_drag_.reset();
    // The scrollbar is asked before any listener is gathered, since it lies over the container's
    // content.
    if (e.button == MouseButton::Left && grab_scrollbar(path, e.position)) {
        // The press is the scrollbar's: no drag, no click, no listener under it.
        down_event_.reset();
        down_path_ids_.clear();
        pressed_.clear();
        if (drag_ && drag_->started) end_drag(DragEnd::Cancelled);
        drag_.reset();
        return;
    }
    down_path_ids_.clear();
    pressed_.clear();
    // Listeners are copied into these lists before the first one runs, so a listener may change
    // the elements without upsetting the loops below.
    std::vector<Listener<MouseDownEvent>> capture, bubble;
    std::optional<Div::DragSource> drag;
    for (int i : path) {
        Div* d = nodes_[std::size_t(i)].div;
        // The ids are kept for the release, which makes a click of the elements that saw both the
        // press and the release.
        down_path_ids_.push_back(d->global_id_);
        pressed_.insert(d->global_id_);
        for (auto& l : d->capture_mouse_down_) capture.push_back(l);
        // The path runs inwards and each drag source overwrites the one before, so the innermost
        // wins.
        if (d->drag_ && e.button == MouseButton::Left) drag = d->drag_;
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        for (auto& [b, l] : nodes_[std::size_t(*it)].div->mouse_down_)
            if (b == e.button) bubble.push_back(l);
    // A started drag still present at a new press had no release of its own. It is ended as
    // cancelled before its state is replaced.
    if (drag_ && drag_->started) end_drag(DragEnd::Cancelled);
    drag_.reset();
    drag_cancelled_ = false;
    // The drag is only armed here, with an empty preview. dispatch_mouse_move starts it once the
    // pointer has travelled far enough, so a plain press can still become a click.
    if (drag) drag_ = ActiveDrag{*drag, {}, false, e.position};
    dismiss_tooltip();
    detail::begin_update();
    // A press on nothing that takes the focus takes it away; listeners may give it anew.
    bool focusable = false;
    // A focusable element anywhere on the path keeps the focus, so a press on a label inside a
    // text field does not take it away.
    for (int i : path) focusable = focusable || nodes_[std::size_t(i)].div->focus_ != nullptr;
    if (!focusable) set_focus(std::nullopt);
    // The flag is not reset between the two lists, so a capture listener that stops the event also
    // silences the bubbling ones.
    propagate_ = true;
    for (auto& l : capture) {
        if (!propagate_) break;
        l(e, *this, app_);
    }
    for (auto& l : bubble) {
        if (!propagate_) break;
        l(e, *this, app_);
    }
    refresh();
    detail::end_update();
}

void Window::dispatch_mouse_up(const MouseUpEvent& e) {
    mouse_ = e.position;
    // Releasing a scrollbar ends here: no listener, click or drop sees it, as none saw the press.
    if (bar_drag_) {
        bar_drag_.reset();
        held_button_.reset();
        return;
    }
    auto path = hit_path(e.position);
    std::set<int> on_path(path.begin(), path.end());
    std::vector<Listener<MouseUpEvent>> outside, bubble;
    std::vector<Listener<ClickEvent>> clicks;
    std::optional<Div::DropTarget> drop;
    // Listeners for a release outside their element are taken from the nodes that are not on the
    // path, for example to close a menu.
    for (int i = 0; i < int(nodes_.size()); ++i) {
        if (on_path.count(i)) continue;
        for (auto& [b, l] : nodes_[std::size_t(i)].div->mouse_up_out_)
            if (b == e.button) outside.push_back(l);
    }
    // A drag that was cancelled before the release counts as well, so letting go of the button
    // afterwards makes no click.
    bool dragged = (drag_ && drag_->started) || drag_cancelled_;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        Div* d = nodes_[std::size_t(*it)].div;
        for (auto& [b, l] : d->mouse_up_)
            if (b == e.button) bubble.push_back(l);
        // A click needs the same button and an element on both paths. Pressing on one child and
        // releasing on its sibling clicks their common parent but neither child.
        bool was_down = std::find(down_path_ids_.begin(), down_path_ids_.end(), d->global_id_) != down_path_ids_.end();
        if (!dragged && down_event_ && down_event_->button == e.button && was_down)
            for (auto& l : d->click_) clicks.push_back(l);
        // The innermost target that accepts the dragged type takes the drop; targets for other
        // types are passed over.
        if (dragged && drag_ && !drop)
            for (auto& t : d->drops_)
                if (t.type == drag_->source.type) drop = t;
    }
    // The press and drag state is taken out and cleared before any listener runs, so a listener
    // finds the gesture over. The local copy keeps the dragged value for the drop call below.
    auto active_drag = std::move(drag_);
    drag_.reset();
    drag_cancelled_ = false;
    auto down = down_event_;
    down_event_.reset();
    held_button_.reset();
    pressed_.clear();
    detail::begin_update();
    propagate_ = true;
    for (auto& l : outside) {
        if (!propagate_) break;
        l(e, *this, app_);
    }
    // Each group starts with the flag set again: stopping the release outside an element does not
    // hold back the listeners on the path, nor do those hold back clicks.
    propagate_ = true;
    for (auto& l : bubble) {
        if (!propagate_) break;
        l(e, *this, app_);
    }
    propagate_ = true;
    if (down) {
        ClickEvent click{*down, e};
        for (auto& l : clicks) {
            if (!propagate_) break;
            l(click, *this, app_);
        }
    }
    // The target receives the value before the source hears how the drag ended. Neither call
    // depends on propagate_.
    if (drop && active_drag) drop->call(active_drag->source.value.get(), *this, app_);
    if (active_drag && active_drag->started && active_drag->source.end)
        active_drag->source.end(drop ? DragEnd::Dropped : DragEnd::Cancelled, *this, app_);
    refresh();
    detail::end_update();
}

void Window::dispatch_mouse_move(const MouseMoveEvent& e) {
    mouse_ = e.position;
    // While a scrollbar is held the move goes to it alone, so elements passed on the way get no
    // hover, tooltip or move event.
    if (bar_drag_ && held_button_ == MouseButton::Left) {
        drag_scrollbar(e.position);
        return;
    }
    if (drag_ && held_button_ == MouseButton::Left) {
        Point d = e.position - drag_->start;
        // Travel of more than 3 starts the drag: a shift of (2, 2) is about 2.8 and stays a click,
        // (3, 1) is about 3.2 and drags. The preview is built once, at that moment.
        if (!drag_->started && std::hypot(d.x, d.y) > 3) {
            drag_->started = true;
            drag_->preview = drag_->source.preview(*this, app_);
        }
        // The preview follows the pointer, so each further move needs a frame.
        if (drag_->started) refresh();
    }
    auto path = hit_path(e.position);
    std::vector<Listener<MouseMoveEvent>> bubble;
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        for (auto& l : nodes_[std::size_t(*it)].div->mouse_move_) bubble.push_back(l);
    track_tooltip(path);
    detail::begin_update();
    propagate_ = true;
    for (auto& l : bubble) {
        if (!propagate_) break;
        l(e, *this, app_);
    }
    // Hover is worked out after the move listeners, with a fresh hit test and within the same
    // update.
    update_hover(true);
    detail::end_update();
}

void Window::dispatch_scroll(const ScrollWheelEvent& e) {
    mouse_ = e.position;
    dismiss_tooltip();
    auto path = hit_path(e.position);
    std::vector<Listener<ScrollWheelEvent>> bubble;
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        for (auto& l : nodes_[std::size_t(*it)].div->wheel_) bubble.push_back(l);
    detail::begin_update();
    propagate_ = true;
    for (auto& l : bubble) {
        if (!propagate_) break;
        l(e, *this, app_);
    }
    // A wheel listener that stops the event also keeps the containers from scrolling.
    if (propagate_) {
        // The innermost scrolling container under the pointer takes the wheel.
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            Div* d = nodes_[std::size_t(*it)].div;
            bool sx = d->effective_.overflow_x == Overflow::Scroll, sy = d->effective_.overflow_y == Overflow::Scroll;
            if (!sx && !sy) continue;
            Point delta = e.delta.pixel_delta(20);
            // Shift turns a vertical wheel sideways (a mouse without a horizontal wheel).
            if (e.modifiers.shift && delta.x == 0) delta = {delta.y, 0};
            Size extent = layout_.content_extent(d->layout_id);
            Bounds b = nodes_[std::size_t(*it)].bounds;
            Point& off = scroll_offsets_[d->global_id_];
            Point before = off;
            // A positive delta scrolls back towards the start. The inner max keeps the upper limit
            // from going below zero when the content is smaller than the box. With content 500,
            // box 300 and offset 190, a delta of -20 gives 210, clamped to 200.
            if (sx) off.x = std::clamp(off.x - delta.x, 0.f, std::max(0.f, extent.width - b.size.width));
            if (sy) off.y = std::clamp(off.y - delta.y, 0.f, std::max(0.f, extent.height - b.size.height));
            // A container already at its end does not change, so the loop goes on and the next one
            // outwards takes the wheel.
            if (!(off == before)) {
                note_scrolled(d->global_id_);
                refresh();
                break;
            }
        }
    }
    detail::end_update();
}

void Window::pointer_left() {
    if (closed_) return;
    // A position far outside any node makes the hit test come back empty, so the hover update
    // below reports a leave for the elements that were hovered.
    mouse_ = {-1e9f, -1e9f};
    dismiss_tooltip();
    tooltip_owner_.clear();
    detail::begin_update();
    update_hover(true);
    detail::end_update();
}

// Tells its caller the outcome through propagate_: false afterwards means that the action was
// taken or stopped.
void Window::dispatch_action(const AnyAction& action, const std::vector<int>& path) {
    std::vector<std::function<void(const AnyAction&, Window&, App&)>> capture, bubble;
    for (int i : path)
        for (auto& l : nodes_[std::size_t(i)].div->actions_)
            if (l.type == action.type() && l.phase == DispatchPhase::Capture) capture.push_back(l.call);
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        for (auto& l : nodes_[std::size_t(*it)].div->actions_)
            if (l.type == action.type() && l.phase == DispatchPhase::Bubble) bubble.push_back(l.call);
    propagate_ = true;
    for (auto& l : capture) {
        if (!propagate_) return;
        l(action, *this, app_);
    }
    bool handled = false;
    for (auto& l : bubble) {
        if (!propagate_) break;
        // Cleared before each call, so every listener that wants the action to go on has to ask
        // for it itself.
        action_propagate_ = false;
        l(action, *this, app_);
        handled = true;
        if (!action_propagate_) break;
    }
    // The app's global listeners get the action when no bubbling listener on the path ran and none
    // stopped it.
    if (!handled && propagate_) handled = app_.dispatch_global_action(action);
    // A listener that passed the action on still counts as having handled it, so the key behind it
    // goes no further.
    if (handled) propagate_ = false;
}

bool Window::dispatch_key_down(const KeyDownEvent& e) {
    auto path = focus_path();
    detail::begin_update();
    // The guard closes the update on each of the many returns below.
    struct Guard {
        ~Guard() { detail::end_update(); }
    } guard;
    // Escape without modifiers cancels a running drag before any binding or listener sees the key.
    if (drag_ && drag_->started && e.keystroke.key == "escape" && e.keystroke.modifiers == Modifiers{}) {
        end_drag(DragEnd::Cancelled);
        return true;
    }
    // The binding whose context lies deepest on the focus path wins; among equals, the later.
    const KeyBinding* best = nullptr;
    int best_depth = -1;
    for (const auto& b : app_.key_bindings()) {
        if (!e.keystroke.matches(b.keystroke)) continue;
        // A binding without a context has depth 0, and a match at path index i has depth i + 1, so
        // any matching context beats none. If the context sits at indices 0 and 2, the later match
        // leaves 3.
        int depth = 0;
        if (!b.context.empty()) {
            depth = -1;
            for (std::size_t i = 0; i < path.size(); ++i)
                if (nodes_[std::size_t(path[i])].div->key_context_ == b.context) depth = int(i) + 1;
            if (depth < 0) continue;
        }
        if (depth >= best_depth) {
            best = &b;
            best_depth = depth;
        }
    }
    if (best) {
        // The action is copied because best points into the app's list of bindings, which a
        // listener could change.
        AnyAction action = best->action;
        dispatch_action(action, path);
        // An action that nobody took lets the key go on to the plain key listeners and then to
        // text input.
        if (!propagate_) return true;
    }
    std::vector<Listener<KeyDownEvent>> capture, bubble;
    for (int i : path)
        for (auto& l : nodes_[std::size_t(i)].div->capture_key_down_) capture.push_back(l);
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        for (auto& l : nodes_[std::size_t(*it)].div->key_down_) bubble.push_back(l);
    propagate_ = true;
    for (auto& l : capture) {
        if (!propagate_) return true;
        l(e, *this, app_);
    }
    for (auto& l : bubble) {
        if (!propagate_) return true;
        l(e, *this, app_);
    }
    if (!propagate_) return true;
    const auto& m = e.keystroke.modifiers;
    // Characters typed with control or the platform key are shortcuts, not text. Alt is let
    // through, as some layouts need it to type characters.
    if (!e.keystroke.key_char.empty() && !m.control && !m.platform) {
        if (InputHandler* h = input_handler()) {
            h->replace_text_in_range(std::nullopt, e.keystroke.key_char);
            return true;
        }
    }
    // False tells the caller that nothing here took the key.
    return false;
}

// Releases follow the focus at this moment, which may have moved since the key went down. They
// bubble outwards without a capture pass.
void Window::dispatch_key_up(const KeyUpEvent& e) {
    auto path = focus_path();
    std::vector<Listener<KeyUpEvent>> bubble;
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        for (auto& l : nodes_[std::size_t(*it)].div->key_up_) bubble.push_back(l);
    detail::begin_update();
    propagate_ = true;
    for (auto& l : bubble) {
        if (!propagate_) break;
        l(e, *this, app_);
    }
    detail::end_update();
}

}  // namespace gui
