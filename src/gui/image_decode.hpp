#pragma once
// Decoding picture bytes off the UI thread: the format is found from the bytes alone
// and must be a raster one (PNG, JPEG, GIF, WebP, BMP, TIFF, ICO, TGA; SVG and other
// vector formats count as unknown), the decoder stays under an allocation limit, and the picture is fitted to a square
// bound by area averaging into premultiplied BGRA.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gui {

struct BgraPixels {
    std::vector<std::uint8_t> bytes;  // premultiplied B, G, R, A; rows packed, top first
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct ImageDecodeError {
    bool unknown_format = false;  // the bytes are no format the decoders know
    std::string text;             // the decoder's own text
};

// Scaled so that the larger ratio side meets `bound` (smaller pictures are enlarged):
// r = min(bound / w, bound / h), each side round(side * r), at least 1.
std::expected<BgraPixels, ImageDecodeError> decode_image_fitted(std::string_view bytes, std::uint64_t allocation_limit,
                                                                std::uint32_t bound);

// Limits of a decode: the picture's own size, read before its pixels, and the
// decoder's allocation. A side above its limit fails like a broken file.
struct DecodeLimits {
    std::uint64_t allocation = 0;
    std::uint32_t max_width = 0;
    std::uint32_t max_height = 0;
};

// Scaled to the largest size inside bound_width x bound_height keeping the proportions
// (smaller pictures are enlarged): r = min(bw / w, bh / h), each side round(side * r),
// at least 1.
std::expected<BgraPixels, ImageDecodeError> decode_image_within(std::string_view bytes, DecodeLimits limits,
                                                                std::uint32_t bound_width, std::uint32_t bound_height);

// One decode fitted to several square bounds, in their order (each as decode_image_fitted).
std::expected<std::vector<BgraPixels>, ImageDecodeError> decode_image_squares(std::string_view bytes,
                                                                              DecodeLimits limits,
                                                                              std::span<const std::uint32_t> bounds);

// (B × A / 255, G × A / 255, R × A / 255, A) of straight RGBA, rounding down.
void rgba_to_premultiplied_bgra(std::vector<std::uint8_t>& pixels);

}  // namespace gui
