#pragma once
// Picture and wire helpers of the relay engine: I420 to BGRA, the frame codec
// (zlib over the I420 planes, with coarser levels when the bitrate runs over), and
// little-endian packing of the binary relay messages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtc::codec {

// Kinds of binary relay messages (first byte).
inline constexpr std::uint8_t KIND_VIDEO = 1;
inline constexpr std::uint8_t KIND_AUDIO = 2;
inline constexpr std::uint8_t KIND_COMMAND = 3;

// BT.601 limited range; width and height even or odd (chroma rounded up).
void i420_to_bgra(const std::uint8_t* i420, std::uint32_t width, std::uint32_t height, std::uint8_t* bgra);
std::size_t i420_size(std::uint32_t width, std::uint32_t height);

struct EncodedVideo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t rotation = 0;
    std::uint64_t capture_ms = 0;
    std::uint32_t frame_no = 0;
    std::uint8_t level = 0;
    std::vector<std::uint8_t> pixels;  // I420 after decoding
};

// Level 0 keeps every bit; 1 and 2 drop low luma/chroma bits; 3 also halves the size.
std::vector<std::uint8_t> encode_video(const std::uint8_t* i420, std::uint32_t width, std::uint32_t height,
                                       std::int32_t rotation, std::uint64_t capture_ms, std::uint32_t frame_no,
                                       std::uint8_t level);
// Reads a video payload; none when it is malformed.
std::optional<EncodedVideo> decode_video(std::string_view payload);

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v);
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v);
std::uint32_t get_u32(const std::uint8_t* p);
std::uint64_t get_u64(const std::uint8_t* p);

}  // namespace rtc::codec
