/*
 * Takes the engine's public calls on the caller's thread and turns them into work for one worker
 * thread. A call stores its switch, in most cases under a mutex, and posts a task that applies the
 * stored state to the pipelines. Media frames and custom messages skip that queue and go out
 * directly on the calling thread, with the source or channel protected against the worker. Between
 * tasks the worker polls the pipeline buses and, while in a room, sends keepalives, switches and
 * statistics. Shutdown queues a last teardown and waits until the queue has run dry.
 */
#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/text.hpp"
#include "rtc/webrtc_engine_impl.hpp"

namespace rtc {
namespace detail {

// Events come from the media server: any key may be missing.
using core::json::member;

// The worker starts in the body, not in the initializer list, because run() uses the queue, its
// mutex and other members that must all be constructed by then.
WebrtcEngine::WebrtcEngine(WebrtcOptions options) : options_(std::move(options)) {
    ensure_gst();
    worker_ = std::thread([this] { run(); });
}

// The order matters: post() refuses tasks once quit_ is set, so teardown goes in first, and run()
// returns only when the queue is empty, so it still gets done. Must not be called from a task on
// the worker, which would then join itself.
WebrtcEngine::~WebrtcEngine() {
    post([this] { teardown(); });
    {
        // Set under the queue's mutex so that the worker cannot miss the wake-up between testing
        // quit_ and going to sleep.
        std::lock_guard guard(q_mu_);
        quit_ = true;
    }
    q_cv_.notify_all();
    worker_.join();
    if (monitor_) {
        gst_device_monitor_stop(monitor_);
        gst_object_unref(monitor_);
    }
}

void WebrtcEngine::add_callback(EngineCallback* callback) {
    std::lock_guard guard(cb_mutex_);
    callback_ = callback;
}

// A late removal of an earlier callback leaves a newer one in place.
void WebrtcEngine::remove_callback(EngineCallback* callback) {
    std::lock_guard guard(cb_mutex_);
    if (callback_ == callback) callback_ = nullptr;
}

void WebrtcEngine::enter_room(const EnterParams& params, std::int32_t) {
    // The parameters are copied into the task, since it may run after the caller's object is gone.
    post([this, params] { start_entry(params); });
}

void WebrtcEngine::exit_room() {
    // Custom messages stop at once; the worker ends the call next.
    phase_ = Phase::leaving;
    post([this] { leave(EXIT_BY_USER, true); });
}

// Only BGRA32 is delivered; asking for another format removes the current callback, as passing
// null does.
void WebrtcEngine::set_local_video_render_callback(std::int32_t format, std::int32_t, VideoRenderCallback* callback) {
    std::lock_guard guard(cb_mutex_);
    local_render_ = format == PIXEL_FORMAT_BGRA32 ? callback : nullptr;
}

// A null user id stands for the empty key. A null callback or a format other than BGRA32 removes
// that user's entry.
void WebrtcEngine::set_remote_video_render_callback(const char* user_id, std::int32_t format, std::int32_t,
                                      VideoRenderCallback* callback) {
    std::lock_guard guard(cb_mutex_);
    std::string user = user_id ? user_id : "";
    if (callback && format == PIXEL_FORMAT_BGRA32) remote_render_[user] = callback;
    else remote_render_.erase(user);
}

void WebrtcEngine::set_video_encoder_param(const EncoderParam& param) {
    std::lock_guard guard(mu_);
    encoder_ = param;
}

void WebrtcEngine::enable_custom_video_capture(std::int32_t, bool enable) {
    std::lock_guard guard(mu_);
    custom_video_ = enable;
}

void WebrtcEngine::enable_custom_audio_capture(bool enable) {
    std::lock_guard guard(mu_);
    custom_audio_ = enable;
}

// Unfit frames are dropped without a word: only I420 on the main stream is taken, with even sides
// from 2 to 2048, because the chroma planes have half the width and height.
void WebrtcEngine::send_custom_video_data(std::int32_t stream, const VideoFrame& frame) {
    if (stream != STREAM_MAIN || frame.pixel_format != PIXEL_FORMAT_I420 || !frame.data || frame.width < 2 ||
        frame.height < 2 || frame.width > 2048 || frame.height > 2048 || frame.width % 2 || frame.height % 2)
        return;
    // For 640x480 this is 460800 bytes. A longer buffer is accepted and its tail ignored.
    const std::size_t size = std::size_t(frame.width) * frame.height * 3 / 2;
    if (frame.length < size) return;
    GstElement* src = nullptr;
    std::uint32_t fps;
    {
        std::lock_guard guard(mu_);
        if (!custom_video_ || !preview_on_ || !video_src_) return;
        // The extra reference keeps the source alive after mu_ is released, even if the worker
        // drops video_src_ meanwhile.
        src = GST_ELEMENT(gst_object_ref(video_src_));
        fps = encoder_.fps ? encoder_.fps : 15;
        // Caps are set only when the size changes, and before the push, so the buffer is read with
        // its own dimensions.
        if (frame.width != src_width_ || frame.height != src_height_) {
            src_width_ = frame.width;
            src_height_ = frame.height;
            GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                                G_TYPE_INT, int(frame.width), "height", G_TYPE_INT,
                                                int(frame.height), "framerate", GST_TYPE_FRACTION, int(fps), 1,
                                                nullptr);
            gst_app_src_set_caps(GST_APP_SRC(src), caps);
            gst_caps_unref(caps);
        }
    }
    if (!playing(src)) {
        gst_object_unref(src);
        return;
    }
    // The bytes are copied, so the caller may reuse its frame at once; the push takes over the new
    // buffer.
    GstBuffer* buffer = gst_buffer_new_memdup(frame.data, size);
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    gst_object_unref(src);
}

// Samples are interleaved 16-bit, hence the even length. 20 ms of mono at 48000 Hz is 960 samples
// or 1920 bytes, well within the 8192 limit.
void WebrtcEngine::send_custom_audio_data(const AudioFrame& frame) {
    if (!frame.data || frame.length == 0 || frame.length > 8192 || frame.length % 2 || frame.sample_rate == 0 ||
        frame.channels == 0)
        return;
    GstElement* src = nullptr;
    {
        std::lock_guard guard(mu_);
        // Muted sound is dropped here, before it reaches the pipeline.
        if (!custom_audio_ || !audio_on_ || audio_muted_ || !audio_src_) return;
        src = GST_ELEMENT(gst_object_ref(audio_src_));
        if (frame.sample_rate != src_rate_ || frame.channels != src_channels_) {
            src_rate_ = frame.sample_rate;
            src_channels_ = frame.channels;
            GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                                G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT,
                                                int(frame.sample_rate), "channels", G_TYPE_INT,
                                                int(frame.channels), nullptr);
            gst_app_src_set_caps(GST_APP_SRC(src), caps);
            gst_caps_unref(caps);
        }
    }
    if (playing(src)) gst_app_src_push_buffer(GST_APP_SRC(src), gst_buffer_new_memdup(frame.data, frame.length));
    gst_object_unref(src);
}

