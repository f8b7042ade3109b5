#include <QPainterPath>

#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <unordered_map>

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

// The reference rendering of a quad with vector paths: what the pixel-aligned fast path
// below reproduces from cached corner tiles, and what it falls back to.
void paint_quad_paths(QPainter& p, QRectF r, const Quad& q) {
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

// Corner tiles: the four corners of a rounded quad rendered once by the reference code
// and reused while the radii, border widths and colours stay the same. The straight
// parts between the corners are plain rectangles.
struct TileKey {
    int width, height;  // of the tile: the whole quad on an axis shorter than twice the corner size
    Corners<float> radii;
    Edges<float> borders;
    QRgb background, border;
    bool operator==(const TileKey&) const = default;
};

struct TileKeyHash {
    std::size_t operator()(const TileKey& k) const {
        auto bits = [](float f) {
            std::uint32_t u;
            std::memcpy(&u, &f, sizeof u);
            return u;
        };
        std::size_t h = std::size_t(k.width) * 131 + std::size_t(k.height);
        for (float f : {k.radii.top_left, k.radii.top_right, k.radii.bottom_right, k.radii.bottom_left, k.borders.top,
                        k.borders.right, k.borders.bottom, k.borders.left})
            h = h * 1000003u ^ bits(f);
        return (h * 1000003u ^ k.background) * 1000003u ^ k.border;
    }
};

constexpr int MAX_TILE = 160;
constexpr std::size_t MAX_TILES = 512;

QImage render_tile(const TileKey& key, const Quad& shape) {
    QImage img(key.width, key.height, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter tp(&img);
    tp.setRenderHint(QPainter::Antialiasing, true);
    paint_quad_paths(tp, QRectF(0, 0, key.width, key.height), shape);
    return img;
}

const QImage& corner_tile(const TileKey& key, const Quad& shape) {
    static std::unordered_map<TileKey, QImage, TileKeyHash> tiles;
    auto it = tiles.find(key);
    if (it != tiles.end()) return it->second;
    if (tiles.size() >= MAX_TILES) tiles.clear();
    return tiles.emplace(key, render_tile(key, shape)).first->second;
}

// Small rounded boxes (buttons, tags, cells) are blitted whole: one call instead of four
// corners and the strips between them. A box gets its tile when it shows again in a
// later frame, so that a box whose size changes every frame never pays for one; tiles
// used lately are kept within a pixel budget, and a frame renders only so many.
constexpr int SMALL_W = 128, SMALL_H = 48;
constexpr std::size_t SMALL_BUDGET = std::size_t(4) << 20;  // pixels
constexpr std::size_t SMALL_SEEN_MAX = 16384;
constexpr int SMALL_RENDERS_PER_FRAME = 64;

std::uint64_t paint_pass = 1;

struct SmallTiles {
    struct Entry {
        QImage image;  // null until the box shows in a second frame
        std::uint64_t first = 0, used = 0;
    };
    std::unordered_map<TileKey, Entry, TileKeyHash> entries;
    std::size_t pixels = 0;
    std::uint64_t pass = 0, full_pass = 0;
    int renders = 0;

    // Drops entries not used in this pass or the one before, until `need` pixels fit.
    bool make_room(std::size_t need) {
        if (pixels + need <= SMALL_BUDGET && entries.size() < SMALL_SEEN_MAX) return true;
        if (full_pass == paint_pass) return false;  // nothing more to drop in this pass
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->second.used + 1 < paint_pass) {
                pixels -= std::size_t(it->second.image.width()) * std::size_t(it->second.image.height());
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
        if (pixels + need <= SMALL_BUDGET && entries.size() < SMALL_SEEN_MAX) return true;
        full_pass = paint_pass;
        return false;
    }

    const QImage* get(const TileKey& key, const Quad& shape) {
        if (pass != paint_pass) {
            pass = paint_pass;
            renders = 0;
        }
        auto it = entries.find(key);
        if (it == entries.end()) {
            if (make_room(0)) entries.emplace(key, Entry{{}, paint_pass, paint_pass});
            return nullptr;
        }
        Entry& e = it->second;
        e.used = paint_pass;
        if (!e.image.isNull()) return &e.image;
        if (e.first == paint_pass || renders >= SMALL_RENDERS_PER_FRAME) return nullptr;
        const std::size_t need = std::size_t(key.width) * std::size_t(key.height);
        if (!make_room(need)) return nullptr;
        ++renders;
        e.image = render_tile(key, shape);  // make_room kept this entry: it is used in this pass
        pixels += need;
        return &e.image;
    }
};

bool integral(float f) { return f == std::floor(f); }

// Paints the quad snapped to whole pixels: corners from tiles, the rest as rectangles
// without antialiasing. False when the shape is not one this handles.
bool paint_quad_aligned(QPainter& p, const Quad& q) {
    // Whole device pixels: an integral translation, and a uniform scale (high-density
    // screens) under which the border widths are whole device pixels too.
    const QTransform t = p.deviceTransform();
    if (t.type() > QTransform::TxScale) return false;
    const float s = float(t.m11()), dx = float(t.dx()), dy = float(t.dy());
    if (s <= 0 || float(t.m22()) != s || !integral(dx) || !integral(dy)) return false;
    const auto& bw = q.border_widths;
    const bool has_border = !q.border_color.is_transparent() && (bw.top > 0 || bw.right > 0 || bw.bottom > 0 || bw.left > 0);
    Edges<float> w = has_border ? Edges<float>{bw.top * s, bw.right * s, bw.bottom * s, bw.left * s} : Edges<float>{};
    if (!integral(w.top) || !integral(w.right) || !integral(w.bottom) || !integral(w.left) || w.top < 0 || w.right < 0 ||
        w.bottom < 0 || w.left < 0)
        return false;
    // From here on in device pixels.
    const int x0 = int(std::lround(q.bounds.left() * s + dx)), x1 = int(std::lround(q.bounds.right() * s + dx));
    const int y0 = int(std::lround(q.bounds.top() * s + dy)), y1 = int(std::lround(q.bounds.bottom() * s + dy));
    const int W = x1 - x0, H = y1 - y0;
    if (W <= 0 || H <= 0) return true;
    const int bt = int(w.top), br = int(w.right), bb = int(w.bottom), bl = int(w.left);
    if (bt + bb > H || bl + br > W) return false;
    const Corners<float> radii{q.corner_radii.top_left * s, q.corner_radii.top_right * s, q.corner_radii.bottom_right * s,
                               q.corner_radii.bottom_left * s};

    float lim = float(std::min(W, H)) / 2;
    Corners<float> c{std::clamp(radii.top_left, 0.f, lim), std::clamp(radii.top_right, 0.f, lim),
                     std::clamp(radii.bottom_right, 0.f, lim), std::clamp(radii.bottom_left, 0.f, lim)};
    const float rmax = std::max({c.top_left, c.top_right, c.bottom_right, c.bottom_left});
    const int K = int(std::ceil(rmax));
    if (K > 0 && std::max({bt, br, bb, bl}) > K) return false;
    if (2 * K > MAX_TILE) return false;

    const bool has_bg = !q.background.is_transparent();
    const QColor bg = has_bg ? detail::to_qcolor(q.background) : QColor();
    const QColor bc = has_border ? detail::to_qcolor(q.border_color) : QColor();
    Quad shape = q;
    shape.corner_radii = c;
    shape.border_widths = w;

    // Paint in device pixels: undo the transform for the calls below.
    struct DevicePixels {
        QPainter& p;
        std::optional<QTransform> world;
        DevicePixels(QPainter& painter, const QTransform& device) : p(painter) {
            if (device.isIdentity()) return;
            world = p.worldTransform();
            p.setWorldTransform(device.inverted() * *world);
        }
        ~DevicePixels() {
            if (world) p.setWorldTransform(*world);
        }
    } device_pixels(p, t);

    if (K > 0 && W <= SMALL_W && H <= SMALL_H) {
        static SmallTiles small;
        TileKey key{W, H, c, w, has_bg ? bg.rgba() : 0u, has_border ? bc.rgba() : 0u};
        if (const QImage* whole = small.get(key, shape)) {
            p.drawImage(QPoint(x0, y0), *whole);
            return true;
        }
    }

    // The tile covers K pixels at each end of an axis, or the whole axis when it is short.
    const int tw = K > 0 ? std::min(W, 2 * K) : 0, th = K > 0 ? std::min(H, 2 * K) : 0;
    const int cx = tw / 2, cy = th / 2;
    const int left_w = cx, right_w = tw - cx, top_h = cy, bottom_h = th - cy;

    const bool aa = p.testRenderHint(QPainter::Antialiasing);
    if (aa) p.setRenderHint(QPainter::Antialiasing, false);
    auto fill = [&](QRect r, const QColor& col) {
        if (r.width() > 0 && r.height() > 0) p.fillRect(r, col);
    };
    // The parts outside the corner tiles: a top band and a bottom band between the
    // corners, and the middle rows across the whole width.
    const QRect parts[3] = {QRect(QPoint(x0 + left_w, y0), QPoint(x1 - right_w - 1, y0 + top_h - 1)),
                            QRect(QPoint(x0 + left_w, y1 - bottom_h), QPoint(x1 - right_w - 1, y1 - 1)),
                            QRect(QPoint(x0, y0 + top_h), QPoint(x1 - 1, y1 - bottom_h - 1))};
    const int nparts = K > 0 ? 3 : 1;
    const QRect whole(x0, y0, W, H);
    for (int i = 0; i < nparts; ++i) {
        const QRect part = K > 0 ? parts[i] : whole;
        if (part.isEmpty()) continue;
        if (has_bg) fill(part, bg);
        if (has_border) {
            // Four strips, so that a translucent border is not painted twice at the corners.
            fill(part & QRect(x0, y0, W, bt), bc);
            fill(part & QRect(x0, y1 - bb, W, bb), bc);
            fill(part & QRect(x0, y0 + bt, bl, H - bt - bb), bc);
            fill(part & QRect(x1 - br, y0 + bt, br, H - bt - bb), bc);
        }
    }
    if (aa) p.setRenderHint(QPainter::Antialiasing, true);
    if (K == 0) return true;

    TileKey key{tw, th, c, w, has_bg ? bg.rgba() : 0u, has_border ? bc.rgba() : 0u};
    const QImage& tile = corner_tile(key, shape);
    p.drawImage(QPoint(x0, y0), tile, QRect(0, 0, left_w, top_h));
    p.drawImage(QPoint(x1 - right_w, y0), tile, QRect(cx, 0, right_w, top_h));
    p.drawImage(QPoint(x0, y1 - bottom_h), tile, QRect(0, cy, left_w, bottom_h));
    p.drawImage(QPoint(x1 - right_w, y1 - bottom_h), tile, QRect(cx, cy, right_w, bottom_h));
    return true;
}

}  // namespace

namespace detail {
void begin_paint_pass() { ++paint_pass; }
}  // namespace detail

void Painter::paint_quad(const Quad& q) {
    if (q.bounds.size.width <= 0 || q.bounds.size.height <= 0) return;
    const bool has_border = !q.border_color.is_transparent() &&
                            (q.border_widths.top > 0 || q.border_widths.right > 0 || q.border_widths.bottom > 0 ||
                             q.border_widths.left > 0);
    if (q.background.is_transparent() && !has_border) return;
    // Nothing to do for a quad outside the mask (or the window).
    if (!q.bounds.intersects(content_mask())) return;
    QPainter& p = *impl_->painter;
    if (paint_quad_aligned(p, q)) return;
    p.setPen(Qt::NoPen);
    paint_quad_paths(p, detail::to_qrect(q.bounds), q);
}

namespace detail {
Image paint_quads(Size size, const std::vector<Quad>& quads, QuadPainting how, std::optional<Bounds> clip, float scale) {
    QImage img(int(std::lround(size.width * scale)), int(std::lround(size.height * scale)), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        if (how == QuadPainting::Reference) {
            if (clip) p.setClipRect(to_qrect(*clip));
            for (const Quad& q : quads)
                if (q.bounds.size.width > 0 && q.bounds.size.height > 0) paint_quad_paths(p, to_qrect(q.bounds), q);
        } else {
            begin_paint_pass();
            PainterImpl impl{&p, {}, {}};
            Painter painter(&impl);
            if (clip) painter.push_mask(*clip);
            for (const Quad& q : quads) painter.paint_quad(q);
            if (clip) painter.pop_mask();
        }
    }
    img.setDevicePixelRatio(1);
    auto d = std::make_shared<ImageData>();
    d->id = next_image_id();
    d->image = std::move(img);
    return Image(std::move(d));
}
}  // namespace detail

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

namespace {
// The box around a path's points (control points included), or none for an empty path.
std::optional<Bounds> path_bounds(const Path& path) {
    float l = std::numeric_limits<float>::max(), t = l, r = -l, b = -l;
    bool any = false;
    auto add = [&](Point q) {
        l = std::min(l, q.x), t = std::min(t, q.y), r = std::max(r, q.x), b = std::max(b, q.y);
        any = true;
    };
    for (const auto& op : path.ops()) {
        if (op.kind == Path::Op::Kind::Close) continue;
        add(op.to);
        if (op.kind == Path::Op::Kind::Curve) add(op.control);
    }
    if (!any) return std::nullopt;
    return Bounds{{l, t}, {r - l, b - t}};
}
}  // namespace

void Painter::stroke_path(const Path& path, float width, Hsla color) {
    auto box = path_bounds(path);
    if (!box || !Bounds{box->origin - Point{width, width}, {box->size.width + 2 * width, box->size.height + 2 * width}}
                     .intersects(content_mask()))
        return;
    QPainter& p = *impl_->painter;
    const QTransform device = p.deviceTransform();
    const float on_device = width * float(std::sqrt(std::abs(device.determinant())));
    bool lines_only = true;
    for (const auto& op : path.ops()) lines_only = lines_only && op.kind != Path::Op::Kind::Curve;
    p.setBrush(Qt::NoBrush);
    if (lines_only && on_device <= 1.5f) {
        // A line a pixel or so wide on the device (a stroke seen zoomed out): the cosmetic
        // stroker draws it, many times faster than outlining a round-joined polygon.
        QPen pen(detail::to_qcolor(color), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        pen.setCosmetic(true);
        p.setPen(pen);
        // Points closer than half a device pixel to the last one kept add nothing visible.
        const float scale = float(std::sqrt(std::abs(device.determinant())));
        const float near2 = 0.25f / (scale * scale);
        std::vector<QPointF> run;
        Point last_seen;
        auto flush = [&] {
            if (!run.empty() && (run.back().x() != last_seen.x || run.back().y() != last_seen.y))
                run.emplace_back(last_seen.x, last_seen.y);
            if (run.size() == 1) p.drawPoint(run[0]);
            else if (run.size() > 1) p.drawPolyline(run.data(), int(run.size()));
            run.clear();
        };
        for (const auto& op : path.ops()) {
            if (op.kind == Path::Op::Kind::Move) flush();
            if (op.kind == Path::Op::Kind::Close) {
                if (!run.empty()) last_seen = {float(run.front().x()), float(run.front().y())};
                flush();
                continue;
            }
            last_seen = op.to;
            if (!run.empty()) {
                const float dx = op.to.x - float(run.back().x()), dy = op.to.y - float(run.back().y());
                if (dx * dx + dy * dy < near2) continue;
            }
            run.emplace_back(op.to.x, op.to.y);
        }
        flush();
    } else {
        p.setPen(QPen(detail::to_qcolor(color), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(to_qpath(path));
    }
    p.setPen(Qt::NoPen);
}

void Painter::fill_path(const Path& path, Hsla color) {
    auto box = path_bounds(path);
    if (!box || !box->intersects(content_mask())) return;
    impl_->painter->fillPath(to_qpath(path), detail::to_qcolor(color));
}

namespace {

struct ScaledKey {
    std::uint64_t image;
    int width, height;
    bool smooth;
    bool operator==(const ScaledKey&) const = default;
};
struct ScaledKeyHash {
    std::size_t operator()(const ScaledKey& k) const {
        return std::hash<std::uint64_t>()(k.image) ^ (std::size_t(k.width) * 0x9E3779B1u) ^ (std::size_t(k.height) << 20) ^
               std::size_t(k.smooth);
    }
};

// Images may be released on any thread (a page rendered in the background): the cache
// is guarded. `get` hands out a copy, which shares the pixels without copying them.
class ScaledImages {
public:
    QImage get(const QImage& source, std::uint64_t id, int w, int h, bool smooth) {
        std::lock_guard lock(mutex_);
        const ScaledKey key{id, w, h, smooth};
        auto it = index_.find(key);
        if (it != index_.end()) {
            ++stats_.hits;
            order_.splice(order_.begin(), order_, it->second);
            return it->second->second;
        }
        ++stats_.scalings;
        QImage scaled = source.scaled(w, h, Qt::IgnoreAspectRatio, smooth ? Qt::SmoothTransformation : Qt::FastTransformation);
        if (scaled.format() != QImage::Format_ARGB32_Premultiplied)
            scaled = std::move(scaled).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        stats_.bytes += std::size_t(scaled.sizeInBytes());
        order_.emplace_front(key, std::move(scaled));
        index_.emplace(key, order_.begin());
        trim();
        return order_.front().second;
    }
    // Whether an image of w x h device pixels may go into the cache at all.
    bool fits(int w, int h) const { return std::size_t(w) * std::size_t(h) * 4 <= budget_ / 4; }
    void set_budget(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        budget_ = bytes;
        trim();
    }
    void drop(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        if (index_.empty()) return;
        for (auto it = order_.begin(); it != order_.end();) {
            if (it->first.image == id) {
                stats_.bytes -= std::size_t(it->second.sizeInBytes());
                index_.erase(it->first);
                it = order_.erase(it);
            } else {
                ++it;
            }
        }
    }
    detail::ScaledImageStats stats() const {
        std::lock_guard lock(mutex_);
        auto s = stats_;
        s.entries = order_.size();
        return s;
    }

private:
    // The entry just added (at the front) stays even when alone it exceeds the budget:
    // it is painted right after.
    void trim() {
        while (stats_.bytes > budget_ && order_.size() > 1) {
            auto& last = order_.back();
            stats_.bytes -= std::size_t(last.second.sizeInBytes());
            index_.erase(last.first);
            order_.pop_back();
        }
    }
    std::list<std::pair<ScaledKey, QImage>> order_;
    std::unordered_map<ScaledKey, std::list<std::pair<ScaledKey, QImage>>::iterator, ScaledKeyHash> index_;
    std::size_t budget_ = std::size_t(96) << 20;
    detail::ScaledImageStats stats_;
    mutable std::mutex mutex_;
};

ScaledImages& scaled_images() {
    // Never destroyed: images released during the process's exit still find it.
    static auto* cache = new ScaledImages;
    return *cache;
}

}  // namespace

namespace detail {
ScaledImageStats scaled_image_stats() { return scaled_images().stats(); }
void set_scaled_image_budget(std::size_t bytes) { scaled_images().set_budget(bytes); }
void drop_scaled_images(std::uint64_t image_id) { scaled_images().drop(image_id); }
}  // namespace detail

core::Status Painter::paint_image(const Image& image, Bounds bounds, ObjectFit fit, Corners<float> radii,
                                  Smoothing smoothing) {
    if (image.is_null() || image.width() == 0 || image.height() == 0) return core::fail("the image is empty");
    QPainter& p = *impl_->painter;
    if (!p.isActive()) return core::fail("the painter is not active");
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
    if (target.width() <= 0 || target.height() <= 0) return core::ok();
    // Nothing to do for an image outside the mask.
    if (!Bounds{{float(target.x()), float(target.y())}, {float(target.width()), float(target.height())}}.intersects(
            content_mask()) ||
        !bounds.intersects(content_mask()))
        return core::ok();
    const bool rounded = !(radii == Corners<float>{});
    const bool clip = rounded || fit == ObjectFit::Cover;
    if (clip) {
        p.save();
        if (rounded) p.setClipPath(rounded_rect(detail::to_qrect(bounds), radii), Qt::IntersectClip);
        if (fit == ObjectFit::Cover) p.setClipRect(detail::to_qrect(bounds), Qt::IntersectClip);
    }
    const bool smooth = smoothing == Smoothing::Smooth;
    const QImage& source = image.data()->image;
    const QTransform device = p.deviceTransform();
    const QRectF on_device = device.mapRect(target);
    const int dw = int(std::lround(on_device.width())), dh = int(std::lround(on_device.height()));
    if (device.type() <= QTransform::TxScale && dw > 0 && dh > 0 && scaled_images().fits(dw, dh)) {
        // Blit a copy resampled to the size it covers on the device.
        const QImage scaled = (dw == source.width() && dh == source.height())
                                  ? source
                                  : scaled_images().get(source, image.id(), dw, dh, smooth);
        if (scaled.isNull()) {
            if (clip) p.restore();
            return core::fail("the scaled copy of the image could not be made");
        }
        const QTransform world = p.worldTransform();
        p.setWorldTransform(device.inverted() * world);
        p.drawImage(QPointF(std::round(on_device.x()), std::round(on_device.y())), scaled);
        p.setWorldTransform(world);
    } else {
        const bool was = p.testRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
        p.drawImage(target, source);
        p.setRenderHint(QPainter::SmoothPixmapTransform, was);
    }
    if (clip) p.restore();
    return core::ok();
}

core::Status Painter::paint_line(const ShapedLine& line, Point origin, float line_height) {
    const auto* d = line.data();
    if (!d || !d->layout || d->layout->lineCount() == 0) return core::fail("the line was not shaped");
    // A painter whose device could not be opened (an image that was not allocated, say)
    // draws nothing.
    if (!impl_->painter->isActive()) return core::fail("the painter is not active");
    float y = origin.y + (line_height - d->height) / 2;
    // Nothing to do for a line well outside the mask (glyphs may overhang their box a little).
    const float pad = d->font_size;
    if (!Bounds{{origin.x - pad, y - pad}, {d->width + 2 * pad, d->height + 2 * pad}}.intersects(content_mask()))
        return core::ok();
    d->layout->draw(impl_->painter, QPointF(origin.x, y));
    impl_->font = nullptr;  // the layout may leave its own font set
    return core::ok();
}

namespace {
// The current transform as painting coordinates -> frame coordinates.
Transform current(const detail::PainterImpl& impl) { return impl.transforms.empty() ? Transform{} : impl.transforms.back(); }

void apply_clip(detail::PainterImpl& impl) {
    if (impl.masks.empty()) {
        impl.painter->setClipping(false);
        return;
    }
    const QRectF& m = impl.masks.back();
    const Bounds local = current(impl).invert(Bounds{{float(m.x()), float(m.y())}, {float(m.width()), float(m.height())}});
    impl.painter->setClipRect(detail::to_qrect(local));
}
}  // namespace

void Painter::push_mask(Bounds mask) {
    QRectF r = detail::to_qrect(current(*impl_).apply(mask));
    if (!impl_->masks.empty()) r = r.intersected(impl_->masks.back());
    impl_->masks.push_back(r);
    apply_clip(*impl_);
}

void Painter::pop_mask() {
    impl_->masks.pop_back();
    apply_clip(*impl_);
}

Bounds Painter::content_mask() const {
    Bounds frame;
    if (impl_->masks.empty()) {
        QRect r = impl_->painter->viewport();
        frame = {{0, 0}, {float(r.width()), float(r.height())}};
    } else {
        QRectF r = impl_->masks.back();
        frame = {{float(r.x()), float(r.y())}, {float(r.width()), float(r.height())}};
    }
    return current(*impl_).invert(frame);
}

void Painter::push_transform(Transform t) {
    if (!(t.scale > 0) || !std::isfinite(t.scale) || !std::isfinite(t.translate.x) || !std::isfinite(t.translate.y))
        t = Transform{};  // a degenerate transform paints as none rather than poisoning the frame
    QPainter& p = *impl_->painter;
    impl_->worlds.push_back(p.worldTransform());
    impl_->transforms.push_back(t.within(current(*impl_)));
    p.setWorldTransform(QTransform(t.scale, 0, 0, t.scale, t.translate.x, t.translate.y) * p.worldTransform());
    impl_->font = nullptr;
}

void Painter::pop_transform() {
    if (impl_->transforms.empty()) return;
    impl_->transforms.pop_back();
    impl_->painter->setWorldTransform(impl_->worlds.back());
    impl_->worlds.pop_back();
    impl_->font = nullptr;
}

float Painter::device_scale() const { return static_cast<float>(impl_->painter->deviceTransform().m11()); }

Transform Painter::transform() const { return current(*impl_); }

void Painter::push_opacity(float opacity) {
    impl_->opacities.push_back(impl_->painter->opacity());
    impl_->painter->setOpacity(impl_->painter->opacity() * opacity);
}

void Painter::pop_opacity() {
    impl_->painter->setOpacity(impl_->opacities.back());
    impl_->opacities.pop_back();
}

}  // namespace gui
