#include <QBackingStore>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleHints>
#include <QSvgRenderer>
#include <QTextCharFormat>
#include <QWheelEvent>
#include <QWindow>

#include <atomic>
#include <charconv>

#include "gui/app.hpp"
#include "gui/qt_detail.hpp"
#include "gui/window.hpp"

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

// ---------------------------------------------------------------- the Qt window

namespace detail {

namespace {

std::string key_name(int key, const QString& text) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, char('a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return std::string(1, char('0' + (key - Qt::Key_0)));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return "f" + std::to_string(key - Qt::Key_F1 + 1);
    switch (key) {
        case Qt::Key_Left: return "left";
        case Qt::Key_Right: return "right";
        case Qt::Key_Up: return "up";
        case Qt::Key_Down: return "down";
        case Qt::Key_Home: return "home";
        case Qt::Key_End: return "end";
        case Qt::Key_PageUp: return "pageup";
        case Qt::Key_PageDown: return "pagedown";
        case Qt::Key_Backspace: return "backspace";
        case Qt::Key_Delete: return "delete";
        case Qt::Key_Return:
        case Qt::Key_Enter: return "enter";
        case Qt::Key_Space: return "space";
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return "tab";
        case Qt::Key_Escape: return "escape";
        case Qt::Key_Insert: return "insert";
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_AltGr:
        case Qt::Key_CapsLock: return "";
        default: break;
    }
    if (!text.isEmpty() && text.at(0).isPrint()) return text.toLower().toStdString();
    return "";
}

int qt_key(const std::string& name) {
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return Qt::Key_A + (name[0] - 'a');
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return Qt::Key_0 + (name[0] - '0');
    static const std::map<std::string, int> keys = {
        {"left", Qt::Key_Left},       {"right", Qt::Key_Right},         {"up", Qt::Key_Up},
        {"down", Qt::Key_Down},       {"home", Qt::Key_Home},           {"end", Qt::Key_End},
        {"pageup", Qt::Key_PageUp},   {"pagedown", Qt::Key_PageDown},   {"backspace", Qt::Key_Backspace},
        {"delete", Qt::Key_Delete},   {"enter", Qt::Key_Return},        {"space", Qt::Key_Space},
        {"tab", Qt::Key_Tab},         {"escape", Qt::Key_Escape},       {"insert", Qt::Key_Insert}};
    auto it = keys.find(name);
    if (it != keys.end()) return it->second;
    if (name.size() > 1 && name[0] == 'f') return Qt::Key_F1 + std::atoi(name.c_str() + 1) - 1;
    if (!name.empty()) return QString::fromStdString(name).at(0).toUpper().unicode();
    return 0;
}

Modifiers modifiers_of(Qt::KeyboardModifiers m) {
    Modifiers out;
    out.control = m & Qt::ControlModifier;
    out.alt = m & Qt::AltModifier;
    out.shift = m & Qt::ShiftModifier;
    out.platform = m & Qt::MetaModifier;
    return out;
}

Qt::KeyboardModifiers qt_modifiers(const Modifiers& m) {
    Qt::KeyboardModifiers out;
    if (m.control) out |= Qt::ControlModifier;
    if (m.alt) out |= Qt::AltModifier;
    if (m.shift) out |= Qt::ShiftModifier;
    if (m.platform) out |= Qt::MetaModifier;
    return out;
}

std::optional<MouseButton> button_of(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton: return MouseButton::Left;
        case Qt::RightButton: return MouseButton::Right;
        case Qt::MiddleButton: return MouseButton::Middle;
        case Qt::BackButton: return MouseButton::Back;
        case Qt::ForwardButton: return MouseButton::Forward;
        default: return std::nullopt;
    }
}

Qt::MouseButton qt_button(MouseButton b) {
    switch (b) {
        case MouseButton::Left: return Qt::LeftButton;
        case MouseButton::Right: return Qt::RightButton;
        case MouseButton::Middle: return Qt::MiddleButton;
        case MouseButton::Back: return Qt::BackButton;
        case MouseButton::Forward: return Qt::ForwardButton;
    }
    return Qt::LeftButton;
}

Point point_of(const QPointF& p) { return {float(p.x()), float(p.y())}; }

}  // namespace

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
        if (isExposed()) owner_.refresh();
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
            std::optional<Utf16Range> selected;
            for (const auto& a : e->attributes())
                if (a.type == QInputMethodEvent::Cursor)
                    selected = Utf16Range{std::size_t(a.start), std::size_t(a.start)};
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

}  // namespace detail