// A source stamps a buffer with the running time of its clock; before the pipeline plays it
// has no base time, and a buffer stamped then lies far ahead of the clock, so the sink side
// waits on it forever and that stream never starts.
bool WebrtcEngine::playing(GstElement* src) {
    GstState state = GST_STATE_NULL;
    GstState pending = GST_STATE_VOID_PENDING;
    // The zero timeout makes this a look at the present state without waiting; a source still on
    // its way to PLAYING counts as not playing.
    gst_element_get_state(src, &state, &pending, 0);
    return state == GST_STATE_PLAYING;
}

void WebrtcEngine::mute_all_remote_audio(bool mute) {
    // Stored before posting, so the task sees this value or a later one; several quick changes
    // simply end in the last.
    remote_audio_muted_ = mute;
    post([this] { apply_playout(); });
}

void WebrtcEngine::set_audio_playout_volume(std::int32_t volume) {
    // 100 is not the ceiling: 150 passes unchanged, 200 becomes 150 and -5 becomes 0.
    playout_volume_ = std::clamp(volume, 0, 150);
    post([this] { apply_playout(); });
}

void WebrtcEngine::start_local_preview() {
    {
        std::lock_guard guard(mu_);
        preview_on_ = true;
    }
    post([this] { apply_local_video(); });
}

void WebrtcEngine::stop_local_preview() {
    {
        std::lock_guard guard(mu_);
        // A repeated stop posts no work.
        if (!preview_on_) return;
        preview_on_ = false;
    }
    post([this] { apply_local_video(); });
}

void WebrtcEngine::start_remote_view(const char* user_id, std::int32_t) {
    std::lock_guard guard(cb_mutex_);
    // The set holds each id once, so starting a view twice still needs only one stop.
    viewing_.insert(user_id ? user_id : "");
}

void WebrtcEngine::stop_remote_view(const char* user_id, std::int32_t) {
    std::lock_guard guard(cb_mutex_);
    viewing_.erase(user_id ? user_id : "");
}

