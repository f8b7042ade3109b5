// Video player on Qt Multimedia. Frames arrive through a video sink on the media
// framework's threads; the newest one is kept under a lock and converted to BGRA only
// when the owner copies it out.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <QAudioOutput>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QMediaPlayer>
#include <QPointer>
#include <QTransform>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <nlohmann/json.hpp>

#include "platform/common.hpp"
#include "video/video_rules.hpp"
#include "yalo_native.h"

namespace {

constexpr const char* OPEN_FAILED = "无法初始化视频播放器，请检查媒体组件与文件编码";
// Compared by content in yalo_video_copy_frame, so a video carrying this error never has a frame
// copied out.
constexpr const char* TEXTURE_FAILED = "视频纹理初始化失败";
// Longest time a seek may hold frames back when none near its target arrives.
constexpr std::uint64_t SEEK_SETTLE_MS = 500;
constexpr const char* DECODE_FAILED = "视频解码失败，请检查文件编码或 Windows 媒体组件";

// A frame this close to a seek's target is of the new position.
constexpr std::int64_t SEEK_FRAME_TOLERANCE_US = 100'000;

// The newest decoded frame, shared between the sink's threads and the owner.
struct FrameSlot {
    // Guards every field of the slot. begin_seek and take do not lock for themselves, so their
    // callers must already hold it.
    std::mutex mutex;
    QVideoFrame frame;
    // Counts the frames stored. The owner compares it with copied_serial, so the same picture is
    // not converted twice.
    std::uint64_t serial = 0;
    // While a seek runs: its target, and whether a frame of it has arrived. Frames still
    // in flight from the old position arrive after the seek was asked for; they do not
    // end it.
    std::int64_t seek_target_us = -1;
    bool seek_arrived = false;

