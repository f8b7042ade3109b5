// The peer connections: webrtcbin in a pipeline of its own for the published picture and
// sound and for each member taken up, their media in and out, and their statistics.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <nice/agent.h>

#include <algorithm>
#include <cstring>

#include "rtc/pipelines.hpp"
#include "rtc/teardown.hpp"
#include "rtc/webrtc_engine_impl.hpp"

namespace rtc::detail {
namespace {

// Bytes of a probed buffer or buffer list (payloaders push lists).
std::size_t probed_bytes(GstPadProbeInfo* info) {
    // A payloader's list holds many packets, so its size is the sum over them. The buffer branch
    // is the fallback, so a probe that uses this must ask for buffers and buffer lists only;
    // another probe type would be read as a buffer.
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
// The address serves only as the key by which the sanitizer pairs a release with an acquire, and
// nothing is read or written through it. Both sides must therefore name the same object: what is
// handed over by a counter's address has to be taken back by that counter's address, not by its
// peer's.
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
    // Declare the turn before the callback touches the object. Locals are destroyed in reverse
    // order, so the release in the destructor then comes after the callback's other work.
    explicit StreamingTurn(const void* object) : object_(object) { back_from_streaming(object_); }
    ~StreamingTurn() { handed_to_streaming(object_); }
    // A copy would release a second time, at the end of some other scope, so a turn stays bound to
    // the callback that opened it.
    StreamingTurn(const StreamingTurn&) = delete;
    StreamingTurn& operator=(const StreamingTurn&) = delete;

private:
    const void* object_;
};

// Whether the desktop's sound server takes `element` (its source or sink) now.
bool sound_server_has(const char* element) {
    // Tries the element out by taking it to READY, where a sound element opens its connection to
    // the server but does not yet stream. A missing plugin gives no element and so counts as no
    // server.
    GstElement* probe = gst_element_factory_make(element, nullptr);
    bool ok = false;
    if (probe) {
        ok = gst_element_set_state(probe, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
        // An element has to be back in NULL before its last reference goes, also when READY
        // failed.
        gst_element_set_state(probe, GST_STATE_NULL);
        gst_object_unref(probe);
    }
    return ok;
}

}  // namespace

// Hands one decoded picture to the renderer and the first-frame callback. A null `peer` stands for
// our own preview, which goes out under an empty user id; otherwise the picture belongs to that
// member's feed. Runs on a streaming thread, called by on_sample(), which keeps ownership of the
// sample.
void WebrtcEngine::deliver_frame(Peer* peer, GstSample* sample) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer) return;
    GstStructure* s = gst_caps_get_structure(caps, 0);
    // A size missing from the caps stays 0 and is turned away below.
    int w = 0, h = 0;
    gst_structure_get_int(s, "width", &w);
    gst_structure_get_int(s, "height", &h);
    GstMapInfo map;
    // The map comes last in the condition, so an early return here leaves nothing to unmap.
    if (w < 1 || h < 1 || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    VideoFrame frame;
    frame.pixel_format = PIXEL_FORMAT_BGRA32;
    frame.buffer_type = BUFFER_TYPE_BUFFER;
    frame.width = static_cast<std::uint32_t>(w);
    frame.height = static_cast<std::uint32_t>(h);
    frame.timestamp = wall_ms();
    // Rows may be padded; the callback wants them packed.
    const std::size_t row = std::size_t(w) * 4;
    // One buffer for each streaming thread, kept between pictures so that padded rows do not cost
    // an allocation every time.
    thread_local std::vector<std::uint8_t> packed;
    // The stride is worked out from the mapped size, not read from the caps. A 6x2 picture has
    // rows of 24 bytes; a map of 64 bytes gives a stride of 32, and the two rows are copied
    // together into 48 bytes. A stride below the row length means the buffer is too small for the
    // picture, which is dropped.
    const std::size_t stride = map.size / std::size_t(h);
    if (stride < row) {
        gst_buffer_unmap(buffer, &map);
        return;
    }
    if (stride == row) {
        // No copy is needed here, but `data` then points into the mapped buffer. In both branches
        // the pointer holds only for the callback: the buffer is unmapped afterwards, and `packed`
        // is overwritten by the next padded picture on this thread.
        frame.data = map.data;
        frame.length = static_cast<std::uint32_t>(row * std::size_t(h));
    } else {
        packed.resize(row * std::size_t(h));
        for (int y = 0; y < h; ++y) std::memcpy(&packed[row * y], map.data + stride * y, row);
        frame.data = packed.data();
        frame.length = static_cast<std::uint32_t>(packed.size());
    }
    {
        // The renderers, `viewing_` and the callback are looked up and called under one hold of
        // the lock, and the buffer stays mapped until it is released.
        std::lock_guard guard(cb_mutex_);
        if (!peer) {
            if (local_render_) local_render_->on_render_video_frame("", STREAM_MAIN, &frame);
            // The exchange stands before the callback test, so the first picture uses up the flag
            // even when no callback is set.
            if (!first_local_.exchange(true) && callback_)
                callback_->on_first_video_frame("", STREAM_MAIN, frame.width, frame.height);
        } else {
            // Counted before the `viewing_` test, so the statistics include pictures that arrive
            // for a member who is not being rendered.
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

// Reads one data channel message: bytes 0 to 3 are the command and 4 to 7 the sequence number,
// both little-endian, byte 8 is not looked at, and the payload starts at byte 9. Command 0 carries
// a member's switches and is kept inside the engine; the others go to the application.
void WebrtcEngine::deliver_message(Peer* peer, GBytes* bytes) {
    gsize size = 0;
    const auto* p = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
    // At least one payload byte is required, which also makes the read of p[9] valid below. The
    // test for 10 must come first, since `size - 9` is unsigned and would wrap for a shorter
    // message.
    if (!p || size < 10 || size - 9 > MAX_COMMAND_BYTES) return;
    std::uint32_t cmd = 0, seq = 0;
    for (int i = 0; i < 4; ++i) {
        // The lowest byte comes first: 2C 01 00 00 gives 0x2C + (0x01 << 8) = 300.
        cmd |= std::uint32_t(p[i]) << (8 * i);
        seq |= std::uint32_t(p[4 + i]) << (8 * i);
    }
    if (cmd == 0) {
        // Copied out because the posted work runs later, when neither the message bytes nor the
        // peer can be counted on to exist.
        const std::string feed = peer->feed;
        const std::uint8_t flags = p[9];
        post([this, feed, flags] { switches_told(feed, flags); });
        // A member that just took us up learns our switches soon as well.
        post([this] { tell_often_until_ = std::max(tell_often_until_, Clock::now() + std::chrono::seconds(1)); });
        return;
    }
    // With 0 taken by the switches, the application's commands run from 1 to MAX_COMMAND_ID; a
    // higher one is dropped without a word.
    if (cmd > MAX_COMMAND_ID) return;
    notify([&](EngineCallback& cb) {
        cb.on_recv_custom_cmd_msg(peer->feed.c_str(), static_cast<std::int32_t>(cmd), seq, p + 9,
                                  static_cast<std::uint32_t>(size - 9));
    });
}

// Called from the probe behind the decoder, once for each decoded buffer. The exchange lets just
// one call see false, so the first-sound callback is raised once for a peer.
void WebrtcEngine::audio_decoded(Peer* peer) {
    peer->counters.audio_buffers++;
    if (!peer->counters.first_audio.exchange(true))
        notify([&](EngineCallback& cb) { cb.on_first_audio_frame(peer->feed.c_str()); });
}

// Configures the pipeline's webrtcbin and connects its candidate and data channel signals. The
// pipeline must already hold an element named "webrtc". The returned pointer carries a reference
// for the caller, because gst_bin_get_by_name() adds one.
GstElement* WebrtcEngine::make_webrtc(Peer* peer) {
    GstElement* webrtc = gst_bin_get_by_name(GST_BIN(peer->pipeline), "webrtc");
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", JITTER_MS, nullptr);
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        // Leaves UDP candidates only.
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
        NiceAgent* agent = nullptr;
        // Not every ICE object exposes its libnice agent, and reading a property that does not
        // exist would only log a warning, so the class is asked first.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
            g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            // UPnP would send multicast on every interface.
            g_object_set(agent, "upnp", FALSE, nullptr);
            // Once libnice is given a local address it gathers on that one and no longer on every
            // interface it finds. Candidates are checked again in trickle() and set_remote().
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
                         // A null candidate is passed on as an empty string, so that
                         // local_candidate() can build a string from it.
                         p->engine->local_candidate(p, mline, candidate ? candidate : "");
                     }),
                     peer);
    g_signal_connect(webrtc, "on-data-channel",
                     G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* channel, gpointer user) {
                         StreamingTurn turn(user);
                         auto* p = static_cast<Peer*>(user);
                         // The signal only lends the channel. This reference is the one
                         // keep_channel() stores and close_peer() drops.
                         g_object_ref(channel);
                         g_signal_connect(channel, "on-message-data",
                                          G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer u) {
                                              StreamingTurn turn(u);
                                              auto* q = static_cast<Peer*>(u);
                                              // What arrives on a channel of the publisher's own
                                              // connection is ignored; members' messages come in
                                              // through the subscriber peers.
                                              if (!q->publisher) q->engine->deliver_message(q, bytes);
                                          }),
                                          p);
                         p->engine->keep_channel(p, channel);
                     }),
                     peer);
    return webrtc;
}