// ---------------------------------------------------------------- the window

Window::Window(App& app, const WindowOptions& options) : app_(app), native_(std::make_unique<detail::NativeWindow>(*this)) {
    text_styles_.push_back(TextStyle{});
    Bounds b;
    if (options.bounds) {
        b = *options.bounds;
    } else {
        Size sz{1024, 768};
        auto display = app.primary_display_bounds().value_or(Bounds{{0, 0}, {0, 0}});
        b = {{display.origin.x + (display.size.width - sz.width) / 2, display.origin.y + (display.size.height - sz.height) / 2}, sz};
    }
    native_->setGeometry(int(b.origin.x), int(b.origin.y), int(b.size.width), int(b.size.height));
    if (options.min_size) native_->setMinimumSize(QSize(int(options.min_size->width), int(options.min_size->height)));
    native_->setTitle(QString::fromStdString(options.title));
    if (options.show) native_->show();
    if (options.focus) native_->requestActivate();
}

Window::~Window() = default;

void Window::set_root(AnyView root) {
    root_ = std::move(root);
    refresh();
}

void Window::resize(Size size) {
    native_->resize(std::max(1, int(std::lround(size.width))), std::max(1, int(std::lround(size.height))));
    refresh();
}

Size Window::viewport_size() const { return {float(native_->width()), float(native_->height())}; }
Bounds Window::bounds() const {
    QRect g = native_->geometry();
    return {{float(g.x()), float(g.y())}, {float(g.width()), float(g.height())}};
}
void Window::set_title(std::string_view title) { native_->setTitle(QString::fromUtf8(title.data(), qsizetype(title.size()))); }
std::string Window::title() const { return native_->title().toStdString(); }
std::uintptr_t Window::native_handle() const { return std::uintptr_t(native_->winId()); }
void Window::activate() {
    if (QGuiApplication::platformName() != QStringLiteral("offscreen")) native_->raise();
    native_->requestActivate();
}

void Window::close() {
    if (closed_) return;
    native_->close();
    native_closed();
}

void Window::native_closed() {
    if (closed_) return;
    closed_ = true;
    app_.window_closed(this);
}

void Window::refresh() {
    if (dirty_ && frame_scheduled_) return;
    dirty_ = true;
    schedule_frame();
}

void Window::entity_notified(std::uint64_t entity_id) {
    if (dirty_ || !layers_.count(entity_id)) {
        refresh();
        return;
    }
    layer_damage_.insert(entity_id);
    schedule_frame();
}

void Window::schedule_frame() {
    if (frame_scheduled_) return;
    frame_scheduled_ = true;
    std::weak_ptr<Window> weak = weak_from_this();
    detail::post([weak] {
        if (auto w = weak.lock()) {
            w->frame_scheduled_ = false;
            if (w->closed_) return;
            if (w->dirty_) w->draw();
            else if (!w->layer_damage_.empty()) w->draw_layers();
        }
    });
}

void Window::draw_now() {
    if (!dirty_ && !layer_damage_.empty()) draw_layers();
    else draw();
}

void Window::on_next_frame(std::function<void(Window&, App&)> callback) {
    next_frame_.push_back(std::move(callback));
    refresh();
}

