// The window: construction, frames (render, layout, paint, partial frames of layers),
// text styles during layout, images.
#include <QScreen>
#include <QSvgRenderer>

#include <charconv>

#include "gui/window_native.hpp"

namespace gui {

// ---------------------------------------------------------------- the window

Window::Window(App& app, const WindowOptions& options) : app_(app), native_(std::make_unique<detail::NativeWindow>(*this)) {
    // The base style, which stays at the bottom of the stack: push_text_style copies from the top,
    // and each full layout or paint cuts the stack back to this one.
    text_styles_.push_back(TextStyle{});
    Bounds b;
    if (options.bounds) {
        b = *options.bounds;
    } else {
        // Centred on the primary display: on one of 1920 by 1080 at the origin, the window lands
        // at 448, 156.
        Size sz{1024, 768};
        auto display = app.primary_display_bounds().value_or(Bounds{{0, 0}, {0, 0}});
        b = {{display.origin.x + (display.size.width - sz.width) / 2, display.origin.y + (display.size.height - sz.height) / 2}, sz};
    }
    native_->setGeometry(int(b.origin.x), int(b.origin.y), int(b.size.width), int(b.size.height));
    if (options.min_size) native_->setMinimumSize(QSize(int(options.min_size->width), int(options.min_size->height)));
    native_->setTitle(QString::fromStdString(options.title));
    native_->keep_frame_on_screen = options.keep_frame_on_screen;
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

// Both close() and the native window may lead here; closed_ lets the application hear of it once.
void Window::native_closed() {
    if (closed_) return;
    closed_ = true;
    app_.window_closed(this);
}

// Asks for a full frame. If a partial one is already scheduled, raising dirty_ is enough to turn
// it into a full one, as the choice is made when the posted call runs.
void Window::refresh() {
    if (dirty_ && frame_scheduled_) return;
    dirty_ = true;
    schedule_frame();
}

// An entity with a layer of its own costs a partial frame only. One without a layer, or any change
// while a full frame is due, goes the full way.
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
    // The posted call may run after the window is gone, so it must not keep a plain pointer or
    // keep the window alive.
    std::weak_ptr<Window> weak = weak_from_this();
    detail::post([weak] {
        if (auto w = weak.lock()) {
            // Lowered before drawing, so that a change reported while the frame is drawn can
            // schedule the next one.
            w->frame_scheduled_ = false;
            if (w->closed_) return;
            // The full frame comes first because it covers the damaged layers as well and clears
            // their list.
            if (w->dirty_) w->draw();
            else if (!w->layer_damage_.empty()) w->draw_layers();
        }
    });
}

// Draws at once instead of waiting for the loop. A frame already posted then finds nothing marked
// and does nothing, unless something changed in between. With nothing marked at all, this still
// draws a full frame.
void Window::draw_now() {
    if (!dirty_ && !layer_damage_.empty()) draw_layers();
    else draw();
}

// Callbacks run after a full frame only, hence the refresh: a partial frame would leave them
// waiting.
void Window::on_next_frame(std::function<void(Window&, App&)> callback) {
    next_frame_.push_back(std::move(callback));
    refresh();
}

void Window::draw() {
    if (closed_ || drawing_) return;
    // The marks are cleared before rendering, not after: a refresh made by the code that renders
    // must survive and lead to another frame.
    dirty_ = false;
    layer_damage_.clear();
    layer_frames_in_a_row_ = 0;
    detail::begin_update();
    layout_frame();
    native_->present();
    ++frames_;
    update_input_method();
    // Taken out of the member first, so that a callback which calls on_next_frame again is queued
    // for the following frame and does not change the vector being walked.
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
        // 240 partial frames in a row are allowed; the next one lands here, and draw() sets the
        // count back to zero.
        draw();
        return;
    }
    // Set aside before rendering, so that damage reported by the layers as they render is kept for
    // the next frame.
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
        // One rectangle is presented for all the layers. Areas at y 0 and y 200, each 20 high,
        // join into one 220 high, and whatever lies between them is painted again too.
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

// The path of an element: the parent's path, a slash, then its key or its place among its
// siblings. Under "/main", a child with the key "list" is "/main/list", and a third child without
// one is "/main/#2". The counter moves on for children with a key too, so giving one sibling a key
// does not rename the others.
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
        // Room for the longest int, sign included (11 characters), so to_chars cannot run out of
        // space.
        char digits[12];
        auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
        out += '#';
        out.append(digits, end);
    }
    return out;
}