void WebrtcEngine::keep_channel(Peer* peer, GstWebRTCDataChannel* channel) {
    // Runs on a streaming thread while close_peer() may walk the same list, hence the lock.
    std::lock_guard guard(channel_mu_);
    peer->incoming.push_back(channel);
}

// The appsink's callback for both the preview and the members' pictures; the publisher's peer is
// turned into the null that deliver_frame() takes for the preview. Without a sample, as at end of
// stream, there is nothing to deliver and the flow goes on.
GstFlowReturn WebrtcEngine::on_sample(GstAppSink* sink, gpointer user) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    StreamingTurn turn(user);
    auto* p = static_cast<Peer*>(user);
    p->engine->deliver_frame(p->publisher ? nullptr : p, sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void WebrtcEngine::attach_sink(Peer* peer, GstElement* sink) {
    // The appsink copies this struct, so a local one will do. `peer` is stored as a bare pointer
    // with no destroy notice, so the peer has to outlive the running pipeline.
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, peer, nullptr);
}

// Builds and starts our own outgoing connection: choose the sources, parse the pipeline, open the
// data channel, play, then make the offer and send it to Janus. It waits for webrtcbin's replies,
// so it blocks the calling thread. A failure to build the pipeline or get an offer is reported
// through on_error and ends the attempt.
void WebrtcEngine::publish() {
    bool custom_video, custom_audio;
    EncoderParam encoder;
    {
        // The settings are copied out so that the lock is not held during the search for devices
        // and the warnings it may raise.
        std::lock_guard guard(mu_);
        custom_video = custom_video_;
        custom_audio = custom_audio_;
        encoder = encoder_;
    }
    const std::uint32_t fps = encoder.fps ? encoder.fps : 15;
    pipelines::Publisher publisher;
    publisher.video_source = pipelines::custom_video_source(fps);
    publisher.audio_source = pipelines::custom_audio_source();
    if (!custom_video) {
        // Without a camera the video section stays, silent: nothing passes the valve.
        std::string camera = camera_source();
        has_camera_ = !camera.empty();
        publisher.video_source = pipelines::device_video_source(camera, fps);
    }
    if (!custom_audio) publisher.audio_source = microphone_source();
    publisher.bitrate_kbps = encoder.bitrate_kbps;
    // The range starts at 1, so neither SSRC is ever 0. The two are drawn independently.
    publisher.video_ssrc = static_cast<std::uint32_t>(g_random_int_range(1, G_MAXINT32));
    publisher.audio_ssrc = static_cast<std::uint32_t>(g_random_int_range(1, G_MAXINT32));
    const std::string description = pipelines::publisher(publisher);
    GError* error = nullptr;
    Peer* peer = publisher_.get();
    peer->pipeline = gst_parse_launch(description.c_str(), &error);
    if (error || !peer->pipeline) {
        const std::string text = error ? error->message : "publisher pipeline";
        if (error) g_error_free(error);
        notify([&](EngineCallback& cb) { cb.on_error(ERR_RELAY_LOST, text.c_str()); });
        return;
    }
    // From here on, elements are found by the names in the parsed description: "webrtc",
    // "preview", "vpay", "apay", "vsrc" and "asrc" here, "vvalve", "venc" and "avol" when switches
    // are applied. A renamed element must be changed in both places.
    peer->webrtc = make_webrtc(peer);
    GstElement* preview = gst_bin_get_by_name(GST_BIN(peer->pipeline), "preview");
    attach_sink(peer, preview);
    gst_object_unref(preview);
    count_bytes(peer, "vpay", &peer->counters.video_bytes);
    count_bytes(peer, "apay", &peer->counters.audio_bytes);
    {
        std::lock_guard guard(mu_);
        // Each of these pointers holds a reference of its own, separate from the pipeline's.
        video_src_ = gst_bin_get_by_name(GST_BIN(peer->pipeline), "vsrc");
        audio_src_ = gst_bin_get_by_name(GST_BIN(peer->pipeline), "asrc");
        src_width_ = pipelines::VIDEO_WIDTH;
        src_height_ = pipelines::VIDEO_HEIGHT;
        src_rate_ = pipelines::CUSTOM_AUDIO_RATE;
        src_channels_ = pipelines::CUSTOM_AUDIO_CHANNELS;
    }
    // webrtcbin counts as closed in the NULL state and makes no data channel there, so the
    // pipeline goes to READY first.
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
    // The last point at which the peer is set up without streaming threads running; the first
    // callback's turn pairs with this.
    handed_to_streaming(peer);
    gst_element_set_state(peer->pipeline, GST_STATE_PLAYING);
    // Sets the valve and the mute to the current switches before the offer goes out. These calls
    // had no pipeline to act on until now.
    apply_local_video();
    apply_local_audio();
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(peer->webrtc, "create-offer", nullptr, promise);
    gst_promise_wait(promise);
    GstWebRTCSessionDescription* offer = nullptr;
    const GstStructure* reply = gst_promise_get_reply(promise);
    // gst_structure_get() hands out a copy of the description, so `offer` outlives the promise and
    // is freed at the end.
    if (reply) gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    gst_promise_unref(promise);
    if (!offer) {
        notify([](EngineCallback& cb) { cb.on_error(ERR_RELAY_LOST, "no offer"); });
        return;
    }
    // The offer becomes our local description before it is sent, since the answer can only be
    // applied to an offer already in place.
    set_local(peer, offer);
    gchar* sdp = gst_sdp_message_as_text(offer->sdp);
    janus_->message(peer->handle,
                    Json{{"request", "publish"}, {"audiocodec", "opus"}, {"videocodec", "vp8"},
                         {"display", params_.user_id}},
                    Json{{"type", "offer"}, {"sdp", sdp}});
    g_free(sdp);
    gst_webrtc_session_description_free(offer);
}

