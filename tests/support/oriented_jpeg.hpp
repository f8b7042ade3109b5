#pragma once
// A phone-style JPEG: four coloured quadrants stored as they left the sensor, with an
// EXIF orientation tag saying how to turn them upright.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <string>

namespace test_support {

// The stored quadrants: top-left red, top-right green, bottom-left blue, bottom-right white.
inline const QColor QUADRANT_COLOURS[4] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255),
                                           QColor(255, 255, 255)};

inline std::string oriented_jpeg(int width, int height, std::uint16_t orientation) {
    QImage image(width, height, QImage::Format_RGB32);
    {
        QPainter p(&image);
        int hw = width / 2, hh = height / 2;
        p.fillRect(0, 0, hw, hh, QUADRANT_COLOURS[0]);
        p.fillRect(hw, 0, width - hw, hh, QUADRANT_COLOURS[1]);
        p.fillRect(0, hh, hw, height - hh, QUADRANT_COLOURS[2]);
        p.fillRect(hw, hh, width - hw, height - hh, QUADRANT_COLOURS[3]);
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    // APP1 "Exif": a big-endian TIFF header and one IFD with the orientation (SHORT).
    const unsigned char o_hi = static_cast<unsigned char>(orientation >> 8);
    const unsigned char o_lo = static_cast<unsigned char>(orientation & 0xFF);
    const unsigned char app1[] = {0xFF, 0xE1, 0x00, 34,  'E', 'x', 'i', 'f', 0,    0,    'M', 'M', 0,    0x2A,
                                  0,    0,    0,    8,   0,   1,   0x01, 0x12, 0,    3,    0,   0,   0,    1,
                                  o_hi, o_lo, 0,    0,   0,   0,   0,    0};
    std::string out(jpeg.constData(), 2);  // SOI
    out.append(reinterpret_cast<const char*>(app1), sizeof app1);
    out.append(jpeg.constData() + 2, static_cast<std::size_t>(jpeg.size() - 2));
    return out;
}

}  // namespace test_support
