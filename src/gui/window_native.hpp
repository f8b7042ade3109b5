#pragma once
// Private to src/gui: the Qt window behind gui::Window, and the conversions between Qt's
// input and ours.
#include <QBackingStore>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleHints>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>
#include <optional>
#include <string>

#include "gui/app.hpp"
#include "gui/qt_detail.hpp"
#include "gui/window.hpp"

namespace gui::detail {

// The start-up benchmark's mark: with YALO_REPORT_FIRST_FRAME set, the first frame put on
// a screen writes "FIRST_FRAME_NS <CLOCK_MONOTONIC ns>" to stderr.
void note_presented();

std::string key_name(int key, const QString& text);
int qt_key(const std::string& name);
Modifiers modifiers_of(Qt::KeyboardModifiers m);
Qt::KeyboardModifiers qt_modifiers(const Modifiers& m);
std::optional<MouseButton> button_of(Qt::MouseButton b);
Qt::MouseButton qt_button(MouseButton b);
Point point_of(const QPointF& p);

class NativeWindow : public QWindow {
public:
    explicit NativeWindow(gui::Window& owner) : owner_(owner), store_(this) { setSurfaceType(QSurface::RasterSurface); }

    // Paints the frame into the backing store, or into an image while the window is not
    // exposed, so that every frame runs its paint phase.
    // With a region: only that part is painted again over the last frame, and flushed.
    void present(std::optional<Bounds> region = std::nullopt) {
        auto paint = [&](QPainter& p) {
            PainterImpl impl{&p, {}, {}};
            if (region) owner_.paint_region(impl, *region);
            else owner_.paint_frame(impl);
        };
        if (!isExposed()) {
            QSize want(std::max(1, width()), std::max(1, height()));
            if (scratch_.size() != want) {
                scratch_ = QImage(want, QImage::Format_ARGB32_Premultiplied);
                region.reset();
            }
            QPainter p(&scratch_);
            paint(p);
            return;
        }
        QRect rect(QPoint(0, 0), size());
        if (store_.size() != size()) {
            store_.resize(size());
            region.reset();
        }
        if (region) rect = detail::to_qrect(*region).toAlignedRect() & rect;
        store_.beginPaint(rect);
        {
            QPainter p(store_.paintDevice());
            paint(p);
        }
        store_.endPaint();
        store_.flush(rect);
        note_presented();
    }

    // Set until the first exposure, when the window manager has put its frame around it.
    bool keep_frame_on_screen = false;

    // The frame, title bar included, inside the screen's available area: a window as
    // tall as the screen would have its title bar off the screen and could not be moved.
    // The minimum size gives way only where the screen is smaller than it.
    void fit_frame_on_screen() {
        QScreen* s = screen();
        if (!s) return;
        const QRect area = s->availableGeometry();
        if (area.contains(frameGeometry())) return;
        const QMargins m = frameMargins();
        const QSize room(area.width() - m.left() - m.right(), area.height() - m.top() - m.bottom());
        if (room.width() <= 0 || room.height() <= 0) return;
        const QSize fitted = size().boundedTo(room);
        setMinimumSize(minimumSize().boundedTo(room));
        setGeometry(QRect(QPoint(area.x() + m.left() + (room.width() - fitted.width()) / 2,
                                 area.y() + m.top() + (room.height() - fitted.height()) / 2),
                          fitted));
    }