void Window::draw() {
    if (closed_ || drawing_) return;
    dirty_ = false;
    layer_damage_.clear();
    layer_frames_in_a_row_ = 0;
    detail::begin_update();
    layout_frame();
    native_->present();
    ++frames_;
    update_input_method();
    auto callbacks = std::move(next_frame_);
    next_frame_.clear();
    for (auto& c : callbacks) c(*this, app_);
    update_hover(true);
    detail::end_update();
}

void Window::draw_layers() {
    if (closed_ || drawing_) return;
    // Each partial frame adds layout nodes that only a full frame clears: now and then
    // a full frame keeps them few.
    if (++layer_frames_in_a_row_ > 240 || !tree_) {
        draw();
        return;
    }
    auto damaged = std::move(layer_damage_);
    layer_damage_.clear();
    detail::begin_update();
    drawing_ = true;
    register_hits_ = false;
    std::optional<Bounds> region;
    for (std::uint64_t id : damaged) {
        auto it = layers_.find(id);
        if (it == layers_.end()) continue;
        Bounds area = it->second->render_again(*this);
        if (area.size.width <= 0 || area.size.height <= 0) continue;
        region = region ? Bounds::union_of(*region, area) : area;
    }
    register_hits_ = true;
    drawing_ = false;
    if (region) native_->present(region->whole_pixels());
    ++frames_;
    ++layer_frames_;
    update_input_method();
    detail::end_update();
}

std::string Window::current_global_id(const std::optional<ElementId>& id, int) {
    static const std::string none;
    const std::string& parent = id_stack_.empty() ? none : *id_stack_.back();
    int index = child_counter_.empty() ? 0 : child_counter_.back()++;
    std::string out;
    out.reserve(parent.size() + 1 + (id ? id->key().size() : 11));
    out += parent;
    out += '/';
    if (id) {
        out += id->key();
    } else {
        char digits[12];
        auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
        out += '#';
        out.append(digits, end);
    }
    return out;
}

void Window::push_text_style(const TextStyleRefinement& r) {
    TextStyle s = text_styles_.back();
    if (r.color) s.color = *r.color;
    if (r.font_size) {
        float before = s.font_size;
        s.font_size = r.font_size->resolve(rem_size(), s.font_size).value_or(s.font_size);
        if (!r.line_height) s.line_height = s.line_height / before * s.font_size;
    }
    if (r.font_weight) s.font.weight = *r.font_weight;
    if (r.italic) s.font.italic = *r.italic;
    if (r.font_family) s.font.family = *r.font_family;
    if (r.line_height) {
        if (r.line_height->kind == Length::Kind::Fraction) s.line_height = r.line_height->value * s.font_size;
        else s.line_height = r.line_height->resolve(rem_size(), s.font_size).value_or(s.line_height);
    }
    if (r.white_space) s.white_space = *r.white_space;
    if (r.text_overflow) s.text_overflow = *r.text_overflow;
    if (r.text_align) s.text_align = *r.text_align;
    if (r.background) s.background = *r.background;
    text_styles_.push_back(s);
}

void Window::pop_text_style() { text_styles_.pop_back(); }

LayoutId Window::request_layout(const Style* style, std::vector<LayoutId> children) {
    return layout_.add(style, std::move(children));
}
LayoutId Window::request_measured_layout(const Style* style, MeasureFn measure) {
    return layout_.add_measured(style, std::move(measure));
}