void WebrtcEngine::stop_all_remote_view() {
    std::lock_guard guard(cb_mutex_);
    viewing_.clear();
}

void WebrtcEngine::start_local_audio(std::int32_t) {
    {
        std::lock_guard guard(mu_);
        audio_on_ = true;
    }
    post([this] { apply_local_audio(); });
}

void WebrtcEngine::stop_local_audio() {
    {
        std::lock_guard guard(mu_);
        if (!audio_on_) return;
        audio_on_ = false;
    }
    post([this] { apply_local_audio(); });
}

void WebrtcEngine::mute_local_audio(bool mute) {
    {
        std::lock_guard guard(mu_);
        audio_muted_ = mute;
    }
    post([this] { apply_local_audio(); });
}

// Counts cameras only; nullopt means the count is unknown, while 0 means there is no camera. The
// monitor is created on first use and kept running until the destructor. If it fails to start it
// is dropped, so the next call tries afresh.
std::optional<std::uint32_t> WebrtcEngine::device_count(std::int32_t device_type) {
    const char* klass = device_type == DEVICE_TYPE_CAMERA ? "Video/Source" : nullptr;
    if (!klass) return std::nullopt;
    std::lock_guard guard(monitor_mu_);
    if (!monitor_) {
        monitor_ = gst_device_monitor_new();
        gst_device_monitor_add_filter(monitor_, klass, nullptr);
        if (!gst_device_monitor_start(monitor_)) {
            gst_object_unref(monitor_);
            monitor_ = nullptr;
            return std::nullopt;
        }
    }
    GList* devices = gst_device_monitor_get_devices(monitor_);
    const auto count = static_cast<std::uint32_t>(g_list_length(devices));
    // The list and a reference to each device belong to the caller.
    g_list_free_full(devices, gst_object_unref);
    return count;
}

// True means the message was handed to the open data channel, not that it arrived. Wrong
// arguments, being outside a room, too many messages or a channel that is not open give false.
bool WebrtcEngine::send_custom_cmd_msg(std::uint32_t cmd_id, const std::uint8_t* data, std::uint32_t length, bool reliable,
                         bool ordered) {
    if (!in_room(phase_) || !data || cmd_id < 1 || cmd_id > MAX_COMMAND_ID || length < 1 || length > MAX_COMMAND_BYTES)
        return false;
    std::uint32_t seq;
    {
        std::lock_guard guard(mu_);
        const std::uint64_t now = steady_ms();
        while (!command_times_.empty() && now - command_times_.front() >= 1000) command_times_.pop_front();
        // A sliding window, not a fixed second: after 30 messages at 0 ms, one at 999 ms is
        // refused, while at 1000 ms the old times have been removed and it passes. Refused
        // messages are not recorded.
        if (command_times_.size() >= MAX_COMMANDS_PER_SECOND) return false;
        command_times_.push_back(now);
        seq = ++command_seq_;
    }
    // Header: command id, sequence number, flags; then the message.
    std::vector<std::uint8_t> bytes(9 + length);
    // Both numbers go out lowest byte first: command 3 becomes 3 0 0 0 and sequence number 258
    // becomes 2 1 0 0.
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(cmd_id >> (8 * i));
        bytes[4 + i] = static_cast<std::uint8_t>(seq >> (8 * i));
    }
    // Bit 0 is reliable and bit 1 ordered, so both together give 3. They travel in the header
    // only; the same channel is used whatever they say.
    bytes[8] = static_cast<std::uint8_t>((reliable ? 1 : 0) | (ordered ? 2 : 0));
    std::memcpy(bytes.data() + 9, data, length);
    // Held through the send, so the channel cannot be swapped or released under this lock between
    // the state check and the send.
    std::lock_guard guard(channel_mu_);
    if (!out_channel_) return false;
    GstWebRTCDataChannelState state;
    g_object_get(out_channel_, "ready-state", &state, nullptr);
    if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) return false;
    GBytes* payload = g_bytes_new(bytes.data(), bytes.size());
    gst_webrtc_data_channel_send_data(out_channel_, payload);
    g_bytes_unref(payload);
    return true;
}

// Handles one request, updatePrivateMapKey with a non-empty key; malformed JSON and everything
// else is ignored silently.
void WebrtcEngine::call_experimental_api(const char* json) {
    if (!json) return;
    const Json request = janus::read_object(json).value_or(Json());
    if (member(request, "api") != "updatePrivateMapKey" || !member(request, "params").is_object()) return;
    const std::string key = janus::text(member(request, "params"), "privateMapKey");
    if (key.empty()) return;
    post([this, key] {
        // The key is kept whether or not presenting it succeeds; the callback hears only of
        // success.
        room_token_ = key;
        if (present_room_key(key, false)) notify([](EngineCallback& cb) { cb.on_private_map_key_accepted(); });
    });
}

