// Whether this machine can hold a call: the GStreamer elements the engine needs, one
// picture through the codec, and the ICE agent gathering on loopback.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <nice/agent.h>

#include <cstring>
#include <mutex>

#include "rtc/pipelines.hpp"
#include "rtc/webrtc_engine.hpp"
#include "rtc/webrtc_engine_impl.hpp"

namespace rtc {
namespace detail {

// A second thread calling this waits until the first gst_init has finished, so an entry point can
// simply call it before touching GStreamer.
void ensure_gst() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

}  // namespace detail

namespace {

// Looked up by factory name in missing_elements(), which proves only that each is installed;
// codec_round_trip() and ice_gathers() then try out real work.
const char* const NEEDED_ELEMENTS[] = {
    "webrtcbin", "nicesrc", "nicesink", "dtlssrtpenc", "dtlssrtpdec", "srtpenc", "srtpdec", "sctpenc", "sctpdec",
    "rtpbin", "vp8enc", "vp8dec", "rtpvp8pay", "rtpvp8depay", "opusenc", "opusdec", "rtpopuspay", "rtpopusdepay",
    "appsrc", "appsink", "videoconvert", "videoscale", "videorate", "audioconvert", "audioresample", "volume",
    "valve", "tee", "queue", "fakesink", "audiotestsrc", "audiorate"};

// One small picture through the VP8 encoder and decoder; `broken` spoils the encoded bytes.
bool codec_round_trip(bool broken) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(pipelines::codec_round_trip().c_str(), &error);
    if (error || !pipeline) {
        if (error) g_error_free(error);
        return false;
    }
    if (broken) {
        GstElement* enc = gst_bin_get_by_name(GST_BIN(pipeline), "enc");
        GstPad* pad = gst_element_get_static_pad(enc, "src");
        // The probe sits on the encoder's output, so encoding runs as usual and only the decoder
        // gets spoiled bytes.
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            +[](GstPad*, GstPadProbeInfo* info, gpointer) {
                // When the buffer is shared this gives up the old reference and returns a copy, so
                // the result must be stored back into the probe info below; otherwise the pipeline
                // would carry on with the old pointer.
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
    // One 64x48 picture in I420: 3072 luma bytes and two chroma planes of 768 bytes make 4608.
    std::vector<std::uint8_t> picture(64 * 48 * 3 / 2);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
    GstBuffer* buffer = gst_buffer_new_memdup(picture.data(), picture.size());
    GST_BUFFER_PTS(buffer) = 0;
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 15;
    // The push takes over the buffer, so it is not unreferenced here.
    gst_app_src_push_buffer(GST_APP_SRC(in), buffer);
    // End of stream makes the elements hand out what they still hold, so one picture is enough to
    // get a result.
    gst_app_src_end_of_stream(GST_APP_SRC(in));
    // Null after five seconds, or at end of stream without a picture; ok then stays false.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 5 * GST_SECOND);
    bool ok = false;
    if (sample) {
        GstBuffer* decoded = gst_sample_get_buffer(sample);
        // Only the size is compared: VP8 is lossy, so the decoded bytes would differ from the
        // input anyway.
        ok = decoded && gst_buffer_get_size(decoded) >= picture.size();
        gst_sample_unref(sample);
    }
    // An element must be back in NULL before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(in);
    gst_object_unref(out);
    gst_object_unref(pipeline);
    return ok;
}

// The ICE agent gathers a host candidate on loopback, as in every call; `broken` asks
// it to use an address that is no address of this machine (a documentation address).
bool ice_gathers(bool broken) {
    // Nothing iterates this context, so the check relies on host candidates being there as soon as
    // gathering returns; they need no answer from a server.
    GMainContext* context = g_main_context_new();
    NiceAgent* agent = nice_agent_new_full(context, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_NONE);
    g_object_set(agent, "upnp", FALSE, "ice-tcp", FALSE, nullptr);
    NiceAddress address;
    nice_address_init(&address);
    nice_address_set_from_string(&address, broken ? "192.0.2.1" : "127.0.0.1");
    // With an address added by hand the agent gathers on that one alone instead of on all
    // interfaces.
    nice_agent_add_local_address(agent, &address);
    const guint stream = nice_agent_add_stream(agent, 1);
    nice_agent_attach_recv(agent, stream, 1, context,
                           +[](NiceAgent*, guint, guint, guint, gchar*, gpointer) {}, nullptr);
    bool ok = false;
    // Stream ids start at 1; 0 means that adding the stream failed.
    if (stream && nice_agent_gather_candidates(agent, stream)) {
        GSList* candidates = nice_agent_get_local_candidates(agent, stream, 1);
        for (GSList* c = candidates; c; c = c->next) {
            gchar text[NICE_ADDRESS_STRING_LEN];
            nice_address_to_string(&static_cast<NiceCandidate*>(c->data)->addr, text);
            ok |= std::string(text) == "127.0.0.1";
        }
        // The caller owns both the list and the candidates in it.
        g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    }
    g_object_unref(agent);
    g_main_context_unref(context);
    return ok;
}

}  // namespace

// Runs the cheap lookup first, then the codec, then ICE, and stops at the first failure. `broken`
// makes one stage fail on purpose: "codec", for example, passes the element check and fails in the
// round trip, so ICE is not tried. Any other value, such as an empty one, changes nothing.
bool check_runtime(std::string_view broken) {
    detail::ensure_gst();
    std::vector<std::string> missing = missing_elements();
    if (broken == "elements") {
        // As if one were not installed: an element that never is.
        if (GstElementFactory* f = gst_element_factory_find("yalonosuchelement")) gst_object_unref(f);
        else missing.emplace_back("yalonosuchelement");
    }
    if (!missing.empty()) return false;
    return codec_round_trip(broken == "codec") && ice_gathers(broken == "network");
}

// Returns the names in list order, empty when all are there. A factory that is found comes with a
// reference, which is given back at once.
std::vector<std::string> missing_elements() {
    detail::ensure_gst();
    std::vector<std::string> missing;
    for (const char* name : NEEDED_ELEMENTS) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory) missing.emplace_back(name);
        else gst_object_unref(factory);
    }
    return missing;
}

}  // namespace rtc
