// Test access: elements by id, and input simulated as the platform delivers it.
#include <QElapsedTimer>

#include "gui/window_native.hpp"

namespace gui {

// ---------------------------------------------------------------- test access

std::optional<Bounds> Window::element_bounds(std::string_view id) const {
    // The first match in nodes_ order wins, so a later node with the same id is not reported.
    for (const auto& n : nodes_)
        if (n.div->id_ && n.div->id_->key() == id) return n.bounds;
    return std::nullopt;
}

// Ids come in nodes_ order with duplicates kept, and nodes without an id are skipped.
std::vector<std::string> Window::element_ids() const {
    std::vector<std::string> out;
    for (const auto& n : nodes_)
        if (n.div->id_) out.push_back(n.div->id_->key());
    return out;
}

// Compares handle values, since focused_ holds a handle and not a node. The result is also empty
// when something is focused but no current node with an id carries that handle.
std::optional<std::string> Window::focused_element_id() const {
    if (!focused_) return std::nullopt;
    for (const auto& n : nodes_)
        if (n.div->focus_ && *n.div->focus_ == *focused_ && n.div->id_) return n.div->id_->key();
    return std::nullopt;
}

std::vector<std::string> Window::clickable_ids_without_focus() const {
    std::vector<std::string> out;
    for (const auto& n : nodes_)
        if (n.div->id_ && !n.div->click_.empty() && !n.div->focus_) out.push_back(n.div->id_->key());
    return out;
}

// Gives one entry per handle in tab_order_, so positions in both lists match. A handle that no
// node with an id carries leaves an empty string instead of being skipped.
std::vector<std::string> Window::tab_order_ids() const {
    std::vector<std::string> out;
    for (std::uint64_t handle : tab_order_) {
        std::string id;
        for (const auto& n : nodes_)
            if (n.div->focus_ && *n.div->focus_ == handle && n.div->id_) {
                id = n.div->id_->key();
                break;
            }
        out.push_back(std::move(id));
    }
    return out;
}

namespace {
// Simulated input carries the time it was sent, as the platform's does.
ulong event_time() {
    // One clock serves all simulated mouse events and starts with the first of them. The added 1
    // keeps the stamp above zero: 0 ms elapsed gives 1.
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return ulong(clock.elapsed()) + 1;
}
void send_mouse(QWindow* to, QEvent::Type type, Point p, Qt::MouseButton button, Qt::MouseButtons buttons, Modifiers m) {
    // Window and global position are the same point here. sendEvent delivers synchronously, so the
    // handlers have run when this returns and the event can live on the stack.
    QMouseEvent ev(type, QPointF(p.x, p.y), QPointF(p.x, p.y), button, buttons, detail::qt_modifiers(m));
    ev.setTimestamp(event_time());
    QCoreApplication::sendEvent(to, &ev);
}
}  // namespace

void Window::simulate_mouse_down(Point p, MouseButton b, Modifiers m) {
    // On a press the held set already includes the button that went down; on a release it no
    // longer does.
    send_mouse(native_.get(), QEvent::MouseButtonPress, p, detail::qt_button(b), detail::qt_button(b), m);
}

void Window::simulate_mouse_up(Point p, MouseButton b, Modifiers m) {
    send_mouse(native_.get(), QEvent::MouseButtonRelease, p, detail::qt_button(b), Qt::NoButton, m);
}

void Window::simulate_mouse_move(Point p, std::optional<MouseButton> held, Modifiers m) {
    // A move is caused by no button, so a drag shows only in the held set.
    Qt::MouseButtons buttons = held ? Qt::MouseButtons(detail::qt_button(*held)) : Qt::MouseButtons(Qt::NoButton);
    send_mouse(native_.get(), QEvent::MouseMove, p, Qt::NoButton, buttons, m);
}

void Window::simulate_double_click(Point p, Modifiers m) {
    // The sequence the platform delivers: the second press comes with a double-click event.
    simulate_mouse_move(p, std::nullopt, m);
    simulate_mouse_down(p, MouseButton::Left, m);
    simulate_mouse_up(p, MouseButton::Left, m);
    simulate_mouse_down(p, MouseButton::Left, m);
    send_mouse(native_.get(), QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton, m);
    simulate_mouse_up(p, MouseButton::Left, m);
}

void Window::simulate_pointer_leave() {
    QEvent ev(QEvent::Leave);
    QCoreApplication::sendEvent(native_.get(), &ev);
}

void Window::simulate_click(Point p, Modifiers m) {
    // Moving first, with nothing held, puts the pointer at the point before the press arrives
    // there.
    simulate_mouse_move(p, std::nullopt, m);
    simulate_mouse_down(p, MouseButton::Left, m);
    simulate_mouse_up(p, MouseButton::Left, m);
}

bool Window::simulate_click(std::string_view id) {
    // Bounds come from the last draw, so a pending change is drawn before the lookup. The click
    // then goes to the window at the element's centre, not to the element directly.
    if (dirty_) draw();
    auto b = element_bounds(id);
    if (!b) return false;
    simulate_click(b->center());
    return true;
}

void Window::simulate_scroll(Point p, ScrollDelta delta, Modifiers m) {
    QPoint pixel, angle;
    if (delta.in_lines) angle = QPoint(int(delta.delta.x * 120), int(delta.delta.y * 120));
    else pixel = QPoint(int(delta.delta.x), int(delta.delta.y));
    QWheelEvent ev(QPointF(p.x, p.y), QPointF(p.x, p.y), pixel, angle, Qt::NoButton, detail::qt_modifiers(m),
                   Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(native_.get(), &ev);
}

// Keystrokes are separated by one space and sent in turn as a press and a release. One that does
// not parse is fatal, after those before it have been delivered.
void Window::simulate_keystrokes(std::string_view keys) {
    std::size_t start = 0;
    while (start < keys.size()) {
        std::size_t end = keys.find(' ', start);
        if (end == std::string_view::npos) end = keys.size();
        auto k = Keystroke::parse(keys.substr(start, end - start));
        start = end + 1;
        if (!k) core::fatal(k.error());
        QString text;
        // Text goes along only for plain typing; with control or the platform key held, the event
        // carries the key alone, as a shortcut does.
        if (!k->key_char.empty() && !k->modifiers.control && !k->modifiers.platform) {
            text = QString::fromStdString(k->key_char);
            if (k->modifiers.shift) text = text.toUpper();
        }
        int key = detail::qt_key(k->key);
        // Qt reports Shift+Tab as a key of its own, not as Tab with a modifier.
        if (key == Qt::Key_Tab && k->modifiers.shift) key = Qt::Key_Backtab;
        QKeyEvent down(QEvent::KeyPress, key, detail::qt_modifiers(k->modifiers), text);
        QCoreApplication::sendEvent(native_.get(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, detail::qt_modifiers(k->modifiers), text);
        QCoreApplication::sendEvent(native_.get(), &up);
    }
}

void Window::simulate_ime_preedit(std::string_view text, int cursor, std::optional<Utf16Range> segment) {
    QList<QInputMethodEvent::Attribute> attrs;
    attrs.append(QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, cursor, 1));
    // Range 2 to 5 becomes start 2, length 3. An empty or reversed range adds no attribute.
    if (segment && segment->end > segment->start)
        attrs.append(QInputMethodEvent::Attribute(QInputMethodEvent::Selection, int(segment->start),
                                                  int(segment->end - segment->start)));
    QInputMethodEvent ev(QString::fromUtf8(text.data(), qsizetype(text.size())), attrs);
    QCoreApplication::sendEvent(native_.get(), &ev);
}

void Window::simulate_ime_commit(std::string_view text) {
    // The event's preedit text stays empty, so the commit also ends any composition on display.
    QInputMethodEvent ev;
    ev.setCommitString(QString::fromUtf8(text.data(), qsizetype(text.size())));
    QCoreApplication::sendEvent(native_.get(), &ev);
}

}  // namespace gui
