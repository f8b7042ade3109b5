#pragma once
// The WebRTC engine's own class, shared by its files: webrtc_engine.cpp (the engine's
// interface and its worker thread), media_room.cpp (the media server's room protocol),
// peer_wiring.cpp (the webrtcbin pipelines of the peer connections).
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json/member.hpp"
#include "rtc/janus_client.hpp"
#include "rtc/webrtc_engine.hpp"

namespace rtc::detail {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

inline constexpr const char* PLUGIN = "janus.plugin.videoroom";
inline constexpr auto STATS_PERIOD = std::chrono::seconds(2);
inline constexpr auto KEEPALIVE_PERIOD = std::chrono::seconds(15);
inline constexpr auto BUS_PERIOD = std::chrono::milliseconds(200);
inline constexpr long SERVICE_LIMIT_MS = 20'000;
inline constexpr long KEY_LIMIT_MS = 5'000;
inline constexpr std::uint32_t JITTER_MS = 100;  // webrtcbin's jitter buffer latency

inline std::uint64_t wall_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

inline std::uint64_t steady_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// GStreamer set up once for the process (runtime_probe.cpp).
void ensure_gst();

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

// The call's phase: no session; session made and join sent; in the room with our offer
// sent; our streams published; exit asked by the caller.
enum class Phase : std::uint8_t { idle, entering, joined, published, leaving };

inline bool in_room(Phase phase) { return phase == Phase::joined || phase == Phase::published; }

class WebrtcEngine final : public Engine {
public:
    explicit WebrtcEngine(WebrtcOptions options);
    ~WebrtcEngine() override;

    const char* version() override { return WEBRTC_ENGINE_VERSION; }
    void set_console_enabled(bool) override {}
    void set_log_level(std::int32_t) override {}

    void add_callback(EngineCallback* callback) override;
    void remove_callback(EngineCallback* callback) override;
    void enter_room(const EnterParams& params, std::int32_t) override;
    void exit_room() override;
    void set_local_video_render_callback(std::int32_t format, std::int32_t, VideoRenderCallback* callback) override;
    void set_remote_video_render_callback(const char* user_id, std::int32_t format, std::int32_t,
                                          VideoRenderCallback* callback) override;
    void set_video_encoder_param(const EncoderParam& param) override;
    void enable_custom_video_capture(std::int32_t, bool enable) override;
    void enable_custom_audio_capture(bool enable) override;
    void send_custom_video_data(std::int32_t stream, const VideoFrame& frame) override;
    void send_custom_audio_data(const AudioFrame& frame) override;
    std::uint64_t generate_custom_pts() override { return wall_ms(); }
    void mute_all_remote_audio(bool mute) override;
    void set_audio_playout_volume(std::int32_t volume) override;
    void start_local_preview() override;
    void stop_local_preview() override;
    void start_remote_view(const char* user_id, std::int32_t) override;
    void stop_remote_view(const char* user_id, std::int32_t) override;
    void stop_all_remote_view() override;
    void start_local_audio(std::int32_t) override;
    void stop_local_audio() override;
    void mute_local_audio(bool mute) override;
    std::optional<std::uint32_t> device_count(std::int32_t device_type) override;
    bool send_custom_cmd_msg(std::uint32_t cmd_id, const std::uint8_t* data, std::uint32_t length, bool reliable,
                             bool ordered) override;
    void call_experimental_api(const char* json) override;

    static bool playing(GstElement* src);

    // ---- called from GStreamer's threads ----

    void deliver_frame(Peer* peer, GstSample* sample);
    void deliver_message(Peer* peer, GBytes* bytes);
    void audio_decoded(Peer* peer);
    void post(std::function<void()> task);
    void local_candidate(Peer* peer, guint mline, const std::string& candidate);

private:
    template <class F>
    void notify(F&& f) {
        std::lock_guard guard(cb_mutex_);
        if (callback_) f(*callback_);
    }

    // ---- the worker thread ----

    // Moves the phase from `from` to `to`; false (and no move) when it is elsewhere, as
    // after an exit the caller asked for.
    bool advance(Phase from, Phase to) { return phase_.compare_exchange_strong(from, to); }

    void run();
    void periodic();
    std::vector<Peer*> all_peers();
    void check_bus(Peer* peer);

    // ---- the media server's room protocol (media_room.cpp) ----