// Adds up the bytes leaving a named element, for report_stats(). At a payloader's output these are
// RTP packets, headers included. If the element is not there the counter just stays at 0.
void WebrtcEngine::count_bytes(Peer* peer, const char* element, std::atomic<std::uint64_t>* counter) {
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
    // The probe is given the counter and not the peer, so the counter is handed over under its own
    // address; close_peer() takes back both byte counters the same way.
    handed_to_streaming(counter);
    gst_object_unref(pad);
    gst_object_unref(e);
}

// Returns the pipeline text for the first camera that has a device path and that camera_element()
// accepts, or an empty string after a warning. The empty string is what publish() reads as having
// no camera.
std::string WebrtcEngine::camera_source() {
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    std::string out;
    if (gst_device_monitor_start(monitor)) {
        GList* devices = gst_device_monitor_get_devices(monitor);
        // The loop stops as soon as `out` is filled, so later devices are not tried.
        for (GList* d = devices; d && out.empty(); d = d->next) {
            GstStructure* props = gst_device_get_properties(GST_DEVICE(d->data));
            const gchar* path = props ? gst_structure_get_string(props, "device.path") : nullptr;
            if (path)
                if (auto element = pipelines::camera_element(path)) out = std::move(*element);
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

std::string WebrtcEngine::microphone_source() {
    // The desktop's sound server; a silent source when there is none.
    const bool ok = sound_server_has("pulsesrc");
    if (!ok) notify([](EngineCallback& cb) { cb.on_warning(1201, "no microphone"); });
    return pipelines::microphone_source(ok);
}

// Waits until webrtcbin has taken the description, so what follows can rely on it. The caller
// keeps ownership of the description.
void WebrtcEngine::set_local(Peer* peer, GstWebRTCSessionDescription* description) {
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(peer->webrtc, "set-local-description", description, promise);
    gst_promise_wait(promise);
    gst_promise_unref(promise);
}

// Applies the SDP that Janus sent. An answer ends there; an offer, as a subscriber gets, is
// followed by our own answer, a data channel and the "start" request. Text that does not parse is
// dropped quietly, while a description webrtcbin refuses is reported.
void WebrtcEngine::set_remote(Peer* peer, const std::string& text, GstWebRTCSDPType type) {
    if (!peer->webrtc) return;
    // Checked before webrtcbin sees the text, since it would begin to use the candidates as soon
    // as the description is set.
    if (!check_remote_candidates(text)) return not_loopback("remote candidate outside loopback");
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new(&sdp);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()), text.size(), sdp) != GST_SDP_OK) {
        gst_sdp_message_free(sdp);
        return;
    }
    // The description takes over `sdp`, so from here only the description is freed.
    GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(type, sdp);
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(peer->webrtc, "set-remote-description", description, promise);
    gst_promise_wait(promise);
    // webrtcbin reports a refusal as an "error" field in the reply; no reply at all counts as
    // success.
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
    // This reference belongs to the peer and is dropped in close_peer(), beside the channels that
    // keep_channel() collected.
    peer->channel = channel;
    gchar* sdp_text = gst_sdp_message_as_text(answer->sdp);
    janus_->message(peer->handle, Json{{"request", "start"}}, Json{{"type", "answer"}, {"sdp", sdp_text}});
    g_free(sdp_text);
    gst_webrtc_session_description_free(answer);
}

