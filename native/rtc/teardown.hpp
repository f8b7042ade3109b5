#pragma once
// What is left running in a call's pipeline once it is set to NULL.
#include <gst/gst.h>

namespace rtc::detail {

// Stops every pad task still running anywhere in `pipeline` (which must already be in
// NULL) and deactivates its pad. The data channel's SCTP decoder can add a stream's pad
// and start its task from the SCTP thread while the pipeline goes down, after the element
// has stopped its tasks; such a task waits on its queue for ever, and the pipeline's last
// unref then waits for it. Returns how many tasks it stopped.
int stop_leftover_pad_tasks(GstElement* pipeline);

}  // namespace rtc::detail
