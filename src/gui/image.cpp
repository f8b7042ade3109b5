#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "gui/qt_detail.hpp"

namespace gui {

namespace detail {
std::uint64_t next_image_id() {
    static std::atomic<std::uint64_t> next{1};
    return next++;
}
}  // namespace detail

Image Image::from_bgra(int width, int height, std::vector<std::uint8_t> pixels, bool premultiplied) {
    auto d = std::make_shared<detail::ImageData>();
    d->id = detail::next_image_id();
    QImage img(width, height, premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
    // Format_ARGB32 on little-endian machines is B, G, R, A in memory.
    for (int y = 0; y < height; ++y)
        std::memcpy(img.scanLine(y), pixels.data() + std::size_t(y) * std::size_t(width) * 4, std::size_t(width) * 4);
    d->image = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return Image(std::move(d));
}

namespace {

// PNG (the logo and most assets) has a reader built into Qt. Named, without detection,
// it is read without the image-format plugins, which a reader that guesses loads one by
// one (a dozen libraries, as the first frame waited for the logo).
bool png_signature(std::string_view bytes) { return bytes.starts_with("\x89PNG\r\n\x1a\n"); }

}  // namespace

core::Result<Image> Image::decode(std::string_view bytes) {
    QByteArray data(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    if (png_signature(bytes)) {
        reader.setFormat("png");
        reader.setAutoDetectImageFormat(false);
    }
    QImage img = reader.read();
    if (img.isNull()) return core::fail("图片无法解码：" + reader.errorString().toStdString());
    auto d = std::make_shared<detail::ImageData>();
    d->id = detail::next_image_id();
    d->image = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return Image(std::move(d));
}

Image compose_images(int width, int height, Point origin, float scale,
                     const std::vector<std::pair<Image, Bounds>>& items, const Image* base) {
    auto d = std::make_shared<detail::ImageData>();
    d->id = detail::next_image_id();
    if (base && !base->is_null() && base->width() == width && base->height() == height) {
        d->image = base->data()->image.copy();
    } else {
        d->image = QImage(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
        d->image.fill(Qt::transparent);
    }
    QPainter p(&d->image);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.scale(scale, scale);
    p.translate(-origin.x, -origin.y);
    for (const auto& [image, at] : items)
        if (!image.is_null())
            p.drawImage(QRectF(at.origin.x, at.origin.y, at.size.width, at.size.height), image.data()->image);
    p.end();
    return Image(std::move(d));
}

int Image::width() const { return d_ ? d_->image.width() : 0; }
int Image::height() const { return d_ ? d_->image.height() : 0; }
std::uint64_t Image::id() const { return d_ ? d_->id : 0; }

Rgba Image::pixel(int x, int y) const {
    if (!d_ || x < 0 || y < 0 || x >= width() || y >= height()) return {};
    QColor c = d_->image.pixelColor(x, y);
    return {std::uint8_t(c.red()), std::uint8_t(c.green()), std::uint8_t(c.blue()), std::uint8_t(c.alpha())};
}

std::vector<std::uint8_t> Image::premultiplied_bgra() const {
    if (!d_) return {};
    const std::size_t row = std::size_t(width()) * 4;
    std::vector<std::uint8_t> out(row * std::size_t(height()));
    for (int y = 0; y < height(); ++y) std::memcpy(out.data() + row * std::size_t(y), d_->image.constScanLine(y), row);
    return out;
}

core::Status Image::save_png(const std::string& path) const {
    // A small picture stays in the file's buffer: a full disk shows only at the flush.
    QFile file(QString::fromStdString(path));
    if (!d_ || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !d_->image.save(&file, "PNG") ||
        !file.flush())
        return core::fail("图片无法保存：" + path);
    return core::ok();
}

}  // namespace gui
