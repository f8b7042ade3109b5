// A call's pipeline, once set to NULL, is left with no pad task running: a task the element
// started late, waiting on its own queue, is woken and stopped, so the last unref returns.
#include <gtest/gtest.h>

#include <gst/base/gstdataqueue.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <future>

#include "rtc/teardown.hpp"
#include "support/wait_scale.hpp"

namespace {

using namespace std::chrono_literals;

void init_gstreamer() {
    static const bool initialised = (gst_init(nullptr, nullptr), true);
    (void)initialised;
}

bool task_running(GstPad* pad) {
    GstTask* task = GST_PAD_TASK(pad);
    return task && gst_task_get_state(task) == GST_TASK_STARTED;
}

// A source pad as the data channel's decoder adds one for a new stream: no activation
// function of its own, a task waiting on the pad's queue, woken only by a flush-start
// reaching the pad's event handler.
struct StreamPad {
    // Read by the pad's task on its own thread.
    static inline std::atomic<GstDataQueue*> queue{nullptr};

    static gboolean never_full(GstDataQueue*, guint, guint, guint64, gpointer) { return FALSE; }

    static gboolean on_event(GstPad* pad, GstObject* parent, GstEvent* event) {
        if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_START) {
            gst_data_queue_set_flushing(queue.load(), TRUE);
            gst_data_queue_flush(queue.load());
        }
        return gst_pad_event_default(pad, parent, event);
    }

    static void loop(gpointer data) {
        GstDataQueueItem* item = nullptr;
        if (gst_data_queue_pop(queue.load(), &item)) {
            item->destroy(item);
        } else {
            gst_pad_pause_task(GST_PAD(data));
        }
    }
};

// Runs the sweep with a time limit; on a hang the queue is flushed from here so that the
// test ends and reports it.
int sweep_within_limit(GstElement* pipeline) {
    auto sweep = std::async(std::launch::async, [pipeline] { return rtc::detail::stop_leftover_pad_tasks(pipeline); });
    if (sweep.wait_for(yalo::test::scaled_wait(10s)) != std::future_status::ready) {
        ADD_FAILURE() << "the sweep did not return while a task waited on its queue";
        gst_data_queue_set_flushing(StreamPad::queue.load(), TRUE);
    }
    return sweep.get();
}

