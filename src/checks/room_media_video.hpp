#pragma once
// The live video check of the classroom media check: call tiles placed on the shared
// board behave like any shared object while the call goes on under them. Both
// processes run seven steps in lockstep; after each, every side waits until its board
// shows the step's layout, writes the layout's text into its barrier file and requires
// the peer's text to be the same.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "gui/gui.hpp"
#include "workspace/cloud_scene/cloud_scene.hpp"
#include "workspace/room/room_view.hpp"

namespace checks::room_media {

inline constexpr const char* LIVE_VIDEO_LINE =
    "CLASSROOM_LIVE_VIDEO_OK immediate_insert=true shared_transform=true student_readonly=true attached_ink=true "
    "cascade_delete=true restored=true shared_texture=true delete_keeps_call=true capture=false";

inline constexpr std::uint32_t LIVE_VIDEO_STEPS = 7;
// Whole-second limits of the layout wait and of the peer wait.
inline constexpr std::int64_t LIVE_LAYOUT_SECONDS = 15;
inline constexpr std::int64_t LIVE_PEER_SECONDS = 15;

// The teacher's two drop points (board units) and where the first view ends up after
// the drag by (110, 35) and the scale by 1.2 of a 320 × 180 tile.
inline constexpr float LIVE_MOVED_X = 150;
inline constexpr float LIVE_SCALED_WIDTH = 384;

// Views and strokes the layout of a step holds.
std::uint64_t live_expected_views(std::uint32_t step);
std::size_t live_expected_strokes(std::uint32_t step);
// A view at x = 150 with width 384 (each within 0.1): the shared transform arrived.
bool live_view_transformed(const workspace::cloud_scene::ReplicaObject& view);

// What one layout check reads of the room view, in one window update.
struct LiveLayoutSeen {
    std::vector<workspace::cloud_scene::ReplicaObject> views;   // the shared board's replica, by z-order
    std::vector<workspace::cloud_scene::BoardStroke> strokes;   // the board's strokes, in board order
    nlohmann::ordered_json phase;                               // the call's status "phase"; null when absent
    std::vector<gui::Image> frames;  // each live tile's cached frame, in board order; tiles without one left out
    std::uint64_t painted = 0;       // the board's count of live tiles painted with a real frame
};

// The text both processes compare: the views, one line each (id, kind, source,
// placement, z-order, label), a blank line, then the strokes (id, parent, page,
// frame). Equal layouts give equal texts.
std::string live_layout_text(const std::vector<workspace::cloud_scene::ReplicaObject>& views,
                             const std::vector<workspace::cloud_scene::BoardStroke>& strokes);

// The layout checks after the room view reported itself in sync: the layout text once
// the board converged, nothing while it has not, a failure text for what ends the run
// at once (a stroke on another parent, the call out of the room, two views of one
// user painting two images).
core::Result<std::optional<std::string>> live_layout_decision(const LiveLayoutSeen& seen,
                                                              std::uint64_t expected_views, std::uint32_t step);

// The peer's layout text must be this side's, byte for byte.
core::Status live_compare(std::string_view own, std::string_view peer);

// ---- steps (each inside one update of the workbench window) ----

using View = gui::Entity<workspace::room::RoomView>;

// The highest frame sequence number cached of another user (0 without one).
std::uint64_t remote_frame_mark(const View& view);
// This side's action of the step; a failure text ends the run.
core::Status live_video_step(const View& view, std::uint32_t step, bool teacher);
// Draws the window, then reads the room view once: the layout text once converged.
core::Result<std::optional<std::string>> live_video_layout(gui::Window& window, const View& view,
                                                           std::uint64_t expected_views, std::uint32_t step);

// The sub-test: seven steps, each met with the peer, then the call's frames must still
// be arriving.
gui::Task<> live_video_check(const gui::WindowHandle& window, const View& view);

}  // namespace checks::room_media
