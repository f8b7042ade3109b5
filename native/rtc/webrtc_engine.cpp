#include "rtc/webrtc_engine.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "core/json/member.hpp"
#include "rtc/janus_client.hpp"

namespace rtc {
namespace {

using Json = nlohmann::json;
// Events come from the media server: any key may be missing.
using core::json::member;
using Clock = std::chrono::steady_clock;

constexpr const char* PLUGIN = "janus.plugin.videoroom";
constexpr auto STATS_PERIOD = std::chrono::seconds(2);
constexpr auto KEEPALIVE_PERIOD = std::chrono::seconds(15);
constexpr auto BUS_PERIOD = std::chrono::milliseconds(200);
constexpr long SERVICE_LIMIT_MS = 20'000;
constexpr long KEY_LIMIT_MS = 5'000;
constexpr std::uint32_t JITTER_MS = 100;  // webrtcbin's jitter buffer latency
constexpr int VIDEO_PT = 96;
constexpr int AUDIO_PT = 111;

const char* const NEEDED_ELEMENTS[] = {
    "webrtcbin", "nicesrc", "nicesink", "dtlssrtpenc", "dtlssrtpdec", "srtpenc", "srtpdec", "sctpenc", "sctpdec",
    "rtpbin", "vp8enc", "vp8dec", "rtpvp8pay", "rtpvp8depay", "opusenc", "opusdec", "rtpopuspay", "rtpopusdepay",
    "appsrc", "appsink", "videoconvert", "videoscale", "videorate", "audioconvert", "audioresample", "volume",
    "valve", "tee", "queue", "fakesink", "audiotestsrc"};

std::uint64_t wall_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

std::uint64_t steady_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

void ensure_gst() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

bool is_loopback_host(const std::string& url) {
    for (const char* host : {"://127.", "://localhost", "://[::1]"})
        if (url.find(host) != std::string::npos) return true;
    return false;
}

// The connection address of an ICE candidate line ("candidate:f c proto prio addr port ...").
std::string candidate_address(const std::string& line) {
    std::istringstream in(line);
    std::string field;
    for (int i = 0; i < 5 && (in >> field); ++i) {
    }
    return field;
}

bool loopback_address(const std::string& address) { return address.rfind("127.", 0) == 0 || address == "::1"; }

std::string text_of(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    return {};
}

// A Janus token says "<expiry>,<realm>,...:<signature>"; anything else is a test signature.
bool is_server_token(const std::string& sig) {
    auto comma = sig.find(',');
    if (comma == 0 || comma == std::string::npos || sig.find(':') == std::string::npos) return false;
    return std::all_of(sig.begin(), sig.begin() + static_cast<std::ptrdiff_t>(comma),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Bytes of a probed buffer or buffer list (payloaders push lists).
std::size_t probed_bytes(GstPadProbeInfo* info) {
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) return gst_buffer_list_calculate_size(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    return gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
}

// GStreamer orders its streaming threads with GLib's own locks and atomics, which
// ThreadSanitizer does not see: a peer is set up before its pipeline plays, and a
// streaming callback's work on it is over once the pipeline is set to NULL. The
// sanitizer build is told so at exactly those points; other builds compile nothing.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
void handed_to_streaming(const void* object) { __tsan_release(const_cast<void*>(object)); }
void back_from_streaming(const void* object) { __tsan_acquire(const_cast<void*>(object)); }
#else
void handed_to_streaming(const void*) {}
void back_from_streaming(const void*) {}
#endif

// A streaming callback's turn on `object`: it takes what was handed to the pipeline and
// hands its own work on to whoever stops the pipeline.
class StreamingTurn {
public:
    explicit StreamingTurn(const void* object) : object_(object) { back_from_streaming(object_); }
    ~StreamingTurn() { handed_to_streaming(object_); }
    StreamingTurn(const StreamingTurn&) = delete;
    StreamingTurn& operator=(const StreamingTurn&) = delete;

private:
    const void* object_;
};

struct PeerCounters {
    std::atomic<std::uint64_t> video_bytes{0}, audio_bytes{0}, frames{0}, audio_buffers{0};
    std::atomic<std::uint32_t> width{0}, height{0};
    std::atomic<bool> first_video{false}, first_audio{false};
};

class WebrtcEngine;

// One peer connection: webrtcbin in a pipeline of its own.
struct Peer {
    WebrtcEngine* engine = nullptr;
    bool publisher = false;
    std::string feed;  // the remote member (subscribers)
    std::uint64_t handle = 0;
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    GstWebRTCDataChannel* channel = nullptr;  // ours: sending (publisher) or opening the relay (subscriber)
    std::vector<GstWebRTCDataChannel*> incoming;
    PeerCounters counters;
    // What the member publishes, what the room's moderator stopped and what the member
    // says it sends (its camera and microphone switches, told on the data channel).
    std::map<std::string, std::string> mid_kind;
    std::set<std::string> published, moderated;
    bool says_video = true, says_audio = true;
    bool video_available = false, audio_available = false;
    bool failed = false;
};

class WebrtcEngine final : public Engine {
public:
    explicit WebrtcEngine(WebrtcOptions options) : options_(std::move(options)) {
        ensure_gst();
        worker_ = std::thread([this] { run(); });
    }

    ~WebrtcEngine() override {
        post([this] { teardown(); });
        {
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

    const char* version() override { return WEBRTC_ENGINE_VERSION; }
    void set_console_enabled(bool) override {}
    void set_log_level(std::int32_t) override {}

    void add_callback(EngineCallback* callback) override {
        std::lock_guard guard(cb_mutex_);
        callback_ = callback;
    }
    void remove_callback(EngineCallback* callback) override {
        std::lock_guard guard(cb_mutex_);
        if (callback_ == callback) callback_ = nullptr;
    }

    void enter_room(const EnterParams& params, std::int32_t) override {
        post([this, params] { start_entry(params); });
    }

    void exit_room() override {
        in_room_ = false;
        post([this] { leave(EXIT_BY_USER, true); });
    }

    void set_local_video_render_callback(std::int32_t format, std::int32_t, VideoRenderCallback* callback) override {
        std::lock_guard guard(cb_mutex_);
        local_render_ = format == PIXEL_FORMAT_BGRA32 ? callback : nullptr;
    }
    void set_remote_video_render_callback(const char* user_id, std::int32_t format, std::int32_t,
                                          VideoRenderCallback* callback) override {
        std::lock_guard guard(cb_mutex_);
        std::string user = user_id ? user_id : "";
        if (callback && format == PIXEL_FORMAT_BGRA32) remote_render_[user] = callback;
        else remote_render_.erase(user);
    }

    void set_video_encoder_param(const EncoderParam& param) override {
        std::lock_guard guard(mu_);
        encoder_ = param;
    }
    void enable_custom_video_capture(std::int32_t, bool enable) override {
        std::lock_guard guard(mu_);
        custom_video_ = enable;
    }
    void enable_custom_audio_capture(bool enable) override {
        std::lock_guard guard(mu_);
        custom_audio_ = enable;
    }

    void send_custom_video_data(std::int32_t stream, const VideoFrame& frame) override {
        if (stream != STREAM_MAIN || frame.pixel_format != PIXEL_FORMAT_I420 || !frame.data || frame.width < 2 ||
            frame.height < 2 || frame.width > 2048 || frame.height > 2048 || frame.width % 2 || frame.height % 2)
            return;
        const std::size_t size = std::size_t(frame.width) * frame.height * 3 / 2;
        if (frame.length < size) return;
        GstElement* src = nullptr;
        std::uint32_t fps;
        {
            std::lock_guard guard(mu_);
            if (!custom_video_ || !preview_on_ || !video_src_) return;
            src = GST_ELEMENT(gst_object_ref(video_src_));
            fps = encoder_.fps ? encoder_.fps : 15;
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
        GstBuffer* buffer = gst_buffer_new_memdup(frame.data, size);
        gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
        gst_object_unref(src);
    }

    void send_custom_audio_data(const AudioFrame& frame) override {
        if (!frame.data || frame.length == 0 || frame.length > 8192 || frame.length % 2 || frame.sample_rate == 0 ||
            frame.channels == 0)
            return;
        GstElement* src = nullptr;
        {
            std::lock_guard guard(mu_);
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
    static bool playing(GstElement* src) {
        GstState state = GST_STATE_NULL;
        GstState pending = GST_STATE_VOID_PENDING;
        gst_element_get_state(src, &state, &pending, 0);
        return state == GST_STATE_PLAYING;
    }

    std::uint64_t generate_custom_pts() override { return wall_ms(); }

    void mute_all_remote_audio(bool mute) override {
        remote_audio_muted_ = mute;
        post([this] { apply_playout(); });
    }
    void set_audio_playout_volume(std::int32_t volume) override {
        playout_volume_ = std::clamp(volume, 0, 150);
        post([this] { apply_playout(); });
    }

    void start_local_preview() override {
        {
            std::lock_guard guard(mu_);
            preview_on_ = true;
        }
        post([this] { apply_local_video(); });
    }
    void stop_local_preview() override {
        {
            std::lock_guard guard(mu_);
            if (!preview_on_) return;
            preview_on_ = false;
        }
        post([this] { apply_local_video(); });
    }

    void start_remote_view(const char* user_id, std::int32_t) override {
        std::lock_guard guard(cb_mutex_);
        viewing_.insert(user_id ? user_id : "");
    }
    void stop_remote_view(const char* user_id, std::int32_t) override {
        std::lock_guard guard(cb_mutex_);
        viewing_.erase(user_id ? user_id : "");
    }
    void stop_all_remote_view() override {
        std::lock_guard guard(cb_mutex_);
        viewing_.clear();
    }

    void start_local_audio(std::int32_t) override {
        {
            std::lock_guard guard(mu_);
            audio_on_ = true;
        }
        post([this] { apply_local_audio(); });
    }
    void stop_local_audio() override {
        {
            std::lock_guard guard(mu_);
            if (!audio_on_) return;
            audio_on_ = false;
        }
        post([this] { apply_local_audio(); });
    }
    void mute_local_audio(bool mute) override {
        {
            std::lock_guard guard(mu_);
            audio_muted_ = mute;
        }
        post([this] { apply_local_audio(); });
    }

    std::optional<std::uint32_t> device_count(std::int32_t device_type) override {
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
        g_list_free_full(devices, gst_object_unref);
        return count;
    }

    bool send_custom_cmd_msg(std::uint32_t cmd_id, const std::uint8_t* data, std::uint32_t length, bool reliable,
                             bool ordered) override {
        if (!in_room_ || !data || cmd_id < 1 || cmd_id > MAX_COMMAND_ID || length < 1 || length > MAX_COMMAND_BYTES)
            return false;
        std::uint32_t seq;
        {
            std::lock_guard guard(mu_);
            const std::uint64_t now = steady_ms();
            while (!command_times_.empty() && now - command_times_.front() >= 1000) command_times_.pop_front();
            if (command_times_.size() >= MAX_COMMANDS_PER_SECOND) return false;
            command_times_.push_back(now);
            seq = ++command_seq_;
        }
        // Header: command id, sequence number, flags; then the message.
        std::vector<std::uint8_t> bytes(9 + length);
        for (int i = 0; i < 4; ++i) {
            bytes[i] = static_cast<std::uint8_t>(cmd_id >> (8 * i));
            bytes[4 + i] = static_cast<std::uint8_t>(seq >> (8 * i));
        }
        bytes[8] = static_cast<std::uint8_t>((reliable ? 1 : 0) | (ordered ? 2 : 0));
        std::memcpy(bytes.data() + 9, data, length);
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

    void call_experimental_api(const char* json) override {
        if (!json) return;
        Json request = Json::parse(json, nullptr, false);
        if (!request.is_object() || request.value("api", "") != "updatePrivateMapKey" ||
            !request["params"].is_object())
            return;
        const std::string key = request["params"].value("privateMapKey", "");
        if (key.empty()) return;
        post([this, key] {
            room_token_ = key;
            if (present_room_key(key, false)) notify([](EngineCallback& cb) { cb.on_private_map_key_accepted(); });
        });
    }

    // ---- called from GStreamer's threads ----

    void deliver_frame(Peer* peer, GstSample* sample) {
        GstCaps* caps = gst_sample_get_caps(sample);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (!caps || !buffer) return;
        GstStructure* s = gst_caps_get_structure(caps, 0);
        int w = 0, h = 0;
        gst_structure_get_int(s, "width", &w);
        gst_structure_get_int(s, "height", &h);
        GstMapInfo map;
        if (w < 1 || h < 1 || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        VideoFrame frame;
        frame.pixel_format = PIXEL_FORMAT_BGRA32;
        frame.buffer_type = BUFFER_TYPE_BUFFER;
        frame.width = static_cast<std::uint32_t>(w);
        frame.height = static_cast<std::uint32_t>(h);
        frame.timestamp = wall_ms();
        // Rows may be padded; the callback wants them packed.
        const std::size_t row = std::size_t(w) * 4;
        thread_local std::vector<std::uint8_t> packed;
        const std::size_t stride = map.size / std::size_t(h);
        if (stride < row) {
            gst_buffer_unmap(buffer, &map);
            return;
        }
        if (stride == row) {
            frame.data = map.data;
            frame.length = static_cast<std::uint32_t>(row * std::size_t(h));
        } else {
            packed.resize(row * std::size_t(h));
            for (int y = 0; y < h; ++y) std::memcpy(&packed[row * y], map.data + stride * y, row);
            frame.data = packed.data();
            frame.length = static_cast<std::uint32_t>(packed.size());
        }
        {
            std::lock_guard guard(cb_mutex_);
            if (!peer) {
                if (local_render_) local_render_->on_render_video_frame("", STREAM_MAIN, &frame);
                if (!first_local_.exchange(true) && callback_)
                    callback_->on_first_video_frame("", STREAM_MAIN, frame.width, frame.height);
            } else {
                peer->counters.frames++;
                peer->counters.width = frame.width;
                peer->counters.height = frame.height;
                auto it = remote_render_.find(peer->feed);
                if (viewing_.count(peer->feed) && it != remote_render_.end())
                    it->second->on_render_video_frame(peer->feed.c_str(), STREAM_MAIN, &frame);
                if (!peer->counters.first_video.exchange(true) && callback_)
                    callback_->on_first_video_frame(peer->feed.c_str(), STREAM_MAIN, frame.width, frame.height);
            }
        }
        gst_buffer_unmap(buffer, &map);
    }

    void deliver_message(Peer* peer, GBytes* bytes) {
        gsize size = 0;
        const auto* p = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
        if (!p || size < 10 || size - 9 > MAX_COMMAND_BYTES) return;
        std::uint32_t cmd = 0, seq = 0;
        for (int i = 0; i < 4; ++i) {
            cmd |= std::uint32_t(p[i]) << (8 * i);
            seq |= std::uint32_t(p[4 + i]) << (8 * i);
        }
        if (cmd == 0) {
            const std::string feed = peer->feed;
            const std::uint8_t flags = p[9];
            post([this, feed, flags] { switches_told(feed, flags); });
            // A member that just took us up learns our switches soon as well.
            post([this] { tell_often_until_ = std::max(tell_often_until_, Clock::now() + std::chrono::seconds(1)); });
            return;
        }
        if (cmd > MAX_COMMAND_ID) return;
        notify([&](EngineCallback& cb) {
            cb.on_recv_custom_cmd_msg(peer->feed.c_str(), static_cast<std::int32_t>(cmd), seq, p + 9,
                                      static_cast<std::uint32_t>(size - 9));
        });
    }

    void audio_decoded(Peer* peer) {
        peer->counters.audio_buffers++;
        if (!peer->counters.first_audio.exchange(true))
            notify([&](EngineCallback& cb) { cb.on_first_audio_frame(peer->feed.c_str()); });
    }

    void post(std::function<void()> task) {
        {
            std::lock_guard guard(q_mu_);
            if (quit_) return;
            queue_.push_back(std::move(task));
        }
        q_cv_.notify_one();
    }

    // Answers of webrtcbin's promises arrive here on its thread and go to the worker.
    void local_candidate(Peer* peer, guint mline, const std::string& candidate) {
        post([this, peer, mline, candidate] { trickle(peer, mline, candidate); });
    }

    bool allow_only_loopback() const { return loopback_only_; }

private:
    template <class F>
    void notify(F&& f) {
        std::lock_guard guard(cb_mutex_);
        if (callback_) f(*callback_);
    }

    // ---- the worker thread ----

    void run() {
        auto next_bus = Clock::now() + BUS_PERIOD;
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(q_mu_);
                q_cv_.wait_until(lock, next_bus, [this] { return quit_ || !queue_.empty(); });
                if (quit_ && queue_.empty()) return;
                if (!queue_.empty()) {
                    task = std::move(queue_.front());
                    queue_.pop_front();
                }
            }
            if (task) task();
            if (Clock::now() >= next_bus) {
                next_bus = Clock::now() + BUS_PERIOD;
                periodic();
            }
        }
    }

    void periodic() {
        for (Peer* peer : all_peers()) check_bus(peer);
        if (!janus_ || !joined_) return;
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

    std::vector<Peer*> all_peers() {
        std::vector<Peer*> out;
        if (publisher_) out.push_back(publisher_.get());
        for (auto& [feed, peer] : subscribers_) out.push_back(peer.get());
        return out;
    }

    void check_bus(Peer* peer) {
        if (!peer->pipeline) return;
        GstBus* bus = gst_element_get_bus(peer->pipeline);
        while (GstMessage* m = gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
            if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
                GError* error = nullptr;
                gst_message_parse_error(m, &error, nullptr);
                const std::string text = error ? error->message : "pipeline error";
                if (error) g_error_free(error);
                notify([&](EngineCallback& cb) { cb.on_warning(ERR_RELAY_LOST, text.c_str()); });
            }
            gst_message_unref(m);
        }
        gst_object_unref(bus);
    }

    std::string service_url() const {
        return options_.service_url.empty() ? service_url_setting() : options_.service_url;
    }

    // Hands a room key to the media side; true when it was accepted for this member.
    bool present_room_key(const std::string& key, bool at_join) {
        if (!joined_ || key.empty()) return false;
        Json body{{"roomId", params_.str_room_id}, {"userId", params_.user_id}, {"privateMapKey", key},
                  {"join", at_join}};
        auto reply = janus::http_request("POST", service_url() + "/v1/rtc/room-key", body.dump(), KEY_LIMIT_MS);
        Json answer = Json::parse(reply.body, nullptr, false);
        return reply.status == 200 && answer.is_object() && answer.value("accepted", false) == true;
    }

    void fail_entry(std::int32_t code) {
        teardown();
        in_room_ = false;
        notify([code](EngineCallback& cb) { cb.on_enter_room(code); });
    }

    void start_entry(const EnterParams& params) {
        teardown();
        params_ = params;
        started_ = steady_ms();
        const std::string base = service_url();
        const std::string room = params.str_room_id.empty() ? std::to_string(params.room_id) : params.str_room_id;
        params_.str_room_id = room;
        // The media server's address.
        auto server = janus::http_request("GET", base + "/v1/rtc/server", "", SERVICE_LIMIT_MS);
        Json answer = Json::parse(server.body, nullptr, false);
        if (server.status != 200 || !answer.is_object() || !answer["url"].is_string())
            return fail_entry(ERR_RELAY_UNREACHABLE);
        server_url_ = answer["url"].get<std::string>();
        loopback_only_ = options_.loopback_only.value_or(is_loopback_host(server_url_));
        // Tokens: the grant's, or traded for a test signature.
        std::string api_token = params.user_sig;
        room_token_ = params.private_map_key;
        if (!is_server_token(params.user_sig)) {
            Json body{{"appId", params.sdk_app_id},
                      {"userId", params.user_id},
                      {"userSig", params.user_sig},
                      {"roomId", room}};
            auto traded = janus::http_request("POST", base + "/v1/rtc/test-grant", body.dump(), SERVICE_LIMIT_MS);
            Json grant = Json::parse(traded.body, nullptr, false);
            if (traded.status != 200 || !grant.is_object() || !grant["token"].is_string() ||
                !grant["privateMapKey"].is_string()) {
                const std::int32_t code = grant.is_object() ? grant.value("code", 0) : 0;
                return fail_entry(code < 0 ? code : traded.status == 0 ? ERR_RELAY_UNREACHABLE : ERR_ENTER_REFUSED);
            }
            api_token = grant["token"].get<std::string>();
            room_token_ = grant["privateMapKey"].get<std::string>();
        }
        janus_ = std::make_unique<janus::Session>(server_url_, api_token, [this](const Json& event) {
            post([this, event] { on_event(event); });
        });
        janus::Reply created = janus_->create();
        if (!created.ok()) {
            janus_.reset();
            return fail_entry(created.error == 403 ? ERR_SIGNATURE_REFUSED
                              : created.error < 0  ? ERR_RELAY_UNREACHABLE
                                                   : ERR_ENTER_REFUSED);
        }
        janus::Reply failure;
        auto handle = janus_->attach(PLUGIN, &failure);
        if (!handle) return fail_entry(failure.error == 403 || failure.error == 405 ? ERR_SIGNATURE_REFUSED
                                                                                    : ERR_ENTER_REFUSED);
        publisher_ = std::make_unique<Peer>();
        publisher_->engine = this;
        publisher_->publisher = true;
        publisher_->handle = *handle;
        janus::Reply sent = janus_->message(*handle, Json{{"request", "join"},
                                                          {"ptype", "publisher"},
                                                          {"room", room},
                                                          {"id", params.user_id},
                                                          {"display", params.user_id},
                                                          {"token", room_token_}});
        if (!sent.ok()) return fail_entry(ERR_ENTER_REFUSED);
    }

    void on_event(const Json& event) {
        if (!janus_) return;
        const std::string kind = event.value("janus", "");
        if (kind == "lost") return lost(EXIT_CONNECTION_LOST);
        const std::uint64_t sender = event.value("sender", std::uint64_t{0});
        Peer* peer = peer_of(sender);
        if (!peer) return;
        if (kind == "hangup" || kind == "detached") {
            if (peer->publisher) {
                if (joined_) lost(EXIT_CONNECTION_LOST);
            } else {
                drop_subscriber(peer->feed, false);
            }
            return;
        }
        if (kind != "event") return;
        const Json& data = member(member(event, "plugindata"), "data");
        if (!data.is_object()) return;
        const Json& jsep = member(event, "jsep");
        if (peer->publisher) publisher_event(data, jsep);
        else subscriber_event(peer, data, jsep);
    }

    void publisher_event(const Json& data, const Json& jsep) {
        const std::string what = data.value("videoroom", "");
        if (data.contains("error_code")) {
            const int code = data.value("error_code", 0);
            if (!joined_) return fail_entry(code == 433 ? ERR_ROOM_TOKEN_REFUSED : ERR_ENTER_REFUSED);
            const std::string reason = data.value("error", "");
            notify([&](EngineCallback& cb) { cb.on_error(ERR_ENTER_REFUSED, reason.c_str()); });
            return;
        }
        if (what == "joined" && !joined_) {
            joined_ = true;
            in_room_ = true;
            next_stats_ = Clock::now() + STATS_PERIOD;
            next_keepalive_ = Clock::now() + KEEPALIVE_PERIOD;
            stats_start_ = Clock::now();
            const auto elapsed = static_cast<std::int64_t>(steady_ms() - started_);
            notify([elapsed](EngineCallback& cb) { cb.on_enter_room(elapsed); });
            const Json& attendees = member(data, "attendees");
            if (attendees.is_array())
                for (const Json& a : attendees) member_joined(text_of(member(a, "id")));
            publishers(member(data, "publishers"));
            publish();
            // The media side learns the key this member came in with: it ends the member
            // once its newest key has run out.
            present_room_key(room_token_, true);
            return;
        }
        if (what == "destroyed") return lost(EXIT_ROOM_DISMISSED);
        if (what == "event" || what == "updated") {
            if (data.contains("publishers")) publishers(member(data, "publishers"));
            if (data.contains("joining")) member_joined(text_of(member(member(data, "joining"), "id")));
            if (data.contains("moderation")) moderation(data);
            for (const char* key : {"unpublished", "leaving", "kicked"}) {
                if (!data.contains(key)) continue;
                const std::string who = text_of(member(data, key));
                if (who == "ok" || who == params_.user_id) {
                    if (std::string(key) == "unpublished") continue;
                    return lost(data.value("reason", "") == "kicked" || std::string(key) == "kicked"
                                    ? EXIT_KICKED
                                    : EXIT_CONNECTION_LOST);
                }
                moderated_.erase(who);  // a new publication starts unmuted
                if (std::string(key) == "unpublished") {
                    drop_subscriber(who, false);
                } else {
                    drop_subscriber(who, true);
                }
            }
        }
        if (jsep.is_object() && jsep.value("type", "") == "answer" && publisher_ && !published_) {
            set_remote(publisher_.get(), jsep.value("sdp", ""), GST_WEBRTC_SDP_TYPE_ANSWER);
            // Published with every stream on; the camera's state is told from here on.
            published_ = true;
            video_announced_ = true;
            tell_often_until_ = Clock::now() + std::chrono::seconds(3);
            apply_local_video();
        }
    }

    void member_joined(const std::string& id) {
        if (id.empty() || id == params_.user_id || members_.count(id)) return;
        members_.insert(id);
        notify([&](EngineCallback& cb) { cb.on_remote_user_enter_room(id.c_str()); });
    }

    // A publisher list: new members are taken up, changed media availability reported.
    void publishers(const Json& list) {
        if (!list.is_array()) return;
        for (const Json& p : list) {
            if (!p.is_object()) continue;
            const std::string id = text_of(member(p, "id"));
            if (id.empty() || id == params_.user_id) continue;
            member_joined(id);
            auto it = subscribers_.find(id);
            if (it == subscribers_.end()) {
                subscribe(id);
                it = subscribers_.find(id);
                if (it == subscribers_.end()) continue;
            }
            Peer* peer = it->second.get();
            peer->published.clear();
            peer->moderated.clear();
            const Json& streams = member(p, "streams");
            if (streams.is_array()) {
                for (const Json& st : streams) {
                    if (!st.is_object()) continue;
                    const std::string kind = st.value("type", "");
                    const std::string mid = text_of(member(st, "mid"));
                    peer->mid_kind[mid] = kind;
                    if (st.value("disabled", false)) continue;
                    peer->published.insert(kind);
                    if (st.value("moderated", false) || muted_by_moderator(id, mid))
                        peer->moderated.insert(kind);
                }
            }
            refresh(peer);
        }
    }

    // Reports the member's video and audio when they changed.
    void refresh(Peer* peer) {
        const std::string& id = peer->feed;
        const bool video = peer->published.count("video") && !peer->moderated.count("video") && peer->says_video;
        const bool audio = peer->published.count("audio") && !peer->moderated.count("audio") && peer->says_audio;
        if (peer->video_available != video) {
            peer->video_available = video;
            notify([&](EngineCallback& cb) { cb.on_user_video_available(id.c_str(), video); });
        }
        if (peer->audio_available != audio) {
            peer->audio_available = audio;
            notify([&](EngineCallback& cb) { cb.on_user_audio_available(id.c_str(), audio); });
        }
    }

    // The room tells a mute as soon as the member's stream exists, which can be before
    // the member is announced (that waits for its connection), and announcements do not
    // repeat it: it is kept by member and stream until the member leaves or unpublishes.
    void moderation(const Json& data) {
        const std::string id = text_of(member(data, "id")), mid = text_of(member(data, "mid"));
        if (id.empty() || id == params_.user_id || mid.empty()) return;
        const bool muted = data.value("moderation", "") == "muted";
        moderated_[id][mid] = muted;
        auto it = subscribers_.find(id);
        if (it == subscribers_.end()) return;
        Peer* peer = it->second.get();
        const std::string kind = peer->mid_kind[mid];
        if (kind.empty()) return;
        if (muted) peer->moderated.insert(kind);
        else peer->moderated.erase(kind);
        refresh(peer);
    }

    bool muted_by_moderator(const std::string& id, const std::string& mid) const {
        auto member = moderated_.find(id);
        if (member == moderated_.end()) return false;
        auto stream = member->second.find(mid);
        return stream != member->second.end() && stream->second;
    }

    void switches_told(const std::string& feed, std::uint8_t flags) {
        auto it = subscribers_.find(feed);
        if (it == subscribers_.end()) return;
        it->second->says_video = flags & 1;
        it->second->says_audio = flags & 2;
        refresh(it->second.get());
    }

    // Our camera and microphone switches, for the members (on every change and again
    // with every statistics period, for members who came later).
    void tell_switches() {
        std::uint8_t flags;
        {
            std::lock_guard guard(mu_);
            const bool video = preview_on_ && (custom_video_ || has_camera_);
            flags = static_cast<std::uint8_t>((video ? 1 : 0) | (audio_on_ && !audio_muted_ ? 2 : 0));
        }
        const std::uint8_t bytes[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, flags};
        std::lock_guard guard(channel_mu_);
        if (!out_channel_) return;
        GstWebRTCDataChannelState state;
        g_object_get(out_channel_, "ready-state", &state, nullptr);
        if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) return;
        GBytes* payload = g_bytes_new(bytes, sizeof bytes);
        gst_webrtc_data_channel_send_data(out_channel_, payload);
        g_bytes_unref(payload);
    }

    void subscriber_event(Peer* peer, const Json& data, const Json& jsep) {
        if (data.contains("error_code")) {
            const std::string reason = data.value("error", "");
            notify([&](EngineCallback& cb) {
                cb.on_error(data.value("error_code", 0) == 433 ? ERR_ROOM_TOKEN_REFUSED : ERR_ENTER_REFUSED,
                            reason.c_str());
            });
            drop_subscriber(peer->feed, false);
            return;
        }
        if (jsep.is_object() && jsep.value("type", "") == "offer") {
            if (!peer->pipeline && !build_subscriber(peer)) return;
            set_remote(peer, jsep.value("sdp", ""), GST_WEBRTC_SDP_TYPE_OFFER);
        }
    }

    Peer* peer_of(std::uint64_t handle) {
        if (publisher_ && publisher_->handle == handle) return publisher_.get();
        for (auto& [feed, peer] : subscribers_)
            if (peer->handle == handle) return peer.get();
        return nullptr;
    }

    // ---- peer connections ----

    GstElement* make_webrtc(Peer* peer) {
        GstElement* webrtc = gst_bin_get_by_name(GST_BIN(peer->pipeline), "webrtc");
        g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", JITTER_MS, nullptr);
        GstWebRTCICE* ice = nullptr;
        g_object_get(webrtc, "ice-agent", &ice, nullptr);
        if (ice) {
            g_object_set(ice, "ice-tcp", FALSE, nullptr);
            NiceAgent* agent = nullptr;
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
                g_object_get(ice, "agent", &agent, nullptr);
            if (agent) {
                // UPnP would send multicast on every interface.
                g_object_set(agent, "upnp", FALSE, nullptr);
                if (loopback_only_) {
                    NiceAddress address;
                    nice_address_init(&address);
                    nice_address_set_from_string(&address, "127.0.0.1");
                    nice_agent_add_local_address(agent, &address);
                }
                g_object_unref(agent);
            }
            gst_object_unref(ice);
        }
        g_signal_connect(webrtc, "on-ice-candidate",
                         G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer user) {
                             StreamingTurn turn(user);
                             auto* p = static_cast<Peer*>(user);
                             p->engine->local_candidate(p, mline, candidate ? candidate : "");
                         }),
                         peer);
        g_signal_connect(webrtc, "on-data-channel",
                         G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* channel, gpointer user) {
                             StreamingTurn turn(user);
                             auto* p = static_cast<Peer*>(user);
                             g_object_ref(channel);
                             g_signal_connect(channel, "on-message-data",
                                              G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer u) {
                                                  StreamingTurn turn(u);
                                                  auto* q = static_cast<Peer*>(u);
                                                  if (!q->publisher) q->engine->deliver_message(q, bytes);
                                              }),
                                              p);
                             p->engine->keep_channel(p, channel);
                         }),
                         peer);
        return webrtc;
    }

    void keep_channel(Peer* peer, GstWebRTCDataChannel* channel) {
        std::lock_guard guard(channel_mu_);
        peer->incoming.push_back(channel);
    }

    static GstFlowReturn on_sample(GstAppSink* sink, gpointer user) {
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample) return GST_FLOW_OK;
        StreamingTurn turn(user);
        auto* p = static_cast<Peer*>(user);
        p->engine->deliver_frame(p->publisher ? nullptr : p, sample);
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    void attach_sink(Peer* peer, GstElement* sink) {
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = on_sample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, peer, nullptr);
    }

