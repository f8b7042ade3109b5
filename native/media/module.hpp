#pragma once
// The call host, its engine (GStreamer and libnice) and the video player (Qt Multimedia)
// live in a module of its own (libyalo_media.so) that the native layer loads with the
// first call host, video or media probe. Linked into the program, the media libraries
// (some seventy) were mapped and relocated before the first frame of every start.
#include "call/call_host.hpp"
#include "yalo_native.h"
#include "yalo_rtc.h"

// The functions behind the native layer's yalo_rtc_* and yalo_video_* functions.
#define YALO_MEDIA_FUNCTIONS(X)                                                                             \
    X(yalo_rtc_create) X(yalo_rtc_destroy) X(yalo_rtc_set_service) X(yalo_rtc_enter_room)                  \
    X(yalo_rtc_leave_room) X(yalo_rtc_set_mic) X(yalo_rtc_set_camera) X(yalo_rtc_copy_frame)               \
    X(yalo_rtc_pop_message) X(yalo_rtc_send_message) X(yalo_rtc_state_json) X(yalo_rtc_state_changes)     \
    X(yalo_rtc_update_private_map_key) X(yalo_rtc_query_text) X(yalo_rtc_load_web) X(yalo_rtc_set_scene)    \
    X(yalo_rtc_media_notice) X(yalo_rtc_video_command) X(yalo_rtc_web_command) X(yalo_rtc_place_view)      \
    X(yalo_rtc_probe) X(yalo_video_open) X(yalo_video_action) X(yalo_video_copy_frame)                      \
    X(yalo_video_state_json) X(yalo_video_destroy) X(yalo_video_probe)

namespace yalo_native::media {

struct Api {
#define YALO_MEDIA_FIELD(name) decltype(&::name) name;
    YALO_MEDIA_FUNCTIONS(YALO_MEDIA_FIELD)
#undef YALO_MEDIA_FIELD
    // Where the module's call hosts get the studio's stage from.
    void (*register_scene_layer)(call::SceneLayerMaker maker);
};

// In the native layer: the module, loaded on the first call; null when it cannot be.
const Api* api();

}  // namespace yalo_native::media

// The module's one entry point.
extern "C" const yalo_native::media::Api* yalo_media_module_api(void);