void Window::layout_frame() {
    layers_.clear();
    layout_.clear();
    nodes_.clear();
    tab_order_.clear();
    focus_nodes_.clear();
    text_styles_.resize(1);
    id_stack_.clear();
    child_counter_.assign(1, 0);
    layout_children_.clear();
    if (!root_) {
        tree_.reset();
        return;
    }
    drawing_ = true;
    Size vp = viewport_size();
    tree_ = root_.render(*this);
    tree_->layout_id = tree_->request_layout(*this);
    LayoutId tooltip_root = 0, drag_root = 0;
    tooltip_element_.reset();
    drag_element_.reset();
    if (tooltip_view_) {
        tooltip_element_ = tooltip_view_.render(*this);
        tooltip_root = tooltip_element_->layout_id = tooltip_element_->request_layout(*this);
    }
    if (drag_ && drag_->started && drag_->preview) {
        drag_element_ = drag_->preview.render(*this);
        drag_root = drag_element_->layout_id = drag_element_->request_layout(*this);
    }
    layout_.compute(tree_->layout_id, vp);
    hit_parent_stack_.assign(1, -1);
    clip_stack_.assign(1, Bounds{{0, 0}, vp});
    text_styles_.resize(1);
    tree_->bounds = layout_.bounds(tree_->layout_id);
    tree_->prepaint(tree_->bounds, *this);
    register_hits_ = false;
    auto place = [&](AnyElement& el, LayoutId id, Point at) {
        layout_.compute(id, vp, false);
        Size sz = layout_.bounds(id).size;
        at.x = std::clamp(at.x, 0.f, std::max(0.f, vp.width - sz.width));
        at.y = std::clamp(at.y, 0.f, std::max(0.f, vp.height - sz.height));
        el->bounds = {at, sz};
        el->prepaint(el->bounds, *this);
    };
    if (tooltip_element_) place(tooltip_element_, tooltip_root, tooltip_at_ + Point{0, 20});
    if (drag_element_) place(drag_element_, drag_root, mouse_ + Point{8, 8});
    register_hits_ = true;
    drawing_ = false;
}

void Window::paint_frame(detail::PainterImpl& impl) {
    detail::begin_paint_pass();
    QPainter& p = *impl.painter;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // The page is white where the root does not paint an opaque background over all of it.
    const Size vp = viewport_size();
    bool covered = false;
    if (auto* root = dynamic_cast<Div*>(tree_.get())) {
        const Style& s = root->effective_;
        covered = s.display != Display::None && s.background && s.background->to_rgba().a == 255 && s.opacity >= 1 &&
                  s.radius == Corners<Length>{px(0), px(0), px(0), px(0)} && root->bounds == Bounds{{0, 0}, vp};
    }
    if (!covered) p.fillRect(QRectF(0, 0, vp.width, vp.height), Qt::white);
    if (!tree_) return;
    Painter painter(&impl);
    input_handler_.reset();
    text_styles_.resize(1);
    tree_->paint(tree_->bounds, *this, painter);
    if (tooltip_element_) tooltip_element_->paint(tooltip_element_->bounds, *this, painter);
    if (drag_element_) drag_element_->paint(drag_element_->bounds, *this, painter);
}

// The frame painted again inside `region` only: what lies under and over the layers
// that changed. Elements outside the mask are skipped as they paint.
void Window::paint_region(detail::PainterImpl& impl, Bounds region) {
    QPainter& p = *impl.painter;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    Painter painter(&impl);
    painter.push_mask(region);
    p.fillRect(detail::to_qrect(region), Qt::white);
    text_styles_.resize(1);
    // Input handlers outside the region keep theirs; those inside register anew.
    tree_->paint(tree_->bounds, *this, painter);
    if (tooltip_element_) tooltip_element_->paint(tooltip_element_->bounds, *this, painter);
    if (drag_element_) drag_element_->paint(drag_element_->bounds, *this, painter);
    painter.pop_mask();
}

Image Window::shown_image() {
    QImage img = native_->shown();
    if (img.isNull()) return {};
    auto d = std::make_shared<detail::ImageData>();
    d->id = detail::next_image_id();
    d->image = std::move(img).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return Image(std::move(d));
}

Image Window::render_to_image() {
    if (dirty_ || !tree_) draw();
    Size vp = viewport_size();
    QImage img(int(vp.width), int(vp.height), QImage::Format_ARGB32_Premultiplied);
    // Transparent, not white: the frame must paint every pixel itself, as on the window.
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        detail::PainterImpl impl{&p, {}, {}};
        paint_frame(impl);
    }
    auto d = std::make_shared<detail::ImageData>();
    d->id = detail::next_image_id();
    d->image = std::move(img);
    return Image(std::move(d));
}