    void publish() {
        bool custom_video, custom_audio;
        EncoderParam encoder;
        {
            std::lock_guard guard(mu_);
            custom_video = custom_video_;
            custom_audio = custom_audio_;
            encoder = encoder_;
        }
        const std::uint32_t fps = encoder.fps ? encoder.fps : 15;
        std::string video_source = "appsrc name=vsrc is-live=true format=time do-timestamp=true block=false "
                                   "max-bytes=4000000 caps=video/x-raw,format=I420,width=640,height=360,framerate=" +
                                   std::to_string(fps) + "/1";
        std::string audio_source = "appsrc name=asrc is-live=true format=time do-timestamp=true block=false "
                                   "caps=audio/x-raw,format=S16LE,layout=interleaved,rate=16000,channels=1";
        if (!custom_video) {
            // Without a camera the video section stays, silent: nothing passes the valve.
            std::string camera = camera_source();
            has_camera_ = !camera.empty();
            video_source = has_camera_ ? camera : "videotestsrc is-live=true pattern=black";
            video_source += " ! videoconvert ! videoscale ! videorate ! video/x-raw,format=I420,width=640,height=360,"
                            "framerate=" +
                            std::to_string(fps) + "/1";
        }
        if (!custom_audio) audio_source = microphone_source();
        // Fixed in the caps, so that the offer names both streams before any picture is sent.
        const std::string video_ssrc = std::to_string(g_random_int_range(1, G_MAXINT32));
        const std::string audio_ssrc = std::to_string(g_random_int_range(1, G_MAXINT32));
        const std::string description =
            "webrtcbin name=webrtc " + video_source +
            " ! valve name=vvalve drop=true ! tee name=vt "
            "vt. ! queue leaky=downstream max-size-buffers=2 ! videoconvert ! video/x-raw,format=BGRA ! "
            "appsink name=preview sync=false max-buffers=1 drop=true "
            "vt. ! queue max-size-buffers=4 leaky=downstream ! "
            "vp8enc name=venc deadline=1 cpu-used=8 end-usage=cbr target-bitrate=" +
            std::to_string(encoder.bitrate_kbps * 1000) +
            " keyframe-max-dist=150 lag-in-frames=0 error-resilient=partitions threads=1 ! "
            "rtpvp8pay name=vpay pt=96 picture-id-mode=15-bit ssrc=" + video_ssrc + " ! "
            "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96,ssrc=(uint)" + video_ssrc +
            " ! webrtc. " +
            audio_source +
            " ! audioconvert ! audioresample ! volume name=avol mute=true ! opusenc bitrate=32000 ! "
            "rtpopuspay name=apay pt=111 ssrc=" + audio_ssrc + " ! "
            "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,encoding-params=(string)2,payload=111,"
            "ssrc=(uint)" + audio_ssrc + " ! webrtc.";
        GError* error = nullptr;
        Peer* peer = publisher_.get();
        peer->pipeline = gst_parse_launch(description.c_str(), &error);
        if (error || !peer->pipeline) {
            const std::string text = error ? error->message : "publisher pipeline";
            if (error) g_error_free(error);
            notify([&](EngineCallback& cb) { cb.on_error(ERR_RELAY_LOST, text.c_str()); });
            return;
        }
        peer->webrtc = make_webrtc(peer);
        GstElement* preview = gst_bin_get_by_name(GST_BIN(peer->pipeline), "preview");
        attach_sink(peer, preview);
        gst_object_unref(preview);
        count_bytes(peer, "vpay", &peer->counters.video_bytes);
        count_bytes(peer, "apay", &peer->counters.audio_bytes);
        {
            std::lock_guard guard(mu_);
            video_src_ = gst_bin_get_by_name(GST_BIN(peer->pipeline), "vsrc");
            audio_src_ = gst_bin_get_by_name(GST_BIN(peer->pipeline), "asrc");
            src_width_ = 640;
            src_height_ = 360;
            src_rate_ = 16000;
            src_channels_ = 1;
        }
        gst_element_set_state(peer->pipeline, GST_STATE_READY);
        // The channel before the offer, so that it carries an application section.
        GstStructure* init = gst_structure_new("init", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
        GstWebRTCDataChannel* channel = nullptr;
        g_signal_emit_by_name(peer->webrtc, "create-data-channel", "yalo", init, &channel);
        gst_structure_free(init);
        {
            std::lock_guard guard(channel_mu_);
            out_channel_ = channel;
        }
        handed_to_streaming(peer);
        gst_element_set_state(peer->pipeline, GST_STATE_PLAYING);
        apply_local_video();
        apply_local_audio();
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(peer->webrtc, "create-offer", nullptr, promise);
        gst_promise_wait(promise);
        GstWebRTCSessionDescription* offer = nullptr;
        const GstStructure* reply = gst_promise_get_reply(promise);
        if (reply) gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
        gst_promise_unref(promise);
        if (!offer) {
            notify([](EngineCallback& cb) { cb.on_error(ERR_RELAY_LOST, "no offer"); });
            return;
        }
        set_local(peer, offer);
        gchar* sdp = gst_sdp_message_as_text(offer->sdp);
        janus_->message(peer->handle,
                        Json{{"request", "publish"}, {"audiocodec", "opus"}, {"videocodec", "vp8"},
                             {"display", params_.user_id}},
                        Json{{"type", "offer"}, {"sdp", sdp}});
        g_free(sdp);
        gst_webrtc_session_description_free(offer);
    }

    static void count_bytes(Peer* peer, const char* element, std::atomic<std::uint64_t>* counter) {
        GstElement* e = gst_bin_get_by_name(GST_BIN(peer->pipeline), element);
        if (!e) return;
        GstPad* pad = gst_element_get_static_pad(e, "src");
        gst_pad_add_probe(
            pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            +[](GstPad*, GstPadProbeInfo* info, gpointer user) {
                StreamingTurn turn(user);
                *static_cast<std::atomic<std::uint64_t>*>(user) += probed_bytes(info);
                return GST_PAD_PROBE_OK;
            },
            counter, nullptr);
        handed_to_streaming(counter);
        gst_object_unref(pad);
        gst_object_unref(e);
    }

    std::string camera_source() {
        GstDeviceMonitor* monitor = gst_device_monitor_new();
        gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
        std::string out;
        if (gst_device_monitor_start(monitor)) {
            GList* devices = gst_device_monitor_get_devices(monitor);
            for (GList* d = devices; d && out.empty(); d = d->next) {
                GstStructure* props = gst_device_get_properties(GST_DEVICE(d->data));
                const gchar* path = props ? gst_structure_get_string(props, "device.path") : nullptr;
                if (path && std::strncmp(path, "/dev/video", 10) == 0 &&
                    std::all_of(path + 10, path + std::strlen(path), [](char c) { return c >= '0' && c <= '9'; }))
                    out = std::string("v4l2src device=") + path;
                if (props) gst_structure_free(props);
            }
            g_list_free_full(devices, gst_object_unref);
            gst_device_monitor_stop(monitor);
        }
        gst_object_unref(monitor);
        if (out.empty()) {
            notify([](EngineCallback& cb) { cb.on_warning(1111, "no camera"); });
        }
        return out;
    }

    std::string microphone_source() {
        // The desktop's sound server; a silent source when there is none.
        GstElement* probe = gst_element_factory_make("pulsesrc", nullptr);
        bool ok = false;
        if (probe) {
            ok = gst_element_set_state(probe, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
            gst_element_set_state(probe, GST_STATE_NULL);
            gst_object_unref(probe);
        }
        if (ok) return "pulsesrc";
        notify([](EngineCallback& cb) { cb.on_warning(1201, "no microphone"); });
        return "audiotestsrc is-live=true wave=silence";
    }

    void set_local(Peer* peer, GstWebRTCSessionDescription* description) {
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(peer->webrtc, "set-local-description", description, promise);
        gst_promise_wait(promise);
        gst_promise_unref(promise);
    }

    bool check_remote_candidates(const std::string& sdp) { return !loopback_only_ || sdp_candidates_on_loopback(sdp); }

    void set_remote(Peer* peer, const std::string& text, GstWebRTCSDPType type) {
        if (!peer->webrtc) return;
        if (!check_remote_candidates(text)) return not_loopback("remote candidate outside loopback");
        GstSDPMessage* sdp = nullptr;
        gst_sdp_message_new(&sdp);
        if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()), text.size(), sdp) != GST_SDP_OK) {
            gst_sdp_message_free(sdp);
            return;
        }
        GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(type, sdp);
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(peer->webrtc, "set-remote-description", description, promise);
        gst_promise_wait(promise);
        const bool ok = gst_promise_get_reply(promise) == nullptr ||
                        !gst_structure_has_field(gst_promise_get_reply(promise), "error");
        gst_promise_unref(promise);
        gst_webrtc_session_description_free(description);
        if (!ok) {
            notify([](EngineCallback& cb) { cb.on_error(ERR_RELAY_LOST, "remote description refused"); });
            return;
        }
        if (type != GST_WEBRTC_SDP_TYPE_OFFER) return;
        promise = gst_promise_new();
        g_signal_emit_by_name(peer->webrtc, "create-answer", nullptr, promise);
        gst_promise_wait(promise);
        GstWebRTCSessionDescription* answer = nullptr;
        const GstStructure* reply = gst_promise_get_reply(promise);
        if (reply) gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
        gst_promise_unref(promise);
        if (!answer) return;
        set_local(peer, answer);
        // Janus relays a publisher's messages only to a subscriber that opened a channel too.
        GstWebRTCDataChannel* channel = nullptr;
        g_signal_emit_by_name(peer->webrtc, "create-data-channel", "yalo-in", nullptr, &channel);
        peer->channel = channel;
        gchar* sdp_text = gst_sdp_message_as_text(answer->sdp);
        janus_->message(peer->handle, Json{{"request", "start"}}, Json{{"type", "answer"}, {"sdp", sdp_text}});
        g_free(sdp_text);
        gst_webrtc_session_description_free(answer);
    }