    // Call this before the player is told to move. Clearing seek_arrived afterwards could throw
    // away the arrival of the very frame the seek waits for.
    void begin_seek(std::int64_t target_us) {
        seek_target_us = target_us;
        seek_arrived = false;
    }
    // Keeps the newest frame even during a seek and separately decides whether it ends that seek.
    // With a target of 5,000,000 us, a frame starting at 4,950,000 is 50,000 away and ends it; one
    // at 4,800,000 is 200,000 away and does not.
    void take(const QVideoFrame& next) {
        frame = next;
        ++serial;
        if (seek_target_us < 0) return;
        const qint64 at = next.startTime();
        // A negative start time means the frame carries no timestamp. It cannot be measured
        // against the target, so it counts as arrived rather than leaving the seek to time out.
        if (at < 0 || std::llabs(at - seek_target_us) <= SEEK_FRAME_TOLERANCE_US) seek_arrived = true;
    }
};

// The fixed-point colour sums overshoot a byte: luma 255 with neutral chroma gives (239 * 298 +
// 128) >> 8 = 278, which must become 255 instead of wrapping to 22.
inline std::uint8_t clamp_byte(int value) {
    return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// YUV (BT.601, limited range) planes to an opaque 32-bit image.
QImage yuv_to_image(const QVideoFrame& frame, bool interleaved_uv, bool swap_uv) {
    const int w = frame.width();
    const int h = frame.height();
    QImage image(w, h, QImage::Format_RGB32);
    // The plane pointers are readable only while the frame is mapped, which frame_to_image sees
    // to. Rows are stepped by stride, not width, because a decoder may pad them.
    const uchar* y_plane = frame.bits(0);
    const int y_stride = frame.bytesPerLine(0);
    const uchar* u_plane = frame.bits(1);
    const int u_stride = frame.bytesPerLine(1);
    const uchar* v_plane = interleaved_uv ? nullptr : frame.bits(2);
    const int v_stride = interleaved_uv ? 0 : frame.bytesPerLine(2);
    // A null image sends frame_to_image to Qt's own conversion.
    if (!y_plane || !u_plane || (!interleaved_uv && !v_plane)) return {};
    // YV12 stores its V plane before U; swapping the pointers lets the loop below serve both
    // planar layouts.
    if (swap_uv && !interleaved_uv) std::swap(u_plane, v_plane);
    for (int row = 0; row < h; ++row) {
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
        const uchar* ys = y_plane + row * y_stride;
        for (int col = 0; col < w; ++col) {
            int u, v;
            if (interleaved_uv) {
                // One chroma pair covers a 2x2 block of pixels. The pixel at column 5, row 3 reads
                // chroma row 1, pair 2, which starts at byte 4 of that row.
                const uchar* uv = u_plane + (row / 2) * u_stride + (col / 2) * 2;
                u = swap_uv ? uv[1] : uv[0];
                v = swap_uv ? uv[0] : uv[1];
            } else {
                u = u_plane[(row / 2) * u_stride + col / 2];
                v = v_plane[(row / 2) * v_stride + col / 2];
            }
            // Coefficients are scaled by 256, and adding 128 before the shift rounds.
            // Limited-range luma is stretched to full range: with neutral chroma (d = e = 0), Y =
            // 16 gives 0 and Y = 235 gives (219 * 298 + 128) >> 8 = 255.
            const int c = (ys[col] - 16) * 298;
            const int d = u - 128;
            const int e = v - 128;
            out[col] = qRgb(clamp_byte((c + 409 * e + 128) >> 8), clamp_byte((c - 100 * d - 208 * e + 128) >> 8),
                            clamp_byte((c + 516 * d + 128) >> 8));
        }
    }
    return image;
}

// Converts one frame as stored, without turning or scaling it. A null result means there is no
// picture to show. The frame is taken by value because mapping needs a non-const object; the copy
// shares the pixel data.
QImage frame_to_image(QVideoFrame frame) {
    if (!frame.isValid() || !frame.map(QVideoFrame::ReadOnly)) return {};
    QImage image;
    const int w = frame.width();
    const int h = frame.height();
    auto wrap = [&](QImage::Format format) {
        // Views the mapped pixels in place using the frame's own stride, then converts to the
        // opaque 32-bit format the copy expects.
        return QImage(frame.bits(0), w, h, frame.bytesPerLine(0), format).convertToFormat(QImage::Format_RGB32);
    };
    switch (frame.pixelFormat()) {
        case QVideoFrameFormat::Format_BGRA8888:
        case QVideoFrameFormat::Format_BGRA8888_Premultiplied:
        // On a little-endian machine, a 32-bit ARGB value lies in memory as B, G, R, A, so these
        // layouts match without reordering.
        case QVideoFrameFormat::Format_BGRX8888: image = wrap(QImage::Format_ARGB32); break;
        case QVideoFrameFormat::Format_RGBA8888:
        case QVideoFrameFormat::Format_RGBX8888: image = wrap(QImage::Format_RGBA8888); break;
        case QVideoFrameFormat::Format_YUV420P: image = yuv_to_image(frame, false, false); break;
        case QVideoFrameFormat::Format_YV12: image = yuv_to_image(frame, false, true); break;
        case QVideoFrameFormat::Format_NV12: image = yuv_to_image(frame, true, false); break;
        case QVideoFrameFormat::Format_NV21: image = yuv_to_image(frame, true, true); break;
        default: break;
    }
    // Unmapped first because toImage maps the frame itself. It handles the pixel formats not
    // listed above and the ones whose planes were missing.
    frame.unmap();
    if (image.isNull()) image = frame.toImage().convertToFormat(QImage::Format_RGB32);
    return image;
}

}  // namespace

// The handle behind the C functions. Its plain fields are used by the owner's calls without a
// lock; what the media threads write goes through slot, ready_flag and error_code instead.
struct YaloVideo {
    QPointer<QMediaPlayer> player;
    QPointer<QAudioOutput> audio;
    QPointer<QVideoSink> sink;
    // The signal handlers capture these three shared pointers rather than the YaloVideo, so they
    // hold no pointer to the handle itself.
    std::shared_ptr<FrameSlot> slot = std::make_shared<FrameSlot>();
    std::shared_ptr<std::atomic<bool>> ready_flag = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> error_code = std::make_shared<std::atomic<int>>(0);
    // Zero until yalo_video_state_json has seen the first frame, and fixed from then on.
    std::uint32_t width = 0;  // of the delivered frame, upright
    std::uint32_t height = 0;
    int quarter_turns = 0;  // clockwise, from the file's display matrix
    double start_position = 0;
    // Set once the player is first seen ready, so start_position is applied a single time.
    bool started = false;
    bool seeking = false;
    std::uint64_t seek_started = 0;  // tick of the last seek; a seek that brings no frame ends after a while
    std::uint64_t copied_serial = 0;  // frame serial of the last copy
    // Backs the pointer returned by yalo_video_state_json, which therefore holds only until the
    // next such call or the destroy.
    std::string state_text;
    std::string error;