void WebrtcEngine::post(std::function<void()> task) {
    {
        std::lock_guard guard(q_mu_);
        // Once shutdown has begun, tasks are dropped silently.
        if (quit_) return;
        queue_.push_back(std::move(task));
    }
    // Notified after the lock is released, so the woken worker does not run straight into a held
    // mutex.
    q_cv_.notify_one();
}

// Answers of webrtcbin's promises arrive here on its thread and go to the worker.
void WebrtcEngine::local_candidate(Peer* peer, guint mline, const std::string& candidate) {
    post([this, peer, mline, candidate] { trickle(peer, mline, candidate); });
}

// Tasks run one at a time, in posting order and without the queue's lock, so a task may itself
// post more.
void WebrtcEngine::run() {
    auto next_bus = Clock::now() + BUS_PERIOD;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(q_mu_);
            // Wakes for a task, for shutdown or when the bus check is due; in the last case the
            // task stays empty and only periodic() runs.
            q_cv_.wait_until(lock, next_bus, [this] { return quit_ || !queue_.empty(); });
            if (quit_ && queue_.empty()) return;
            if (!queue_.empty()) {
                task = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        if (task) task();
        // Tested after each task too, so a steady flow of work cannot keep the periodic part from
        // running.
        if (Clock::now() >= next_bus) {
            // Counted from now rather than from the missed time, so a long task is followed by one
            // check and not by a burst of them.
            next_bus = Clock::now() + BUS_PERIOD;
            periodic();
        }
    }
}

void WebrtcEngine::periodic() {
    // Buses are read even outside a room, so errors during entry are reported too.
    for (Peer* peer : all_peers()) check_bus(peer);
    if (!janus_ || !in_room(phase_)) return;
    const auto now = Clock::now();
    if (now >= next_keepalive_) {
        next_keepalive_ = now + KEEPALIVE_PERIOD;
        janus_->keepalive();
    }
    // Members who just took us up learn our switches soon, the others with every period.
    if (now < tell_often_until_) tell_switches();
    if (now >= next_stats_) {
        tell_switches();
        report_stats(now);
        next_stats_ = now + STATS_PERIOD;
    }
}

// The pointers are borrowed from publisher_ and subscribers_ and are valid only until that peer is
// removed.
std::vector<Peer*> WebrtcEngine::all_peers() {
    std::vector<Peer*> out;
    if (publisher_) out.push_back(publisher_.get());
    for (auto& [feed, peer] : subscribers_) out.push_back(peer.get());
    return out;
}

void WebrtcEngine::check_bus(Peer* peer) {
    if (!peer->pipeline) return;
    GstBus* bus = gst_element_get_bus(peer->pipeline);
    // Does not block, and it throws away messages of other types on the way, which keeps the bus
    // from filling up. Warnings are taken off but not reported.
    while (GstMessage* m = gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(m, &error, nullptr);
            // Copied before the error is freed, because the callback gets a pointer into this
            // text.
            const std::string text = error ? error->message : "pipeline error";
            if (error) g_error_free(error);
            notify([&](EngineCallback& cb) { cb.on_warning(ERR_RELAY_LOST, text.c_str()); });
        }
        gst_message_unref(m);
    }
    gst_object_unref(bus);
}

namespace {

class WebrtcProvider final : public EngineProvider {
public:
    // Ownership passes to the caller as a bare pointer, so each engine must come back through
    // release(), which deletes it.
    Engine* acquire() override { return make_webrtc_engine().release(); }
    void release(Engine* engine) override { delete engine; }
};

}  // namespace
}  // namespace detail

// SERVICE_URL_VARIABLE wins over CLASSROOM_URL_VARIABLE. A variable set to nothing counts as
// unset, and an empty result means no override.
std::string service_url_override() {
    for (const char* name : {SERVICE_URL_VARIABLE, CLASSROOM_URL_VARIABLE}) {
        if (auto value = core::env(name); value && !value->empty()) return *value;
    }
    return {};
}

std::unique_ptr<Engine> make_webrtc_engine(WebrtcOptions options) {
    return std::make_unique<detail::WebrtcEngine>(std::move(options));
}

EngineProvider& webrtc_engine_provider() {
    // Built on the first call and shared by all callers; the language makes that first
    // construction thread-safe.
    static detail::WebrtcProvider provider;
    return provider;
}

}  // namespace rtc