    void trickle(Peer* peer, guint mline, const std::string& candidate) {
        if (!janus_ || !alive(peer)) return;
        if (loopback_only_ && !candidate_on_loopback(candidate))
            return not_loopback("local candidate outside loopback");
        janus_->trickle(peer->handle, Json{{"candidate", candidate}, {"sdpMLineIndex", mline}});
    }

    bool alive(Peer* peer) {
        for (Peer* p : all_peers())
            if (p == peer) return true;
        return false;
    }

    void not_loopback(const char* what) {
        notify([what](EngineCallback& cb) { cb.on_error(ERR_NOT_LOOPBACK, what); });
        lost(EXIT_CONNECTION_LOST);
    }

    void subscribe(const std::string& feed) {
        janus::Reply failure;
        auto handle = janus_->attach(PLUGIN, &failure);
        if (!handle) return;
        auto peer = std::make_unique<Peer>();
        peer->engine = this;
        peer->feed = feed;
        peer->handle = *handle;
        subscribers_[feed] = std::move(peer);
        janus_->message(*handle, Json{{"request", "join"},
                                      {"ptype", "subscriber"},
                                      {"room", params_.str_room_id},
                                      {"streams", Json::array({Json{{"feed", feed}}})},
                                      {"token", room_token_}});
    }

