/*
 * Decodes picture bytes into packed premultiplied BGRA pixels scaled to fit a box. The public
 * decoders share two steps: decode_limited finds the format, applies the limits and yields an
 * upright straight-alpha image, then fitted scales it and packs its rows. decode_image_squares
 * runs the first step once and the second for each bound. No state is kept between calls, and
 * failures come back as an ImageDecodeError.
 */
#include "gui/image_decode.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace gui {

namespace {

// Raster formats only: a vector picture (SVG) may name other files or addresses whose
// content it draws, and the bytes come from outside.
bool raster_format(const QByteArray& format) {
    static const char* const known[] = {"png", "jpeg", "jpg", "gif", "webp", "bmp", "tiff", "tif", "ico", "tga"};
    // Bytes that no reader recognises give an empty format, which matches no name here and is
    // refused too.
    for (const char* name : known)
        if (format == name) return true;
    return false;
}

}  // namespace

void rgba_to_premultiplied_bgra(std::vector<std::uint8_t>& px) {
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        // All four channels are read before any is written, since red and blue swap places within
        // the same bytes. R, G, B, A of 200, 100, 50, 128 becomes 25, 50, 100, 128.
        unsigned r = px[i], g = px[i + 1], b = px[i + 2], a = px[i + 3];
        px[i] = static_cast<std::uint8_t>(b * a / 255);
        px[i + 1] = static_cast<std::uint8_t>(g * a / 255);
        px[i + 2] = static_cast<std::uint8_t>(r * a / 255);
    }
}

std::expected<BgraPixels, ImageDecodeError> decode_image_fitted(std::string_view bytes, std::uint64_t allocation_limit,
                                                                std::uint32_t bound) {
    // The zeros switch the side limits off, leaving only the allocation limit.
    return decode_image_within(bytes, DecodeLimits{allocation_limit, 0, 0}, bound, bound);
}

namespace {

std::expected<QImage, ImageDecodeError> decode_limited(std::string_view bytes, const DecodeLimits& limits) {
    // fromRawData shares the caller's memory without a copy, so `bytes` must stay alive until the
    // read is done.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Phones store portrait photos on their side with an EXIF orientation; every client
    // decodes them upright, so sizes and fits follow the picture as seen.
    reader.setAutoTransform(true);
    // Qt counts this limit in whole mebibytes and takes 0 as no limit, so smaller values are
    // raised to 1.
    reader.setAllocationLimit(static_cast<int>(std::max<std::uint64_t>(1, limits.allocation / (1024 * 1024))));
    if (!raster_format(reader.format()))
        return std::unexpected(ImageDecodeError{true, "无法识别图片格式"});
    // The header's size is checked before any pixel is allocated.
    QSize declared = reader.size();
    // size() gives the sides as stored, before the EXIF turn. The value for 270 degrees contains
    // the Rotate90 bit too, so either quarter turn swaps them: 4000 x 3000 is checked as 3000 x
    // 4000.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) declared.transpose();
    if ((limits.max_width && declared.width() > static_cast<int>(limits.max_width)) ||
        (limits.max_height && declared.height() > static_cast<int>(limits.max_height)))
        return std::unexpected(ImageDecodeError{false, "图片尺寸超出限制"});
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::unexpected(ImageDecodeError{false, reader.errorString().toStdString()});
    // A format that cannot tell its size beforehand passes the first check with an invalid size,
    // so the decoded picture is measured again.
    if ((limits.max_width && image.width() > static_cast<int>(limits.max_width)) ||
        (limits.max_height && image.height() > static_cast<int>(limits.max_height)))
        return std::unexpected(ImageDecodeError{false, "图片尺寸超出限制"});
    // Straight alpha first, so that the premultiplication after scaling is the only rounding.
    return image.convertToFormat(QImage::Format_RGBA8888);
}

std::expected<BgraPixels, ImageDecodeError> fitted(const QImage& image, std::uint32_t bound_width,
                                                   std::uint32_t bound_height) {
    double w = image.width(), h = image.height();
    // 4000 x 3000 in a 200 x 200 box gives r = min(0.05, 0.067) and so 200 x 150. For 1000 x 2 in
    // 100 x 100 the height rounds to 0 and is raised to 1.
    double r = std::min(bound_width / w, bound_height / h);
    int nw = std::max(1, static_cast<int>(std::lround(w * r)));
    int nh = std::max(1, static_cast<int>(std::lround(h * r)));
    QImage rgba = image;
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

}  // namespace

std::expected<BgraPixels, ImageDecodeError> decode_image_within(std::string_view bytes, DecodeLimits limits,
                                                                std::uint32_t bound_width, std::uint32_t bound_height) {
    auto image = decode_limited(bytes, limits);
    if (!image) return std::unexpected(std::move(image.error()));
    return fitted(*image, bound_width, bound_height);
}

std::expected<std::vector<BgraPixels>, ImageDecodeError> decode_image_squares(std::string_view bytes,
                                                                              DecodeLimits limits,
                                                                              std::span<const std::uint32_t> bounds) {
    auto image = decode_limited(bytes, limits);
    if (!image) return std::unexpected(std::move(image.error()));
    std::vector<BgraPixels> out;
    for (std::uint32_t bound : bounds) {
        auto one = fitted(*image, bound, bound);
        // One failed fit fails the whole call, so a result has exactly one picture per bound.
        if (!one) return std::unexpected(std::move(one.error()));
        out.push_back(std::move(*one));
    }
    return out;
}

}  // namespace gui
