#pragma once
// What is left running in a call's pipeline once it is set to NULL.
#include <gst/gst.h>

namespace rtc::detail {

// Keeps the data channel's SCTP decoders of `pipeline` from starting a stream pad's task
// again while the pipeline goes down; call it just before the change to NULL. The decoder
// stops a pad's task and then removes the pad, but a link of the pad made meanwhile (its
// reconfigure event) or a flush-stop starts the task again, on a pad that then has no
// element, and the task dies on its first look at the element. From here on, those events
// no longer reach the decoders' pads (also pads they add later), no more packets reach
// the decoders, and a packet being taken in when it is called is waited for, so that they
// open no new streams. Returns how many decoders it held.
int hold_data_channel_decoders(GstElement* pipeline);

// Holds one decoder as above (`hold_data_channel_decoders` finds them by their factory).
void hold_stream_restarts(GstElement* decoder);

// Stops every pad task still running anywhere in `pipeline` (which must already be in
// NULL) and deactivates its pad. The data channel's SCTP decoder can add a stream's pad
// and start its task from the SCTP thread while the pipeline goes down, after the element
// has stopped its tasks; such a task waits on its queue for ever, and the pipeline's last
// unref then waits for it. Returns how many tasks it stopped.
int stop_leftover_pad_tasks(GstElement* pipeline);

}  // namespace rtc::detail
