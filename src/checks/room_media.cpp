/*
 * Drives one participant through the classroom media check, from start_classroom_media_smoke,
 * which spawns a detached task, to the quit of the application. The driver joins a room, opens a
 * RoomView over it and hands that one view to each later check. The small functions read or act on
 * the view, and the coroutines call them through step, so no window update stays open while a
 * co_await sleeps. Base media has to pass before the optional checks, and closing comes last
 * because it ends the call they rely on. Failures end the run through fail_run, so code after a
 * must or a wait can count on success.
 */
#include "checks/room_media.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <tuple>
#include <utility>

#include "checks/board_drivers.hpp"
#include "checks/room_media_flow.hpp"
#include "checks/room_media_ink.hpp"
#include "checks/room_media_reading.hpp"
#include "checks/room_media_video.hpp"
#include "checks/test_participants.hpp"
#include "core/json/member.hpp"
#include "core/text.hpp"
#include "core/wait_scale.hpp"
#include "scene/media/media_session.hpp"

namespace checks {

namespace room_media {

namespace {

using namespace std::chrono_literals;
using workspace::room::RoomView;
using MediaSession = scene::media::MediaSession;
using RoomCx = gui::Context<RoomView>;

// Presence alone counts: a variable set to "0" still switches its sub-test on.
bool present(const char* name) { return core::env(name).has_value(); }

std::optional<std::filesystem::path> path_of(const char* name) {
    auto value = core::env(name);
    if (!value) return std::nullopt;
    return std::filesystem::path(*value);
}

using core::json::member;

// The first participant with the role "student" and the status "present".
std::optional<control::Json> present_student(const control::Json& snapshot) {
    // A value that is not an array gives no student instead of a failure here; permission_act
    // turns the empty result into its own error text.
    const control::Json& people = member(snapshot, "participants");
    if (!people.is_array()) return std::nullopt;
    for (const auto& p : people)
        if (member(p, "role") == "student" && member(p, "status") == "present") return p;
    return std::nullopt;
}

// Both waits for the end of a call, after the renewal hang-up and in closing, compare this number
// with 0.
std::uint64_t media_phase(const View& view) { return unsigned_of(view.read().media.read().status(), "phase"); }

}  // namespace

// The five flags need only a present variable, while the rotate and dismiss variables carry the
// path of a marker file. An absent path leaves the optional empty, which the driver takes as that
// part being off.
Enabled enabled_from_env() {
    Enabled e;
    e.renewal = present("YALO_MEDIA_RENEWAL");
    e.permission = present("YALO_MEDIA_PERMISSION");
    e.live_video = present("YALO_MEDIA_LIVE_VIDEO");
    e.pdf_view = present("YALO_MEDIA_PDF_VIEW");
    e.ink = present("YALO_MEDIA_INK_TEST");
    e.rotate_marker = path_of("YALO_MEDIA_ROTATE_READY");
    e.dismiss_marker = path_of("YALO_MEDIA_DISMISS_READY");
    return e;
}

core::Result<View> open_media_lesson(gui::App& app, const Root& root, control::room::RoomHandle room) {
    const auto course = core::env("YALO_MEDIA_COURSE");
    // Checked before anything is created, so this failure leaves no media session behind and the
    // root's room_view untouched.
    if (!course) return core::fail("YALO_MEDIA_COURSE is not set");
    // A media session of this classroom's own, apart from the workbench's.
    auto media = app.create<MediaSession>([](gui::Context<MediaSession>& cx) { return MediaSession::create(cx); });
    const bool synthetic = root.read().modes.classroom_media_smoke;
    // The room moves into shared ownership held through the view, so `room` must not be used after
    // this. closing_leave later reaches it as the view's `room`.
    auto view = RoomView::open(app, std::make_shared<control::room::RoomHandle>(std::move(room)), TITLE, *course,
                               media, synthetic, true);
    // The root and the caller get the same handle, so the window shows the very view that the
    // checks act on.
    root.update([&](workspace::product::ProductRoot& p, gui::Context<workspace::product::ProductRoot>& cx) {
        p.room_view = view;
        cx.notify();
    });
    return view;
}

MediaProbe probe_media(const View& view) { return view.read().test_media_probe(); }

// Gathers its values in one step, so the settle rules judge a single moment. permission_settled
// builds a new one on each poll and keeps none itself.
SettleView settle_view(const View& view) {
    const RoomView& v = view.read();
    return SettleView{v.state.notice, v.state.command_pending, epoch_text(v.state.snapshot), v.media.read().status(),
                      v.test_media_probe().frames};
}

// Both roles walk the same table but take different branches: the teacher changes the student's
// permission through the room, the student works its own switches. For the student, steps other
// than 3 and 5 do nothing here and give ok. A returned error ends the run, because
// permission_check passes the status to must. Whether the action took effect is not judged here
// but by the settle poll that follows.
core::Status permission_act(const View& view, const PermissionRow& row, bool teacher) {
    auto media = view.read().media;
    if (teacher) {
        // The teacher's own microphone goes off once, at the first step, and stays off.
        if (row.step == 0 && media.read().phase() == 2)
            media.update([](MediaSession& m, gui::Context<MediaSession>& cx) { m.toggle_mic(true, cx); });
        // A row without a field changes no permission, so the teacher goes straight to waiting.
        // This stands after the microphone switch because that one depends on the step number
        // alone.
        if (row.field.empty()) return core::ok();
        const RoomView& v = view.read();
        // The student is returned by value, so its id stays valid in the update below even if the
        // snapshot changes there.
        auto student = present_student(v.state.snapshot);
        if (!student) return core::fail("no present student in the room snapshot");
        say(permission_step_line(row, *student, epoch_text(v.state.snapshot)));
        // The error text is copied out in the same update that makes the call, before later events
        // can change it. Empty means the dispatch was accepted, not yet that the student has the
        // new permission.
        std::string refused;
        view.update([&](RoomView& rv, RoomCx& cx) {
            rv.set_permissions(member(*student, "id"), row.field, row.allowed, cx);
            refused = rv.dispatch_error;
        });
        if (!refused.empty()) return core::fail("permission dispatch failed: " + refused);
        return core::ok();
    }
    // The student switches a device on only where the table says so, itself.
    media.update([&](MediaSession& m, gui::Context<MediaSession>& cx) {
        // Passing false switches a device on, the reverse of the teacher's toggle_mic(true). Both
        // lines need phase 2 and the matching right, so without them the step leaves the device as
        // it is.
        if (row.step == 3 && m.phase() == 2 && m.audio_allowed()) m.toggle_mic(false, cx);
        if (row.step == 5 && m.phase() == 2 && m.video_allowed()) m.toggle_camera(false, cx);
    });
    return core::ok();
}

// Runs once a revocation has settled, at steps 0 and 1: the microphone is tried at both, the
// camera at step 1 only. With the right gone, the guard skips the toggle and the status is judged
// as it stands. If the right were still there, the toggle would go through and prohibition_held
// would judge the status it leaves, which is why that status is read after the update.
core::Status permission_try_devices(const View& view, std::uint32_t step) {
    auto media = view.read().media;
    media.update([&](MediaSession& m, gui::Context<MediaSession>& cx) {
        // Tried only under its right; a switch that goes through polls the status itself.
        if (m.phase() == 2 && m.audio_allowed()) m.toggle_mic(false, cx);
        if (step == 1 && m.phase() == 2 && m.video_allowed()) m.toggle_camera(false, cx);
    });
    return prohibition_held(step, media.read().status());
}

std::string permission_report(const View& view) {
    const RoomView& v = view.read();
    const auto& status = v.media.read().status();
    auto value = [&](const char* key) { return member(status, key); };
    control::Json report = control::Json::object();
    report["epoch"] = epoch_text(v.state.snapshot);
    report["phase"] = unsigned_of(status, "phase");
    report["peer"] = value("remotePresent");
    report["mic"] = value("mic");
    report["camera"] = value("camera");
    report["remoteVideo"] = value("remoteVideo");
    report["resume"] = v.call.media_restart;
    report["pending"] = v.call.grant_pending;
    report["connected"] = v.state.connected;
    report["notice"] = v.call.call_notice;
    report["dispatchError"] = v.dispatch_error;
    report["error"] = value("error");
    // An indent of -1 keeps the report on one line. The replace handler substitutes invalid UTF-8
    // instead of throwing, so a bad notice cannot hide the failure being reported.
    return report.dump(-1, ' ', false, control::Json::error_handler_t::replace);
}

// The teacher returns before end_media, since stopping the room is its whole part. For either role
// this only starts the leave; closing then polls until the media phase is 0.
void closing_leave(const View& view, bool teacher) {
    if (teacher) {
        view.read().room->stop();
        return;
    }
    view.update([](RoomView& v, RoomCx& cx) { v.end_media(cx); });
}

// An empty result counts as a failure in closing, just like a wrong number.
std::optional<std::uint64_t> dismissal_exit_reason(const View& view) {
    return exit_reason_of(view.read().media.read().status());
}

// The deadline is tested before it is dereferenced, and renewal_check derives the length of its
// watch from it. Epoch, deadline, frames and audio are taken in one step, which gives the later
// observations a common starting point.
RenewalBaseline renewal_baseline(const View& view) {
    const RoomView& v = view.read();
    if (!v.call.grant_expiry) fail_run("the room view holds no media deadline");
    const MediaProbe probe = v.test_media_probe();
    return RenewalBaseline{epoch_text(v.state.snapshot), *v.call.grant_expiry, probe.frames, probe.audio};
}

void renewal_end_media(const View& view) {
    view.update([](RoomView& v, RoomCx& cx) { v.end_media(cx); });
}

bool renewal_media_idle(const View& view) { return media_phase(view) == 0; }

// Passes on the view's own synthetic_media flag, so the new grant is asked for with the kind of
// media the call state already records.
void renewal_request_grant(const View& view, gui::Window& window) {
    view.update([&](RoomView& v, RoomCx& cx) { v.request_media_grant(v.call.synthetic_media, window, cx); });
}

// `restore` belongs to the caller and must outlive the whole poll; a new one for each call would
// start the wait over every time.
bool renewal_media_restored(const View& view, RestoreWait& restore) { return restore.observe(probe_media(view)); }

// Returning false means poll again, while an error inside must ends the run at once. The teacher's
// answer comes from its baseline alone. The student first has to meet the preconditions and
// settle; then, at steps 0 and 1, it also tries its devices. That attempt comes last because it
// makes sense only once the revocation has arrived.
bool permission_settled(const View& view, const PermissionRow& row, bool teacher, TeacherSettle& baseline) {
    const SettleView seen = settle_view(view);
    if (teacher) return must(baseline.observe(row, seen, Clock::now()));
    if (!must(settle_preconditions(row, seen)) || !student_settled(row, seen.status)) return false;
    if (row.step <= 1) must(permission_try_devices(view, row.step));
    return true;
}

std::string rotation_epoch(const View& view) { return epoch_text(view.read().state.snapshot); }

// Epoch and probe are read in the same step, so the frames can be judged against the room they
// were read with.
std::pair<std::string, MediaProbe> rotation_probe(const View& view) {
    return {epoch_text(view.read().state.snapshot), probe_media(view)};
}

std::uint64_t closing_media_phase(const View& view) { return media_phase(view); }

namespace {

// ---- the base media check and auto-join ----

gui::Task<> base_media(const gui::WindowHandle& window, const View& view, bool teacher,
                       const std::optional<std::filesystem::path>& marker) {
    // Built before the loop, so the first 100 ms pause already counts towards the limit.
    BaseMediaCheck base(Clock::now(), core::scaled_seconds(BaseMediaCheck::LIMIT_SECONDS));
    for (;;) {
        co_await gui::timer(100ms);
        const MediaProbe probe = step(window, [&](gui::Window&, gui::App&) { return probe_media(view); });
        // The marker releases the student process, which waits for it before joining. The file is
        // looked up anew each round, so after WriteMarker the next round passes true to auto_join.
        if (teacher && marker) {
            switch (auto_join(probe, file_exists(*marker))) {
                case AutoJoin::PeerFirst:
                    fail_run("teacher should connect before student enters");
                case AutoJoin::WriteMarker:
                    must(write_marker(*marker, "connected"));
                    say(AUTO_JOIN_LINE);
                    break;
                case AutoJoin::Nothing:
                    break;
            }
        }
        // The breaks above leave only the inner switch, so this runs on the same probe in marker
        // rounds too. The teacher's wait for the student to enter therefore counts against the
        // same limit.
        switch (base.observe(probe, Clock::now())) {
            case WaitState::Done:
                co_return;
            case WaitState::Failed:
                fail_run(BaseMediaCheck::failure(probe));
            case WaitState::Waiting:
                break;
        }
    }
}

// ---- media renewal ----

gui::Task<> renewal_check(const gui::WindowHandle& window, const View& view) {
    const Role role = must(role_from_env());
    const BarrierFolder barrier = must(BarrierFolder::from_env());
    const std::string_view own = role.text, peer = peer_word(role.teacher);

    RenewalBaseline stored = step(window, [&](gui::Window&, gui::App&) { return renewal_baseline(view); });
    // The watch goes on 15 s past the deadline: with a deadline 60 s away it ends 75 s from now.
    // If the sum does not fit the clock, the run ends here instead of comparing with a wrapped
    // time.
    const auto renewal_ends = renewal_end(stored.deadline);
    if (!renewal_ends) fail_run("the media deadline plus 15 s is past the clock's range");
    const Clock::time_point end = *renewal_ends;
    for (;;) {
        co_await gui::timer(std::chrono::seconds(RENEWAL_OBSERVE_SECONDS));
        // One reading serves both the observation and the loop's exit test. The last observation
        // is thus made at or after `end`, and there is at least one even if `end` has already
        // passed.
        const Clock::time_point now = Clock::now();
        step(window, [&](gui::Window&, gui::App&) {
            const RoomView& v = view.read();
            RenewalObservation seen{v.test_media_probe(), epoch_text(v.state.snapshot), v.call.grant_expiry,
                                    unsigned_of(v.media.read().status(), "mapKeyUpdates")};
            must(renewal_observe(stored, seen, now));
        });
        if (now >= end) break;
    }

    // Each side reports only after its own watch is over, then waits for the other. Hanging up
    // earlier would cut the media that the peer is still observing.
    must(barrier.write_own(renewed_file(own), "ok"));
    const std::function<bool()> peer_renewed = [&] { return barrier.exists(renewed_file(peer)); };
    const std::string not_renewed = "peer did not survive initial expiry";
    co_await meet(peer_renewed, 100ms, 20, not_renewed);

    step(window, [&](gui::Window&, gui::App&) { renewal_end_media(view); });
    const std::function<bool()> idle = [&] {
        return step(window, [&](gui::Window&, gui::App&) { return renewal_media_idle(view); });
    };
    const std::string no_exit = "renewal test exit callback missing";
    // The old call has to reach phase 0 before a new grant is requested, so the media seen
    // afterwards comes from a fresh start.
    co_await meet(idle, 100ms, 15, no_exit);

    step(window, [&](gui::Window& w, gui::App&) { renewal_request_grant(view, w); });
    RestoreWait restore;
    const std::function<bool()> restored = [&] {
        return step(window, [&](gui::Window&, gui::App&) { return renewal_media_restored(view, restore); });
    };
    const std::function<std::string()> not_restored = [] { return std::string("fresh credentials did not restore media"); };
    co_await poll_until(restored, 100ms, 30, not_restored);

    // This second meeting keeps either side from going on to its next check, or to closing, while
    // the other still waits for its media to return.
    must(barrier.write_own(rejoined_file(own), "ok"));
    const std::function<bool()> peer_rejoined = [&] { return barrier.exists(rejoined_file(peer)); };
    const std::string not_rejoined = "peer did not rejoin";
    co_await meet(peer_rejoined, 100ms, 20, not_rejoined);
    say(RENEWAL_LINE);
}

// ---- media permission ----

gui::Task<> permission_check(const gui::WindowHandle& window, const View& view) {
    const Role role = must(role_from_env());
    const BarrierFolder barrier = must(BarrierFolder::from_env());
    const std::string_view own = role.text, peer = peer_word(role.teacher);
    for (const PermissionRow& row : PERMISSION_STEPS) {
        step(window, [&](gui::Window&, gui::App&) { must(permission_act(view, row, role.teacher)); });
        // New for each row: it spans the polls of one step, and a baseline from the previous step
        // must not carry over.
        TeacherSettle teacher;
        const std::function<bool()> settled = [&] {
            return step(window, [&](gui::Window&, gui::App&) { return permission_settled(view, row, role.teacher, teacher); });
        };
        // Called after the failed poll's step has finished, so it opens a step of its own. The
        // report then shows the state at the time of failure.
        const std::function<std::string()> unsettled = [&] {
            return "media permission did not settle at step " + std::to_string(row.step) + ": " +
                   step(window, [&](gui::Window&, gui::App&) { return permission_report(view); });
        };
        co_await poll_until(settled, 100ms, 25, unsettled);
        // The two files of a step form a barrier: neither role acts on the next row until both
        // have settled this one. The step number in the name keeps a file from an earlier row from
        // satisfying it.
        must(barrier.write_own(permission_file(row.step, own), "ready"));
        const std::function<bool()> peer_done = [&] { return barrier.exists(permission_file(row.step, peer)); };
        const std::string peer_late = "peer did not finish permission step " + std::to_string(row.step);
        co_await meet(peer_done, 50ms, 25, peer_late);
    }
    say(PERMISSION_LINE);
}

// ---- room rotation ----

gui::Task<> rotation_check(const gui::WindowHandle& window, const View& view, const std::filesystem::path& marker) {
    // The epoch is read before the marker is written, because the marker may set off the rotation.
    // In the other order the new epoch could be taken for the old one.
    const std::string old_epoch = step(window, [&](gui::Window&, gui::App&) { return rotation_epoch(view); });
    must(write_marker(marker, "ready"));
    RotationCheck rotation(old_epoch);
    std::string epoch;
    MediaProbe probe;
    const std::function<bool()> moved = [&] {
        // The values are kept outside the lambda so that a timeout reports the last pair observed.
        std::tie(epoch, probe) = step(window, [&](gui::Window&, gui::App&) { return rotation_probe(view); });
        return rotation.observe(epoch, probe);
    };
    const std::function<std::string()> not_moved = [&] { return RotationCheck::failure(epoch, probe); };
    co_await poll_until(moved, 100ms, 35, not_moved);
    say(ROTATE_LINE);
}

// ---- the end of the call ----

gui::Task<> closing(const gui::WindowHandle& window, const View& view,
                    const std::optional<std::filesystem::path>& dismiss_marker) {
    // With a dismiss marker this side does not leave; it signals that it is ready and waits for
    // the call to be ended from outside. Otherwise it leaves by itself. Both ways share the wait
    // for phase 0.
    if (dismiss_marker) {
        must(write_marker(*dismiss_marker, "ready"));
    } else {
        const Role role = must(role_from_env());
        step(window, [&](gui::Window&, gui::App&) { closing_leave(view, role.teacher); });
    }
    const std::function<bool()> ended = [&] {
        return step(window, [&](gui::Window&, gui::App&) { return closing_media_phase(view) == 0; });
    };
    const std::function<std::string()> not_ended = [] { return std::string("native exit callback timeout"); };
    co_await poll_until(ended, 100ms, 15, not_ended);
    if (dismiss_marker) {
        const auto reason = step(window, [&](gui::Window&, gui::App&) { return dismissal_exit_reason(view); });
        // An absent reason differs from 2 as well and so also fails. A reason of 1 ends the text
        // with "exit reason 1, expected 2", a missing one with "exit reason absent, expected 2".
        if (reason != std::optional<std::uint64_t>(2))
            fail_run("expected server room dismissal callback: exit reason " +
                     (reason ? std::to_string(*reason) : std::string("absent")) + ", expected 2");
        say(DISMISS_LINE);
    }
}

}  // namespace

}  // namespace room_media

// Role, flags and marker are settled before the join, so a bad role ends the run before a room is
// entered. The parameters are references, so the caller has to keep both handles alive across
// every co_await.
gui::Task<> room_media_test(const gui::WindowHandle& window, const room_media::Root& root) {
    using namespace room_media;
    using namespace std::chrono_literals;
    const auto auto_join_marker = [] {
        const auto v = core::env("YALO_MEDIA_AUTO_JOIN_READY");
        return v ? std::optional<std::filesystem::path>(*v) : std::nullopt;
    }();
    const Role role = [] {
        auto r = role_from_env();
        if (!r) fail_run(r.error());
        return *r;
    }();
    const Enabled enabled = enabled_from_env();
    // The student enters only once the teacher's call connected alone.
    if (!role.teacher && auto_join_marker) {
        const std::function<bool()> teacher_alone = [&] { return file_exists(*auto_join_marker); };
        const std::string not_alone = "teacher did not auto-connect alone";
        co_await meet(teacher_alone, 100ms, 40, not_alone);
    }

    const std::function<JoinedRoom()> join_job = &join_test_participant;
    auto joined = co_await await_join(join_job);
    if (!joined) fail_run(joined.error());
    // The joined room is moved into the view here, so `joined` is spent afterwards. The returned
    // handle is what all later checks share.
    const View view = step(window, [&](gui::Window&, gui::App& app) {
        auto opened = open_media_lesson(app, root, std::move(*joined));
        if (!opened) fail_run(opened.error());
        return *opened;
    });

    co_await base_media(window, view, role.teacher, auto_join_marker);
    // Renewal and permission wait for files that the other process writes, so both processes need
    // the same ones enabled; otherwise the enabled side waits until its limit. Rotation comes
    // after the others because it replaces the room epoch.
    if (enabled.renewal) co_await renewal_check(window, view);
    if (enabled.permission) co_await permission_check(window, view);
    if (enabled.live_video) co_await live_video_check(window, view);
    if (enabled.pdf_view) co_await pdf_view_check(window, view);
    if (enabled.ink) co_await ink_live_check(window, view);
    if (enabled.rotate_marker) co_await rotation_check(window, view, *enabled.rotate_marker);
    co_await closing(window, view, enabled.dismiss_marker);

    // Quit first: the last line stands only once nothing can fail any more.
    auto quit = window.update([](gui::Window&, gui::App& app) { app.quit(); });
    // Calls the window directly instead of through step, so that the error carries its own prefix.
    if (!quit) fail_run("quit failed: " + quit.error());
    say(MEDIA_LINE);
}

gui::Task<> room_media_test_task(gui::WindowHandle window, room_media::Root root) {
    // The handles live in this task's frame until the driver returns.
    co_await room_media_test(window, root);
}

}  // namespace checks

namespace workspace::product {

// Returns at once. The handles are moved into the task because it runs on by itself once detached.
void start_classroom_media_smoke(gui::WindowHandle window, gui::Entity<ProductRoot> root) {
    gui::spawn(checks::room_media_test_task(std::move(window), std::move(root))).detach();
}

}  // namespace workspace::product
