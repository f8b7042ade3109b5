#pragma once
// Video players of board objects over the native player, their state record and the
// private temporary files that hold downloaded classroom videos.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

struct YaloVideo;

namespace scene::video {

inline constexpr std::uint32_t FRAME_BUFFER_BYTES = 6'553'600;   // 1280 x 1280 BGRA
inline constexpr std::size_t MAX_CACHE_BYTES = 67'108'864;        // 64 MiB

struct VideoPlayerState {
    bool ready = false;
    bool playing = false;
    bool muted = false;
    bool seeking = false;
    double position = 0;
    double duration = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string error;
    bool operator==(const VideoPlayerState&) const = default;
};

// Every field optional (array form too); a repeated key fails.
core::Result<VideoPlayerState> parse_state(std::string_view text);

// Owns one native player; destroys it when dropped.
class Player {
public:
    explicit Player(YaloVideo* raw) : raw_(raw) {}
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
    YaloVideo* raw() const { return raw_; }
    void action(int code, double value) const;

private:
    YaloVideo* raw_;
};

core::Result<std::unique_ptr<Player>> open_local(const std::string& path, double start_seconds);
// "播放器状态无效" in a default state when the text does not read.
VideoPlayerState state(const Player& player);

struct Frame {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
std::optional<Frame> copy_frame(const Player& player, std::vector<std::uint8_t>& buffer);

// A private temporary file holding a downloaded video; deleted with the last handle.
class CacheFile {
public:
    explicit CacheFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~CacheFile();
    CacheFile(const CacheFile&) = delete;
    CacheFile& operator=(const CacheFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// 1 byte to 64 MiB: "视频超过 64 MiB" for any other length (no bytes too), "无法创建私有视频缓存",
// "无法保存视频缓存" (the half-written file is removed).
core::Result<std::shared_ptr<const CacheFile>> cache_file(std::string_view bytes);

}  // namespace scene::video