// Pushes a copy of the current style with the given fields replaced, so the rest is inherited.
// Each push needs its pop_text_style. The font size is settled first because the line height
// depends on it.
void Window::push_text_style(const TextStyleRefinement& r) {
    TextStyle s = text_styles_.back();
    if (r.color) s.color = *r.color;
    if (r.font_size) {
        float before = s.font_size;
        s.font_size = r.font_size->resolve(rem_size(), s.font_size).value_or(s.font_size);
        // Keeps the ratio of line to font: a size of 16 with lines of 24, changed to 32, gets
        // lines of 48.
        if (!r.line_height) s.line_height = s.line_height / before * s.font_size;
    }
    if (r.font_weight) s.font.weight = *r.font_weight;
    if (r.italic) s.font.italic = *r.italic;
    if (r.font_family) s.font.family = *r.font_family;
    if (r.line_height) {
        // A fraction counts from the new font size: 1.5 at size 20 gives 30.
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

// The id returned is good until layout_frame clears the layout for the next full frame.
LayoutId Window::request_layout(const Style* style, std::vector<LayoutId> children) {
    return layout_.add(style, std::move(children));
}
LayoutId Window::request_measured_layout(const Style* style, MeasureFn measure) {
    return layout_.add_measured(style, std::move(measure));
}

// Builds a full frame up to the point of painting: render, request layout, compute, prepaint. Each
// step reads what the one before left, so the order is fixed. Everything gathered for the previous
// frame is dropped first, or its entries would mix with the new ones.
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
    // Without a root there is no tree, and paint_frame then leaves a white page.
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
    // The tooltip and the drag preview are roots of their own in the same layout, so they take no
    // room in the page. They are sized later, by `place`.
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
    // Lays out a floating element and moves it inside the window. Its size is known only after
    // compute, so the clamp follows: 200 wide at x 700 in a window of 800 moves to 600. One larger
    // than the window is pinned to 0, where max also keeps the clamp's limits in order.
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
        // All of these must hold to skip the fill: a translucent background, a rounded corner or a
        // root smaller than the window would show what is beneath. A root that is not a Div is not
        // examined and gets the fill.
        covered = s.display != Display::None && s.background && s.background->to_rgba().a == 255 && s.opacity >= 1 &&
                  s.radius == Corners<Length>{px(0), px(0), px(0), px(0)} && root->bounds == Bounds{{0, 0}, vp};
    }
    if (!covered) p.fillRect(QRectF(0, 0, vp.width, vp.height), Qt::white);
    if (!tree_) return;
    Painter painter(&impl);
    input_handler_.reset();
    text_styles_.resize(1);
    tree_->paint(tree_->bounds, *this, painter);
    // Painted after the tree to lie on top of it, the drag preview uppermost.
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
    // The old pixels are wiped before painting, or translucent colours and smoothed edges would
    // build up over themselves with each partial frame.
    p.fillRect(detail::to_qrect(region), Qt::white);
    text_styles_.resize(1);
    // Input handlers outside the region keep theirs; those inside register anew.
    tree_->paint(tree_->bounds, *this, painter);
    if (tooltip_element_) tooltip_element_->paint(tooltip_element_->bounds, *this, painter);
    if (drag_element_) drag_element_->paint(drag_element_->bounds, *this, painter);
    painter.pop_mask();
}

// A copy of the picture the native window holds, without painting anything; render_to_image paints
// the tree anew. Empty when there is no picture yet.
Image Window::shown_image() {
    QImage img = native_->shown();
    if (img.isNull()) return {};
    auto d = std::make_shared<detail::ImageData>();
    d->id = detail::next_image_id();
    d->image = std::move(img).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return Image(std::move(d));
}

Image Window::render_to_image() {
    // A tree that is up to date is painted as it stands, with no new layout.
    if (dirty_ || !tree_) draw();
    Size vp = viewport_size();
    QImage img(int(vp.width), int(vp.height), QImage::Format_ARGB32_Premultiplied);
    // Transparent, not white: the frame must paint every pixel itself, as on the window.
    img.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is moved: a QPainter must not outlive
        // its hold on the image it draws on.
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
    // Everything that changes the pixels is in the key: "play" at 16 by 16 in opaque red is
    // "play|16x16|255,0,0,255". Failures are not stored, so a missing picture is looked up again
    // on each call.
    std::string key = name + "|" + std::to_string(width) + "x" + std::to_string(height) + "|" + std::to_string(c.r) + "," +
                      std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
    auto it = svg_cache_.find(key);
    if (it != svg_cache_.end()) return it->second;
    if (!app_.assets().load || width <= 0 || height <= 0) return std::nullopt;
    auto bytes = app_.assets().load(name);
    if (!bytes) return std::nullopt;
    QSvgRenderer renderer(QByteArray(bytes->data(), qsizetype(bytes->size())));
    if (!renderer.isValid()) return std::nullopt;
    // Icons draw in currentColor and take the tint. A picture with colours of its own (an
    // illustration shown where an icon goes) keeps them and its proportions: tinted, it
    // would be one flat block of the tint.
    const bool tinted = std::string_view(bytes->data(), bytes->size()).find("currentColor") != std::string_view::npos;
    // Without this the picture is stretched to fill the image: one of 100 by 50 asked for at 32 by
    // 32 now takes 64 by 32 of the 64 by 64 pixels.
    if (!tinted) renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    // Rendered at twice the size for crisp edges on any display.
    QImage img(width * 2, height * 2, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        renderer.render(&p);
        if (tinted) {
            // SourceIn keeps the alpha already drawn and replaces the colour, so the tint fills
            // the icon's shape, smooth edges included, and leaves the rest transparent.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(img.rect(), detail::to_qcolor(tint));
        }
    }
    auto d = std::make_shared<detail::ImageData>();
    d->id = detail::next_image_id();
    d->image = std::move(img);
    Image out(std::move(d));
    svg_cache_.emplace(key, out);
    return out;
}

void Window::drop_image(const Image& image) {
    // Matched by id, since the caller has the image and not its key. An image that is not in the
    // cache changes nothing; a dropped one is rendered again, under a new id, when next asked for.
    std::erase_if(svg_cache_, [&](const auto& kv) { return kv.second.id() == image.id(); });
}

}  // namespace gui
