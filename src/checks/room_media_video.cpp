/*
 * Puts a remote participant's live video on the shared board twice, then draws on it, transforms,
 * rebuilds and removes it in numbered steps, while the call must keep running. In each step one or
 * both sides act, then both poll until their own board reaches the expected layout. The settled
 * layout is written as text to a barrier file and compared with the peer's, so the two boards must
 * agree in every listed detail. A frame counter read before the first step and after the last
 * shows that video still arrived.
 */
#include "checks/room_media_video.hpp"

#include <charconv>
#include <cmath>
#include <functional>

#include "checks/media_barrier.hpp"
#include "checks/room_media_flow.hpp"
#include "scene/media/media_session.hpp"

namespace checks::room_media {

namespace {

using namespace std::chrono_literals;
using workspace::cloud_scene::BoardStroke;
using workspace::cloud_scene::CloudScene;
using workspace::cloud_scene::ReplicaObject;
using workspace::room::RoomView;
using ClassroomView = workspace::classroom::ClassroomView;
using MediaSession = scene::media::MediaSession;

// Shortest text that reads back as the same float: equal values, equal texts.
std::string number(float v) {
    // The shortest form of a float needs at most about 15 characters, such as a sign, nine digits,
    // a point and an exponent, so 32 leave ample room.
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

std::string rect_text(float x, float y, float w, float h) {
    return number(x) + " " + number(y) + " " + number(w) + " " + number(h);
}

std::string equality_failure(const std::string& left, const std::string& right) {
    return "assertion failed: left == right (left: " + left + ", right: " + right + ")";
}

// The first replica object, as the steps name "the first view".
std::optional<ReplicaObject> first_view(const CloudScene& scene) {
    auto views = scene.objects();
    if (views.empty()) return std::nullopt;
    return views.front();
}

// Both views come from one and the same tile. The layout decision relies on this when it expects
// the two to share a single frame buffer.
core::Status insert_two_views(const View& view) {
    const RoomView& v = view.read();
    const MediaSession& session = v.media.read();
    std::optional<scene::media::MediaKey> remote;
    // Takes the first video user that is not this side itself; with several remote users the
    // others are ignored.
    for (const auto& key : session.video_users())
        if (key.second != session.own_user_id()) {
            remote = key;
            break;
        }
    if (!remote) return core::fail("no remote video user to place on the board");
    const workspace::classroom::CallTileKey tile{remote->first, remote->second};
    v.classroom.update([&](ClassroomView& c, gui::Context<ClassroomView>& cx) {
        (void)c.forward_action(tile, scene::Vec2{40, 80}, cx);
        (void)c.forward_action(tile, scene::Vec2{430, 80}, cx);
    });
    // Read straight after the update, with no wait in between, so the views must already exist
    // locally before any reply. The total must be 2, which also requires that the scene held
    // nothing before.
    if (v.cloud.read().objects().size() != 2) return core::fail("insert waited for server");
    // The board's own document is counted separately from the shared scene, since it must have
    // followed the insert just as promptly.
    const std::size_t on_board = v.board.read().model.doc.objects.size();
    if (on_board != 2) return core::fail(equality_failure(std::to_string(on_board), "2"));
    return core::ok();
}

// Draws by the same pointer calls a pen would cause, and then requires that the stroke hangs on
// the view beneath it and does not lie loose on the board.
core::Status draw_on_first_view(const View& view) {
    const RoomView& v = view.read();
    auto first = first_view(v.cloud.read());
    if (!first) return core::fail("no shared view to draw on");
    return v.board.update([&](scene::Board& b, gui::Context<scene::Board>& bcx) -> core::Status {
        const auto* target = b.model.doc.get(first->id);
        if (!target) return core::fail("the first shared view is not on the board");
        const scene::Rect frame = b.model.doc.frame(*target).value_or(target->rect);
        // Ends any gesture still open, so that the tool change and the pointer down begin a new
        // stroke.
        b.finish_gesture();
        b.model.tool = scene::Tool::Pen;
        // Points are chosen relative to the view's frame and converted to element coordinates. The
        // stroke runs from (30, 30) inside the frame to (90, 50) at k = 20, so the view must be
        // larger than that.
        b.pointer_down(b.to_element({frame.x + 30, frame.y + 30}));
        for (int k = 1; k <= 20; ++k)
            b.pointer_move(
                b.to_element({frame.x + 30 + 3.0f * static_cast<float>(k), frame.y + 30 + static_cast<float>(k)}));
        b.finish_gesture();
        b.sync_resources(bcx);
        if (b.model.doc.objects.empty()) return core::fail("the stroke is not on the board");
        // Relies on the new stroke being the last object of the document.
        const auto& stroke = b.model.doc.objects.back();
        if (!stroke.attachment) return core::fail("the stroke on the view is not attached to it");
        if (stroke.attachment->parent != first->id)
            return core::fail(equality_failure(stroke.attachment->parent.to_string(), first->id.to_string()));
        return core::ok();
    });
}

// All given steps run in order inside one update, so the teacher's 2 and 3 reach the scene
// together.
void self_test_steps(const View& view, std::initializer_list<std::uint32_t> steps) {
    view.read().cloud.update([&](CloudScene& c, gui::Context<CloudScene>& cx) {
        for (std::uint32_t s : steps) c.run_self_test_step(s, cx);
    });
}

// Makes two attempts, a scene step and a forwarded tile, and neither may change the number of
// views. Unlike the teacher's insert, any video user will do here, this side included.
core::Status student_attempts(const View& view) {
    self_test_steps(view, {6});
    const RoomView& v = view.read();
    const auto users = v.media.read().video_users();
    if (users.empty()) return core::fail("no video user to place on the board");
    const workspace::classroom::CallTileKey tile{users.front().first, users.front().second};
    v.classroom.update([&](ClassroomView& c, gui::Context<ClassroomView>& cx) {
        (void)c.forward_action(tile, std::nullopt, cx);
    });
    if (v.cloud.read().objects().size() != 2) return core::fail("student inserted shared view");
    return core::ok();
}

}  // namespace

// Steps 0 to 3 keep both views, step 4 removes one, the rebuild in step 5 must keep the other, and
// step 6 removes that too.
std::uint64_t live_expected_views(std::uint32_t step) { return step <= 3 ? 2 : step <= 5 ? 1 : 0; }

// The stroke is drawn in step 1 and expected to go in step 4 together with the view it is attached
// to.
std::size_t live_expected_strokes(std::uint32_t step) { return step >= 1 && step <= 3 ? 1 : 0; }

// Position and width must fit on the same view; one view moved and another one scaled does not
// pass.
bool live_view_transformed(const ReplicaObject& view) {
    // Single precision, as the placement holds it: 150.1f lies just over 0.1 away.
    return std::abs(view.placement.x - LIVE_MOVED_X) < 0.1f &&
           std::abs(view.placement.width - LIVE_SCALED_WIDTH) < 0.1f;
}

// Both sides compare this text byte for byte, so the order of views and strokes counts as well as
// their values. A missing parent or page is written as "-", and an empty line parts views from
// strokes.
std::string live_layout_text(const std::vector<ReplicaObject>& views, const std::vector<BoardStroke>& strokes) {
    std::string text;
    for (const auto& o : views) {
        const auto& p = o.placement;
        text += o.id.to_string() + (o.live ? " live " : " material ") + o.source_id.to_string() + " " +
                rect_text(p.x, p.y, p.width, p.height) + " z" + std::to_string(p.z_index) + " " + o.label + "\n";
    }
    text += "\n";
    for (const auto& s : strokes) {
        text += s.id.to_string() + " parent " + (s.parent ? s.parent->to_string() : std::string("-")) + " page " +
                (s.page ? std::to_string(*s.page) : std::string("-")) + " " +
                rect_text(s.frame.x, s.frame.y, s.frame.width, s.frame.height) + "\n";
    }
    return text;
}

// Has three outcomes: an empty optional means poll again, a failure ends the run, and a text is
// the settled layout. States that may still be on their way are sorted out first, so the failures
// below judge only a board whose counts already fit.
core::Result<std::optional<std::string>> live_layout_decision(const LiveLayoutSeen& seen,
                                                              std::uint64_t expected_views, std::uint32_t step) {
    const std::optional<std::string> waiting;
    if (seen.views.size() != expected_views) return waiting;
    // One transformed view is enough, as the other one stays where it was. The student's step 3
    // must find the transformation from step 2 still in place.
    if ((step == 2 || step == 3) && std::ranges::none_of(seen.views, live_view_transformed)) return waiting;
    if (seen.strokes.size() != live_expected_strokes(step)) return waiting;
    // The parent must be the first view in scene order, the one the teacher drew on. A wrong or
    // missing parent will not mend by waiting, so it fails at once.
    if (seen.strokes.size() == 1) {
        const auto& parent = seen.strokes.front().parent;
        const std::string wanted = seen.views.empty() ? std::string("none") : seen.views.front().id.to_string();
        const std::string found = parent ? parent->to_string() : std::string("none");
        if (found != wanted) return core::fail(equality_failure(found, wanted));
    }
    // A phase that is not an integer, or any integer but 2, ends the run without another poll.
    if (!(seen.phase.is_number_integer() && seen.phase == 2)) return core::fail("layout operation stopped RTC");
    // Fewer frames than views means that a view has no picture yet, which may still come.
    if (seen.frames.size() != seen.views.size()) return waiting;
    // Compares buffer addresses and not pixels: two views of one user must point to the same
    // frame, and equal copies would fail.
    if (seen.views.size() == 2 && seen.frames[0].data() != seen.frames[1].data())
        return core::fail("duplicate views copied the texture");
    // After step 6 no view is left, so no painting can be asked for; in the earlier steps at least
    // one live paint is needed.
    if (!seen.views.empty() && seen.painted == 0) return waiting;
    return std::optional<std::string>(live_layout_text(seen.views, seen.strokes));
}

// Puts both whole layouts into the message, so that the differing line can be found from the
// output of either side.
core::Status live_compare(std::string_view own, std::string_view peer) {
    if (own == peer) return core::ok();
    return core::fail("different shared layouts\n--- this side:\n" + std::string(own) + "--- peer:\n" +
                      std::string(peer));
}

std::uint64_t remote_frame_mark(const View& view) { return view.read().test_media_probe().frames; }

// The teacher acts in steps 0, 1, 2, 4 and 6, the student in 3 and both in 5. The side that does
// not act returns ok and goes on to wait for the same layout.
core::Status live_video_step(const View& view, std::uint32_t step, bool teacher) {
    switch (step) {
    case 0:
        return teacher ? insert_two_views(view) : core::ok();
    case 1:
        return teacher ? draw_on_first_view(view) : core::ok();
    case 2:
        if (teacher) self_test_steps(view, {2, 3});
        return core::ok();
    case 3:
        return teacher ? core::ok() : student_attempts(view);
    case 4:
    case 6:
        if (teacher) self_test_steps(view, {4});
        return core::ok();
    case 5:
        view.update([](RoomView& v, gui::Context<RoomView>& cx) { v.rebuild_shared_board(cx); });
        return core::ok();
    default:
        return core::fail("no live video step " + std::to_string(step));
    }
}

// Gathers one snapshot for the decision within a single update. An unsynced board gives an empty
// optional, which the caller takes as a reason to poll again.
core::Result<std::optional<std::string>> live_video_layout(gui::Window& window, const View& view,
                                                           std::uint64_t expected_views, std::uint32_t step) {
    const RoomView& v = view.read();
    if (!v.test_assert_scene_synced()) return std::optional<std::string>();
    // Drawn now, so that the board's paint code has run for what it shows.
    window.refresh();
    // Must come before `live_paints` is read below, or the count would miss the paint of the
    // present state.
    window.draw_now();
    const CloudScene& shared = v.cloud.read();
    const scene::Board& board = v.board.read();
    const MediaSession& session = v.media.read();
    LiveLayoutSeen seen;
    seen.views = shared.objects();
    seen.strokes = shared.board_ink_strokes();
    if (auto phase = session.status().find("phase"); phase != session.status().end()) seen.phase = *phase;
    // Collects one frame for each live object on the board. An object without a frame is skipped,
    // which leaves the list shorter than the views and makes the decision wait.
    for (const auto& o : board.model.doc.objects)
        if (const auto* live = o.content.as<scene::Content::Live>())
            if (auto frame = session.video_frame({live->room, live->user})) seen.frames.push_back(*frame);
    seen.painted = board.live_paints;
    return live_layout_decision(seen, expected_views, step);
}

gui::Task<> live_video_check(const gui::WindowHandle& window, const View& view) {
    const Role role = must(role_from_env());
    const BarrierFolder barrier = must(BarrierFolder::from_env());
    const std::string_view own = role.text, peer = peer_word(role.teacher);
    // Taken before the first step, so that the comparison at the end spans all the edits.
    const std::uint64_t mark = step(window, [&](gui::Window&, gui::App&) { return remote_frame_mark(view); });
    for (std::uint32_t s = 0; s < LIVE_VIDEO_STEPS; ++s) {
        step(window, [&](gui::Window&, gui::App&) { must(live_video_step(view, s, role.teacher)); });
        const std::uint64_t expected = live_expected_views(s);
        std::string text;
        // On success the text is kept from the very update that passed, so the file written later
        // describes exactly the state that was judged.
        const std::function<bool()> converged = [&] {
            auto layout = step(window, [&](gui::Window& w, gui::App&) { return live_video_layout(w, view, expected, s); });
            auto found = must(std::move(layout));
            if (!found) return false;
            text = std::move(*found);
            return true;
        };
        const std::function<std::string()> late = [s] {
            return "live video layout did not converge at step " + std::to_string(s);
        };
        co_await poll_until(converged, 50ms, LIVE_LAYOUT_SECONDS, late);
        // The file does two jobs: its existence tells the peer that this side has settled, and its
        // content is what the peer compares.
        must(barrier.write_own(live_file(s, own), text));
        const std::function<bool()> peer_done = [&] { return barrier.exists(live_file(s, peer)); };
        const std::string peer_late = "peer did not finish live step " + std::to_string(s);
        co_await meet(peer_done, 50ms, LIVE_PEER_SECONDS, peer_late);
        // The next step starts only after this comparison, so an edit cannot disturb a peer that
        // is still polling for the current layout.
        must(live_compare(text, must(barrier.read(live_file(s, peer)))));
    }
    const std::uint64_t after = step(window, [&](gui::Window&, gui::App&) { return remote_frame_mark(view); });
    // The count must have grown: an equal value would mean that no frame arrived during all the
    // steps, even though the call itself was to go on without any view on the board.
    if (!(after > mark)) fail_run("removing views stopped media frames");
    say(LIVE_VIDEO_LINE);
}

}  // namespace checks::room_media
