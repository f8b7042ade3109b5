#include <QPainterPath>

#include "gui/painter.hpp"
#include "gui/qt_detail.hpp"

namespace gui {

Path& Path::move_to(Point p) {
    ops_.push_back({Op::Kind::Move, p, {}});
    return *this;
}
Path& Path::line_to(Point p) {
    ops_.push_back({Op::Kind::Line, p, {}});
    return *this;
}
Path& Path::curve_to(Point to, Point control) {
    ops_.push_back({Op::Kind::Curve, to, control});
    return *this;
}
Path& Path::close() {
    ops_.push_back({Op::Kind::Close, {}, {}});
    return *this;
}

namespace {

QPainterPath to_qpath(const Path& path) {
    QPainterPath p;
    for (const auto& op : path.ops()) {
        switch (op.kind) {
            case Path::Op::Kind::Move: p.moveTo(op.to.x, op.to.y); break;
            case Path::Op::Kind::Line: p.lineTo(op.to.x, op.to.y); break;
            case Path::Op::Kind::Curve: p.quadTo(op.control.x, op.control.y, op.to.x, op.to.y); break;
            case Path::Op::Kind::Close: p.closeSubpath(); break;
        }
    }
    return p;
}

// A rectangle with a radius per corner, each limited to half the shorter side.
QPainterPath rounded_rect(QRectF r, Corners<float> c) {
    float lim = float(std::min(r.width(), r.height())) / 2;
    float tl = std::clamp(c.top_left, 0.f, lim), tr = std::clamp(c.top_right, 0.f, lim);
    float br = std::clamp(c.bottom_right, 0.f, lim), bl = std::clamp(c.bottom_left, 0.f, lim);
    QPainterPath p;
    if (tl == 0 && tr == 0 && br == 0 && bl == 0) {
        p.addRect(r);
        return p;
    }
    p.moveTo(r.left() + tl, r.top());
    p.lineTo(r.right() - tr, r.top());
    if (tr > 0) p.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    p.lineTo(r.right(), r.bottom() - br);
    if (br > 0) p.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    p.lineTo(r.left() + bl, r.bottom());
    if (bl > 0) p.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    p.lineTo(r.left(), r.top() + tl);
    if (tl > 0) p.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    p.closeSubpath();
    return p;
}

}  // namespace

void Painter::paint_quad(const Quad& q) {
    QPainter& p = *impl_->painter;
    QRectF r = detail::to_qrect(q.bounds);
    if (r.width() <= 0 || r.height() <= 0) return;
    bool square = q.corner_radii == Corners<float>{};
    p.setPen(Qt::NoPen);
    if (!q.background.is_transparent()) {
        if (square) p.fillRect(r, detail::to_qcolor(q.background));
        else p.fillPath(rounded_rect(r, q.corner_radii), detail::to_qcolor(q.background));
    }
    const auto& w = q.border_widths;
    if (q.border_color.is_transparent() || (w.top <= 0 && w.right <= 0 && w.bottom <= 0 && w.left <= 0)) return;
    QRectF inner = r.adjusted(w.left, w.top, -w.right, -w.bottom);
    QColor bc = detail::to_qcolor(q.border_color);
    if (square) {
        // Four strips, so that a translucent border is not painted twice at the corners.
        p.fillRect(QRectF(r.left(), r.top(), r.width(), w.top), bc);
        p.fillRect(QRectF(r.left(), r.bottom() - w.bottom, r.width(), w.bottom), bc);
        p.fillRect(QRectF(r.left(), r.top() + w.top, w.left, r.height() - w.top - w.bottom), bc);
        p.fillRect(QRectF(r.right() - w.right, r.top() + w.top, w.right, r.height() - w.top - w.bottom), bc);
        return;
    }
    Corners<float> ic{std::max(0.f, q.corner_radii.top_left - std::max(w.left, w.top)),
                      std::max(0.f, q.corner_radii.top_right - std::max(w.right, w.top)),
                      std::max(0.f, q.corner_radii.bottom_right - std::max(w.right, w.bottom)),
                      std::max(0.f, q.corner_radii.bottom_left - std::max(w.left, w.bottom))};
    if (w.top == w.right && w.top == w.bottom && w.top == w.left) {
        // A uniform border is a stroke along the middle of the ring.
        float h = w.top / 2;
        Corners<float> mid{std::max(0.f, q.corner_radii.top_left - h), std::max(0.f, q.corner_radii.top_right - h),
                           std::max(0.f, q.corner_radii.bottom_right - h), std::max(0.f, q.corner_radii.bottom_left - h)};
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(bc, w.top, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        p.drawPath(rounded_rect(r.adjusted(h, h, -h, -h), mid));
        p.setPen(Qt::NoPen);
        return;
    }
    // Outer and inner outlines filled even-odd give the ring without path clipping.
    QPainterPath ring = rounded_rect(r, q.corner_radii);
    if (inner.width() > 0 && inner.height() > 0) ring.addPath(rounded_rect(inner, ic));
    ring.setFillRule(Qt::OddEvenFill);
    p.fillPath(ring, bc);
}

void Painter::paint_shadows(Bounds b, Corners<float> radii, const std::vector<BoxShadow>& shadows) {
    QPainter& p = *impl_->painter;
    p.setPen(Qt::NoPen);
    for (const auto& s : shadows) {
        // A blur approximated by stacked translucent rings.
        int steps = std::max(1, int(std::ceil(s.blur / 2)));
        QColor c = detail::to_qcolor(s.color);
        for (int i = steps; i >= 1; --i) {
            float grow = s.spread + s.blur * float(i) / float(steps) / 2;
            QRectF r = detail::to_qrect(b).adjusted(-grow, -grow, grow, grow).translated(s.offset.x, s.offset.y);
            QColor ci = c;
            ci.setAlphaF(c.alphaF() / float(steps + 1));
            Corners<float> rr{radii.top_left + grow, radii.top_right + grow, radii.bottom_right + grow, radii.bottom_left + grow};
            p.fillPath(rounded_rect(r, rr), ci);
        }
    }
}

void Painter::stroke_path(const Path& path, float width, Hsla color) {
    QPainter& p = *impl_->painter;
    QPen pen(detail::to_qcolor(color), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(to_qpath(path));
    p.setPen(Qt::NoPen);
}

void Painter::fill_path(const Path& path, Hsla color) {
    impl_->painter->fillPath(to_qpath(path), detail::to_qcolor(color));
}

void Painter::paint_image(const Image& image, Bounds bounds, ObjectFit fit, Corners<float> radii) {
    if (image.is_null() || image.width() == 0 || image.height() == 0) return;
    QPainter& p = *impl_->painter;
    QRectF target = detail::to_qrect(bounds);
    float iw = float(image.width()), ih = float(image.height());
    float sx = bounds.size.width / iw, sy = bounds.size.height / ih, s = 1;
    switch (fit) {
        case ObjectFit::Fill: break;
        case ObjectFit::Contain: s = std::min(sx, sy); break;
        case ObjectFit::Cover: s = std::max(sx, sy); break;
        case ObjectFit::ScaleDown: s = std::min(1.f, std::min(sx, sy)); break;
        case ObjectFit::None: s = 1; break;
    }
    if (fit != ObjectFit::Fill) {
        float w = iw * s, h = ih * s;
        target = QRectF(bounds.origin.x + (bounds.size.width - w) / 2, bounds.origin.y + (bounds.size.height - h) / 2, w, h);
    }
    p.save();
    if (!(radii == Corners<float>{})) p.setClipPath(rounded_rect(detail::to_qrect(bounds), radii), Qt::IntersectClip);
    if (fit == ObjectFit::Cover) p.setClipRect(detail::to_qrect(bounds), Qt::IntersectClip);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(target, image.data()->image);
    p.restore();
}

void Painter::paint_line(const ShapedLine& line, Point origin, float line_height) {
    const auto* d = line.data();
    if (!d || !d->layout) return;
    float y = origin.y + (line_height - d->height) / 2;
    d->layout->draw(impl_->painter, QPointF(origin.x, y));
}

void Painter::push_mask(Bounds mask) {
    QRectF r = detail::to_qrect(mask);
    if (!impl_->masks.empty()) r = r.intersected(impl_->masks.back());
    impl_->masks.push_back(r);
    impl_->painter->setClipRect(r);
}

void Painter::pop_mask() {
    impl_->masks.pop_back();
    if (impl_->masks.empty()) impl_->painter->setClipping(false);
    else impl_->painter->setClipRect(impl_->masks.back());
}

Bounds Painter::content_mask() const {
    if (impl_->masks.empty()) {
        QRect r = impl_->painter->viewport();
        return {{0, 0}, {float(r.width()), float(r.height())}};
    }
    QRectF r = impl_->masks.back();
    return {{float(r.x()), float(r.y())}, {float(r.width()), float(r.height())}};
}

void Painter::push_opacity(float opacity) {
    impl_->opacities.push_back(impl_->painter->opacity());
    impl_->painter->setOpacity(impl_->painter->opacity() * opacity);
}

void Painter::pop_opacity() {
    impl_->painter->setOpacity(impl_->opacities.back());
    impl_->opacities.pop_back();
}

}  // namespace gui
