#pragma once
// Raster images: BGRA pixels or decoded files, shared by reference. Each image has an
// id; releasing it drops the copies the windows keep for drawing.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "gui/color.hpp"
#include "gui/geometry.hpp"

namespace gui {

namespace detail {
struct ImageData;
}

class Image {
public:
    Image() = default;
    // Pixels in B, G, R, A byte order, premultiplied or not as `premultiplied` says.
    static Image from_bgra(int width, int height, std::vector<std::uint8_t> pixels, bool premultiplied = false);
    // PNG, JPEG, GIF, WebP, BMP ... as the image plugins offer.
    static core::Result<Image> decode(std::string_view bytes);

    bool is_null() const { return d_ == nullptr; }
    int width() const;
    int height() const;
    std::uint64_t id() const;
    Rgba pixel(int x, int y) const;  // not premultiplied
    // Every pixel, premultiplied B, G, R, A, rows top to bottom (what from_bgra takes back).
    std::vector<std::uint8_t> premultiplied_bgra() const;
    core::Status save_png(const std::string& path) const;

    const detail::ImageData* data() const { return d_.get(); }
    explicit Image(std::shared_ptr<const detail::ImageData> d) : d_(std::move(d)) {}

private:
    std::shared_ptr<const detail::ImageData> d_;
};

// The images drawn in turn (smoothly resampled) into their bounds on a transparent image
// of width x height pixels, or on a copy of `base` of that size: a bound's point p lands
// on pixel (p - origin) * scale. For layers composed once and shown many times.
Image compose_images(int width, int height, Point origin, float scale,
                     const std::vector<std::pair<Image, Bounds>>& items, const Image* base = nullptr);

}  // namespace gui
