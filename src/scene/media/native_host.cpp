/*
 * Wraps the C functions of a native call host in the C++ types its callers use. Arguments go out
 * as C strings and 0/1 flags; answers come back as owned strings, JSON, frames or messages that do
 * not point into native memory. One host pointer is held from create() to the destructor, and each
 * call goes through it. The object also keeps the last state text beside its parsed form, and a
 * frame passes from the caller's scratch buffer into its own pixels before it is rotated.
 */
#include "scene/media/native_host.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/text.hpp"
#include "yalo_rtc.h"

namespace scene::media {

std::string c_text_to_string(const char* text) { return text ? core::to_valid_utf8(text) : std::string(); }

// Values 1, 2 and 3 are quarter turns clockwise; any other value leaves the frame as it is. The
// pixels must hold width * height items of four bytes, which copy_frame ensures by its size check.
void rotate_frame(RtcFrame& frame, std::int32_t rotation) {
    if (rotation < 1 || rotation > 3) return;
    const std::uint32_t w = frame.width, h = frame.height;
    std::vector<std::uint8_t> out(frame.pixels.size());
    const auto* in = reinterpret_cast<const std::uint32_t*>(frame.pixels.data());
    auto* px = reinterpret_cast<std::uint32_t*>(out.data());
    // The new row length is the old height after a quarter turn and the old width after a half
    // turn. For a frame 2 wide and 3 high turned clockwise, nw is 3 and pixel (0, 0) lands at (2,
    // 0), index 2.
    const std::uint32_t nw = rotation == 2 ? w : h;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t nx, ny;
            if (rotation == 1) {  // clockwise: (x, y) -> (h-1-y, x)
                nx = h - 1 - y;
                ny = x;
            } else if (rotation == 2) {
                nx = w - 1 - x;
                ny = h - 1 - y;
            } else {  // anticlockwise: (x, y) -> (y, w-1-x)
                nx = y;
                ny = w - 1 - x;
            }
            std::memcpy(&px[std::size_t(ny) * nw + nx], &in[std::size_t(y) * w + x], 4);
        }
    }
    frame.pixels = std::move(out);
    if (rotation != 2) std::swap(frame.width, frame.height);
}

std::shared_ptr<NativeHost> NativeHost::create(void* window_handle) {
    if (!window_handle) core::fatal("Unsupported desktop platform");
    YaloRtcHost* host = yalo_rtc_create(window_handle);
    if (!host) core::fatal("memory allocation of the call host failed");
    // The nothrow form returns null instead of throwing, so the native host can still be destroyed
    // before the program stops. The constructor is private, which rules out std::make_shared.
    NativeHost* handle = new (std::nothrow) NativeHost(host);
    if (!handle) {
        yalo_rtc_destroy(host);
        core::fatal("memory allocation of the call host handle failed");
    }
    return std::shared_ptr<NativeHost>(handle);
}

NativeHost::~NativeHost() { yalo_rtc_destroy(host_); }

void NativeHost::enter_room(const RtcCredentials& credentials, const std::string& room, bool synthetic, bool mic,
                            bool camera) {
    std::string user = core::to_c_string(credentials.user_id);
    std::string sig = core::to_c_string(credentials.user_sig);
    std::string room_id = core::to_c_string(room);
    std::string key = core::to_c_string(credentials.private_map_key);
    // The entry call below does not carry the service address, so it is set on the host first.
    yalo_rtc_set_service(host_, core::to_c_string(credentials.service_url).c_str());
    yalo_rtc_enter_room(host_, credentials.sdk_app_id, user.c_str(), sig.c_str(), room_id.c_str(), key.c_str(),
                        synthetic ? 1 : 0, mic ? 1 : 0, camera ? 1 : 0);
}

void NativeHost::leave_room() { yalo_rtc_leave_room(host_); }
void NativeHost::set_mic(bool on) { yalo_rtc_set_mic(host_, on ? 1 : 0); }
void NativeHost::set_camera(bool on) { yalo_rtc_set_camera(host_, on ? 1 : 0); }

