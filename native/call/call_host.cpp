/*
 * Runs one audio and video call on an engine taken from a provider and offers it to callers as
 * plain C functions. The phase goes from 0 (out) to 1 (entering), 2 (in the room), 3 (leaving) and
 * back to 0, with the engine's callbacks confirming entry and exit. Callbacks update shared state
 * under lock_ and leave device starts and remote view changes as notes for step(). That runs only
 * when state_changes() or state_json() is called, so the owner must keep polling for the call to
 * advance.
 */
#include "call/call_host.hpp"

#include <time.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/text.hpp"
#include "rtc/webrtc_engine.hpp"
#include "yalo_rtc.h"

#if __has_include(<QtGui/QGuiApplication>)
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#define YALO_CALL_HOST_QT 1
#endif

namespace call {
namespace {

using Json = nlohmann::json;

// Milliseconds from a clock that wall time changes do not move, so timeouts and spacings hold: 2 s
// and 345678901 ns give 2345.
std::uint64_t system_ticks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
}

// With Qt, a window counts as visible only if it is one of this application's windows and is
// shown; a null pointer, no application or no match gives false. Without the Qt headers at build
// time, any window that is not null counts as visible.
bool platform_window_visible(void* window) {
    if (!window) return false;
#ifdef YALO_CALL_HOST_QT
    if (!QGuiApplication::instance()) return false;
    for (QWindow* w : QGuiApplication::allWindows()) {
        // Only windows that already have a platform window; winId() would create one.
        if (w->handle() && w->winId() == reinterpret_cast<WId>(window)) return w->isVisible();
    }
    return false;
#else
    return true;
#endif
}

// A static inside a function is ready at its first use, so a maker can be registered while other
// static objects are still being built.
SceneLayerMaker& scene_layer_maker() {
    static SceneLayerMaker maker = nullptr;
    return maker;
}

std::string text_of(const char* text) { return text ? std::string(text) : std::string(); }

// Reads a counter back from the state. A missing key, a negative number or another type gives 0,
// so the first cameraAttempt becomes 1.
std::uint64_t counter_of(const Json& state, const char* key) {
    auto it = state.find(key);
    if (it != state.end() && it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it != state.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    return 0;
}

}  // namespace

// The size rule for both directions: send_message refuses and on_recv_custom_cmd_msg drops
// whatever fails it. Both ends of the range for 3 are allowed, and a command other than 3 or 4
// never passes.
bool message_size_fits(std::int64_t cmd_id, std::uint64_t length) {
    if (cmd_id == 3) return length >= 118 && length <= 910;
    if (cmd_id == 4) return length == 136;
    return false;
}

// An I420 picture: a full brightness plane, then two quarter-size colour planes left at 128, which
// is grey. A bright bar, 43 pixels wide away from the edges, lies over stripes 80 pixels wide and
// moves one pixel per index, wrapping at the width. All rows are alike, so one is built and
// copied.
Picture synthetic_picture(std::uint64_t index) {
    constexpr std::size_t luma = std::size_t(SYNTHETIC_WIDTH) * SYNTHETIC_HEIGHT;
    Picture picture(luma + luma / 2, 128);
    const std::int64_t pos = static_cast<std::int64_t>(index % SYNTHETIC_WIDTH);
    std::uint8_t row[SYNTHETIC_WIDTH];
    for (std::int64_t x = 0; x < std::int64_t(SYNTHETIC_WIDTH); ++x) {
        if (std::llabs(x - pos) < 22) row[x] = 220;
        else row[x] = (x / 80) % 2 == 1 ? 104 : 64;
    }
    for (std::size_t y = 0; y < SYNTHETIC_HEIGHT; ++y) std::memcpy(&picture[y * SYNTHETIC_WIDTH], row, SYNTHETIC_WIDTH);
    return picture;
}

// Block number index of a steady tone, 320 samples or 20 ms at 16000 a second. The phase counts
// samples from block 0, so block 1 begins at sample 320 and joins the previous one without a
// click.
void synthetic_tone(std::uint64_t index, std::int16_t (&samples)[320]) {
    for (std::uint64_t n = 0; n < 320; ++n) {
        double phase = static_cast<double>(index * 320 + n) * 2764.60153508 / 16000.0;
        samples[n] = static_cast<std::int16_t>(std::trunc(300.0 * std::sin(phase)));
    }
}

// Anything not given in the options gets its real counterpart: the WebRTC provider, the monotonic
// clock and the platform's window check.
Host::Host(Options options)
    : window_(options.window),
      provider_(options.provider ? options.provider : &rtc::webrtc_engine_provider()),
      ticks_(options.ticks ? std::move(options.ticks) : std::function<std::uint64_t()>(system_ticks)),
      window_visible_(options.window_visible ? std::move(options.window_visible)
                                             : std::function<bool(void*)>(platform_window_visible)) {
    state_ = Json::object({{"exitSeen", false}, {"phase", 0}, {"status", "未加入通话"}});
}

// The caller holds lock_. The change count rises only when a value really differs, which is what
// lets state_json() keep its old text.
void Host::set_state(const char* key, Json value) {
    auto it = state_.find(key);
    // The type too: 2 and 2.0 compare equal but are written differently.
    if (it != state_.end() && it->type() == value.type() && *it == value) return;
    state_[key] = std::move(value);
    ++state_changes_;
}

void register_scene_layer(SceneLayerMaker maker) { scene_layer_maker() = maker; }

Host::~Host() {
    // The views go first: the preview reads this host's pictures.
    scene_.reset();
    // Cleared first, so frames that still arrive during the teardown are dropped.
    accepting_ = false;
    if (cloud_) {
        // With the callback gone before leave(), the end of this exit is not reported to a host
        // that is being destroyed.
        cloud_->remove_callback(this);
        cloud_->set_local_video_render_callback(rtc::PIXEL_FORMAT_UNKNOWN, rtc::BUFFER_TYPE_UNKNOWN, nullptr);
        std::string remote;
        {
            // Copied out so that lock_ is free during the engine call; a callback may need it at
            // that moment.
            std::lock_guard guard(lock_);
            remote = remote_user_;
        }
        if (!remote.empty())
            cloud_->set_remote_video_render_callback(remote.c_str(), rtc::PIXEL_FORMAT_UNKNOWN,
                                                     rtc::BUFFER_TYPE_UNKNOWN, nullptr);
        leave();
        provider_->release(cloud_);
        cloud_ = nullptr;
    }
}

std::uint64_t Host::now() const { return ticks_(); }

// Made at the first request and null when no maker is registered. The layer holds a function that
// points to this host, so it must not outlive it.
SceneLayer* Host::scene_layer() {
    if (!scene_ && scene_layer_maker())
        scene_ = scene_layer_maker()(window_, [this](bool remote, CallFrame& frame) { return preview_frame(remote, frame); });
    return scene_.get();
}

// Copies a picture only if it is newer than the one the view holds, judged by seq. On false the
// view's frame is untouched, so it can go on showing what it has.
bool Host::preview_frame(bool remote, CallFrame& frame) {
    std::lock_guard guard(lock_);
    const std::string& user = remote ? remote_user_ : own_user_;
    if (user.empty()) return false;
    auto it = latest_frames_.find(user);
    if (it == latest_frames_.end() || it->second.seq <= frame.seq) return false;
    frame = it->second;
    return true;
}

void Host::enter_room(std::uint32_t sdk_app_id, const std::string& user_id, const std::string& user_sig,
                      const std::string& room_id, const std::string& private_map_key, bool synthetic, bool mic,
                      bool camera) {
    // Entering works only from phase 0. While a leave is under way the call is ignored, so a new
    // entry has to wait for on_exit_room.
    if (phase_ != 0) return;
    // The engine is kept after a call ends and used for the next one; the destructor releases it.
    if (!cloud_) cloud_ = provider_->acquire();
    if (!cloud_) return;
    cloud_->set_console_enabled(false);
    cloud_->set_log_level(rtc::LOG_LEVEL_NONE);
    // Removing first keeps a kept engine from holding this host twice and reporting each event
    // double.
    cloud_->remove_callback(this);
    cloud_->add_callback(this);
    {
        std::lock_guard guard(lock_);
        own_user_ = user_id;
        remote_user_.clear();
        latest_frames_.clear();
        pending_messages_.clear();
        video_changes_.clear();
        present_users_.clear();
        video_users_.clear();
        local_frames_ = 0;
        remote_frames_ = 0;
        decoded_audio_frames_ = 0;
        map_key_updates_ = 0;
        // A new object rather than edits, so errors, users and figures of the previous call
        // disappear. It bypasses set_state, so the change count is raised by hand, and written_ is
        // emptied to make the next state_changes() write mic, camera and the frame counts again.
        state_ = Json::object({{"phase", 1},
                               {"sdk", text_of(cloud_->version())},
                               {"status", "正在加入腾讯房间…"},
                               {"exitSeen", false},
                               {"synthetic", synthetic}});
        ++state_changes_;
        written_.reset();
    }
    // Set before the engine is asked to enter, because on_enter_room ignores an answer in any
    // other phase.
    phase_ = 1;
    synthetic_ = synthetic;
    mic_wanted_ = mic;
    camera_wanted_ = camera;
    accepting_ = true;
    enter_tick_ = now();
    // on_render_video_frame accepts only this pixel format, so the two must stay the same.
    cloud_->set_local_video_render_callback(rtc::PIXEL_FORMAT_BGRA32, rtc::BUFFER_TYPE_BUFFER, this);
    cloud_->set_video_encoder_param(rtc::EncoderParam{rtc::RESOLUTION_640_360, rtc::RESOLUTION_MODE_LANDSCAPE, 15,
                                                      500, 100, true});
    cloud_->enable_custom_video_capture(rtc::STREAM_MAIN, synthetic);
    cloud_->enable_custom_audio_capture(synthetic);
    cloud_->mute_all_remote_audio(false);
    cloud_->set_audio_playout_volume(synthetic ? 0 : 100);
    rtc::EnterParams params;
    params.sdk_app_id = sdk_app_id;
    params.user_id = user_id;
    params.user_sig = user_sig;
    // The numeric room id stays 0; the room is named by the text id.
    params.room_id = 0;
    params.str_room_id = room_id;
    params.role = rtc::ROLE_ANCHOR;
    params.private_map_key = private_map_key;
    params.service_url = service_;
    cloud_->enter_room(params, rtc::SCENE_VIDEO_CALL);
}

// Read only by enter_room, so a url set during a call counts from the next entry.
void Host::set_service(std::string url) { service_ = std::move(url); }

// Does nothing when already out or leaving, so repeated calls are harmless. Phase and accepting_
// change before the devices stop, so late frames are refused. The phase returns to 0 only in
// on_exit_room.
void Host::leave() {
    if (!cloud_) return;
    std::int32_t p = phase_;
    if (p == 0 || p == 3) return;
    phase_ = 3;
    accepting_ = false;
    cloud_->stop_local_preview();
    cloud_->stop_local_audio();
    cloud_->stop_all_remote_view();
    mic_wanted_ = false;
    camera_wanted_ = false;
    cloud_->exit_room();
}

// The wish is stored even when the microphone cannot start yet. Turned on during phase 1, it takes
// effect when step() starts the devices after entry.
void Host::set_mic(bool on) {
    mic_wanted_ = on;
    if (!cloud_) return;
    if (on) {
        start_mic();
    } else {
        cloud_->mute_local_audio(true);
        cloud_->stop_local_audio();
    }
}

void Host::set_camera(bool on) {
    camera_wanted_ = on;
    if (!cloud_) return;
    if (on) {
        start_camera();
    } else {
        cloud_->stop_local_preview();
        // Drops the last own picture, so the preview and copy_frame do not keep serving it after
        // the camera is off.
        std::lock_guard guard(lock_);
        latest_frames_.erase(own_user_);
    }
}

// Starts only inside a room and when wanted, so set_camera and step() can call it without
// checking. The permission is taken as given until an error or warning sets it to denied, and
// ready waits for on_camera_did_ready. The lock ends before the engine call, whose callbacks may
// need it.
void Host::start_camera() {
    if (!cloud_ || phase_ != 2 || !camera_wanted_) return;
    {
        std::lock_guard guard(lock_);
        set_state("cameraAttempt", counter_of(state_, "cameraAttempt") + 1);
        set_state("cameraReady", false);
        set_state("cameraStartRequested", true);
        set_state("cameraPermission", "authorized");
    }
    cloud_->start_local_preview();
}

void Host::start_mic() {
    if (!cloud_ || phase_ != 2 || !mic_wanted_) return;
    {
        std::lock_guard guard(lock_);
        set_state("micReady", false);
        set_state("micStartRequested", true);
        set_state("micPermission", "authorized");
    }
    // Undoes the mute that set_mic(false) leaves behind.
    cloud_->mute_local_audio(false);
    cloud_->start_local_audio(rtc::AUDIO_QUALITY_SPEECH);
}

void Host::step() {
    // An entry without an answer is given up. leave() moves the phase to 3, so an answer that
    // comes later is ignored by on_enter_room.
    if (phase_ == 1 && now() - enter_tick_ > ENTER_TIMEOUT_MS) {
        {
            std::lock_guard guard(lock_);
            set_state("error", "ENTER_TIMEOUT");
        }
        leave();
    }
    if (phase_ != 2 || !cloud_) return;

    bool start = false;
    std::map<std::string, bool> changes;
    {
        // Takes all the notes in one go and works on them without the lock. The map keeps one
        // entry per user, so of several changes since the last step only the latest is carried
        // out.
        std::lock_guard guard(lock_);
        start = start_devices_;
        start_devices_ = false;
        changes.swap(video_changes_);
    }
    if (start) {
        start_camera();
        start_mic();
    }
    for (const auto& [user, available] : changes) {
        if (available) {
            {
                std::lock_guard guard(lock_);
                // Only one remote picture is shown at a time. Another user's video is passed over
                // while the place is taken, and on_remote_user_leave_room queues it again if that
                // user takes over.
                if (!remote_user_.empty() && remote_user_ != user) continue;
                // Recorded before the view starts, because on_render_video_frame drops frames of a
                // user it does not know.
                remote_user_ = user;
                set_state("remoteUser", user);
                set_state("remoteVideo", true);
            }
            cloud_->set_remote_video_render_callback(user.c_str(), rtc::PIXEL_FORMAT_BGRA32, rtc::BUFFER_TYPE_BUFFER,
                                                     this);
            cloud_->start_remote_view(user.c_str(), rtc::STREAM_MAIN);
        } else {
            cloud_->stop_remote_view(user.c_str(), rtc::STREAM_MAIN);
            cloud_->set_remote_video_render_callback(user.c_str(), rtc::PIXEL_FORMAT_UNKNOWN,
                                                     rtc::BUFFER_TYPE_UNKNOWN, nullptr);
            std::lock_guard guard(lock_);
            latest_frames_.erase(user);
            // Cleared only if this user is still the one shown. When one user leaves and another
            // takes over in the same step, the newcomer may already be in place.
            if (remote_user_ == user) {
                remote_user_.clear();
                set_state("remoteVideo", false);
            }
        }
    }

    const std::uint64_t t = now();
    // With real devices the engine captures by itself, so the only periodic work is counting
    // cameras. When no count comes back the last one stands.
    if (!synthetic_) {
        if (t - last_device_tick_ >= DEVICE_COUNT_MS) {
            last_device_tick_ = t;
            if (auto count = cloud_->device_count(rtc::DEVICE_TYPE_CAMERA)) {
                std::lock_guard guard(lock_);
                set_state("cameraDeviceCount", *count);
            }
        }
        return;
    }
    // At most one picture per step, and the tick moves to now, so slow polling sends fewer
    // pictures and does not catch up in a burst.
    if (camera_wanted_ && t - last_video_tick_ >= SYNTHETIC_VIDEO_MS) {
        last_video_tick_ = t;
        Picture picture = synthetic_picture(synthetic_video_count_);
        ++synthetic_video_count_;
        rtc::VideoFrame frame;
        frame.pixel_format = rtc::PIXEL_FORMAT_I420;
        frame.buffer_type = rtc::BUFFER_TYPE_BUFFER;
        frame.data = picture.data();
        frame.length = static_cast<std::uint32_t>(picture.size());
        frame.width = SYNTHETIC_WIDTH;
        frame.height = SYNTHETIC_HEIGHT;
        frame.timestamp = cloud_->generate_custom_pts();
        frame.rotation = 0;
        cloud_->send_custom_video_data(rtc::STREAM_MAIN, frame);
    }
    if (mic_wanted_ && t - last_audio_tick_ >= SYNTHETIC_AUDIO_MS) {
        last_audio_tick_ = t;
        std::int16_t samples[320];
        synthetic_tone(synthetic_audio_count_, samples);
        ++synthetic_audio_count_;
        rtc::AudioFrame frame;
        frame.format = rtc::AUDIO_FORMAT_PCM;
        frame.data = reinterpret_cast<const std::uint8_t*>(samples);
        // 320 samples of two bytes, so 640 bytes for 20 ms of mono sound.
        frame.length = sizeof samples;
        frame.sample_rate = 16000;
        frame.channels = 1;
        frame.timestamp = cloud_->generate_custom_pts();
        cloud_->send_custom_audio_data(frame);
    }
}

// Returns a count that grows with each change, so a caller can compare it with the last one before
// fetching the text. step() and the scene's report come before the lock, because step() takes
// lock_ itself and so does preview_frame, which the scene can call.
std::uint64_t Host::state_changes() {
    step();
    const bool visible = window_visible_(window_);
    Json scene_state = Json::object();
    if (scene_) scene_->report(scene_state);
    std::lock_guard guard(lock_);
    // The scene's members are its report alone: one it no longer gives goes.
    for (const auto& key : scene_keys_)
        if (!scene_state.contains(key) && state_.erase(key)) {
            // written_ is emptied too, so that if the scene's member shared a name with one of the
            // host's own, such as mic, the host's value is written back.
            ++state_changes_;
            written_.reset();
        }
    scene_keys_.clear();
    for (auto& [key, value] : scene_state.items()) {
        set_state(key.c_str(), std::move(value));
        scene_keys_.push_back(key);
    }
    // Mostly as they were: written only when one of them moved.
    const Periodic now{phase_.load(), mic_wanted_.load(), camera_wanted_.load(), local_frames_, remote_frames_, visible};
    if (written_ != now) {
        set_state("phase", now.phase);
        set_state("mic", now.mic);
        set_state("camera", now.camera);
        set_state("localFrames", now.local_frames);
        set_state("remoteFrames", now.remote_frames);
        set_state("windowVisible", now.visible);
        written_ = now;
    }
    return state_changes_;
}

// The pointer refers to text owned by the host; the caller must copy it if it is needed after the
// next call, which may replace it.
const char* Host::state_json() {
    const std::uint64_t changes = state_changes();
    // The lock was free for a moment, so a callback may have changed the state after changes was
    // read. The text then holds newer data under an older count, and the next call writes it
    // again; no change is lost.
    std::lock_guard guard(lock_);
    // Ids and the version come from the engine; text that is not UTF-8 is repaired.
    if (!text_written_ || text_changes_ != changes)
        state_text_ = state_.dump(-1, ' ', false, Json::error_handler_t::replace);
    text_written_ = true;
    text_changes_ = changes;
    return state_text_.c_str();
}

// True means the request was handed to the engine, not that it was accepted; acceptance shows
// later as a higher mapKeyUpdates.
bool Host::update_private_map_key(const std::string& key) {
    if (phase_ != 2 || key.empty() || !cloud_) return false;
    Json request = {{"api", "updatePrivateMapKey"}, {"params", {{"privateMapKey", key}}}};
    cloud_->call_experimental_api(request.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    return true;
}

// Answers with empty text for any query; the pointer belongs to the host.
const char* Host::query_text(std::uint32_t, const std::string&) {
    query_answer_.clear();
    return query_answer_.c_str();
}

// Returns the bytes copied, 0 when there is no picture newer than after_seq, or -1 when the buffer
// is null or too small. Nothing is written for 0 or -1, and the picture stays stored, so the call
// can be repeated with more room. The four results besides the pixels may be null.
std::int32_t Host::copy_frame(const std::string& user_id, std::uint64_t after_seq, std::uint8_t* buffer,
                              std::uint32_t capacity, std::uint32_t* width, std::uint32_t* height,
                              std::uint64_t* seq, std::int32_t* rotation) {
    std::lock_guard guard(lock_);
    auto it = latest_frames_.find(user_id);
    if (it == latest_frames_.end() || it->second.seq <= after_seq) return 0;
    const CallFrame& frame = it->second;
    if (frame.pixels.size() > capacity || !buffer) return -1;
    std::memcpy(buffer, frame.pixels.data(), frame.pixels.size());
    if (width) *width = frame.width;
    if (height) *height = frame.height;
    if (seq) *seq = frame.seq;
    if (rotation) *rotation = frame.rotation;
    return static_cast<std::int32_t>(frame.pixels.size());
}

// Hands out one sender's message per call and returns its size, or 0 for none. The message leaves
// the queue before the buffers are checked, so a call with too little room also uses it up. The
// sender's buffer needs one byte more than the id for the terminator.
std::uint32_t Host::pop_message(std::uint32_t cmd_id, char* sender, std::uint32_t sender_capacity,
                                std::uint8_t* data, std::int32_t data_capacity) {
    std::lock_guard guard(lock_);
    auto& senders = pending_messages_[cmd_id];
    if (senders.empty()) return 0;
    auto first = senders.begin();
    const std::string id = first->first;
    std::vector<std::uint8_t> bytes = std::move(first->second);
    senders.erase(first);
    if (!sender || !data || data_capacity < 0) return 0;
    if (std::uint64_t(id.size()) + 1 > sender_capacity || bytes.size() > std::uint64_t(data_capacity)) return 0;
    std::memcpy(sender, id.c_str(), id.size() + 1);
    std::memcpy(data, bytes.data(), bytes.size());
    return static_cast<std::uint32_t>(bytes.size());
}

bool Host::send_message(std::int32_t cmd_id, const std::uint8_t* data, std::uint32_t length) {
    if (phase_ != 2 || !cloud_ || !data || !message_size_fits(cmd_id, length)) return false;
    const std::uint64_t t = now();
    auto it = last_send_.find(cmd_id);
    const std::uint64_t last = it == last_send_.end() ? 0 : it->second;
    if (t - last < SEND_SPACING_MS) return false;
    // Noted before the engine answers, so a send that the engine refuses also uses up its turn.
    // The spacing is kept per command, so commands 3 and 4 do not hold each other back.
    last_send_[cmd_id] = t;
    return cloud_->send_custom_cmd_msg(static_cast<std::uint32_t>(cmd_id), data, length, false, false);
}

// ---- engine callbacks ----

void Host::on_error(std::int32_t code, const char*) {
    std::lock_guard guard(lock_);
    // Replaces the authorized that start_camera or start_mic wrote in advance.
    if (code == rtc::ERR_CAMERA_NOT_AUTHORIZED) set_state("cameraPermission", "denied");
    if (code == rtc::ERR_MIC_NOT_AUTHORIZED) set_state("micPermission", "denied");
    set_state("error", code);
    set_state("status", "腾讯 SDK 错误 (" + std::to_string(code) + ")，请检查网络或设备权限");
}

void Host::on_private_map_key_accepted() {
    std::lock_guard guard(lock_);
    // Room-key updates of this call that the media side accepted.
    set_state("mapKeyUpdates", ++map_key_updates_);
}

void Host::on_warning(std::int32_t code, const char*) {
    std::lock_guard guard(lock_);
    if (code == 1112) set_state("cameraPermission", "denied");
    if (code == 1203) set_state("micPermission", "denied");
    set_state("warning", code);
}

void Host::on_enter_room(std::int64_t result) {
    std::lock_guard guard(lock_);
    // Only an entry in progress is answered. A negative result is an error and returns to phase 0,
    // from where enter_room works again; otherwise it is stored as enterMs, so 320 means in the
    // room with enterMs 320.
    if (phase_ != 1) return;
    if (result < 0) {
        set_state("error", result);
        set_state("status", result == rtc::ERR_MEDIA_SERVER_REFUSED ? rtc::MEDIA_SERVER_REFUSED_TEXT : "腾讯入房失败");
        phase_ = 0;
    } else {
        phase_ = 2;
        // Leaves the device start to the next step(), so the engine is not called from inside its
        // own callback.
        start_devices_ = true;
        set_state("enterMs", result);
        set_state("status", "已连接腾讯 TRTC");
    }
}

// Works from any phase, so a room closed from the other side ends the call in the same way as
// leave(). Phase 0 opens the way for the next enter_room.
void Host::on_exit_room(std::int32_t reason) {
    std::lock_guard guard(lock_);
    phase_ = 0;
    mic_wanted_ = false;
    camera_wanted_ = false;
    accepting_ = false;
    latest_frames_.clear();
    video_changes_.clear();
    present_users_.clear();
    video_users_.clear();
    set_state("exitSeen", true);
    set_state("exitReason", reason);
    set_state("remotePresent", false);
    set_state("status", "已退出，摄像头和麦克风已释放");
}

void Host::on_remote_user_enter_room(const char* user_id) {
    std::lock_guard guard(lock_);
    if (phase_ != 2) return;
    const std::string user = text_of(user_id);
    present_users_.insert(user);
    set_state("remotePresent", true);
    const std::string shown = state_.value("remoteUser", "");
    // The user on show keeps the place while present; a newcomer takes it only when it is empty or
    // its user has gone.
    if (shown.empty() || !present_users_.contains(shown)) set_state("remoteUser", user);
    // A member who comes in without video is reported by no availability change: until
    // one says otherwise its video is not there.
    if (!state_.contains("remoteVideo")) set_state("remoteVideo", false);
}

void Host::on_remote_user_leave_room(const char* user_id, std::int32_t) {
    const std::string user = text_of(user_id);
    std::lock_guard guard(lock_);
    // Only noted here; the next step() stops the view.
    video_changes_[user] = false;
    latest_frames_.erase(user);
    for (auto& [cmd, senders] : pending_messages_) senders.erase(user);
    present_users_.erase(user);
    video_users_.erase(user);
    set_state("remotePresent", !present_users_.empty());
    if (remote_user_ == user || present_users_.empty()) {
        // Freed at once, so the next user can take the place in the same step, whichever of the
        // two changes comes first.
        remote_user_.clear();
        set_state("remoteVideo", false);
    }
    if (state_.value("remoteUser", "") != user) return;
    // The one shown left: a user who stays takes the tile, with its video if it is up.
    if (present_users_.empty()) return;
    // Starts with the first user present and prefers one with video: if the shown user leaves and
    // B has none but C has, C is shown.
    std::string next = *present_users_.begin();
    for (const auto& u : present_users_)
        if (video_users_.contains(u)) {
            next = u;
            break;
        }
    set_state("remoteUser", next);
    // This user's video was passed over while another was shown, so the change is queued again.
    if (video_users_.contains(next)) video_changes_[next] = true;
}

void Host::on_user_video_available(const char* user_id, bool available) {
    std::lock_guard guard(lock_);
    if (phase_ != 2) return;
    const std::string user = text_of(user_id);
    // Two records with different lives: video_users_ remembers who has video now, while
    // video_changes_ is emptied by each step().
    if (available) video_users_.insert(user);
    else video_users_.erase(user);
    video_changes_[user] = available;
}

void Host::on_user_audio_available(const char* user_id, bool available) {
    std::lock_guard guard(lock_);
    // There is one audio flag, and it speaks for the user shown; news about others is ignored.
    if (phase_ != 2 || state_.value("remoteUser", "") != text_of(user_id)) return;
    set_state("remoteAudio", available);
}

void Host::on_first_video_frame(const char* user_id, std::int32_t, std::uint32_t, std::uint32_t) {
    std::lock_guard guard(lock_);
    // An empty or null id stands for the local user.
    if (user_id && *user_id) set_state("firstRemote", true);
    else set_state("firstLocal", true);
}

void Host::on_first_audio_frame(const char* user_id) {
    if (!user_id || !*user_id) return;
    std::lock_guard guard(lock_);
    set_state("firstAudio", true);
}

void Host::on_statistics(const rtc::Statistics& statistics) {
    // Sums over all streams, so with two remote users rxFps is the total of both. The audio frames
    // are added to a running total that enter_room resets: reports of 50 and 48 give 98.
    std::uint32_t tx_video = 0, tx_audio = 0, rx_video = 0, rx_audio = 0, rx_fps = 0;
    std::uint64_t audio_frames = 0;
    for (const auto& local : statistics.local) {
        tx_video += local.video_bitrate;
        tx_audio += local.audio_bitrate;
    }
    for (const auto& remote : statistics.remote) {
        rx_video += remote.video_bitrate;
        rx_audio += remote.audio_bitrate;
        rx_fps += remote.frame_rate;
        audio_frames += remote.audio_frames;
    }
    std::lock_guard guard(lock_);
    // Remote audio frames the engine decoded since the room was entered.
    decoded_audio_frames_ += audio_frames;
    set_state("decodedAudioFrames", decoded_audio_frames_);
    set_state("rtt", statistics.rtt);
    set_state("downLoss", statistics.down_loss);
    set_state("txVideo", tx_video);
    set_state("txAudio", tx_audio);
    set_state("rxVideo", rx_video);
    set_state("rxAudio", rx_audio);
    set_state("rxFps", rx_fps);
}

void Host::on_camera_did_ready() {
    std::lock_guard guard(lock_);
    set_state("cameraReady", true);
}

void Host::on_mic_did_ready() {
    std::lock_guard guard(lock_);
    set_state("micReady", true);
}

void Host::on_recv_custom_cmd_msg(const char* user_id, std::int32_t cmd_id, std::uint32_t, const std::uint8_t* message,
                                  std::uint32_t size) {
    if (phase_ != 2 || !user_id || !message) return;
    const std::size_t sender_len = std::strlen(user_id);
    if (sender_len > MAX_SENDER_BYTES || !message_size_fits(cmd_id, size)) return;
    std::lock_guard guard(lock_);
    // Keeps one message per command and sender, and a newer one replaces it. When the table is
    // full a new sender is dropped, while those already in it are still updated.
    auto& senders = pending_messages_[static_cast<std::uint32_t>(cmd_id)];
    std::string sender(user_id, sender_len);
    auto it = senders.find(sender);
    if (it == senders.end()) {
        if (senders.size() >= MAX_PENDING_SENDERS) return;
        senders.emplace(std::move(sender), std::vector<std::uint8_t>(message, message + size));
    } else {
        it->second.assign(message, message + size);
    }
}

void Host::on_render_video_frame(const char* user_id, std::int32_t stream_type, const rtc::VideoFrame* frame) {
    if (!accepting_ || !frame || stream_type != rtc::STREAM_MAIN || frame->pixel_format != rtc::PIXEL_FORMAT_BGRA32 ||
        !frame->data || frame->width < 1 || frame->width > MAX_FRAME_SIDE || frame->height < 1 ||
        frame->height > MAX_FRAME_SIDE)
        return;
    // Four bytes a pixel, so 640 by 360 needs 921600. A longer buffer is accepted and only this
    // part is copied.
    const std::size_t bytes = std::size_t(frame->width) * frame->height * 4;
    if (frame->length < bytes) return;
    // Copied before taking the lock, so a large picture does not hold up the readers.
    std::vector<std::uint8_t> pixels(frame->data, frame->data + bytes);

    std::lock_guard guard(lock_);
    // Checked again, because the call may have been left during the copy.
    if (!accepting_) return;
    const std::string key = user_id && *user_id ? std::string(user_id) : own_user_;
    // Keeps pictures only of the own user and the one shown, so others in the room take no memory.
    if (key != own_user_ && key != remote_user_) return;
    // One counter for all users, not reset by a new call, so a seq a reader remembers from earlier
    // stays lower than that of any new picture.
    ++frame_counter_;
    CallFrame& stored = latest_frames_[key];
    stored.pixels = std::move(pixels);
    stored.width = frame->width;
    stored.height = frame->height;
    stored.rotation = frame->rotation;
    stored.seq = frame_counter_;
    if (key == own_user_) ++local_frames_;
    else ++remote_frames_;
}

}  // namespace call

// ---- plain functions ----

struct YaloRtcHost {
    call::Host host;
    explicit YaloRtcHost(call::Host::Options options) : host(std::move(options)) {}
};

namespace {

// Invalid UTF-8 counts as empty text.
std::string arg_text(const char* text) {
    if (!text) return {};
    std::size_t n = std::strlen(text);
    if (!core::is_valid_utf8(std::string_view(text, n))) return {};
    return std::string(text, n);
}

}  // namespace

extern "C" {

// Gives null when there is no memory for the host; the functions below accept a null host. The
// result is released with yalo_rtc_destroy.
YaloRtcHost* yalo_rtc_create(void* window) {
    call::Host::Options options;
    options.window = window;
    return new (std::nothrow) YaloRtcHost(std::move(options));
}

void yalo_rtc_destroy(YaloRtcHost* host) { delete host; }

void yalo_rtc_enter_room(YaloRtcHost* host, uint32_t sdk_app_id, const char* user_id, const char* user_sig,
                         const char* room_id, const char* private_map_key, int32_t synthetic, int32_t mic,
                         int32_t camera) {
    if (!host) return;
    // Any number other than 0 turns a switch on, and text that is null or not valid UTF-8 arrives
    // as empty.
    host->host.enter_room(sdk_app_id, arg_text(user_id), arg_text(user_sig), arg_text(room_id),
                          arg_text(private_map_key), synthetic != 0, mic != 0, camera != 0);
}

void yalo_rtc_set_service(YaloRtcHost* host, const char* url) {
    if (host) host->host.set_service(arg_text(url));
}

void yalo_rtc_leave_room(YaloRtcHost* host) {
    if (host) host->host.leave();
}

void yalo_rtc_set_mic(YaloRtcHost* host, int32_t on) {
    if (host) host->host.set_mic(on != 0);
}

void yalo_rtc_set_camera(YaloRtcHost* host, int32_t on) {
    if (host) host->host.set_camera(on != 0);
}

int32_t yalo_rtc_copy_frame(YaloRtcHost* host, const char* user_id, uint64_t after_seq, uint8_t* buffer,
                            uint32_t capacity, uint32_t* out_width, uint32_t* out_height, uint64_t* out_seq,
                            int32_t* out_rotation) {
    if (!host) return 0;
    return host->host.copy_frame(arg_text(user_id), after_seq, buffer, capacity, out_width, out_height, out_seq,
                                 out_rotation);
}

uint32_t yalo_rtc_pop_message(YaloRtcHost* host, uint32_t cmd_id, char* sender, uint32_t sender_capacity,
                              uint8_t* data, int32_t data_capacity) {
    if (!host) return 0;
    return host->host.pop_message(cmd_id, sender, sender_capacity, data, data_capacity);
}

int32_t yalo_rtc_send_message(YaloRtcHost* host, int32_t cmd_id, const uint8_t* data, uint32_t length) {
    return host && host->host.send_message(cmd_id, data, length) ? 1 : 0;
}

// The caller must not free the text; it belongs to the host or is a constant.
const char* yalo_rtc_state_json(YaloRtcHost* host) { return host ? host->host.state_json() : ""; }

uint64_t yalo_rtc_state_changes(YaloRtcHost* host) { return host ? host->host.state_changes() : 0; }

int32_t yalo_rtc_update_private_map_key(YaloRtcHost* host, const char* key) {
    return host && host->host.update_private_map_key(arg_text(key)) ? 1 : 0;
}

const char* yalo_rtc_query_text(YaloRtcHost* host, uint32_t code, const char* text) {
    if (!host) return "";
    return host->host.query_text(code, arg_text(text));
}

void yalo_rtc_load_web(YaloRtcHost* host, const char* text) {
    // The first of these scene calls creates the layer. Without a host or a registered maker the
    // command is dropped quietly, here and in the functions below.
    if (auto* scene = host ? host->host.scene_layer() : nullptr) scene->load(arg_text(text));
}

void yalo_rtc_set_scene(YaloRtcHost* host, int32_t scene_code) {
    if (auto* scene = host ? host->host.scene_layer() : nullptr) scene->set_scene(scene_code);
}

void yalo_rtc_media_notice(YaloRtcHost* host, int32_t code) {
    if (auto* scene = host ? host->host.scene_layer() : nullptr) scene->notice(code);
}

void yalo_rtc_video_command(YaloRtcHost* host, int32_t code) {
    if (auto* scene = host ? host->host.scene_layer() : nullptr) scene->video_command(code);
}

void yalo_rtc_web_command(YaloRtcHost* host, int32_t code) {
    if (auto* scene = host ? host->host.scene_layer() : nullptr) scene->web_command(code);
}

void yalo_rtc_place_view(YaloRtcHost* host, uint32_t slot, double x, double y, double width, double height) {
    if (auto* scene = host ? host->host.scene_layer() : nullptr) scene->place(slot, x, y, width, height);
}

// Checks that the engine can work on this machine, without a host or a room: 1 for yes, 0 for no.
// The version is examined before the engine is released, and each path that acquired one gives it
// back.
int32_t yalo_rtc_probe(void) {
    rtc::EngineProvider& provider = rtc::webrtc_engine_provider();
    rtc::Engine* engine = provider.acquire();
    if (!engine) return 0;
    engine->set_console_enabled(false);
    const char* version = engine->version();
    // Tests break one part of the check through YALO_RTC_PROBE_BREAK.
    const std::string broken = core::env("YALO_RTC_PROBE_BREAK").value_or("");
    const bool ok = version && *version && rtc::check_runtime(broken);
    provider.release(engine);
    return ok ? 1 : 0;
}

}  // extern "C"
