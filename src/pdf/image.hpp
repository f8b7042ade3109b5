#pragma once
// Native pictures (PDF pages, video frames, call video frames, web snapshots) become
// drawable images here.
#include <cstdint>
#include <vector>

#include "gui/image.hpp"
#include "pdf/pdf.hpp"

namespace pdf {

// Premultiplied BGRA rows without gaps; `bytes` must hold width * height * 4 bytes (a
// shorter buffer is a broken invariant and stops the program). Each call makes an
// image with a fresh id.
gui::Image bgra_to_image(std::vector<std::uint8_t> bytes, std::uint32_t width, std::uint32_t height);
gui::Image bgra_to_image(PdfRaster raster);

}  // namespace pdf