nlohmann::ordered_json NativeHost::state() {
    std::string text = c_text_to_string(yalo_rtc_state_json(host_));
    // An unchanged text gets the stored value back without parsing. Text that is not valid JSON is
    // stored as null, and it too is parsed again only after the text has changed.
    if (state_read_ && text == state_text_) return state_;
    auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
    state_ = parsed.is_discarded() ? nullptr : std::move(parsed);
    state_text_ = std::move(text);
    state_read_ = true;
    return state_;
}

std::optional<std::uint64_t> NativeHost::state_changes() { return yalo_rtc_state_changes(host_); }

std::optional<RtcFrame> NativeHost::copy_frame(const std::string& user, std::uint64_t after_seq,
                                               std::vector<std::uint8_t>& scratch) {
    if (scratch.size() < FRAME_SCRATCH_BYTES) scratch.assign(FRAME_SCRATCH_BYTES, 0);
    std::string id = core::to_c_string(user);
    std::uint32_t width = 0, height = 0;
    std::uint64_t seq = 0;
    std::int32_t rotation = 0;
    const std::int32_t copied =
        yalo_rtc_copy_frame(host_, id.c_str(), after_seq, scratch.data(), static_cast<std::uint32_t>(scratch.size()),
                            &width, &height, &seq, &rotation);
    if (copied <= 0) return std::nullopt;
    // Four bytes per pixel: 1280 by 720 needs 3,686,400. A size that is zero, overflows 64 bits or
    // exceeds the byte count reported as copied gives no frame, so the copy below stays within
    // what was delivered.
    std::uint64_t needed = 0;
    if (__builtin_mul_overflow(std::uint64_t(width) * height, 4u, &needed) || needed == 0 ||
        needed > std::uint64_t(copied))
        return std::nullopt;
    RtcFrame frame;
    frame.seq = seq;
    frame.width = width;
    frame.height = height;
    frame.pixels.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(needed));
    rotate_frame(frame, rotation);
    return frame;
}

bool NativeHost::update_private_map_key(const std::string& key) {
    // A C string ends at its first NUL, so a key containing one would reach the host cut short; it
    // is refused instead.
    if (key.find('\0') != std::string::npos) return false;
    return yalo_rtc_update_private_map_key(host_, key.c_str()) == 1;
}

std::string NativeHost::query_text(std::uint32_t code, const std::string& text) {
    std::string copy = core::to_c_string(text);
    return c_text_to_string(yalo_rtc_query_text(host_, code, copy.c_str()));
}

void NativeHost::load_web(const std::string& text) {
    std::string copy = core::to_c_string(text);
    yalo_rtc_load_web(host_, copy.c_str());
}

void NativeHost::show_scene(std::uint32_t scene) { yalo_rtc_set_scene(host_, static_cast<std::int32_t>(scene)); }
void NativeHost::video_command(std::int32_t code) { yalo_rtc_video_command(host_, code); }
void NativeHost::web_command(std::int32_t code) { yalo_rtc_web_command(host_, code); }
void NativeHost::media_notice(std::int32_t code) { yalo_rtc_media_notice(host_, code); }

void NativeHost::place_view(std::uint32_t slot, double x, double y, double width, double height) {
    yalo_rtc_place_view(host_, slot, x, y, width, height);
}

bool NativeHost::send_message(std::int32_t cmd_id, const std::vector<std::uint8_t>& data) {
    return yalo_rtc_send_message(host_, cmd_id, data.data(), static_cast<std::uint32_t>(data.size())) == 1;
}

std::optional<NativeHost::Message> NativeHost::pop_message(std::uint32_t cmd_id) {
    char sender[513] = {};
    std::uint8_t data[910] = {};
    const std::uint32_t n = yalo_rtc_pop_message(host_, cmd_id, sender, sizeof sender, data, sizeof data);
    // A length of 0 means no message. One above the buffer size is refused too, because data + n
    // would point past the array.
    if (n == 0 || n > sizeof data) return std::nullopt;
    return Message{c_text_to_string(sender), std::vector<std::uint8_t>(data, data + n)};
}

}  // namespace scene::media