    bool build_subscriber(Peer* peer) {
        peer->pipeline = gst_pipeline_new(nullptr);
        GstElement* webrtc = gst_element_factory_make("webrtcbin", "webrtc");
        if (!webrtc) return false;
        gst_bin_add(GST_BIN(peer->pipeline), webrtc);
        peer->webrtc = make_webrtc(peer);
        gst_object_unref(peer->webrtc);  // the bin holds it
        g_signal_connect(peer->webrtc, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer user) {
                             StreamingTurn turn(user);
                             auto* p = static_cast<Peer*>(user);
                             p->engine->decode_pad(p, pad);
                         }),
                         peer);
        handed_to_streaming(peer);
        gst_element_set_state(peer->pipeline, GST_STATE_PLAYING);
        return true;
    }

    // A new incoming stream: decode it into BGRA pictures or into sound.
    void decode_pad(Peer* peer, GstPad* pad) {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (!caps) caps = gst_pad_query_caps(pad, nullptr);
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        const gchar* media = gst_structure_get_string(s, "media");
        const bool video = media && std::strcmp(media, "video") == 0;
        gst_caps_unref(caps);
        std::string description;
        if (video) {
            description = "queue ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=BGRA ! "
                          "appsink name=remote sync=false max-buffers=2 drop=true";
        } else {
            description = "queue ! rtpopusdepay ! opusdec name=adec ! audioconvert ! audioresample ! "
                          "volume name=playout ! " +
                          playout_sink();
        }
        GError* error = nullptr;
        GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
        if (error || !bin) {
            if (error) g_error_free(error);
            return;
        }
        gst_bin_add(GST_BIN(peer->pipeline), bin);
        if (video) {
            GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "remote");
            attach_sink(peer, sink);
            gst_object_unref(sink);
            GstPad* sinkpad = gst_element_get_static_pad(bin, "sink");
            gst_pad_add_probe(
                sinkpad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                +[](GstPad*, GstPadProbeInfo* info, gpointer user) {
                    StreamingTurn turn(user);
                    static_cast<Peer*>(user)->counters.video_bytes += probed_bytes(info);
                    return GST_PAD_PROBE_OK;
                },
                peer, nullptr);
            gst_object_unref(sinkpad);
        } else {
            // Bytes as received; frames as decoded.
            GstPad* sinkpad = gst_element_get_static_pad(bin, "sink");
            gst_pad_add_probe(
                sinkpad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                +[](GstPad*, GstPadProbeInfo* info, gpointer user) {
                    StreamingTurn turn(user);
                    static_cast<Peer*>(user)->counters.audio_bytes += probed_bytes(info);
                    return GST_PAD_PROBE_OK;
                },
                peer, nullptr);
            gst_object_unref(sinkpad);
            GstElement* decoder = gst_bin_get_by_name(GST_BIN(bin), "adec");
            GstPad* decoded = gst_element_get_static_pad(decoder, "src");
            gst_pad_add_probe(
                decoded, GST_PAD_PROBE_TYPE_BUFFER,
                +[](GstPad*, GstPadProbeInfo*, gpointer user) {
                    StreamingTurn turn(user);
                    auto* p = static_cast<Peer*>(user);
                    p->engine->audio_decoded(p);
                    return GST_PAD_PROBE_OK;
                },
                peer, nullptr);
            gst_object_unref(decoded);
            gst_object_unref(decoder);
            GstElement* volume = gst_bin_get_by_name(GST_BIN(bin), "playout");
            set_volume(volume);
            gst_object_unref(volume);
        }
        gst_element_sync_state_with_parent(bin);
        GstPad* sinkpad = gst_element_get_static_pad(bin, "sink");
        gst_pad_link(pad, sinkpad);
        gst_object_unref(sinkpad);
    }

    void set_volume(GstElement* volume) {
        const int level = playout_volume_;
        g_object_set(volume, "volume", level / 100.0, "mute", remote_audio_muted_.load() || level == 0, nullptr);
    }

    // The speakers through the desktop's sound server; nothing when there is none.
    std::string playout_sink() {
        GstElement* probe = gst_element_factory_make("pulsesink", nullptr);
        bool ok = false;
        if (probe) {
            ok = gst_element_set_state(probe, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
            gst_element_set_state(probe, GST_STATE_NULL);
            gst_object_unref(probe);
        }
        return ok ? "pulsesink sync=true" : "fakesink sync=false";
    }

    void apply_playout() {
        for (auto& [feed, peer] : subscribers_) {
            if (!peer->pipeline) continue;
            GstIterator* it = gst_bin_iterate_recurse(GST_BIN(peer->pipeline));
            GValue item = G_VALUE_INIT;
            while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
                auto* element = GST_ELEMENT(g_value_get_object(&item));
                gchar* name = gst_element_get_name(element);
                if (std::strcmp(name, "playout") == 0) set_volume(element);
                g_free(name);
                g_value_reset(&item);
            }
            g_value_unset(&item);
            gst_iterator_free(it);
        }
    }

    void apply_local_video() {
        bool on;
        {
            std::lock_guard guard(mu_);
            on = preview_on_ && (custom_video_ || has_camera_);
        }
        if (!publisher_ || !publisher_->pipeline) return;
        GstElement* valve = gst_bin_get_by_name(GST_BIN(publisher_->pipeline), "vvalve");
        if (valve) {
            g_object_set(valve, "drop", on ? FALSE : TRUE, nullptr);
            gst_object_unref(valve);
        }
        if (published_ && on != video_announced_) {
            video_announced_ = on;
            janus_->message(publisher_->handle,
                            Json{{"request", "configure"}, {"streams", Json::array({Json{{"mid", video_mid_},
                                                                                         {"send", on}}})}});
            if (on) {
                // Ask for a key picture so that members see the camera at once.
                GstElement* enc = gst_bin_get_by_name(GST_BIN(publisher_->pipeline), "venc");
                if (enc) {
                    GstPad* pad = gst_element_get_static_pad(enc, "src");
                    gst_pad_send_event(pad, gst_event_new_custom(
                                                GST_EVENT_CUSTOM_UPSTREAM,
                                                gst_structure_new("GstForceKeyUnit", "all-headers", G_TYPE_BOOLEAN,
                                                                  TRUE, nullptr)));
                    gst_object_unref(pad);
                    gst_object_unref(enc);
                }
            }
        }
        tell_switches();
        if (on) notify([](EngineCallback& cb) { cb.on_camera_did_ready(); });
    }

    void apply_local_audio() {
        bool on;
        {
            std::lock_guard guard(mu_);
            on = audio_on_ && !audio_muted_;
        }
        if (!publisher_ || !publisher_->pipeline) return;
        GstElement* volume = gst_bin_get_by_name(GST_BIN(publisher_->pipeline), "avol");
        if (volume) {
            g_object_set(volume, "mute", on ? FALSE : TRUE, nullptr);
            gst_object_unref(volume);
        }
        bool was;
        {
            std::lock_guard guard(mu_);
            was = mic_reported_;
            mic_reported_ = audio_on_;
        }
        tell_switches();
        if (on && !was) notify([](EngineCallback& cb) { cb.on_mic_did_ready(); });
    }

    void drop_subscriber(const std::string& feed, bool left) {
        auto it = subscribers_.find(feed);
        if (it != subscribers_.end()) {
            Peer* peer = it->second.get();
            const bool video = peer->video_available;
            if (janus_) janus_->detach(peer->handle);
            close_peer(peer);
            subscribers_.erase(it);
            if (video && !left) notify([&](EngineCallback& cb) { cb.on_user_video_available(feed.c_str(), false); });
        }
        if (left && members_.erase(feed))
            notify([&](EngineCallback& cb) { cb.on_remote_user_leave_room(feed.c_str(), 0); });
    }

    void close_peer(Peer* peer) {
        if (peer->pipeline) {
            gst_element_set_state(peer->pipeline, GST_STATE_NULL);
            back_from_streaming(peer);
            back_from_streaming(&peer->counters.video_bytes);
            back_from_streaming(&peer->counters.audio_bytes);
            gst_object_unref(peer->pipeline);
            peer->pipeline = nullptr;
        }
        std::lock_guard guard(channel_mu_);
        if (peer->channel) g_object_unref(peer->channel);
        peer->channel = nullptr;
        for (auto* c : peer->incoming) {
            g_signal_handlers_disconnect_by_data(c, peer);
            g_object_unref(c);
        }
        peer->incoming.clear();
    }

    // Ends the call: every connection closed, then one exit report.
    void lost(std::int32_t reason) {
        const bool was_joined = joined_;
        teardown();
        in_room_ = false;
        if (!was_joined) {
            notify([](EngineCallback& cb) { cb.on_enter_room(ERR_RELAY_UNREACHABLE); });
            return;
        }
        if (reason == EXIT_CONNECTION_LOST)
            notify([](EngineCallback& cb) { cb.on_error(ERR_RELAY_LOST, "media server connection lost"); });
        notify([reason](EngineCallback& cb) { cb.on_exit_room(reason); });
    }

    void leave(std::int32_t reason, bool report) {
        const bool had = janus_ != nullptr;
        if (janus_ && publisher_ && joined_) janus_->message(publisher_->handle, Json{{"request", "leave"}});
        teardown();
        if (report || had) notify([reason](EngineCallback& cb) { cb.on_exit_room(reason); });
    }

    void teardown() {
        {
            std::lock_guard guard(channel_mu_);
            if (out_channel_) g_object_unref(out_channel_);
            out_channel_ = nullptr;
        }
        {
            std::lock_guard guard(mu_);
            if (video_src_) gst_object_unref(video_src_);
            if (audio_src_) gst_object_unref(audio_src_);
            video_src_ = audio_src_ = nullptr;
            mic_reported_ = false;
        }
        for (auto& [feed, peer] : subscribers_) close_peer(peer.get());
        subscribers_.clear();
        if (publisher_) close_peer(publisher_.get());
        publisher_.reset();
        if (janus_) janus_->destroy();
        janus_.reset();
        members_.clear();
        moderated_.clear();
        joined_ = false;
        published_ = false;
        video_announced_ = false;
        first_local_ = false;
    }

    void report_stats(Clock::time_point now) {
        const auto ms = static_cast<std::uint64_t>(
            std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(now - stats_start_).count()));
        stats_start_ = now;
        Statistics stats;
        if (publisher_) {
            LocalStatistics local;
            auto& c = publisher_->counters;
            local.video_bitrate = static_cast<std::uint32_t>(c.video_bytes.exchange(0) * 8 / ms);
            local.audio_bitrate = static_cast<std::uint32_t>(c.audio_bytes.exchange(0) * 8 / ms);
            {
                std::lock_guard guard(mu_);
                local.width = src_width_;
                local.height = src_height_;
            }
            stats.local.push_back(local);
            stats.rtt = round_trip_ms(publisher_.get());
        }
        for (auto& [feed, peer] : subscribers_) {
            RemoteStatistics remote;
            auto& c = peer->counters;
            remote.user_id = feed;
            remote.width = c.width;
            remote.height = c.height;
            remote.video_bitrate = static_cast<std::uint32_t>(c.video_bytes.exchange(0) * 8 / ms);
            remote.audio_bitrate = static_cast<std::uint32_t>(c.audio_bytes.exchange(0) * 8 / ms);
            remote.frame_rate = static_cast<std::uint32_t>((c.frames.exchange(0) * 1000 + ms / 2) / ms);
            remote.audio_frames = static_cast<std::uint32_t>(c.audio_buffers.exchange(0));
            stats.remote.push_back(remote);
        }
        notify([&](EngineCallback& cb) { cb.on_statistics(stats); });
    }

    // The round-trip time the publisher's RTCP reports measured, in ms.
    static std::uint32_t round_trip_ms(Peer* peer) {
        if (!peer->webrtc) return 0;
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(peer->webrtc, "get-stats", nullptr, promise);
        if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
            gst_promise_unref(promise);
            return 0;
        }
        double rtt = 0;
        const GstStructure* reply = gst_promise_get_reply(promise);
        for (int i = 0; reply && i < gst_structure_n_fields(reply); ++i) {
            const GValue* v = gst_structure_get_value(reply, gst_structure_nth_field_name(reply, i));
            if (!GST_VALUE_HOLDS_STRUCTURE(v)) continue;
            const GstStructure* s = gst_value_get_structure(v);
            GstWebRTCStatsType type;
            double value = 0;
            if (gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr) &&
                type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP && gst_structure_get_double(s, "round-trip-time", &value))
                rtt = std::max(rtt, value);
        }
        gst_promise_unref(promise);
        return static_cast<std::uint32_t>(rtt * 1000);
    }

    const WebrtcOptions options_;

    std::mutex cb_mutex_;  // held while any callback runs
    EngineCallback* callback_ = nullptr;
    VideoRenderCallback* local_render_ = nullptr;
    std::map<std::string, VideoRenderCallback*> remote_render_;
    std::set<std::string> viewing_;
    std::atomic<bool> first_local_{false};

    std::mutex mu_;  // settings written by the caller's thread
    EncoderParam encoder_;
    bool custom_video_ = false, custom_audio_ = false;
    bool preview_on_ = false, audio_on_ = false, audio_muted_ = false, mic_reported_ = false;
    GstElement* video_src_ = nullptr;
    GstElement* audio_src_ = nullptr;
    std::uint32_t src_width_ = 0, src_height_ = 0, src_rate_ = 0, src_channels_ = 0;
    std::deque<std::uint64_t> command_times_;
    std::uint32_t command_seq_ = 0;
    std::atomic<bool> in_room_{false};
    std::atomic<int> playout_volume_{100};
    std::atomic<bool> remote_audio_muted_{false};

    std::mutex channel_mu_;
    GstWebRTCDataChannel* out_channel_ = nullptr;

    std::mutex monitor_mu_;
    GstDeviceMonitor* monitor_ = nullptr;

    std::mutex q_mu_;
    std::condition_variable q_cv_;
    std::deque<std::function<void()>> queue_;
    bool quit_ = false;
    std::thread worker_;

    // worker thread only
    EnterParams params_;
    std::string server_url_;
    std::string room_token_;
    bool loopback_only_ = true;
    std::unique_ptr<janus::Session> janus_;
    std::unique_ptr<Peer> publisher_;
    std::map<std::string, std::unique_ptr<Peer>> subscribers_;
    std::set<std::string> members_;
    std::map<std::string, std::map<std::string, bool>> moderated_;  // member -> stream (mid) -> muted
    bool joined_ = false;
    bool published_ = false;
    bool has_camera_ = true;
    bool video_announced_ = false;
    std::string video_mid_ = "video0";
    std::uint64_t started_ = 0;
    Clock::time_point next_stats_{}, next_keepalive_{}, stats_start_{}, tell_often_until_{};
};