// Sends one local candidate to Janus. With loopback only, a candidate outside it is not sent and
// ends the connection through not_loopback().
void WebrtcEngine::trickle(Peer* peer, guint mline, const std::string& candidate) {
    // alive() compares the pointer without following it, so a candidate that comes in after its
    // peer was removed is dropped before `peer->handle` is read.
    if (!janus_ || !alive(peer)) return;
    if (loopback_only_ && !candidate_on_loopback(candidate))
        return not_loopback("local candidate outside loopback");
    janus_->trickle(peer->handle, Json{{"candidate", candidate}, {"sdpMLineIndex", mline}});
}

bool WebrtcEngine::alive(Peer* peer) {
    for (Peer* p : all_peers())
        if (p == peer) return true;
    return false;
}

void WebrtcEngine::not_loopback(const char* what) {
    notify([what](EngineCallback& cb) { cb.on_error(ERR_NOT_LOOPBACK, what); });
    lost(EXIT_CONNECTION_LOST);
}

// Builds a member's receiving pipeline with nothing but webrtcbin in it. The decoders come later,
// one for each incoming stream, when set_remote() has applied the offer and pads appear. On false
// the pipeline is still set on the peer, and close_peer() releases it.
bool WebrtcEngine::build_subscriber(Peer* peer) {
    peer->pipeline = gst_pipeline_new(nullptr);
    GstElement* webrtc = gst_element_factory_make("webrtcbin", "webrtc");
    if (!webrtc) return false;
    gst_bin_add(GST_BIN(peer->pipeline), webrtc);
    peer->webrtc = make_webrtc(peer);
    gst_object_unref(peer->webrtc);  // the bin holds it
    // Connected before PLAYING, so no pad can appear unseen.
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
void WebrtcEngine::decode_pad(Peer* peer, GstPad* pad) {
    // webrtcbin announces its sink pads through the same signal; only source pads carry received
    // media.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // A new pad may not have its caps fixed yet; the query then gives what it can carry, which is
    // enough to read the media type.
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const gchar* media = gst_structure_get_string(s, "media");
    const bool video = media && std::strcmp(media, "video") == 0;
    gst_caps_unref(caps);
    // Whatever is not named "video" is handled as sound.
    const std::string description = video ? pipelines::remote_video() : pipelines::remote_audio(playout_sink());
    GError* error = nullptr;
    // TRUE makes the bin expose its unlinked pads, which gives the "sink" pad used below.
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
        // Sits at the bin's entrance, so it counts the received stream before decoding and not the
        // far larger BGRA pictures.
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
        // A stream that starts late takes the volume and mute in force now; apply_playout() only
        // reaches elements that already exist.
        set_volume(volume);
        gst_object_unref(volume);
    }
    // A bin added to a playing pipeline stays in NULL until told otherwise. It is brought up
    // before the link, so that the first packets meet a running element and are not refused; the
    // probes and callbacks are in place by then too.
    gst_element_sync_state_with_parent(bin);
    GstPad* sinkpad = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sinkpad);
    gst_object_unref(sinkpad);
}

