// The yalo_rtc_* and yalo_video_* functions, forwarded to the media module (see
// media/module.hpp), which is loaded on first use. A handle exists only once the module
// is loaded; without one every function answers what the module answers for none, and
// nothing is loaded.
#include "media/module.hpp"
#include "platform/modules.hpp"
#include "web/module.hpp"

namespace yalo_native::media {

namespace {

// Resolves the module's entry point once, keeps the function table it returns, and sends every C
// function below through that table. Calls that need no handle (the two that make one and the two
// probes) trigger the load and test the table for null. The rest test only their handle: a
// non-null one came out of the table, so the table must exist. The scene layer maker is registered
// before the table is handed out, so no host can be created ahead of it.
const Api* load() {
    // The decltype takes only the type of the entry function, so the program gains no link-time
    // reference to the module. The quoted name must match the extern "C" name the module exports,
    // because the compiler cannot check the cast.
    auto entry = reinterpret_cast<decltype(&yalo_media_module_api)>(module_entry("libyalo_media.so", "yalo_media_module_api"));
    const Api* loaded = entry ? entry() : nullptr;
    // The studio's stage comes from the web engine module, loaded when a host first asks.
    if (loaded) loaded->register_scene_layer(&web::lazy_stage);
    // Null when the entry was not found; api() then keeps that null.
    return loaded;
}

}  // namespace

// The static is initialised once, and threads arriving during the load wait for it. A failed load
// is remembered too: later calls get null without another attempt, for the life of the process.
const Api* api() {
    static const Api* loaded = load();
    return loaded;
}

}  // namespace yalo_native::media

using yalo_native::media::api;

extern "C" {

// The second api() call only reads the stored pointer, so testing and then calling costs no second
// load.
YaloRtcHost* yalo_rtc_create(void* window) { return api() ? api()->yalo_rtc_create(window) : nullptr; }
void yalo_rtc_destroy(YaloRtcHost* host) {
    // Testing the handle before touching api() keeps a null destroy from loading the module just
    // to do nothing.
    if (host) api()->yalo_rtc_destroy(host);
}
void yalo_rtc_set_service(YaloRtcHost* host, const char* url) {
    if (host) api()->yalo_rtc_set_service(host, url);
}
void yalo_rtc_enter_room(YaloRtcHost* host, uint32_t sdk_app_id, const char* user_id, const char* user_sig,
                         const char* room_id, const char* private_map_key, int32_t synthetic, int32_t mic,
                         int32_t camera) {
    if (host)
        api()->yalo_rtc_enter_room(host, sdk_app_id, user_id, user_sig, room_id, private_map_key, synthetic, mic,
                                   camera);
}
void yalo_rtc_leave_room(YaloRtcHost* host) {
    if (host) api()->yalo_rtc_leave_room(host);
}
void yalo_rtc_set_mic(YaloRtcHost* host, int32_t on) {
    if (host) api()->yalo_rtc_set_mic(host, on);
}
void yalo_rtc_set_camera(YaloRtcHost* host, int32_t on) {
    if (host) api()->yalo_rtc_set_camera(host, on);
}
int32_t yalo_rtc_copy_frame(YaloRtcHost* host, const char* user_id, uint64_t after_seq, uint8_t* buffer,
                            uint32_t capacity, uint32_t* out_width, uint32_t* out_height, uint64_t* out_seq,
                            int32_t* out_rotation) {
    // Without a host the answer is the same 0 as for no newer frame, and the out parameters are
    // left unwritten, so callers must not read them after a 0.
    return host ? api()->yalo_rtc_copy_frame(host, user_id, after_seq, buffer, capacity, out_width, out_height,
                                             out_seq, out_rotation)
                : 0;
}
uint32_t yalo_rtc_pop_message(YaloRtcHost* host, uint32_t cmd_id, char* sender, uint32_t sender_capacity,
                              uint8_t* data, int32_t data_capacity) {
    return host ? api()->yalo_rtc_pop_message(host, cmd_id, sender, sender_capacity, data, data_capacity) : 0;
}
int32_t yalo_rtc_send_message(YaloRtcHost* host, int32_t cmd_id, const uint8_t* data, uint32_t length) {
    // Without a host 0 reads as a message that was not accepted.
    return host ? api()->yalo_rtc_send_message(host, cmd_id, data, length) : 0;
}
// The fallback is a static empty text, never null, so a caller can read the result without a
// check; it is not valid JSON, though.
const char* yalo_rtc_state_json(YaloRtcHost* host) { return host ? api()->yalo_rtc_state_json(host) : ""; }
uint64_t yalo_rtc_state_changes(YaloRtcHost* host) { return host ? api()->yalo_rtc_state_changes(host) : 0; }
int32_t yalo_rtc_update_private_map_key(YaloRtcHost* host, const char* key) {
    return host ? api()->yalo_rtc_update_private_map_key(host, key) : 0;
}
const char* yalo_rtc_query_text(YaloRtcHost* host, uint32_t code, const char* text) {
    return host ? api()->yalo_rtc_query_text(host, code, text) : "";
}
void yalo_rtc_load_web(YaloRtcHost* host, const char* text) {
    if (host) api()->yalo_rtc_load_web(host, text);
}
void yalo_rtc_set_scene(YaloRtcHost* host, int32_t scene) {
    if (host) api()->yalo_rtc_set_scene(host, scene);
}
void yalo_rtc_media_notice(YaloRtcHost* host, int32_t code) {
    if (host) api()->yalo_rtc_media_notice(host, code);
}
void yalo_rtc_video_command(YaloRtcHost* host, int32_t code) {
    if (host) api()->yalo_rtc_video_command(host, code);
}
void yalo_rtc_web_command(YaloRtcHost* host, int32_t code) {
    if (host) api()->yalo_rtc_web_command(host, code);
}
void yalo_rtc_place_view(YaloRtcHost* host, uint32_t slot, double x, double y, double width, double height) {
    if (host) api()->yalo_rtc_place_view(host, slot, x, y, width, height);
}
// Takes no handle, so it may be the call that loads the module; 0 also covers a module that could
// not be loaded.
int32_t yalo_rtc_probe(void) { return api() ? api()->yalo_rtc_probe() : 0; }

YaloVideo* yalo_video_open(const char* path, double start_seconds) {
    // A null here means the module is unavailable; a file that fails to open is reported through
    // the state of a non-null player instead.
    return api() ? api()->yalo_video_open(path, start_seconds) : nullptr;
}
void yalo_video_action(YaloVideo* video, int code, double value) {
    if (video) api()->yalo_video_action(video, code, value);
}
int yalo_video_copy_frame(YaloVideo* video, uint8_t* buffer, uint32_t capacity, int* out_width, int* out_height) {
    return video ? api()->yalo_video_copy_frame(video, buffer, capacity, out_width, out_height) : 0;
}
const char* yalo_video_state_json(YaloVideo* video) { return video ? api()->yalo_video_state_json(video) : ""; }
void yalo_video_destroy(YaloVideo* video) {
    if (video) api()->yalo_video_destroy(video);
}
// May run off the Qt thread and be the first use of the module; the static in api() keeps that
// load from racing with one on another thread.
int yalo_video_probe(const char* path) { return api() ? api()->yalo_video_probe(path) : 0; }

}  // extern "C"