class WebrtcProvider final : public EngineProvider {
public:
    Engine* acquire() override { return make_webrtc_engine().release(); }
    void release(Engine* engine) override { delete engine; }
};

}  // namespace

bool candidate_on_loopback(const std::string& candidate) {
    return candidate.rfind("candidate:", 0) == 0 && loopback_address(candidate_address(candidate));
}

bool sdp_candidates_on_loopback(const std::string& sdp) {
    std::istringstream in(sdp);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("a=candidate:", 0) == 0 && !candidate_on_loopback(line.substr(2))) return false;
    }
    return true;
}

std::string service_url_setting() {
    for (const char* name : {SERVICE_URL_VARIABLE, CLASSROOM_URL_VARIABLE}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            std::string url(value);
            while (!url.empty() && url.back() == '/') url.pop_back();
            return url;
        }
    }
    return DEFAULT_SERVICE_URL;
}

std::unique_ptr<Engine> make_webrtc_engine(WebrtcOptions options) {
    return std::make_unique<WebrtcEngine>(std::move(options));
}

EngineProvider& webrtc_engine_provider() {
    static WebrtcProvider provider;
    return provider;
}

namespace {

// One small picture through the VP8 encoder and decoder; `broken` spoils the encoded bytes.
bool codec_round_trip(bool broken) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=in format=time caps=video/x-raw,format=I420,width=64,height=48,framerate=15/1 ! "
        "vp8enc name=enc deadline=1 ! vp8dec ! video/x-raw,format=I420 ! appsink name=out sync=false",
        &error);
    if (error || !pipeline) {
        if (error) g_error_free(error);
        return false;
    }
    if (broken) {
        GstElement* enc = gst_bin_get_by_name(GST_BIN(pipeline), "enc");
        GstPad* pad = gst_element_get_static_pad(enc, "src");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            +[](GstPad*, GstPadProbeInfo* info, gpointer) {
                GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
                GstMapInfo map;
                if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
                    std::memset(map.data, 0xff, map.size);
                    gst_buffer_unmap(buffer, &map);
                }
                GST_PAD_PROBE_INFO_DATA(info) = buffer;
                return GST_PAD_PROBE_OK;
            },
            nullptr, nullptr);
        gst_object_unref(pad);
        gst_object_unref(enc);
    }
    GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<std::uint8_t> picture(64 * 48 * 3 / 2);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
    GstBuffer* buffer = gst_buffer_new_memdup(picture.data(), picture.size());
    GST_BUFFER_PTS(buffer) = 0;
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 15;
    gst_app_src_push_buffer(GST_APP_SRC(in), buffer);
    gst_app_src_end_of_stream(GST_APP_SRC(in));
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 5 * GST_SECOND);
    bool ok = false;
    if (sample) {
        GstBuffer* decoded = gst_sample_get_buffer(sample);
        ok = decoded && gst_buffer_get_size(decoded) >= picture.size();
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(in);
    gst_object_unref(out);
    gst_object_unref(pipeline);
    return ok;
}