std::optional<Image> Window::svg_image(const std::string& name, int width, int height, Hsla tint) {
    Rgba c = tint.to_rgba();
    std::string key = name + "|" + std::to_string(width) + "x" + std::to_string(height) + "|" + std::to_string(c.r) + "," +
                      std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
    auto it = svg_cache_.find(key);
    if (it != svg_cache_.end()) return it->second;
    if (!app_.assets().load || width <= 0 || height <= 0) return std::nullopt;
    auto bytes = app_.assets().load(name);
    if (!bytes) return std::nullopt;
    QSvgRenderer renderer(QByteArray(bytes->data(), qsizetype(bytes->size())));
    if (!renderer.isValid()) return std::nullopt;
    // Rendered at twice the size for crisp edges on any display.
    QImage img(width * 2, height * 2, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        renderer.render(&p);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(img.rect(), detail::to_qcolor(tint));
    }
    auto d = std::make_shared<detail::ImageData>();
    d->id = detail::next_image_id();
    d->image = std::move(img);
    Image out(std::move(d));
    svg_cache_.emplace(key, out);
    return out;
}

void Window::drop_image(const Image& image) {
    std::erase_if(svg_cache_, [&](const auto& kv) { return kv.second.id() == image.id(); });
}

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
    return h->bounds_for_range({cursor, cursor});
}

// ---------------------------------------------------------------- dispatch

std::vector<int> Window::hit_path(Point p) const {
    for (int i = int(nodes_.size()) - 1; i >= 0; --i) {
        const HitNode& n = nodes_[std::size_t(i)];
        if (n.clip.contains(p) && n.bounds.contains(p)) {
            std::vector<int> path;
            for (int j = i; j >= 0; j = nodes_[std::size_t(j)].parent) path.push_back(j);
            std::reverse(path.begin(), path.end());
            return path;
        }
    }
    return {};
}

std::vector<int> Window::focus_path() const {
    std::vector<int> path;
    if (focused_) {
        auto it = focus_nodes_.find(*focused_);
        if (it != focus_nodes_.end()) {
            for (int j = it->second; j >= 0; j = nodes_[std::size_t(j)].parent) path.push_back(j);
            std::reverse(path.begin(), path.end());
            return path;
        }
    }
    if (!nodes_.empty()) path.push_back(0);
    return path;
}

