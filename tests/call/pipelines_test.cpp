// The call's pipeline descriptions launch as written, carry the element names the engine
// looks up, and name one payload type and SSRC in each payloader and its caps.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <optional>
#include <string>
#include <vector>

#include "rtc/pipelines.hpp"

namespace {

namespace pipelines = rtc::pipelines;

// Owns one parsed pipeline or bin and the parser's error text for the length of a test. Copying is
// deleted because the destructor gives up the single reference held in `pipeline`.
struct Launched {
    GstElement* pipeline = nullptr;
    std::string error;
    explicit Launched(const std::string& description, bool bin = false) {
        // The function-local static runs gst_init once, before the first parse, however many
        // objects the tests create; the comma expression only turns the void call into a value.
        static const bool initialised = (gst_init(nullptr, nullptr), true);
        (void)initialised;
        GError* e = nullptr;
        // TRUE makes the bin expose unlinked pads as ghost pads, so a fragment with open ends can
        // be parsed without its surroundings.
        pipeline = bin ? gst_parse_bin_from_description(description.c_str(), TRUE, &e)
                       : gst_parse_launch(description.c_str(), &e);
        // GStreamer can return a pipeline and still set an error for a recoverable problem, so
        // `error` is kept apart from `pipeline` and a test checks both. The message is copied
        // before the GError that owns it is freed.
        if (e) {
            error = e->message;
            g_error_free(e);
        }
    }
    ~Launched() {
        if (pipeline) gst_object_unref(pipeline);
    }
    Launched(const Launched&) = delete;
    Launched& operator=(const Launched&) = delete;
    bool has(const char* name) const {
        // The lookup also searches nested bins and returns a new reference, which is dropped at
        // once; afterwards the pointer is only compared with null. `pipeline` must not be null, so
        // the tests assert it first.
        GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), name);
        if (e) gst_object_unref(e);
        return e != nullptr;
    }
    // T must match the property's stored type, because g_object_get writes straight through the
    // pointer: int for `target-bitrate`, guint for `pt` and `ssrc`. A missing element yields zero.
    template <class T>
    T property(const char* element, const char* name) const {
        GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), element);
        T value{};
        if (e) {
            g_object_get(e, name, &value, nullptr);
            gst_object_unref(e);
        }
        return value;
    }
    // The caps the payloader's output is filtered to.
    std::optional<std::pair<int, guint>> caps_after(const char* element) const {
        GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), element);
        if (!e) return std::nullopt;
        GstPad* src = gst_element_get_static_pad(e, "src");
        // The parser turns caps written between two elements into a capsfilter, so the element
        // behind the peer pad holds them. Its property can be read without starting the pipeline
        // or negotiating.
        GstPad* peer = gst_pad_get_peer(src);
        std::optional<std::pair<int, guint>> out;
        if (peer) {
            GstElement* filter = gst_pad_get_parent_element(peer);
            GstCaps* caps = nullptr;
            g_object_get(filter, "caps", &caps, nullptr);
            const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
            int payload = -1;
            guint ssrc = 0;
            // Both getters also fail on a field of another type, so caps with a missing or wrongly
            // typed field give nullopt rather than a half-filled pair.
            if (s && gst_structure_get_int(s, "payload", &payload) && gst_structure_get_uint(s, "ssrc", &ssrc))
                out = std::make_pair(payload, ssrc);
            if (caps) gst_caps_unref(caps);
            gst_object_unref(filter);
            gst_object_unref(peer);
        }
        gst_object_unref(src);
        gst_object_unref(e);
        return out;
    }
};

TEST(CallPipelines, ThePublisherLaunchesWithEverySourceAndNamesWhatTheEngineUses) {
    struct Case {
        const char* what;
        std::string video, audio;
    };
    const std::vector<Case> cases = {
        {"custom capture", pipelines::custom_video_source(15), pipelines::custom_audio_source()},
        {"no camera, no sound server", pipelines::device_video_source("", 24), pipelines::microphone_source(false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pipelines::Publisher p;
        p.video_source = c.video;
        p.audio_source = c.audio;
        p.bitrate_kbps = 900;
        // The two SSRCs differ so that a mix-up between the video and audio branches shows.
        p.video_ssrc = 123456;
        p.audio_ssrc = 654321;
        Launched launched(pipelines::publisher(p));
        ASSERT_TRUE(launched.pipeline) << launched.error;
        EXPECT_EQ(launched.error, "");
        for (const char* name : {"webrtc", "vvalve", "preview", "venc", "vpay", "avol", "apay"})
            EXPECT_TRUE(launched.has(name)) << name;
        // The publisher takes kilobits and the encoder bits per second: 900 becomes 900,000.
        EXPECT_EQ(launched.property<int>("venc", "target-bitrate"), 900'000);
        EXPECT_EQ(launched.property<guint>("vpay", "pt"), guint(pipelines::VIDEO_PT));
        EXPECT_EQ(launched.property<guint>("apay", "pt"), guint(pipelines::AUDIO_PT));
        EXPECT_EQ(launched.property<guint>("vpay", "ssrc"), 123456u);
        EXPECT_EQ(launched.property<guint>("apay", "ssrc"), 654321u);
        // The caps the offer is made from say the same as the payloaders.
        EXPECT_EQ(launched.caps_after("vpay"), std::make_pair(pipelines::VIDEO_PT, guint(123456)));
        EXPECT_EQ(launched.caps_after("apay"), std::make_pair(pipelines::AUDIO_PT, guint(654321)));
    }
    // The application pushes into the custom sources by name.
    pipelines::Publisher custom{pipelines::custom_video_source(15), pipelines::custom_audio_source(), 500, 1, 2};
    Launched launched(pipelines::publisher(custom));
    ASSERT_TRUE(launched.pipeline) << launched.error;
    EXPECT_TRUE(launched.has("vsrc"));
    EXPECT_TRUE(launched.has("asrc"));
}

TEST(CallPipelines, TheDecodersAndTheProbeLaunchWithTheirNames) {
    Launched video(pipelines::remote_video(), true);
    ASSERT_TRUE(video.pipeline) << video.error;
    EXPECT_TRUE(video.has("remote"));
    Launched audio(pipelines::remote_audio(pipelines::playout_sink(false)), true);
    ASSERT_TRUE(audio.pipeline) << audio.error;
    EXPECT_TRUE(audio.has("adec"));
    EXPECT_TRUE(audio.has("playout"));
    Launched probe(pipelines::codec_round_trip());
    ASSERT_TRUE(probe.pipeline) << probe.error;
    for (const char* name : {"in", "enc", "out"}) EXPECT_TRUE(probe.has(name)) << name;
}

TEST(CallPipelines, OnlyVideoDevicePathsBecomeCameraSources) {
    EXPECT_EQ(pipelines::camera_element("/dev/video0"), "v4l2src device=/dev/video0");
    EXPECT_EQ(pipelines::camera_element("/dev/video12"), "v4l2src device=/dev/video12");
    // An accepted path becomes part of a pipeline description, where "! fakesink" would add an
    // element. Hence digits must follow "/dev/video" and nothing may come after them.
    for (const char* refused : {"/dev/videoX", "/dev/video0 ! fakesink", "/dev/sda", "video0", ""})
        EXPECT_EQ(pipelines::camera_element(refused), std::nullopt) << refused;
}

}  // namespace
