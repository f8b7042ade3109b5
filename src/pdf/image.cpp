/*
 * Hands raw BGRA pixels to the GUI as an image once their length is checked; the raster overload
 * moves its buffer into the general one.
 */
#include "pdf/image.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/text.hpp"

namespace pdf {

gui::Image bgra_to_image(std::vector<std::uint8_t> bytes, std::uint32_t width, std::uint32_t height) {
    // Widened before multiplying: 40000 x 40000 x 4 is 6.4 billion, which would wrap in 32 bits.
    const std::uint64_t needed = static_cast<std::uint64_t>(width) * height * 4;
    if (width > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
        height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) || bytes.size() < needed) {
        core::fatal("bgra_to_image: raster shorter than width * height * 4");
    }
    // Drops bytes past the last row.
    bytes.resize(static_cast<std::size_t>(needed));
    return gui::Image::from_bgra(static_cast<int>(width), static_cast<int>(height), std::move(bytes), true);
}

gui::Image bgra_to_image(PdfRaster raster) { return bgra_to_image(std::move(raster.bytes), raster.width, raster.height); }

}  // namespace pdf