    bool present_room_key(const std::string& key, bool at_join);
    void fail_entry(std::int32_t code);
    void start_entry(const EnterParams& params);
    void on_event(const Json& event);
    void publisher_event(const Json& data, const Json& jsep);
    void member_joined(const std::string& id);
    void publishers(const Json& list);
    void refresh(Peer* peer);
    void moderation(const Json& data);
    bool muted_by_moderator(const std::string& id, const std::string& mid) const;
    void switches_told(const std::string& feed, std::uint8_t flags);
    void tell_switches();
    void subscriber_event(Peer* peer, const Json& data, const Json& jsep);
    Peer* peer_of(std::uint64_t handle);
    void subscribe(const std::string& feed);
    void drop_subscriber(const std::string& feed, bool left);
    void lost(std::int32_t reason);
    void leave(std::int32_t reason, bool report);
    void teardown();

    // ---- peer connections (peer_wiring.cpp) ----

    GstElement* make_webrtc(Peer* peer);
    void keep_channel(Peer* peer, GstWebRTCDataChannel* channel);
    static GstFlowReturn on_sample(GstAppSink* sink, gpointer user);
    void attach_sink(Peer* peer, GstElement* sink);
    void publish();
    static void count_bytes(Peer* peer, const char* element, std::atomic<std::uint64_t>* counter);
    std::string camera_source();
    std::string microphone_source();
    void set_local(Peer* peer, GstWebRTCSessionDescription* description);
    bool check_remote_candidates(const std::string& sdp) { return !loopback_only_ || sdp_candidates_on_loopback(sdp); }
    void set_remote(Peer* peer, const std::string& text, GstWebRTCSDPType type);
    void trickle(Peer* peer, guint mline, const std::string& candidate);
    bool alive(Peer* peer);
    void not_loopback(const char* what);
    bool build_subscriber(Peer* peer);
    void decode_pad(Peer* peer, GstPad* pad);
    void set_volume(GstElement* volume);
    std::string playout_sink();
    void apply_playout();
    void apply_local_video();
    void apply_local_audio();
    void close_peer(Peer* peer);
    void report_stats(Clock::time_point now);
    static std::uint32_t round_trip_ms(Peer* peer);

    const WebrtcOptions options_;

    // Guards the callback and render targets below; held while any callback runs (the
    // worker's, the streaming threads').
    std::mutex cb_mutex_;
    EngineCallback* callback_ = nullptr;
    VideoRenderCallback* local_render_ = nullptr;
    std::map<std::string, VideoRenderCallback*> remote_render_;
    std::set<std::string> viewing_;
    std::atomic<bool> first_local_{false};

    // Where the call stands with the media server. The worker moves it along; the caller's
    // thread reads it (custom messages go only in the room) and sets `leaving` on exit,
    // which only the worker's teardown moves on from.
    std::atomic<Phase> phase_{Phase::idle};

    // Guards the settings below: the caller's thread writes them, the worker and the
    // caller's sends read them.
    std::mutex mu_;
    EncoderParam encoder_;
    bool custom_video_ = false, custom_audio_ = false;
    bool preview_on_ = false, audio_on_ = false, audio_muted_ = false, mic_reported_ = false;
    GstElement* video_src_ = nullptr;
    GstElement* audio_src_ = nullptr;
    std::uint32_t src_width_ = 0, src_height_ = 0, src_rate_ = 0, src_channels_ = 0;
    std::deque<std::uint64_t> command_times_;
    std::uint32_t command_seq_ = 0;

    // Written by the caller's thread, read by the worker without a lock.
    std::atomic<int> playout_volume_{100};
    std::atomic<bool> remote_audio_muted_{false};

    // Guards the publisher's outgoing channel (the caller's sends, the worker's setup and
    // teardown) and the peers' `channel` and `incoming` (the streaming threads add to them).
    std::mutex channel_mu_;
    GstWebRTCDataChannel* out_channel_ = nullptr;

    std::mutex monitor_mu_;  // guards the camera monitor (the caller's device_count)
    GstDeviceMonitor* monitor_ = nullptr;

    std::mutex q_mu_;  // guards the worker's task queue and quit_
    std::condition_variable q_cv_;
    std::deque<std::function<void()>> queue_;
    bool quit_ = false;
    std::thread worker_;

    // ---- the worker thread's own ----
    EnterParams params_;
    std::string service_;  // the call service of the current entry, without a trailing "/"
    std::string server_url_;
    std::string room_token_;
    bool loopback_only_ = true;
    std::unique_ptr<janus::Session> janus_;
    std::unique_ptr<Peer> publisher_;
    std::map<std::string, std::unique_ptr<Peer>> subscribers_;
    std::set<std::string> members_;
    std::map<std::string, std::map<std::string, bool>> moderated_;  // member -> stream (mid) -> muted
    bool has_camera_ = true;
    bool video_announced_ = false;
    std::string video_mid_ = "video0";
    std::uint64_t started_ = 0;
    Clock::time_point next_stats_{}, next_keepalive_{}, stats_start_{}, tell_often_until_{};
};

}  // namespace rtc::detail
