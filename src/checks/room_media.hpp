#pragma once
// The classroom media check ("--classroom-media-smoke"): one of two processes, teacher
// or student, opens the same lesson's classroom in its workbench window, waits for the
// other side's audio and video, runs the sub-tests its environment enables (renewal,
// permission, live video, live PDF view, live ink, room rotation), meets the other
// process through barrier files, ends the call (by its own leave or a dismissal from
// outside) and quits. Every interaction is a step inside one update of the window; a
// failed expectation ends the process.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "checks/media_barrier.hpp"
#include "checks/media_rules.hpp"
#include "control/room/room.hpp"
#include "gui/gui.hpp"
#include "workspace/product/product_root.hpp"
#include "workspace/room/room_view.hpp"

namespace checks {

namespace room_media {

using View = gui::Entity<workspace::room::RoomView>;
using Root = gui::Entity<workspace::product::ProductRoot>;

inline constexpr const char* TITLE = "课堂媒体验收";

inline constexpr const char* AUTO_JOIN_LINE = "CLASSROOM_AUTO_JOIN_OK before_peer=true capture=false";
inline constexpr const char* RENEWAL_LINE =
    "CLASSROOM_MEDIA_RENEWAL_OK original_expiry_passed=true sdk_updates=true continuous_audio_video=true "
    "fresh_rejoin=true capture=false";
inline constexpr const char* PERMISSION_LINE =
    "CLASSROOM_MEDIA_PERMISSION_OK revoke_audio_video=true disabled_controls=true explicit_reenable=true "
    "local_mute_preserved=true actual_frames=true capture=false";
inline constexpr const char* ROTATE_LINE = "CLASSROOM_ROTATE_OK new_room=true remote_frames=true old_room_dismissed=true";
inline constexpr const char* DISMISS_LINE = "CLASSROOM_DISMISS_OK server_callback_reason=2 capture=false";
inline constexpr const char* MEDIA_LINE =
    "CLASSROOM_MEDIA_OK server_grant=true native_audio_video=true capture=false exit_callback=true";

// The sub-tests in their order, by the variable that enables each.
struct Enabled {
    bool renewal = false;
    bool permission = false;
    bool live_video = false;
    bool pdf_view = false;
    bool ink = false;  // with ink on PDF pages when YALO_MEDIA_INK_PDF is present too
    std::optional<std::filesystem::path> rotate_marker;
    std::optional<std::filesystem::path> dismiss_marker;
};
Enabled enabled_from_env();

// ---- steps (each inside one update of the workbench window) ----

// A room view of the joined room with a media session of its own, shown in the
// workbench's classroom slot. `YALO_MEDIA_COURSE` absent: the failure text.
core::Result<View> open_media_lesson(gui::App& app, const Root& root, control::room::RoomHandle room);
MediaProbe probe_media(const View& view);
// What a permission settle observation reads of the room view.
SettleView settle_view(const View& view);
// The permission step's action of this side.
core::Status permission_act(const View& view, const PermissionRow& row, bool teacher);
// The student's attempt to switch on what is revoked, then the check that it stayed off.
core::Status permission_try_devices(const View& view, std::uint32_t step);
// The one-line report of a step that did not settle.
std::string permission_report(const View& view);
// The renewal check's steps: the baseline (no media deadline ends the run), hanging
// up, the call's end, the fresh grant request and the media restored after it.
RenewalBaseline renewal_baseline(const View& view);
void renewal_end_media(const View& view);
bool renewal_media_idle(const View& view);
void renewal_request_grant(const View& view, gui::Window& window);
bool renewal_media_restored(const View& view, RestoreWait& restore);
// One settle observation of a permission step; the teacher's baseline lives across them.
bool permission_settled(const View& view, const PermissionRow& row, bool teacher, TeacherSettle& baseline);
// The rotation check's reads: the epoch before, then the epoch with the media probe.
std::string rotation_epoch(const View& view);
std::pair<std::string, MediaProbe> rotation_probe(const View& view);
// The media session's phase, while the call ends.
std::uint64_t closing_media_phase(const View& view);
// Own leave: the teacher stops its room connection (its view hangs up once the room
// is gone); the student hangs up.
void closing_leave(const View& view, bool teacher);
// The status "exitReason" as an unsigned number, if it is one.
std::optional<std::uint64_t> dismissal_exit_reason(const View& view);

}  // namespace room_media

// The driver and the task that the workbench spawns for it.
gui::Task<> room_media_test(const gui::WindowHandle& window, const room_media::Root& root);
gui::Task<> room_media_test_task(gui::WindowHandle window, room_media::Root root);
// The name the media steps use for the same task.
inline gui::Task<> room_media_task(gui::WindowHandle window, room_media::Root root) {
    return room_media_test_task(std::move(window), std::move(root));
}

}  // namespace checks

namespace workspace::product {
// The workbench's hook for "--classroom-media-smoke": starts the driver, detached.
void start_classroom_media_smoke(gui::WindowHandle window, gui::Entity<ProductRoot> root);
}  // namespace workspace::product
