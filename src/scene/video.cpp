/*
 * Wraps the native video player and stores received video bytes in temporary files. A Player owns
 * its native handle, and its state and frames are read by polling: the state arrives as JSON text,
 * a frame as bytes copied into a caller's buffer and checked before use. A CacheFile owns a file
 * on disk and deletes it when its last holder lets go, so it must be kept for as long as the path
 * is needed.
 */
#include "scene/video.hpp"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json/codec.hpp"
#include "scene/state_record.hpp"
#include "yalo_native.h"

namespace scene::video {

namespace {

// The wire form: every field may be missing, also at the end of the array form.
struct RawState {
    std::optional<bool> ready, playing, muted, seeking;
    std::optional<double> position, duration;
    std::optional<std::uint32_t> width, height;
    std::optional<std::string> error;
    static constexpr auto json_fields() {
        namespace cj = core::json;
        // The order of the fields is also their position in the array form, so moving one changes
        // the meaning of such texts.
        return cj::record<RawState>(
            "struct VideoPlayerState", cj::defaulted_field("ready", &RawState::ready),
            cj::defaulted_field("playing", &RawState::playing), cj::defaulted_field("muted", &RawState::muted),
            cj::defaulted_field("seeking", &RawState::seeking), cj::defaulted_field("position", &RawState::position),
            cj::defaulted_field("duration", &RawState::duration), cj::defaulted_field("width", &RawState::width),
            cj::defaulted_field("height", &RawState::height), cj::defaulted_field("error", &RawState::error));
    }
    CORE_JSON_RECORD(RawState)
};

}  // namespace

// Fields that are missing become false, zero or empty text; a text that cannot be read passes its
// error on.
core::Result<VideoPlayerState> parse_state(std::string_view text) {
    auto raw = read_state_record<RawState>(text);
    if (!raw) return core::fail(raw.error());
    VideoPlayerState s;
    s.ready = raw->ready.value_or(false);
    s.playing = raw->playing.value_or(false);
    s.muted = raw->muted.value_or(false);
    s.seeking = raw->seeking.value_or(false);
    s.position = raw->position.value_or(0);
    s.duration = raw->duration.value_or(0);
    s.width = raw->width.value_or(0);
    s.height = raw->height.value_or(0);
    s.error = raw->error.value_or("");
    return s;
}

Player::~Player() {
    if (raw_) yalo_video_destroy(raw_);
}

void Player::action(int code, double value) const { yalo_video_action(raw_, code, value); }

core::Result<std::unique_ptr<Player>> open_local(const std::string& path, double start_seconds) {
    // c_str() would end at an embedded zero byte and open a different, shorter path.
    if (path.find('\0') != std::string::npos) return core::fail("无效文件路径");
    YaloVideo* raw = yalo_video_open(path.c_str(), start_seconds);
    if (!raw) return core::fail("找不到视频文件，请重新插入");
    return std::make_unique<Player>(raw);
}

// Has no failure result: a null or unreadable text gives a default state whose error field is set,
// so callers check one place.
VideoPlayerState state(const Player& player) {
    const char* text = yalo_video_state_json(player.raw());
    if (text) {
        if (auto s = parse_state(text)) return *s;
    }
    VideoPlayerState s;
    s.error = "播放器状态无效";
    return s;
}

std::optional<Frame> copy_frame(const Player& player, std::vector<std::uint8_t>& buffer) {
    // The buffer can be reused between calls; the returned frame holds its own copy of the bytes.
    buffer.resize(FRAME_BUFFER_BYTES);
    int w = 0, h = 0;
    int n = yalo_video_copy_frame(player.raw(), buffer.data(), FRAME_BUFFER_BYTES, &w, &h);
    if (n < 1 || w <= 0 || h <= 0) return std::nullopt;
    auto count = static_cast<std::size_t>(n);
    // Widened before multiplying so that large dimensions do not overflow int. A 640 by 360 frame
    // needs at least 921600 bytes at 4 per pixel.
    if (count > buffer.size() || count < static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) return std::nullopt;
    Frame f;
    f.bytes.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    f.width = static_cast<std::uint32_t>(w);
    f.height = static_cast<std::uint32_t>(h);
    return f;
}

CacheFile::~CacheFile() {
    std::error_code ec;
    // The error_code form does not throw on a file system error, which matters in a destructor.
    std::filesystem::remove(path_, ec);
}

core::Result<std::shared_ptr<const CacheFile>> cache_file(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > MAX_CACHE_BYTES) return core::fail("视频超过 64 MiB");
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) return core::fail("无法创建私有视频缓存");
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = "yalo-class-video-";
        // sizeof counts the terminating zero, so one is subtracted to pick among the 62 characters
        // only.
        for (int i = 0; i < 6; ++i) name += ALPHABET[rd() % (sizeof(ALPHABET) - 1)];
        name += ".mp4";
        auto path = dir / name;
        // A new file only, readable by this user alone.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Only a name already taken is worth another try; other errors would most likely
            // repeat.
            if (errno == EEXIST) continue;
            return core::fail("无法创建私有视频缓存");
        }
        // Created only after the exclusive open succeeds; any earlier, a name collision would
        // delete a file that belongs to someone else.
        auto file = std::make_shared<const CacheFile>(path);  // removes the file on failure below
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            // An interrupted write is repeated, and a short one continues from done.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fd);
                return core::fail("无法保存视频缓存");
            }
            done += static_cast<std::size_t>(n);
        }
        // Some write errors surface only at close, so the file counts as saved only once this
        // succeeds.
        if (::close(fd) != 0) return core::fail("无法保存视频缓存");
        return file;
    }
    return core::fail("无法创建私有视频缓存");
}

}  // namespace scene::video
