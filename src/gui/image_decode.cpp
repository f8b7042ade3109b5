#include "gui/image_decode.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace gui {

void rgba_to_premultiplied_bgra(std::vector<std::uint8_t>& px) {
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        unsigned r = px[i], g = px[i + 1], b = px[i + 2], a = px[i + 3];
        px[i] = static_cast<std::uint8_t>(b * a / 255);
        px[i + 1] = static_cast<std::uint8_t>(g * a / 255);
        px[i + 2] = static_cast<std::uint8_t>(r * a / 255);
    }
}

std::expected<BgraPixels, ImageDecodeError> decode_image_fitted(std::string_view bytes, std::uint64_t allocation_limit,
                                                                std::uint32_t bound) {
    return decode_image_within(bytes, DecodeLimits{allocation_limit, 0, 0}, bound, bound);
}

std::expected<BgraPixels, ImageDecodeError> decode_image_within(std::string_view bytes, DecodeLimits limits,
                                                                std::uint32_t bound_width, std::uint32_t bound_height) {
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(static_cast<int>(std::max<std::uint64_t>(1, limits.allocation / (1024 * 1024))));
    if (reader.format().isEmpty())
        return std::unexpected(ImageDecodeError{true, "无法识别图片格式"});
    // The header's size is checked before any pixel is allocated.
    QSize declared = reader.size();
    if ((limits.max_width && declared.width() > static_cast<int>(limits.max_width)) ||
        (limits.max_height && declared.height() > static_cast<int>(limits.max_height)))
        return std::unexpected(ImageDecodeError{false, "图片尺寸超出限制"});
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::unexpected(ImageDecodeError{false, reader.errorString().toStdString()});
    if ((limits.max_width && image.width() > static_cast<int>(limits.max_width)) ||
        (limits.max_height && image.height() > static_cast<int>(limits.max_height)))
        return std::unexpected(ImageDecodeError{false, "图片尺寸超出限制"});
    double w = image.width(), h = image.height();
    double r = std::min(bound_width / w, bound_height / h);
    int nw = std::max(1, static_cast<int>(std::lround(w * r)));
    int nh = std::max(1, static_cast<int>(std::lround(h * r)));
    // Straight alpha first, so that the premultiplication below is the only rounding.
    QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    if (nw != rgba.width() || nh != rgba.height())
        rgba = rgba.scaled(nw, nh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull()) return std::unexpected(ImageDecodeError{false, "内存不足"});
    BgraPixels out;
    out.width = static_cast<std::uint32_t>(rgba.width());
    out.height = static_cast<std::uint32_t>(rgba.height());
    out.bytes.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    for (int y = 0; y < rgba.height(); ++y)
        std::memcpy(out.bytes.data() + static_cast<std::size_t>(y) * out.width * 4, rgba.constScanLine(y), out.width * 4);
    rgba_to_premultiplied_bgra(out.bytes);
    return out;
}

}  // namespace gui