void WebrtcEngine::set_volume(GstElement* volume) {
    // Read once, so that both properties follow from the same value even if it changes meanwhile.
    // A level of 40 gives a volume of 0.4; a level of 0 also mutes.
    const int level = playout_volume_;
    g_object_set(volume, "volume", level / 100.0, "mute", remote_audio_muted_.load() || level == 0, nullptr);
}

// The speakers through the desktop's sound server; nothing when there is none.
std::string WebrtcEngine::playout_sink() { return pipelines::playout_sink(sound_server_has("pulsesink")); }

// Brings the volume and mute to the streams already playing. The "playout" elements sit inside the
// bins decode_pad() added, so the search has to go into nested bins.
void WebrtcEngine::apply_playout() {
    for (auto& [feed, peer] : subscribers_) {
        if (!peer->pipeline) continue;
        GstIterator* it = gst_bin_iterate_recurse(GST_BIN(peer->pipeline));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            gchar* name = gst_element_get_name(element);
            if (std::strcmp(name, "playout") == 0) set_volume(element);
            g_free(name);
            // Drops the iterator's reference to this element before the value is used for the next
            // one.
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
    }
}

// Brings the valve, Janus and the members into line with the camera switch. It does nothing
// without a publisher pipeline, and publish() calls it again once there is one.
void WebrtcEngine::apply_local_video() {
    bool on;
    {
        std::lock_guard guard(mu_);
        // The preview switch alone is not enough: there must also be a picture source, either the
        // application's own or a camera found by publish().
        on = preview_on_ && (custom_video_ || has_camera_);
    }
    if (!publisher_ || !publisher_->pipeline) return;
    GstElement* valve = gst_bin_get_by_name(GST_BIN(publisher_->pipeline), "vvalve");
    if (valve) {
        g_object_set(valve, "drop", on ? FALSE : TRUE, nullptr);
        gst_object_unref(valve);
    }
    // Janus is told only once we are published, and only on a change; `video_announced_` holds
    // what it was last told. The valve above is set on every call.
    if (phase_ == Phase::published && on != video_announced_) {
        video_announced_ = on;
        janus_->message(publisher_->handle,
                        Json{{"request", "configure"}, {"streams", Json::array({Json{{"mid", video_mid_},
                                                                                     {"send", on}}})}});
        if (on) {
            // Ask for a key picture so that members see the camera at once.
            GstElement* enc = gst_bin_get_by_name(GST_BIN(publisher_->pipeline), "venc");
            if (enc) {
                GstPad* pad = gst_element_get_static_pad(enc, "src");
                // The request travels upstream, so it is sent to the encoder's source pad, where
                // it enters the encoder from behind.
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

// Sound is muted at a volume element and not cut off by a valve, so the stream keeps flowing as
// silence.
void WebrtcEngine::apply_local_audio() {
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
        // Follows `audio_on_` alone and not the mute. With the microphone on, muting leaves this
        // true, so unmuting finds `was` set and does not raise on_mic_did_ready a second time. The
        // early return above leaves it untouched while there is no pipeline.
        mic_reported_ = audio_on_;
    }
    tell_switches();
    if (on && !was) notify([](EngineCallback& cb) { cb.on_mic_did_ready(); });
}

// Stops a peer's pipeline and drops its channels. The pointers are cleared and the list emptied,
// so a second call finds nothing left to release.
void WebrtcEngine::close_peer(Peer* peer) {
    if (peer->pipeline) {
        hold_data_channel_decoders(peer->pipeline);
        // Streaming callbacks hold bare pointers to the peer, so the pipeline must be in NULL
        // before the peer's state is taken back and the pipeline released.
        gst_element_set_state(peer->pipeline, GST_STATE_NULL);
        stop_leftover_pad_tasks(peer->pipeline);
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
        // Someone else may still hold the channel after our reference goes, and its message
        // handler would then be called with a peer that no longer exists.
        g_signal_handlers_disconnect_by_data(c, peer);
        g_object_unref(c);
    }
    peer->incoming.clear();
}

// Reports the traffic since the last call. The exchanges empty each counter as they read it, so
// every report covers its own interval and nothing is counted twice.
void WebrtcEngine::report_stats(Clock::time_point now) {
    const auto ms = static_cast<std::uint64_t>(
        std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(now - stats_start_).count()));
    stats_start_ = now;
    Statistics stats;
    if (publisher_) {
        LocalStatistics local;
        auto& c = publisher_->counters;
        // Bytes times 8 over milliseconds is kbit/s: 125000 bytes in 1000 ms give 1000.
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
        // Half the divisor is added to round to the nearest: 30 pictures in 1010 ms give (30000 +
        // 505) / 1010 = 30, where plain division would give 29.
        remote.frame_rate = static_cast<std::uint32_t>((c.frames.exchange(0) * 1000 + ms / 2) / ms);
        remote.audio_frames = static_cast<std::uint32_t>(c.audio_buffers.exchange(0));
        stats.remote.push_back(remote);
    }
    notify([&](EngineCallback& cb) { cb.on_statistics(stats); });
}

// The round-trip time the publisher's RTCP reports measured, in ms.
std::uint32_t WebrtcEngine::round_trip_ms(Peer* peer) {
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
        // The reply holds one nested structure for each statistics object; fields of another kind
        // are passed over.
        if (!GST_VALUE_HOLDS_STRUCTURE(v)) continue;
        const GstStructure* s = gst_value_get_structure(v);
        GstWebRTCStatsType type;
        double value = 0;
        if (gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr) &&
            type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP && gst_structure_get_double(s, "round-trip-time", &value))
            rtt = std::max(rtt, value);
    }
    gst_promise_unref(promise);
    // The statistic is in seconds, and the fraction of a millisecond is cut off: 0.0125 gives 12.
    return static_cast<std::uint32_t>(rtt * 1000);
}

}  // namespace rtc::detail