void Window::update_hover(bool refresh_on_change) {
    auto path = hit_path(mouse_);
    std::set<std::string> now;
    std::optional<Cursor> cursor;
    for (int i : path) now.insert(nodes_[std::size_t(i)].div->global_id_);
    for (auto it = path.rbegin(); it != path.rend() && !cursor; ++it) cursor = nodes_[std::size_t(*it)].div->effective_.cursor;
    if (now != hovered_) {
        bool matters = false;
        std::vector<std::pair<std::function<void(bool, Window&, App&)>, bool>> calls;
        for (const auto& n : nodes_) {
            bool was = hovered_.count(n.div->global_id_) > 0, is = now.count(n.div->global_id_) > 0;
            const bool scrolls = n.div->effective_.overflow_x == Overflow::Scroll || n.div->effective_.overflow_y == Overflow::Scroll;
            if (was != is && (n.div->hover_ || !n.div->drag_over_.empty() || scrolls)) matters = true;
            if (was != is)
                for (auto& f : n.div->hover_listeners_) calls.emplace_back(f, is);
        }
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

namespace {
template <class T>
std::vector<T> copy_of(const std::vector<T>& v) {
    return v;
}
}  // namespace

void Window::dispatch_mouse_down(const MouseDownEvent& e) {
    mouse_ = e.position;
    held_button_ = e.button;
    down_event_ = e;
    auto path = hit_path(e.position);
    down_path_ids_.clear();
    pressed_.clear();
    std::vector<Listener<MouseDownEvent>> capture, bubble;
    std::optional<Div::DragSource> drag;
    for (int i : path) {
        Div* d = nodes_[std::size_t(i)].div;
        down_path_ids_.push_back(d->global_id_);
        pressed_.insert(d->global_id_);
        for (auto& l : d->capture_mouse_down_) capture.push_back(l);
        if (d->drag_ && e.button == MouseButton::Left) drag = d->drag_;
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        for (auto& [b, l] : nodes_[std::size_t(*it)].div->mouse_down_)
            if (b == e.button) bubble.push_back(l);
    if (drag_ && drag_->started) end_drag(DragEnd::Cancelled);
    drag_.reset();
    drag_cancelled_ = false;
    if (drag) drag_ = ActiveDrag{*drag, {}, false, e.position};
    dismiss_tooltip();
    detail::begin_update();
    // A press on nothing that takes the focus takes it away; listeners may give it anew.
    bool focusable = false;
    for (int i : path) focusable = focusable || nodes_[std::size_t(i)].div->focus_ != nullptr;
    if (!focusable) set_focus(std::nullopt);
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
    auto path = hit_path(e.position);
    std::set<int> on_path(path.begin(), path.end());
    std::vector<Listener<MouseUpEvent>> outside, bubble;
    std::vector<Listener<ClickEvent>> clicks;
    std::optional<Div::DropTarget> drop;
    for (int i = 0; i < int(nodes_.size()); ++i) {
        if (on_path.count(i)) continue;
        for (auto& [b, l] : nodes_[std::size_t(i)].div->mouse_up_out_)
            if (b == e.button) outside.push_back(l);
    }
    bool dragged = (drag_ && drag_->started) || drag_cancelled_;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        Div* d = nodes_[std::size_t(*it)].div;
        for (auto& [b, l] : d->mouse_up_)
            if (b == e.button) bubble.push_back(l);
        bool was_down = std::find(down_path_ids_.begin(), down_path_ids_.end(), d->global_id_) != down_path_ids_.end();
        if (!dragged && down_event_ && down_event_->button == e.button && was_down)
            for (auto& l : d->click_) clicks.push_back(l);
        if (dragged && drag_ && !drop)
            for (auto& t : d->drops_)
                if (t.type == drag_->source.type) drop = t;
    }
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
    if (drop && active_drag) drop->call(active_drag->source.value.get(), *this, app_);
    if (active_drag && active_drag->started && active_drag->source.end)
        active_drag->source.end(drop ? DragEnd::Dropped : DragEnd::Cancelled, *this, app_);
    refresh();
    detail::end_update();
}

void Window::dispatch_mouse_move(const MouseMoveEvent& e) {
    mouse_ = e.position;
    if (drag_ && held_button_ == MouseButton::Left) {
        Point d = e.position - drag_->start;
        if (!drag_->started && std::hypot(d.x, d.y) > 3) {
            drag_->started = true;
            drag_->preview = drag_->source.preview(*this, app_);
        }
        if (drag_->started) refresh();
    }
    auto path = hit_path(e.position);
    std::vector<Listener<MouseMoveEvent>> bubble;
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        for (auto& l : nodes_[std::size_t(*it)].div->mouse_move_) bubble.push_back(l);
    // tooltips
    std::string owner;
    for (auto it = path.rbegin(); it != path.rend() && owner.empty(); ++it)
        if (nodes_[std::size_t(*it)].div->tooltip_) owner = nodes_[std::size_t(*it)].div->global_id_;
    if (owner != tooltip_owner_) {
        dismiss_tooltip();
        tooltip_owner_ = owner;
        std::uint64_t token = ++tooltip_timer_;
        if (!owner.empty()) {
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
    }
    detail::begin_update();
    propagate_ = true;
    for (auto& l : bubble) {
        if (!propagate_) break;
        l(e, *this, app_);
    }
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
            if (sx) off.x = std::clamp(off.x - delta.x, 0.f, std::max(0.f, extent.width - b.size.width));
            if (sy) off.y = std::clamp(off.y - delta.y, 0.f, std::max(0.f, extent.height - b.size.height));
            if (!(off == before)) {
                note_scrolled(d->global_id_);
                refresh();
                break;
            }
        }
    }
    detail::end_update();
}

void Window::note_scrolled(const std::string& global_id) {
    scrolled_at_[global_id] = std::chrono::steady_clock::now();
    // A frame after the scrollbar's time is up takes it away.
    std::weak_ptr<Window> weak = weak_from_this();
    detail::post_after(SCROLLBAR_SHOWS + std::chrono::milliseconds(20), [weak] {
        if (auto w = weak.lock()) w->refresh();
    });
}

std::optional<Point> Window::scroll_offset(std::string_view id) const {
    for (const auto& n : nodes_)
        if (n.div->id_ && n.div->id_->key() == id) return n.div->scroll_offset_;
    return std::nullopt;
}

bool Window::set_scroll_offset(std::string_view id, Point offset) {
    for (const auto& n : nodes_)
        if (n.div->id_ && n.div->id_->key() == id) {
            scroll_offsets_[n.div->global_id_] = {std::max(0.f, offset.x), std::max(0.f, offset.y)};
            note_scrolled(n.div->global_id_);
            refresh();
            return true;
        }
    return false;
}

bool Window::scroll_into_view(std::string_view id) {
    if (dirty_) draw();
    int at = -1;
    for (int i = 0; i < int(nodes_.size()) && at < 0; ++i)
        if (nodes_[std::size_t(i)].div->id_ && nodes_[std::size_t(i)].div->id_->key() == id) at = i;
    if (at < 0) return false;
    Bounds target = nodes_[std::size_t(at)].bounds;
    bool moved = false;
    for (int j = nodes_[std::size_t(at)].parent; j >= 0; j = nodes_[std::size_t(j)].parent) {
        const HitNode& n = nodes_[std::size_t(j)];
        const Style& s = n.div->effective_;
        const bool sx = s.overflow_x == Overflow::Scroll, sy = s.overflow_y == Overflow::Scroll;
        if (!sx && !sy) continue;
        Point shift;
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
        Point after{std::clamp(before.x + shift.x, 0.f, std::max(0.f, extent.width - n.bounds.size.width)),
                    std::clamp(before.y + shift.y, 0.f, std::max(0.f, extent.height - n.bounds.size.height))};
        scroll_offsets_[n.div->global_id_] = after;
        // The element moves with the content; outer containers see it where it will be.
        target.origin = target.origin - (after - before);
        note_scrolled(n.div->global_id_);
        moved = true;
    }
    if (moved) refresh();
    return true;
}

void Window::pointer_left() {
    if (closed_) return;
    mouse_ = {-1e9f, -1e9f};
    dismiss_tooltip();
    tooltip_owner_.clear();
    detail::begin_update();
    update_hover(true);
    detail::end_update();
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
        action_propagate_ = false;
        l(action, *this, app_);
        handled = true;
        if (!action_propagate_) break;
    }
    if (!handled && propagate_) handled = app_.dispatch_global_action(action);
    if (handled) propagate_ = false;
}