    ~YaloVideo() {
        // The player goes first because it still refers to the sink and audio output.
        if (player) {
            player->stop();
            delete player.data();
        }
        delete sink.data();
        delete audio.data();
    }
};

namespace {

// Fixes the output size from the first valid frame, once the media is ready. It runs on each state
// poll and returns early until both are there, so a copy yields nothing before a poll has
// succeeded here.
void setup_frame_size(YaloVideo* video) {
    if (video->width != 0 || !video->ready_flag->load() || !video->sink) return;
    std::uint32_t native_w = 0, native_h = 0;
    {
        std::lock_guard lock(video->slot->mutex);
        if (video->slot->frame.isValid()) {
            native_w = static_cast<std::uint32_t>(std::max(video->slot->frame.width(), 0));
            native_h = static_cast<std::uint32_t>(std::max(video->slot->frame.height(), 0));
        }
    }
    if (native_w == 0 || native_h == 0) return;
    // The size must describe the upright picture. A stored 2560x1440 frame with one quarter turn
    // becomes 1440x2560, which frame_size then reduces to 720x1280.
    if (video->quarter_turns % 2) std::swap(native_w, native_h);
    const auto [w, h] = yalo_native::video::frame_size(native_w, native_h);
    video->width = w;
    video->height = h;
    if (static_cast<std::uint64_t>(w) * h * 4 > YALO_VIDEO_MAX_FRAME_BYTES) video->error = TEXTURE_FAILED;
}

// Covers the later statuses too, since a handler may first see the media when it is already
// buffering or finished. The flag set from this is not lowered again.
bool is_ready_status(QMediaPlayer::MediaStatus status) {
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia ||
           status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::EndOfMedia;
}

}  // namespace

extern "C" {

// Returns a handle even when opening fails, with the reason in the state's "error" field; null
// means only that allocation failed. The handle must be released with yalo_video_destroy in either
// case.
YaloVideo* yalo_video_open(const char* path, double start_seconds) {
    auto* video = new (std::nothrow) YaloVideo();
    if (!video) return nullptr;
    video->start_position = start_seconds;
    const std::string file = yalo_native::text_in(path);
    video->quarter_turns = yalo_native::video::quarter_turns_of_file(file);
    try {
        video->player = new QMediaPlayer();
        if (!video->player->isAvailable()) {
            video->error = OPEN_FAILED;
            return video;
        }
        video->audio = new QAudioOutput();
        video->sink = new QVideoSink();
        video->player->setAudioOutput(video->audio);
        video->player->setVideoSink(video->sink);
        // The handlers are connected directly, so they run on whichever thread emits the signal.
        // They only store a value or swap a frame under the lock, leaving conversion to the owner.
        auto slot = video->slot;
        QObject::connect(video->sink, &QVideoSink::videoFrameChanged, video->sink,
                         [slot](const QVideoFrame& frame) {
                             // Skipping invalid frames keeps the last good picture in the slot.
                             if (!frame.isValid()) return;
                             std::lock_guard lock(slot->mutex);
                             slot->take(frame);
                         }, Qt::DirectConnection);
        auto ready = video->ready_flag;
        QObject::connect(video->player, &QMediaPlayer::mediaStatusChanged, video->player,
                         [ready](QMediaPlayer::MediaStatus status) {
                             if (is_ready_status(status)) ready->store(true);
                         }, Qt::DirectConnection);
        auto error_code = video->error_code;
        QObject::connect(video->player, &QMediaPlayer::errorOccurred, video->player,
                         [error_code](QMediaPlayer::Error error, const QString&) {
                             // Only the code is stored here; the next state poll turns it into the
                             // error text, so the string stays with the owner.
                             if (error != QMediaPlayer::NoError) error_code->store(static_cast<int>(error));
                         }, Qt::DirectConnection);
        if (file.empty()) {
            video->error = OPEN_FAILED;
            return video;
        }
        // The source is set after all handlers are connected, so no early status, error or frame
        // is missed.
        video->player->setSource(QUrl::fromLocalFile(QString::fromStdString(file)));
        // Pausing loads the media and shows its first frame without starting playback.
        video->player->pause();
    } catch (...) {
        video->error = OPEN_FAILED;
    }
    return video;
}

// Codes are 0 pause, 1 play, 2 seek to value in seconds, and 3 mute. Unknown codes do nothing, as
// does a handle whose player or sink was not created.
void yalo_video_action(YaloVideo* video, int code, double value) {
    if (!video || !video->player || !video->sink) return;
    QMediaPlayer* player = video->player;
    switch (code) {
        case 0: player->pause(); break;
        case 1:
            // Playing again after the end restarts from the beginning.
            if (player->mediaStatus() == QMediaPlayer::EndOfMedia) player->setPosition(0);
            player->play();
            break;
        case 2: {
            // Until the length is known the player reports no positive duration. NaN tells
            // seek_target to apply no upper bound.
            const double duration = player->duration() > 0 ? static_cast<double>(player->duration()) / 1000.0 : NAN;
            double target = 0;
            // A value that is not finite changes nothing, and a seek already running goes on.
            if (!yalo_native::video::seek_target(value, duration, target)) return;
            const auto target_ms = static_cast<qint64>(std::llround(target * 1000.0));
            {
                // The target is recorded before setPosition so that the new frame cannot arrive
                // unrecognised. Frame times are in microseconds: 2.5 s becomes 2500 ms for the
                // player and 2,500,000 here.
                std::lock_guard lock(video->slot->mutex);
                video->slot->begin_seek(target_ms * 1000);
            }
            // While this is set, yalo_video_copy_frame hands out nothing, so the old position's
            // picture is not shown as the new one.
            video->seeking = true;
            video->seek_started = yalo_native::tick_ms();
            player->setPosition(target_ms);
            break;
        }
        case 3:
            // Exactly zero unmutes; every other value, NaN included, mutes.
            if (video->audio) video->audio->setMuted(!(value == 0.0));
            break;
        default: break;
    }
}

// Writes the newest frame as tightly packed rows and returns the bytes written, or 0 when there is
// nothing new to take. The size comes from yalo_video_state_json, which must have been polled
// first.
int yalo_video_copy_frame(YaloVideo* video, uint8_t* buffer, uint32_t capacity, int* out_width, int* out_height) {
    if (!video || !video->player || !buffer || video->width == 0 || video->error == TEXTURE_FAILED) return 0;
    const std::uint64_t needed = static_cast<std::uint64_t>(video->width) * video->height * 4;
    QVideoFrame frame;
    {
        std::lock_guard lock(video->slot->mutex);
        // Also ends the seek here, so its frame can be taken without waiting for another state
        // poll.
        if (video->seeking && video->slot->seek_arrived) video->seeking = false;
        // Tested before the serial is recorded, so too small a buffer does not use up the frame.
        if (video->seeking || capacity < needed) return 0;
        if (video->slot->serial == video->copied_serial || !video->slot->frame.isValid()) return 0;
        // Copies only the frame's handle. The slow conversion runs after the lock is released and
        // does not hold up the sink.
        frame = video->slot->frame;
        // Recorded before converting, so a frame that cannot be converted is not tried again on
        // every call.
        video->copied_serial = video->slot->serial;
    }
    QImage image = frame_to_image(frame);
    if (image.isNull()) return 0;
    // The player shows frames as stored; phones store portrait video turned, with a
    // display matrix saying how to turn it back.
    if (video->quarter_turns) image = image.transformed(QTransform().rotate(90.0 * video->quarter_turns));
    const int w = static_cast<int>(video->width);
    const int h = static_cast<int>(video->height);
    // The output size stays fixed, so a frame of another size later in the stream is fitted to it.
    // The aspect ratio is ignored because rounding to even sides may have changed it slightly.
    if (image.width() != w || image.height() != h)
        image = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Turning or scaling may change the format, and the row copy below relies on four bytes per
    // pixel.
    image = image.convertToFormat(QImage::Format_RGB32);
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    // Copied row by row because the image may pad its scan lines while the caller's buffer has
    // none.
    for (int y = 0; y < h; ++y) std::memcpy(buffer + row * static_cast<std::size_t>(y), image.constScanLine(y), row);
    if (out_width) *out_width = w;
    if (out_height) *out_height = h;
    return static_cast<int>(needed);
}

// More than a getter: each poll also fixes the frame size, picks up decoding errors, starts the
// initial seek and ends a finished one. The owner has to keep calling it for playback to progress
// through these stages.
const char* yalo_video_state_json(YaloVideo* video) {
    if (!video) return "";
    setup_frame_size(video);
    QMediaPlayer* player = video->player;
    const bool engine = player && video->sink;
    const bool ready = engine && video->ready_flag->load();
    if (video->error_code->load() != 0) video->error = DECODE_FAILED;
    // The start position waits until the media is ready and then takes the same steps as a seek
    // action.
    if (ready && !video->started) {
        video->started = true;
        if (video->start_position > 0) {
            const auto target_ms = static_cast<qint64>(std::llround(video->start_position * 1000.0));
            std::lock_guard lock(video->slot->mutex);
            video->slot->begin_seek(target_ms * 1000);
            video->seeking = true;
            video->seek_started = yalo_native::tick_ms();
            player->setPosition(target_ms);
        }
    }
    if (video->seeking) {
        // Done when a frame of the new position arrived; a seek to the very end may bring
        // none, so it also ends after a while (measured only while the owner polls).
        std::lock_guard lock(video->slot->mutex);
        if (video->slot->seek_arrived || yalo_native::tick_ms() - video->seek_started > SEEK_SETTLE_MS)
            video->seeking = false;
    }
    // JSON cannot express NaN or infinity, so such times are reported as 0.
    auto finite = [](double value) { return std::isfinite(value) ? value : 0.0; };
    const double position = engine ? finite(static_cast<double>(player->position()) / 1000.0) : 0.0;
    const double duration = engine ? finite(static_cast<double>(player->duration()) / 1000.0) : 0.0;
    nlohmann::json state = {
        {"duration", duration},
        {"error", video->error},
        {"height", video->height},
        {"muted", engine && video->audio && video->audio->isMuted()},
        {"playing", engine && player->playbackState() == QMediaPlayer::PlayingState},
        {"position", position},
        {"ready", ready},
        {"seeking", engine && video->seeking},
        {"width", video->width},
    };
    video->state_text = state.dump();
    return video->state_text.c_str();
}

void yalo_video_destroy(YaloVideo* video) { delete video; }

// Returns 1 if a frame can be decoded and copied within 15 seconds, otherwise 0. It goes through
// the same functions an owner uses, so it exercises the whole path from opening to copying.
int yalo_video_probe(const char* path) {
    QCoreApplication* own_app = yalo_native::ensure_core_application();
    int result = 0;
    {
        YaloVideo* video = yalo_video_open(path, 0);
        if (video) {
            // Muted before playing so that the probe makes no sound.
            yalo_video_action(video, 3, 1.0);
            yalo_video_action(video, 1, 0.0);
            auto buffer = std::make_unique<uint8_t[]>(YALO_VIDEO_MAX_FRAME_BYTES);
            const std::uint64_t begin = yalo_native::tick_ms();
            while (yalo_native::tick_ms() - begin < 15000) {
                // Polled before each copy because this call sets the size the copy depends on.
                yalo_video_state_json(video);
                int w = 0, h = 0;
                const int copied = yalo_video_copy_frame(video, buffer.get(), YALO_VIDEO_MAX_FRAME_BYTES, &w, &h);
                if (copied > 0) {
                    result = (w != 0 && h != 0) ? 1 : 0;
                    break;
                }
                if (!video->error.empty()) break;
                // The media framework delivers its events through the event loop.
                QEventLoop loop;
                // Runs the loop for about 25 ms per round, which also paces the polling.
                QTimer::singleShot(25, &loop, &QEventLoop::quit);
                loop.exec();
            }
            yalo_video_destroy(video);
        }
    }
    // Deleted last, after the video and its Qt objects are gone.
    delete own_app;
    return result;
}

}  // extern "C"
