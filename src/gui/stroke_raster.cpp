/*
 * Draws a polyline with Qt into an RGBA image, then copies it row by row into a tightly packed
 * buffer with red and blue exchanged. The image and painter are local to the call, so calls share
 * no state. An empty point list gives a fully transparent bitmap.
 */
#include "gui/stroke_raster.hpp"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <cstring>

namespace gui {

std::optional<BgraPixels> rasterize_stroke(const std::vector<Point>& points, float width, std::uint32_t rgb, float scale,
                                           std::uint32_t bitmap_width, std::uint32_t bitmap_height) {
    // Sides of 0 or above 32768 are refused as well, which also keeps the casts to int in range.
    if (bitmap_width == 0 || bitmap_height == 0 || bitmap_width > 32768 || bitmap_height > 32768) return std::nullopt;
    QImage image(static_cast<int>(bitmap_width), static_cast<int>(bitmap_height), QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.fill(Qt::transparent);
    if (!points.empty()) {
        QPainterPath path;
        path.moveTo(points[0].x, points[0].y);
        // A path with only a move has nothing to stroke; this tiny segment lets the round caps
        // form the dot.
        if (points.size() == 1) path.lineTo(points[0].x + 0.01, points[0].y);
        for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i].x, points[i].y);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // Set before drawing, so the pen scales too: width 3 at scale 2 covers 6 pixels.
        p.scale(scale, scale);
        // Colour is 0xRRGGBB; the top byte is ignored and the stroke is opaque.
        QPen pen(QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255));
        pen.setWidthF(width);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setMiterLimit(4);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    BgraPixels out;
    out.width = bitmap_width;
    out.height = bitmap_height;
    // Widened before multiplying: 32768 × 32768 × 4 bytes does not fit in 32 bits.
    out.bytes.resize(static_cast<std::size_t>(bitmap_width) * bitmap_height * 4);
    for (std::uint32_t y = 0; y < bitmap_height; ++y) {
        auto* dst = out.bytes.data() + static_cast<std::size_t>(y) * bitmap_width * 4;
        std::memcpy(dst, image.constScanLine(static_cast<int>(y)), bitmap_width * 4);
        // RGBA to BGRA: bytes 0 and 2 change places, green and alpha stay.
        for (std::uint32_t x = 0; x < bitmap_width; ++x) std::swap(dst[x * 4], dst[x * 4 + 2]);
    }
    return out;
}

}  // namespace gui