// The ICE agent gathers a host candidate on loopback, as in every call; `broken` asks
// it to use an address that is no address of this machine (a documentation address).
bool ice_gathers(bool broken) {
    GMainContext* context = g_main_context_new();
    NiceAgent* agent = nice_agent_new_full(context, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_NONE);
    g_object_set(agent, "upnp", FALSE, "ice-tcp", FALSE, nullptr);
    NiceAddress address;
    nice_address_init(&address);
    nice_address_set_from_string(&address, broken ? "192.0.2.1" : "127.0.0.1");
    nice_agent_add_local_address(agent, &address);
    const guint stream = nice_agent_add_stream(agent, 1);
    nice_agent_attach_recv(agent, stream, 1, context,
                           +[](NiceAgent*, guint, guint, guint, gchar*, gpointer) {}, nullptr);
    bool ok = false;
    if (stream && nice_agent_gather_candidates(agent, stream)) {
        GSList* candidates = nice_agent_get_local_candidates(agent, stream, 1);
        for (GSList* c = candidates; c; c = c->next) {
            gchar text[NICE_ADDRESS_STRING_LEN];
            nice_address_to_string(&static_cast<NiceCandidate*>(c->data)->addr, text);
            ok |= std::string(text) == "127.0.0.1";
        }
        g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    }
    g_object_unref(agent);
    g_main_context_unref(context);
    return ok;
}

}  // namespace

bool check_runtime(std::string_view broken) {
    ensure_gst();
    std::vector<std::string> missing = missing_elements();
    if (broken == "elements") {
        // As if one were not installed: an element that never is.
        if (GstElementFactory* f = gst_element_factory_find("yalonosuchelement")) gst_object_unref(f);
        else missing.emplace_back("yalonosuchelement");
    }
    if (!missing.empty()) return false;
    return codec_round_trip(broken == "codec") && ice_gathers(broken == "network");
}

std::vector<std::string> missing_elements() {
    ensure_gst();
    std::vector<std::string> missing;
    for (const char* name : NEEDED_ELEMENTS) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory) missing.emplace_back(name);
        else gst_object_unref(factory);
    }
    return missing;
}

}  // namespace rtc
