/*
 * Packs an I420 picture into a self-contained payload, unpacks it again, and converts I420 to
 * BGRA. Encoding optionally halves the picture and masks low bits, then filters the rows, deflates
 * them and puts a little-endian header in front. Decoding checks the header, inflates and undoes
 * the filter; dropped bits and pixels stay lost. No state is kept between frames, so each payload
 * decodes without its predecessors. Both directions rely on i420_size and up_filter agreeing on
 * the plane layout.
 */
#include "rtc/codec.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace rtc::codec {
namespace {

// Width at 0, height at 4, rotation at 8, capture time at 12, frame number at 20 and level at 24:
// 25 bytes. decode_video reads these offsets literally, so both ends change together.
constexpr std::size_t HEADER = 4 + 4 + 4 + 8 + 4 + 1;
constexpr std::uint32_t MAX_SIDE = 2048;

std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Each row as its difference to the row above, per plane: still pictures and
// vertical structure become runs of zeros that deflate well.
void up_filter(std::vector<std::uint8_t>& planes, std::uint32_t width, std::uint32_t height, bool undo) {
    const std::size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    struct Plane {
        std::size_t offset, w, h;
    };
    const Plane list[] = {{0, width, height},
                          {std::size_t(width) * height, cw, ch},
                          {std::size_t(width) * height + cw * ch, cw, ch}};
    for (const Plane& p : list) {
        std::uint8_t* base = planes.data() + p.offset;
        if (undo) {
            // Top down, because each row needs the one above already restored. Bytes wrap modulo
            // 256, so the round trip is exact: 10 below 250 is stored as 16, and 16 + 250 gives 10
            // again.
            for (std::size_t y = 1; y < p.h; ++y)
                for (std::size_t x = 0; x < p.w; ++x) base[y * p.w + x] += base[(y - 1) * p.w + x];
        } else {
            // Bottom up, so the row above still holds its original values when it is subtracted;
            // row 0 stays as it is.
            for (std::size_t y = p.h; y-- > 1;)
                for (std::size_t x = 0; x < p.w; ++x) base[y * p.w + x] -= base[(y - 1) * p.w + x];
        }
    }
}

}  // namespace

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Starts at the highest byte, so 80 07 00 00 (hex) gives 1920 whatever the host's byte order. The
// caller guarantees four readable bytes.
std::uint32_t get_u32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
std::uint64_t get_u64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

std::size_t i420_size(std::uint32_t width, std::uint32_t height) {
    // Odd sides round chroma up: 5x3 has 3x2 chroma planes, 15 + 2 * 6 = 27 bytes.
    const std::size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    return std::size_t(width) * height + 2 * cw * ch;
}

void i420_to_bgra(const std::uint8_t* i420, std::uint32_t width, std::uint32_t height, std::uint8_t* bgra) {
    const std::size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    const std::uint8_t* yp = i420;
    const std::uint8_t* up = i420 + std::size_t(width) * height;
    const std::uint8_t* vp = up + cw * ch;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* yrow = yp + std::size_t(y) * width;
        const std::uint8_t* urow = up + std::size_t(y / 2) * cw;
        const std::uint8_t* vrow = vp + std::size_t(y / 2) * cw;
        std::uint8_t* out = bgra + std::size_t(y) * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            // Coefficients are scaled by 256; adding 128 before the shift rounds. With neutral
            // chroma, luma 16 gives 0 and 235 gives 65390 >> 8 = 255; luma 255 would give 278,
            // hence the clamp.
            const int c = 298 * (int(yrow[x]) - 16);
            const int d = int(urow[x / 2]) - 128;
            const int e = int(vrow[x / 2]) - 128;
            out[0] = clamp8((c + 516 * d + 128) >> 8);
            out[1] = clamp8((c - 100 * d - 208 * e + 128) >> 8);
            out[2] = clamp8((c + 409 * e + 128) >> 8);
            out[3] = 255;
            out += 4;
        }
    }
}

