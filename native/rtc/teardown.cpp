#include "rtc/teardown.hpp"

#include <vector>

namespace rtc::detail {
namespace {

bool task_running(GstPad* pad) {
    GST_OBJECT_LOCK(pad);
    GstTask* task = GST_PAD_TASK(pad);
    const bool running = task && gst_task_get_state(task) != GST_TASK_STOPPED;
    GST_OBJECT_UNLOCK(pad);
    return running;
}

// Every object `it` yields, each with a reference; the iterator is freed. A resync (the
// list changed meanwhile) starts the walk again.
std::vector<GstObject*> take_all(GstIterator* it) {
    std::vector<GstObject*> objects;
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK:
            objects.push_back(GST_OBJECT(gst_object_ref(g_value_get_object(&item))));
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            for (auto* object : objects) gst_object_unref(object);
            objects.clear();
            gst_iterator_resync(it);
            break;
        default:
            done = true;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return objects;
}

// Every element inside `pipeline` and the pipeline itself, each with a reference.
std::vector<GstObject*> elements_of(GstElement* pipeline) {
    std::vector<GstObject*> elements{GST_OBJECT(gst_object_ref(pipeline))};
    if (GST_IS_BIN(pipeline)) {
        auto inner = take_all(gst_bin_iterate_recurse(GST_BIN(pipeline)));
        elements.insert(elements.end(), inner.begin(), inner.end());
    }
    return elements;
}

bool restarts_a_task(GstEvent* event) {
    return event && (GST_EVENT_TYPE(event) == GST_EVENT_RECONFIGURE || GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP);
}

GstPadProbeReturn drop_restarts(GstPad*, GstPadProbeInfo* info, gpointer) {
    return restarts_a_task(GST_PAD_PROBE_INFO_EVENT(info)) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

GstPadProbeReturn drop_packets_and_restarts(GstPad*, GstPadProbeInfo* info, gpointer) {
    if (GST_PAD_PROBE_INFO_TYPE(info) & (GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST))
        return GST_PAD_PROBE_DROP;
    return restarts_a_task(GST_PAD_PROBE_INFO_EVENT(info)) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

void hold_pad(GstPad* pad) {
    if (GST_PAD_IS_SRC(pad)) {
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_UPSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                          &drop_restarts, nullptr, nullptr);
    } else {
        gst_pad_add_probe(pad,
                          GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                          GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                          &drop_packets_and_restarts, nullptr, nullptr);
    }
}

}  // namespace

void hold_stream_restarts(GstElement* decoder) {
    // Connected first, so that a pad added while the present ones are walked is held too
    // (held twice at worst, which drops the same events).
    g_signal_connect(decoder, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer) { hold_pad(pad); }),
                     nullptr);
    for (GstObject* pad : take_all(gst_element_iterate_pads(decoder))) {
        hold_pad(GST_PAD(pad));
        // A packet being taken in now may still open a stream, adding its pad and starting
        // its task; that must be over before the decoder goes down, which removes the pads
        // it has (the task would then start on a pad without an element).
        if (GST_PAD_IS_SINK(pad)) {
            GST_PAD_STREAM_LOCK(pad);
            GST_PAD_STREAM_UNLOCK(pad);
        }
        gst_object_unref(pad);
    }
}

int hold_data_channel_decoders(GstElement* pipeline) {
    int held = 0;
    for (GstObject* object : elements_of(pipeline)) {
        GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(object));
        if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "sctpdec") == 0) {
            hold_stream_restarts(GST_ELEMENT(object));
            ++held;
        }
        gst_object_unref(object);
    }
    return held;
}

int stop_leftover_pad_tasks(GstElement* pipeline) {
    int stopped = 0;
    for (GstObject* element : elements_of(pipeline)) {
        for (GstObject* object : take_all(gst_element_iterate_pads(GST_ELEMENT(element)))) {
            auto* pad = GST_PAD(object);
            if (!task_running(pad)) {
                gst_object_unref(pad);
                continue;
            }
            // The pad is usually flushing already, so the event goes to the element's own
            // handler directly: that is what wakes a task waiting on a queue the element
            // flushes on that event. Deactivating wakes those that stop on deactivation.
            if (GstPadEventFunction handler = GST_PAD_EVENTFUNC(pad)) {
                GstObject* parent = gst_pad_get_parent(pad);
                handler(pad, parent, gst_event_new_flush_start());
                if (parent) gst_object_unref(parent);
            }
            gst_pad_set_active(pad, FALSE);
            gst_pad_stop_task(pad);
            ++stopped;
            gst_object_unref(pad);
        }
        gst_object_unref(element);
    }
    return stopped;
}

}  // namespace rtc::detail