bool Window::dispatch_key_down(const KeyDownEvent& e) {
    auto path = focus_path();
    detail::begin_update();
    struct Guard {
        ~Guard() { detail::end_update(); }
    } guard;
    if (drag_ && drag_->started && e.keystroke.key == "escape" && e.keystroke.modifiers == Modifiers{}) {
        end_drag(DragEnd::Cancelled);
        return true;
    }
    // The binding whose context lies deepest on the focus path wins; among equals, the later.
    const KeyBinding* best = nullptr;
    int best_depth = -1;
    for (const auto& b : app_.key_bindings()) {
        if (!e.keystroke.matches(b.keystroke)) continue;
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
        AnyAction action = best->action;
        dispatch_action(action, path);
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
    if (!e.keystroke.key_char.empty() && !m.control && !m.platform) {
        if (InputHandler* h = input_handler()) {
            h->replace_text_in_range(std::nullopt, e.keystroke.key_char);
            return true;
        }
    }
    return false;
}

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

// ---------------------------------------------------------------- test access

std::optional<Bounds> Window::element_bounds(std::string_view id) const {
    for (const auto& n : nodes_)
        if (n.div->id_ && n.div->id_->key() == id) return n.bounds;
    return std::nullopt;
}

std::vector<std::string> Window::element_ids() const {
    std::vector<std::string> out;
    for (const auto& n : nodes_)
        if (n.div->id_) out.push_back(n.div->id_->key());
    return out;
}

namespace {
// Simulated input carries the time it was sent, as the platform's does.
ulong event_time() {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return ulong(clock.elapsed()) + 1;
}
void send_mouse(QWindow* to, QEvent::Type type, Point p, Qt::MouseButton button, Qt::MouseButtons buttons, Modifiers m) {
    QMouseEvent ev(type, QPointF(p.x, p.y), QPointF(p.x, p.y), button, buttons, detail::qt_modifiers(m));
    ev.setTimestamp(event_time());
    QCoreApplication::sendEvent(to, &ev);
}
}  // namespace

void Window::simulate_mouse_down(Point p, MouseButton b, Modifiers m) {
    send_mouse(native_.get(), QEvent::MouseButtonPress, p, detail::qt_button(b), detail::qt_button(b), m);
}

void Window::simulate_mouse_up(Point p, MouseButton b, Modifiers m) {
    send_mouse(native_.get(), QEvent::MouseButtonRelease, p, detail::qt_button(b), Qt::NoButton, m);
}

void Window::simulate_mouse_move(Point p, std::optional<MouseButton> held, Modifiers m) {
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
    simulate_mouse_move(p, std::nullopt, m);
    simulate_mouse_down(p, MouseButton::Left, m);
    simulate_mouse_up(p, MouseButton::Left, m);
}

bool Window::simulate_click(std::string_view id) {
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

void Window::simulate_keystrokes(std::string_view keys) {
    std::size_t start = 0;
    while (start < keys.size()) {
        std::size_t end = keys.find(' ', start);
        if (end == std::string_view::npos) end = keys.size();
        auto k = Keystroke::parse(keys.substr(start, end - start));
        start = end + 1;
        if (!k) detail::fatal(k.error().c_str());
        QString text;
        if (!k->key_char.empty() && !k->modifiers.control && !k->modifiers.platform) {
            text = QString::fromStdString(k->key_char);
            if (k->modifiers.shift) text = text.toUpper();
        }
        int key = detail::qt_key(k->key);
        if (key == Qt::Key_Tab && k->modifiers.shift) key = Qt::Key_Backtab;
        QKeyEvent down(QEvent::KeyPress, key, detail::qt_modifiers(k->modifiers), text);
        QCoreApplication::sendEvent(native_.get(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, detail::qt_modifiers(k->modifiers), text);
        QCoreApplication::sendEvent(native_.get(), &up);
    }
}

void Window::simulate_ime_preedit(std::string_view text, int cursor) {
    QList<QInputMethodEvent::Attribute> attrs;
    attrs.append(QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, cursor, 1));
    QInputMethodEvent ev(QString::fromUtf8(text.data(), qsizetype(text.size())), attrs);
    QCoreApplication::sendEvent(native_.get(), &ev);
}

void Window::simulate_ime_commit(std::string_view text) {
    QInputMethodEvent ev;
    ev.setCommitString(QString::fromUtf8(text.data(), qsizetype(text.size())));
    QCoreApplication::sendEvent(native_.get(), &ev);
}

}  // namespace gui
