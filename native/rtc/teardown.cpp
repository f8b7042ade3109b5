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

}  // namespace

int stop_leftover_pad_tasks(GstElement* pipeline) {
    int stopped = 0;
    std::vector<GstObject*> elements{GST_OBJECT(gst_object_ref(pipeline))};
    if (GST_IS_BIN(pipeline)) {
        auto inner = take_all(gst_bin_iterate_recurse(GST_BIN(pipeline)));
        elements.insert(elements.end(), inner.begin(), inner.end());
    }
    for (GstObject* element : elements) {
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
