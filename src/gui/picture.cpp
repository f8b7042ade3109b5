/*
 * Draws an SVG asset by turning it into a bitmap once per name and whole-pixel box size. Painting
 * looks the bitmap up in one process-wide map. On a miss the asset is loaded, cropped to the box's
 * proportions, rendered and stored. The map has no lock, so painting must stay on one thread.
 */
#include "gui/picture.hpp"

#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <map>

#include "gui/app.hpp"
#include "gui/painter.hpp"
#include "gui/qt_detail.hpp"
#include "gui/window.hpp"

namespace gui {

// The larger of the two ratios wins, so neither side falls short of the box. A 200 × 100 view in a
// 50 × 50 box gives scale 0.5 and the part x 50, y 0, 100 × 100. With an empty side the whole view
// comes back, which avoids dividing by zero.
CoverSource cover_source(float view_w, float view_h, float box_w, float box_h) {
    if (view_w <= 0 || view_h <= 0 || box_w <= 0 || box_h <= 0) return {0, 0, view_w, view_h};
    float scale = std::max(box_w / view_w, box_h / view_h);
    float w = box_w / scale, h = box_h / scale;
    return {(view_w - w) / 2, (view_h - h) / 2, w, h};
}

namespace {

// Rasterised pictures by name and pixel size; a few boxes of a few pictures at a time.
std::map<std::string, Image>& cache() {
    static std::map<std::string, Image> pictures;
    return pictures;
}

// Failures return nullopt and are not stored, so the next paint tries the load again.
std::optional<Image> rasterise(App& app, const std::string& name, int width, int height) {
    std::string key = name + "|" + std::to_string(width) + "x" + std::to_string(height);
    auto& pictures = cache();
    if (auto it = pictures.find(key); it != pictures.end()) return it->second;
    if (!app.assets().load || width <= 0 || height <= 0) return std::nullopt;
    auto bytes = app.assets().load(name);
    if (!bytes) return std::nullopt;
    QSvgRenderer renderer(QByteArray(bytes->data(), qsizetype(bytes->size())));
    if (!renderer.isValid()) return std::nullopt;
    QRectF view = renderer.viewBoxF();
    if (view.isEmpty()) view = QRectF(QPointF(0, 0), renderer.defaultSize());
    CoverSource part = cover_source(float(view.width()), float(view.height()), float(width), float(height));
    // The part has the box's proportions, so stretching it over the whole bitmap does not distort
    // the drawing.
    renderer.setViewBox(QRectF(view.x() + part.x, view.y() + part.y, part.width, part.height));
    // Twice the box's size, so that the edges stay sharp on any display.
    QImage img(width * 2, height * 2, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image it draws on is moved away.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        renderer.render(&p, QRectF(0, 0, img.width(), img.height()));
    }
    auto d = std::make_shared<detail::ImageData>();
    // Scaled copies are cached under this id, so it must differ for each bitmap.
    d->id = detail::next_image_id();
    d->image = std::move(img);
    Image out(std::move(d));
    // At 64 entries the whole map is emptied; pictures still shown are rendered again at their
    // next paint.
    if (pictures.size() >= 64) pictures.clear();
    pictures.emplace(std::move(key), out);
    return out;
}

}  // namespace

LayoutId Picture::request_layout(Window& window) { return window.request_layout(&style_, {}); }

void Picture::paint(Bounds b, Window& window, Painter& painter) {
    // Rounded up, so a box 20.2 wide uses a bitmap made for 21, and fractional sizes in between
    // share one entry.
    auto img = rasterise(window.app(), asset_, int(std::ceil(b.size.width)), int(std::ceil(b.size.height)));
    if (!img) return;
    if (style_.opacity < 1) painter.push_opacity(style_.opacity);
    painter.paint_image(*img, b, ObjectFit::Fill);
    // Same condition as the push above, so the opacity stack stays balanced.
    if (style_.opacity < 1) painter.pop_opacity();
}

}  // namespace gui
