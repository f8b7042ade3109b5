/* The native layer: plain functions over the platform services.
 *
 * Handles, integers, zero-terminated UTF-8 texts and byte buffers cross this boundary;
 * booleans cross as 32-bit integers; an invalid UTF-8 text passed in counts as empty.
 * The layer never calls the application: the application polls. Texts returned by a
 * *_state_json function belong to the object and stay valid until the next call of
 * that function on the same object or its destruction. Web views and video players
 * are handed out even when their set-up failed (the failure shows in the state's
 * "error"); only the PDF open answers null.
 */
#ifndef YALO_NATIVE_H
#define YALO_NATIVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Embedded web view --------------------------------------------------------
 * Called on the thread that runs the Qt event loop of the application window.
 * `parent_window` is the window's native id (Qt's WId). */
typedef struct YaloWeb YaloWeb;

#define YALO_WEB_SNAPSHOT_WIDTH 1024
#define YALO_WEB_SNAPSHOT_HEIGHT 768
#define YALO_WEB_SNAPSHOT_BYTES 3145728u

YaloWeb* yalo_web_create(uintptr_t parent_window, const char* address, const char* test_page);
/* 0 snapshot and hide, 1 reload, 2 back, 3 snapshot, 10 test script (test page only). */
void yalo_web_action(YaloWeb* web, int code);
int yalo_web_copy_snapshot(YaloWeb* web, uint8_t* buffer, uint32_t capacity);
void yalo_web_set_bounds(YaloWeb* web, double x, double y, double width, double height, int visible);
void yalo_web_destroy(YaloWeb* web);
const char* yalo_web_state_json(YaloWeb* web);

/* The fixture address of the web self-tests (41 characters) and the built-in page that
 * a view created for it shows when YALO_WEB_SCENE_TEST is set. Static texts. */
const char* yalo_web_fixture_address(void);
const char* yalo_web_fixture_page(void);

/* ---- Video player -------------------------------------------------------------
 * Called on the thread that runs the Qt event loop, except the probe. */
typedef struct YaloVideo YaloVideo;

#define YALO_VIDEO_MAX_FRAME_BYTES 6553600u

YaloVideo* yalo_video_open(const char* path, double start_seconds);
/* 0 pause, 1 play, 2 seek to value seconds, 3 mute (value != 0) or unmute. */
void yalo_video_action(YaloVideo* video, int code, double value);
int yalo_video_copy_frame(YaloVideo* video, uint8_t* buffer, uint32_t capacity, int* out_width,
                          int* out_height);
const char* yalo_video_state_json(YaloVideo* video);
void yalo_video_destroy(YaloVideo* video);
/* Opens, mutes and plays the file until a first frame is decoded (at most 15 s). 1 or 0. */
int yalo_video_probe(const char* path);

/* ---- PDF documents ------------------------------------------------------------
 * Meant for background threads; every call may take a while. */
typedef struct YaloPdf YaloPdf;

YaloPdf* yalo_pdf_open(const uint8_t* bytes, uint32_t length);
uint32_t yalo_pdf_page_count(YaloPdf* pdf);
int yalo_pdf_page_size(YaloPdf* pdf, uint32_t page, float* out_width, float* out_height);
/* Renders into `target`, which holds width * height * 4 bytes of premultiplied BGRA. */
int yalo_pdf_render_page(YaloPdf* pdf, uint32_t page, uint32_t width, uint32_t height, uint8_t* target);
void yalo_pdf_close(YaloPdf* pdf);

/* ---- Updater ------------------------------------------------------------------ */
void yalo_updater_init(void);
void yalo_updater_check_with_ui(void);
/* The main window's native id (Qt's WId): the updater's message boxes are its dialogs. */
void yalo_updater_set_window(uintptr_t window);
/* Returns the previous value. */
int yalo_updater_set_busy(int busy);
void yalo_updater_cleanup(void);
/* Runs one update check with installation against a feed on 127.0.0.1.
 * 0 installer reached, 2 refused or nothing happened in time, 10 update error. */
int yalo_updater_self_test(const char* appcast_url, const char* public_key);

/* The real-time call host and its probe are declared in yalo_rtc.h. */

#ifdef __cplusplus
}
#endif

#endif
