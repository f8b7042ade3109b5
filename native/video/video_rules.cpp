/*
 * Computes the output size of a video, the position a seek may land on, and the clockwise quarter
 * turns an MP4-style file asks for. The turns are found by walking nested boxes: the file's top
 * level down to "moov", then each "trak", then its "tkhd" with the display matrix. Anything
 * unreadable or unfamiliar on that path counts as no turn.
 */
#include "video/video_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace yalo_native::video {

// Scales the longer side down to at most 1280 and never enlarges. 2560x1440 has scale 0.5 and
// gives 1280x720; 641x360 keeps scale 1 and gives 640x360, since sides are rounded down to even. A
// side that would reach 0 becomes 2.
std::pair<std::uint32_t, std::uint32_t> frame_size(std::uint32_t native_width, std::uint32_t native_height) {
    const double longer = static_cast<double>(std::max(native_width, native_height));
    const double scale = std::min(1280.0 / longer, 1.0);
    auto side = [scale](std::uint32_t native) {
        auto value = static_cast<std::uint32_t>(static_cast<double>(native) * scale);
        value &= ~1u;
        return std::max<std::uint32_t>(value, 2);
    };
    return {side(native_width), side(native_height)};
}

// With a duration of 10, a value of 12 gives 10 and -3 gives 0. A NaN duration sets no upper
// bound. On false, target is left untouched.
bool seek_target(double value, double duration, double& target) {
    if (!std::isfinite(value)) return false;
    target = value;
    if (!std::isnan(duration) && target > duration) target = duration;
    target = std::max(target, 0.0);
    return true;
}

namespace {

// Does no bounds check: callers make sure four bytes follow `at`. The casts to uint8_t stop bytes
// above 127 from being sign-extended.
std::uint32_t be32(std::string_view b, std::size_t at) {
    return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

// Calls `each(type, body)` for the boxes laid end to end in `boxes`; stops at the first
// box that does not fit.
template <class Each>
void for_each_box(std::string_view boxes, Each&& each) {
    std::size_t at = 0;
    while (boxes.size() - at >= 8) {
        std::uint64_t size = be32(boxes, at);
        std::size_t header = 8;
        // Size 1 means a 64-bit size follows the type; size 0 means the box takes the rest.
        if (size == 1) {
            if (boxes.size() - at < 16) return;
            size = (std::uint64_t(be32(boxes, at + 8)) << 32) | be32(boxes, at + 12);
            header = 16;
        } else if (size == 0) {
            size = boxes.size() - at;
        }
        // Keeps `at` within the data, so the subtractions cannot wrap, and makes each round
        // advance.
        if (size < header || size > boxes.size() - at) return;
        if (!each(boxes.substr(at + 4, 4), boxes.substr(at + header, static_cast<std::size_t>(size) - header))) return;
        at += static_cast<std::size_t>(size);
    }
}

// The quarter turns of one "tkhd" body; none (-1) for a track without a picture.
int track_quarter_turns(std::string_view tkhd) {
    if (tkhd.empty()) return -1;
    const std::size_t matrix = tkhd[0] == 1 ? 52 : 40;  // after version, flags, times, ids, layer, volume
    // The 36-byte matrix is followed by 4 bytes each of width and height.
    if (tkhd.size() < matrix + 44) return -1;
    if (be32(tkhd, matrix + 36) == 0 || be32(tkhd, matrix + 40) == 0) return -1;  // width, height 16.16
    auto at = [&](int i) { return static_cast<std::int32_t>(be32(tkhd, matrix + 4 * static_cast<std::size_t>(i))); };
    const std::int64_t a = at(0), b = at(1), c = at(3), d = at(4);
    // x' = a x + c y, y' = b x + d y, y downwards: (0, 1, -1, 0) turns the picture clockwise.
    if (std::llabs(a) >= std::llabs(b)) return a < 0 && d < 0 ? 2 : 0;
    return b > 0 && c < 0 ? 1 : (b < 0 && c > 0 ? 3 : 0);
}

}  // namespace

int quarter_turns_in_movie(std::string_view moov_body) {
    int turns = 0;
    for_each_box(moov_body, [&](std::string_view type, std::string_view trak) {
        if (type != "trak") return true;
        int track = -1;
        for_each_box(trak, [&](std::string_view t, std::string_view body) {
            if (t != "tkhd") return true;
            track = track_quarter_turns(body);
            return false;
        });
        // Tracks without a picture, such as sound, are passed over; the first one with a picture
        // decides.
        if (track < 0) return true;
        turns = track;
        return false;
    });
    return turns;
}

int quarter_turns_of_file(const std::string& path) {
    constexpr std::uint64_t MAX_MOVIE_BOX = 16u << 20;
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::uint64_t at = 0;
    char header[16];
    // Seeks from box to box, so large media data ahead of "moov" is not read.
    while (in.seekg(static_cast<std::streamoff>(at)) && in.read(header, 8)) {
        std::string_view h(header, 16);
        std::uint64_t size = be32(h, 0);
        std::uint64_t skip = 8;
        if (size == 1) {
            if (!in.read(header + 8, 8)) return 0;
            size = (std::uint64_t(be32(h, 8)) << 32) | be32(h, 12);
            skip = 16;
        }
        if (h.substr(4, 4) == "moov") {
            // Bounds the allocation below, whose size comes from the file.
            if (size < skip || size - skip > MAX_MOVIE_BOX) return 0;
            std::string body(static_cast<std::size_t>(size - skip), '\0');
            if (!in.read(body.data(), static_cast<std::streamsize>(body.size()))) return 0;
            return quarter_turns_in_movie(body);
        }
        if (size < skip) return 0;  // 0: the box runs to the end of the file
        at += size;
    }
    return 0;
}

}  // namespace yalo_native::video