TEST(CallTeardown, ATaskStartedAfterThePipelineStoppedIsWokenAndStopped) {
    init_gstreamer();
    GstElement* pipeline = gst_pipeline_new("call");
    GstElement* decoder = gst_bin_new("decoder");
    gst_bin_add(GST_BIN(pipeline), decoder);
    ASSERT_EQ(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    ASSERT_EQ(gst_element_set_state(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);

    StreamPad::queue = gst_data_queue_new(&StreamPad::never_full, nullptr, nullptr, nullptr);
    GstPad* pad = gst_pad_new("src_1", GST_PAD_SRC);
    gst_pad_set_event_function(pad, &StreamPad::on_event);
    ASSERT_TRUE(gst_pad_set_active(pad, TRUE));
    gst_element_add_pad(decoder, pad);
    ASSERT_TRUE(gst_pad_start_task(pad, &StreamPad::loop, pad, nullptr));
    ASSERT_TRUE(yalo::test::poll_scaled([&] { return task_running(pad); }, 2s, 5ms));

    EXPECT_EQ(sweep_within_limit(pipeline), 1);
    EXPECT_FALSE(task_running(pad));
    EXPECT_FALSE(gst_pad_is_active(pad));

    gst_object_unref(pipeline);
    g_object_unref(StreamPad::queue.exchange(nullptr));
}

// An element that stops its task when its pad is deactivated (a queue), inside a bin in
// a bin, is found and stopped too; a pipeline that went down cleanly is left as it is.
TEST(CallTeardown, TasksThatStopOnDeactivationAreStoppedAndACleanPipelineIsUntouched) {
    init_gstreamer();
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch("fakesrc is-live=true ! queue ! bin.( queue name=late ! fakesink )", &error);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_NE(gst_element_get_state(pipeline, nullptr, nullptr, yalo::test::scaled_wait(5s).count() * GST_MSECOND),
              GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(gst_element_set_state(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(rtc::detail::stop_leftover_pad_tasks(pipeline), 0);

    GstElement* late = gst_bin_get_by_name(GST_BIN(pipeline), "late");
    ASSERT_NE(late, nullptr);
    GstPad* src = gst_element_get_static_pad(late, "src");
    ASSERT_TRUE(gst_pad_set_active(src, TRUE));  // the queue starts its task
    ASSERT_TRUE(yalo::test::poll_scaled([&] { return task_running(src); }, 2s, 5ms));
    EXPECT_EQ(rtc::detail::stop_leftover_pad_tasks(pipeline), 1);
    EXPECT_FALSE(task_running(src));
    gst_object_unref(src);
    gst_object_unref(late);
    gst_object_unref(pipeline);
}

// A source pad whose task starts again on a reconfigure or a flush-stop, as the data
// channel decoder's stream pads do, and a sink pad that counts what reaches it.
struct RestartingPad {
    static inline std::atomic<int> custom_events{0};
    static inline std::atomic<int> packets{0};

    static gboolean on_event(GstPad* pad, GstObject*, GstEvent* event) {
        const GstEventType type = GST_EVENT_TYPE(event);
        if (type == GST_EVENT_RECONFIGURE || type == GST_EVENT_FLUSH_STOP)
            gst_pad_start_task(pad, &RestartingPad::loop, pad, nullptr);
        if (type == GST_EVENT_CUSTOM_UPSTREAM) ++custom_events;
        gst_event_unref(event);
        return TRUE;
    }
    static void loop(gpointer) { g_usleep(1000); }
    static GstFlowReturn on_packet(GstPad*, GstObject*, GstBuffer* buffer) {
        ++packets;
        gst_buffer_unref(buffer);
        return GST_FLOW_OK;
    }

    static GstPad* make_source(GstElement* element, const char* name) {
        GstPad* pad = gst_pad_new(name, GST_PAD_SRC);
        gst_pad_set_event_function(pad, &RestartingPad::on_event);
        gst_pad_set_active(pad, TRUE);
        gst_element_add_pad(element, pad);
        return pad;
    }
    static GstPad* make_sink(GstElement* element) {
        GstPad* pad = gst_pad_new("sink", GST_PAD_SINK);
        gst_pad_set_chain_function(pad, &RestartingPad::on_packet);
        gst_pad_set_active(pad, TRUE);
        gst_element_add_pad(element, pad);
        return pad;
    }
};

// Whether a link (its reconfigure event) or a flush-stop starts the pad's task.
bool restarted_by(GstPad* src, bool link) {
    GstPad* peer = gst_pad_new("peer", GST_PAD_SINK);
    if (link) {
        EXPECT_EQ(gst_pad_link_full(src, peer, GST_PAD_LINK_CHECK_NOTHING), GST_PAD_LINK_OK);
    } else {
        gst_pad_send_event(src, gst_event_new_flush_stop(TRUE));
    }
    const bool restarted = task_running(src);
    gst_pad_stop_task(src);
    if (link) gst_pad_unlink(src, peer);
    gst_object_unref(peer);
    return restarted;
}

TEST(CallTeardown, AHeldDecoderStartsNoTaskAgainAndTakesNoMorePackets) {
    init_gstreamer();
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "a flush-stop");
        GstElement* decoder = gst_bin_new("decoder");
        GstPad* before = RestartingPad::make_source(decoder, "src_0");
        GstPad* sink = RestartingPad::make_sink(decoder);
        ASSERT_TRUE(restarted_by(before, link)) << "the pad stands for the decoder's";
        RestartingPad::packets = 0;
        EXPECT_EQ(gst_pad_chain(sink, gst_buffer_new_allocate(nullptr, 16, nullptr)), GST_FLOW_OK);
        ASSERT_EQ(RestartingPad::packets.load(), 1);

        rtc::detail::hold_stream_restarts(decoder);
        GstPad* after = RestartingPad::make_source(decoder, "src_1");
        EXPECT_FALSE(restarted_by(before, link));
        EXPECT_FALSE(restarted_by(after, link));

        RestartingPad::packets = 0;
        EXPECT_EQ(gst_pad_chain(sink, gst_buffer_new_allocate(nullptr, 16, nullptr)), GST_FLOW_OK);
        EXPECT_EQ(RestartingPad::packets.load(), 0);
        // Other events still reach the pads.
        RestartingPad::custom_events = 0;
        gst_pad_send_event(after, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, gst_structure_new_empty("x")));
        EXPECT_EQ(RestartingPad::custom_events.load(), 1);
        gst_object_unref(decoder);
    }
}

// A packet being taken in when the decoder is held may still open a stream: the hold
// returns only once it has been taken in.
struct SlowPacket {
    static inline std::atomic<bool> entered{false};
    static inline std::atomic<bool> release{false};
    static inline std::atomic<bool> taken{false};
    static GstFlowReturn on_packet(GstPad*, GstObject*, GstBuffer* buffer) {
        entered = true;
        while (!release) g_usleep(1000);
        taken = true;
        gst_buffer_unref(buffer);
        return GST_FLOW_OK;
    }
};

TEST(CallTeardown, AHoldWaitsForThePacketBeingTakenIn) {
    init_gstreamer();
    GstElement* decoder = gst_bin_new("decoder");
    GstPad* sink = gst_pad_new("sink", GST_PAD_SINK);
    gst_pad_set_chain_function(sink, &SlowPacket::on_packet);
    gst_pad_set_active(sink, TRUE);
    gst_element_add_pad(decoder, sink);

    auto packet = std::async(std::launch::async, [&] {
        return gst_pad_chain(sink, gst_buffer_new_allocate(nullptr, 16, nullptr));
    });
    if (!yalo::test::poll_scaled([] { return SlowPacket::entered.load(); }, 2s, 1ms)) {
        SlowPacket::release = true;  // else the packet's thread waits for ever
        FAIL() << "the packet never reached the decoder";
    }
    auto release = std::async(std::launch::async, [] {
        g_usleep(200000);
        SlowPacket::release = true;
    });
    rtc::detail::hold_stream_restarts(decoder);
    EXPECT_TRUE(SlowPacket::taken.load());
    EXPECT_EQ(packet.get(), GST_FLOW_OK);
    release.get();
    gst_object_unref(decoder);
}

// The decoders are found by their factory at any depth; nothing else is held.
TEST(CallTeardown, OnlyTheDataChannelDecodersOfAPipelineAreHeld) {
    init_gstreamer();
    GstElement* decoder = gst_element_factory_make("sctpdec", nullptr);
    ASSERT_NE(decoder, nullptr) << "the SCTP plugin is not installed";
    GstElement* pipeline = gst_pipeline_new("call");
    GstElement* transport = gst_bin_new("transport");
    GstElement* other = gst_bin_new("other");
    gst_bin_add_many(GST_BIN(transport), decoder, other, nullptr);
    gst_bin_add(GST_BIN(pipeline), transport);

    EXPECT_EQ(rtc::detail::hold_data_channel_decoders(pipeline), 1);
    GstPad* stream = RestartingPad::make_source(decoder, "src_3");
    GstPad* elsewhere = RestartingPad::make_source(other, "src_3");
    EXPECT_FALSE(restarted_by(stream, true));
    EXPECT_TRUE(restarted_by(elsewhere, true));
    gst_object_unref(pipeline);
}

}  // namespace
