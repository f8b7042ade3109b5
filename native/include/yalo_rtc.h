/* The native call host: plain functions over the real-time engine. Every function
 * returns at once and none calls back into the application; the application polls
 * the state text, copies frames and takes messages. Texts are zero-terminated UTF-8
 * (invalid UTF-8 counts as empty); booleans are 32-bit integers. */
#ifndef YALO_RTC_H
#define YALO_RTC_H

#include <stdint.h>

#if defined(_WIN32)
#define YALO_RTC_API __declspec(dllexport)
#else
#define YALO_RTC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YaloRtcHost YaloRtcHost;

/* A new idle host for a window (its native handle); null when it cannot be allocated. */
YALO_RTC_API YaloRtcHost* yalo_rtc_create(void* window);
/* Leaves the room, detaches from the engine and frees the host. */
YALO_RTC_API void yalo_rtc_destroy(YaloRtcHost* host);

/* The classroom service the next entry belongs to (the address the client is signed in
 * to); its media side names the media server. Empty: the engine's test override. */
YALO_RTC_API void yalo_rtc_set_service(YaloRtcHost* host, const char* url);
/* Only in phase 0. */
YALO_RTC_API void yalo_rtc_enter_room(YaloRtcHost* host, uint32_t sdk_app_id, const char* user_id,
                                      const char* user_sig, const char* room_id, const char* private_map_key,
                                      int32_t synthetic, int32_t mic, int32_t camera);
/* Only in phases 1 and 2. */
YALO_RTC_API void yalo_rtc_leave_room(YaloRtcHost* host);
/* Store the wanted flag (acting on the engine once it exists). */
YALO_RTC_API void yalo_rtc_set_mic(YaloRtcHost* host, int32_t on);
YALO_RTC_API void yalo_rtc_set_camera(YaloRtcHost* host, int32_t on);

/* Bytes copied; 0 when no frame of the user is newer than after_seq; -1 when it does
 * not fit the capacity. Pixels are BGRA, rows packed. */
YALO_RTC_API int32_t yalo_rtc_copy_frame(YaloRtcHost* host, const char* user_id, uint64_t after_seq, uint8_t* buffer,
                                         uint32_t capacity, uint32_t* out_width, uint32_t* out_height,
                                         uint64_t* out_seq, int32_t* out_rotation);
/* Data bytes of the message taken (smallest sender id first), or 0. */
YALO_RTC_API uint32_t yalo_rtc_pop_message(YaloRtcHost* host, uint32_t cmd_id, char* sender,
                                           uint32_t sender_capacity, uint8_t* data, int32_t data_capacity);
/* 1 when handed to the engine and accepted: phase 2, command 3 (118..910 bytes) or
 * 4 (136 bytes), at least 75 ms after the previous send of the same command. */
YALO_RTC_API int32_t yalo_rtc_send_message(YaloRtcHost* host, int32_t cmd_id, const uint8_t* data, uint32_t length);
/* Runs the periodic step, then returns the state as compact JSON with sorted keys.
 * Valid until the next call on the same host. */
YALO_RTC_API const char* yalo_rtc_state_json(YaloRtcHost* host);
/* Runs the periodic step, then returns the count of the state's changes so far: the
 * text of yalo_rtc_state_json differs only once it has moved. 0 without a host. */
YALO_RTC_API uint64_t yalo_rtc_state_changes(YaloRtcHost* host);
/* Only in phase 2 with a non-empty key. */
YALO_RTC_API int32_t yalo_rtc_update_private_map_key(YaloRtcHost* host, const char* key);
/* Always the empty text on this platform. */
YALO_RTC_API const char* yalo_rtc_query_text(YaloRtcHost* host, uint32_t code, const char* text);
/* The studio's scene layer: an embedded web page, a video player and the call preview as
 * native views in the host's window, made on first use (nothing happens without widgets).
 * load_web takes a local video file path, a whole HTML page (the built-in test page) or
 * an https address; any other address is refused. Scenes: 0 canvas (both views hidden,
 * the video paused), 1 video, 2 web page. The state gains "videoReady", "videoPlaying",
 * "videoMs", "videoVisible", "materialWidth", "materialHeight", "videoError" (only after
 * an error), "webReady", "webTitle", "webStatus", "webTest" and "webPersist".
 * Media notices of the studio's media check: 0 the shown scene starts (the video plays;
 * the web page is checked with Chinese input, a click and a scroll to its bottom, then
 * "webTest"), 1 the web page is checked for the state the first check left ("webPersist"),
 * 2 the video skips 4 s ahead. */
YALO_RTC_API void yalo_rtc_load_web(YaloRtcHost* host, const char* text);
YALO_RTC_API void yalo_rtc_set_scene(YaloRtcHost* host, int32_t scene);
YALO_RTC_API void yalo_rtc_media_notice(YaloRtcHost* host, int32_t code);
/* Video: 0 play, 1 pause. Web: 0 reload, 1 back. */
YALO_RTC_API void yalo_rtc_video_command(YaloRtcHost* host, int32_t code);
YALO_RTC_API void yalo_rtc_web_command(YaloRtcHost* host, int32_t code);
/* Places a view in window coordinates (logical pixels): slot 0 the call preview, slot 1 the
 * scene's view. */
YALO_RTC_API void yalo_rtc_place_view(YaloRtcHost* host, uint32_t slot, double x, double y, double width,
                                      double height);
/* 1 when the engine can be created and reports a non-empty version. */
YALO_RTC_API int32_t yalo_rtc_probe(void);

#ifdef __cplusplus
}
#endif

#endif