std::vector<std::uint8_t> encode_video(const std::uint8_t* i420, std::uint32_t width, std::uint32_t height,
                                       std::int32_t rotation, std::uint64_t capture_ms, std::uint32_t frame_no,
                                       std::uint8_t level) {
    std::vector<std::uint8_t> planes;
    std::uint32_t w = width, h = height;
    // Pictures under 4 pixels on a side keep their size even at level 3. The header carries the
    // size actually sent, so the decoder needs no special case.
    if (level >= 3 && width >= 4 && height >= 4) {
        // Half size: every second pixel of every second row, per plane.
        w = width / 2;
        h = height / 2;
        const std::size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
        const std::size_t ncw = (w + 1) / 2, nch = (h + 1) / 2;
        planes.resize(i420_size(w, h));
        std::uint8_t* out = planes.data();
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) *out++ = i420[std::size_t(2 * y) * width + 2 * x];
        const std::uint8_t* u = i420 + std::size_t(width) * height;
        const std::uint8_t* v = u + cw * ch;
        for (const std::uint8_t* plane : {u, v})
            for (std::size_t y = 0; y < nch; ++y)
                for (std::size_t x = 0; x < ncw; ++x)
                    *out++ = plane[std::min(2 * y, ch - 1) * cw + std::min(2 * x, cw - 1)];
    } else {
        planes.assign(i420, i420 + i420_size(width, height));
    }
    if (level >= 1) {
        // Masking comes before the filter so that near-equal rows become equal: 0x87 and 0x85 both
        // turn into 0x84 under 0xFC, a difference of zero.
        const std::uint8_t mask = level >= 2 ? 0xF0 : 0xFC;
        for (auto& b : planes) b &= mask;
    }
    up_filter(planes, w, h, false);
    uLongf bound = compressBound(static_cast<uLong>(planes.size()));
    std::vector<std::uint8_t> out;
    out.reserve(HEADER + bound);
    put_u32(out, w);
    put_u32(out, h);
    put_u32(out, static_cast<std::uint32_t>(rotation));
    put_u64(out, capture_ms);
    put_u32(out, frame_no);
    out.push_back(level);
    const std::size_t at = out.size();
    out.resize(at + bound);
    // Holds the room available going in and the compressed length coming out; the final resize
    // trims the unused tail. A zlib failure yields an empty vector.
    uLongf written = bound;
    if (compress2(out.data() + at, &written, planes.data(), static_cast<uLong>(planes.size()), 1) != Z_OK) return {};
    out.resize(at + written);
    return out;
}

std::optional<EncodedVideo> decode_video(std::string_view payload) {
    if (payload.size() < HEADER) return std::nullopt;
    const auto* p = reinterpret_cast<const std::uint8_t*>(payload.data());
    EncodedVideo video;
    video.width = get_u32(p);
    video.height = get_u32(p + 4);
    video.rotation = static_cast<std::int32_t>(get_u32(p + 8));
    video.capture_ms = get_u64(p + 12);
    video.frame_no = get_u32(p + 20);
    video.level = p[24];
    // Checked before the allocation, which the header would otherwise size freely; at 2048x2048 it
    // is 6291456 bytes.
    if (video.width < 1 || video.width > MAX_SIDE || video.height < 1 || video.height > MAX_SIDE) return std::nullopt;
    video.pixels.resize(i420_size(video.width, video.height));
    uLongf size = static_cast<uLongf>(video.pixels.size());
    // A stream that inflates to too much fails in uncompress, but one that is too short succeeds
    // with a smaller size, so the length is compared as well.
    if (uncompress(video.pixels.data(), &size, p + HEADER, static_cast<uLong>(payload.size() - HEADER)) != Z_OK ||
        size != video.pixels.size())
        return std::nullopt;
    up_filter(video.pixels, video.width, video.height, true);
    return video;
}

}  // namespace rtc::codec