    // What the window shows now: the backing store, or the image painted into while not exposed.
    QImage shown() {
        if (!isExposed()) return scratch_.copy();
        if (auto* image = dynamic_cast<QImage*>(store_.paintDevice())) return image->copy(QRect(QPoint(0, 0), size()));
        return {};
    }

protected:
    bool event(QEvent* e) override {
        switch (e->type()) {
            case QEvent::InputMethod: input_method(static_cast<QInputMethodEvent*>(e)); return true;
            case QEvent::InputMethodQuery: query(static_cast<QInputMethodQueryEvent*>(e)); return true;
            case QEvent::Close:
                owner_.native_closed();
                break;
            case QEvent::Leave: owner_.pointer_left(); break;
            default: break;
        }
        return QWindow::event(e);
    }
    void exposeEvent(QExposeEvent*) override {
        if (!isExposed()) return;
        if (keep_frame_on_screen) {
            keep_frame_on_screen = false;
            fit_frame_on_screen();
        }
        owner_.refresh();
    }
    void resizeEvent(QResizeEvent*) override { owner_.refresh(); }
    // Qt follows the second press of a double click with a double-click event; the
    // press alone is dispatched, with the click count counted here (a third quick press
    // selects a line in a text field), so a board never sees two downs for one press.
    void mousePressEvent(QMouseEvent* e) override {
        auto b = button_of(e->button());
        if (!b) return;
        const Point at = point_of(e->position());
        const auto now = e->timestamp();
        const auto* hints = QGuiApplication::styleHints();
        const bool repeat = last_press_button_ == b && now - last_press_time_ <= ulong(hints->mouseDoubleClickInterval()) &&
                            std::hypot(at.x - last_press_at_.x, at.y - last_press_at_.y) <= float(hints->mouseDoubleClickDistance());
        click_count_ = repeat ? click_count_ + 1 : 1;
        last_press_button_ = b;
        last_press_time_ = now;
        last_press_at_ = at;
        owner_.dispatch_mouse_down({*b, at, modifiers_of(e->modifiers()), click_count_});
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        auto b = button_of(e->button());
        if (!b) return;
        owner_.dispatch_mouse_up({*b, point_of(e->position()), modifiers_of(e->modifiers()),
                                  last_press_button_ == b ? click_count_ : 1});
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        std::optional<MouseButton> held;
        if (e->buttons() & Qt::LeftButton) held = MouseButton::Left;
        else if (e->buttons() & Qt::RightButton) held = MouseButton::Right;
        owner_.dispatch_mouse_move({point_of(e->position()), held, modifiers_of(e->modifiers())});
    }
    void wheelEvent(QWheelEvent* e) override {
        ScrollDelta d;
        if (!e->pixelDelta().isNull()) {
            d.delta = {float(e->pixelDelta().x()), float(e->pixelDelta().y())};
        } else {
            d.in_lines = true;
            d.delta = {float(e->angleDelta().x()) / 120.f, float(e->angleDelta().y()) / 120.f};
        }
        owner_.dispatch_scroll({point_of(e->position()), d, modifiers_of(e->modifiers())});
    }
    void keyPressEvent(QKeyEvent* e) override {
        Keystroke k;
        k.key = key_name(e->key(), e->text());
        if (k.key.empty()) return;
        k.modifiers = modifiers_of(e->modifiers());
        if (e->key() == Qt::Key_Backtab) k.modifiers.shift = true;
        QString t = e->text();
        if (!t.isEmpty() && t.at(0).isPrint()) k.key_char = t.toStdString();
        owner_.dispatch_key_down({k, e->isAutoRepeat()});
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        Keystroke k;
        k.key = key_name(e->key(), e->text());
        if (k.key.empty()) return;
        k.modifiers = modifiers_of(e->modifiers());
        owner_.dispatch_key_up({k});
    }

private:
    void input_method(QInputMethodEvent* e) {
        InputHandler* h = owner_.input_handler();
        if (!h) return;
        begin_update();
        std::string commit = e->commitString().toStdString();
        if (!commit.empty() || e->replacementLength() > 0) {
            std::optional<Utf16Range> range;
            if (e->replacementLength() > 0) {
                auto sel = h->selected_text_range();
                std::size_t base = sel ? sel->range.start : 0;
                std::size_t start = std::size_t(std::max<qsizetype>(0, qsizetype(base) + e->replacementStart()));
                range = Utf16Range{start, start + std::size_t(e->replacementLength())};
            }
            h->replace_text_in_range(range, commit);
        }
        QString pre = e->preeditString();
        if (!pre.isEmpty()) {
            // A selection within the preedit (an input method that highlights the
            // segment being converted) wins over its caret.
            std::optional<Utf16Range> selected;
            bool segment = false;
            for (const auto& a : e->attributes()) {
                if (a.type == QInputMethodEvent::Selection && a.start >= 0 && a.length > 0) {
                    selected = Utf16Range{std::size_t(a.start), std::size_t(a.start + a.length)};
                    segment = true;
                } else if (a.type == QInputMethodEvent::Cursor && !segment) {
                    selected = Utf16Range{std::size_t(a.start), std::size_t(a.start)};
                }
            }
            h->replace_and_mark_text_in_range(std::nullopt, pre.toStdString(), selected);
        } else if (commit.empty() && h->marked_text_range()) {
            h->replace_and_mark_text_in_range(std::nullopt, "", std::nullopt);
        }
        end_update();
        e->accept();
        if (QGuiApplication::inputMethod()) QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
    }

    void query(QInputMethodQueryEvent* e) {
        InputHandler* h = owner_.input_handler();
        for (Qt::InputMethodQuery q : {Qt::ImEnabled, Qt::ImCursorRectangle, Qt::ImCursorPosition, Qt::ImAnchorPosition,
                                       Qt::ImSurroundingText, Qt::ImCurrentSelection, Qt::ImHints}) {
            if (!(e->queries() & q)) continue;
            if (q == Qt::ImEnabled) {
                e->setValue(q, h != nullptr);
                continue;
            }
            if (!h) continue;
            auto sel = h->selected_text_range();
            std::size_t cursor = sel ? (sel->reversed ? sel->range.start : sel->range.end) : 0;
            std::size_t anchor = sel ? (sel->reversed ? sel->range.end : sel->range.start) : 0;
            switch (q) {
                case Qt::ImCursorRectangle: {
                    auto b = owner_.ime_cursor_rectangle();
                    if (b) e->setValue(q, QRectF(b->origin.x, b->origin.y, b->size.width, b->size.height));
                    break;
                }
                case Qt::ImCursorPosition: e->setValue(q, int(cursor)); break;
                case Qt::ImAnchorPosition: e->setValue(q, int(anchor)); break;
                case Qt::ImSurroundingText: {
                    Utf16Range adjusted;
                    auto t = h->text_for_range({0, 1u << 20}, adjusted);
                    e->setValue(q, QString::fromStdString(t.value_or("")));
                    break;
                }
                case Qt::ImCurrentSelection: {
                    Utf16Range adjusted;
                    auto t = sel ? h->text_for_range(sel->range, adjusted) : std::nullopt;
                    e->setValue(q, QString::fromStdString(t.value_or("")));
                    break;
                }
                case Qt::ImHints:
                    e->setValue(q, owner_.ime_hides_text() ? int(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                                                 Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase)
                                                           : int(Qt::ImhNone));
                    break;
                default: break;
            }
        }
        e->accept();
    }

    gui::Window& owner_;
    QBackingStore store_;
    QImage scratch_;
    std::optional<MouseButton> last_press_button_;
    ulong last_press_time_ = 0;
    Point last_press_at_;
    int click_count_ = 0;
};


}  // namespace gui::detail
