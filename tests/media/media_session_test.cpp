// The media session entity: its poll on the UI loop, its events, its images and its
// end, against a scripted call host; and the native host made for a real window.
#include <gtest/gtest.h>

#include <map>

#include "gui/gui.hpp"
#include "scene/media/media_session.hpp"
#include "scene/media/native_host.hpp"
#include "support/app_end.hpp"
#include "support/scripted_call_host.hpp"
#include "workspace/room/room_view.hpp"

namespace {

using namespace std::chrono_literals;
using scene::media::CallHost;
using scene::media::MediaFramesChanged;
using scene::media::MediaKey;
using scene::media::MediaSession;
using scene::media::MediaSessionChanged;
using scene::media::MediaSessionCore;
using Json = nlohmann::ordered_json;

// Arguments for gui::App, kept at namespace scope so that they outlive the app. The name sits in a
// writable array because argv holds plain char pointers, and the list ends with a null as main's
// would.
int argc = 1;
char arg0[] = "test_media";
char* argv[] = {arg0, nullptr};

gui::App* instance = nullptr;
// Set up while instance is still null, because the app itself is made only by the first call of
// app().
[[maybe_unused]] auto* const instance_end = test_support::end_after_tests(instance);

// Makes the app on first use and hands the same one to all tests here. The loop and its timers are
// therefore shared, so a test has to end what it started or the next one will see it.
gui::App& app() {
    if (!instance) instance = new gui::App(argc, argv, {});
    return *instance;
}

// The entry line names mic and camera only.
struct FakeHost : test_support::ScriptedCallHost {
    FakeHost() : ScriptedCallHost(false) {}
};

// One pixel of the given BGRA colour, twice as wide as high.
scene::media::RtcFrame frame(std::uint64_t seq, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    scene::media::RtcFrame f;
    f.seq = seq;
    f.width = 2;
    f.height = 1;
    // Two pixels of four bytes in the order blue, green, red, alpha: 2 x 1 x 4 = 8 bytes, which
    // has to agree with the width and height above.
    f.pixels = {b, g, r, 255, b, g, r, 255};
    return f;
}

// An empty root view. The session needs a real window to join from, but nothing in it is looked
// at.
struct Blank {
    gui::Div render(gui::Window&, gui::Context<Blank>&) { return gui::div(); }
};

// Counts what reaches the session's subscribers and observers.
struct Watcher {
    // changed and frames count the two event types, while observed counts notifications, the ones
    // that make observers redraw. Keeping them apart lets a test show that a new frame raises one
    // and not the others.
    int changed = 0;
    int frames = 0;
    int observed = 0;
    // Held beside the counters so that the subscriptions live exactly as long as the watcher
    // entity.
    std::vector<gui::Subscription> subs;
};

// Builds a window, a session on scripted ports and a watcher for each test. The host is shared
// between fixture and session: a test writes the next state and frames into it, lets the loop run,
// then reads the session, the watcher's counters and the host's list of calls.
class MediaSessionTest : public ::testing::Test {
protected:
    MediaSessionTest() {
        app();
        auto blank = app().create<Blank>([](gui::Context<Blank>&) { return Blank{}; });
        gui::WindowOptions options;
        options.bounds = gui::Bounds{{0, 0}, {320, 200}};
        options.title = "media";
        window = *app().open_window(options, [blank](gui::Window&, gui::App&) { return gui::AnyView(blank); });

        session = app().create<MediaSession>([this](gui::Context<MediaSession>& cx) {
            MediaSessionCore::Ports ports;
            // Released images are only counted, so a test can tell how many pictures the session
            // has let go of.
            ports.release_image = [this](const scene::media::Image&) { ++released; };
            ports.diagnostics = [](std::string_view, Json) {};
            // The session's clock stands still at the zero time point, so no result here depends
            // on how long a test takes.
            ports.now = [] { return std::chrono::steady_clock::time_point{}; };
            ports.test_room = [] { return std::optional<std::string>(); };
            // The app id 7 and the user "me" come back in the tests: the entry call names "me",
            // and a renewal is accepted only for a grant with the same two values.
            ports.load_credentials = []() -> core::Result<scene::media::RtcCredentials> {
                return scene::media::RtcCredentials{7, "me", "sig", ""};
            };
            // Notes the window it was called with and hands out the fixture's own host. The
            // fixture keeps its share, so a use count of 1 later proves that the session has
            // dropped its own.
            auto factory = [this](gui::Window& w) -> std::shared_ptr<CallHost> {
                host_window = &w;
                return host;
            };
            return MediaSession::create(cx, factory, std::move(ports));
        });
        watcher = app().create<Watcher>([this](gui::Context<Watcher>& cx) {
            Watcher w;
            w.subs.push_back(cx.subscribe<MediaSessionChanged>(
                session, [](Watcher& w, const auto&, const MediaSessionChanged&, auto&) { ++w.changed; }));
            w.subs.push_back(cx.subscribe<MediaFramesChanged>(
                session, [](Watcher& w, const auto&, const MediaFramesChanged&, auto&) { ++w.frames; }));
            w.subs.push_back(cx.observe(session, [](Watcher& w, const auto&, auto&) { ++w.observed; }));
            return w;
        });
    }
    // The watcher and the session go before the window they were used with. The window may be gone
    // already, hence the null check, and the short run lets the loop finish the closing before the
    // next test uses the same app.
    ~MediaSessionTest() override {
        watcher = {};
        session = {};
        if (auto* w = window.get()) w->close();
        app().run_for(1ms);
    }

    gui::Window& win() { return *window.get(); }
    const Watcher& seen() const { return watcher.read(); }

    // Joins the test room and lets the poll loop bring the call into the room with the
    // own preview and a remote picture.
    void enter_with_two_pictures() {
        auto joined = session.update([&](MediaSession& s, gui::Context<MediaSession>& cx) {
            return s.join_test_room("course-0", false, win(), cx);
        });
        ASSERT_TRUE(joined) << joined.error();
        // The frames and the new state are scripted after the join, so the pictures can only
        // arrive through later polls. The numbers 1 and 5 are the starting points that later
        // frames have to exceed.
        host->frames["me"] = frame(1, 10, 20, 30);
        host->frames["peer"] = frame(5, 200, 100, 50);
        host->next = Json{{"phase", 2},          {"camera", true},       {"mic", true},
                          {"remotePresent", true}, {"remoteUser", "peer"}, {"remoteVideo", true}};
        // Five seconds is the limit, not a delay: the wait ends as soon as both pictures are
        // cached.
        ASSERT_TRUE(app().run_until([&] { return session.read().cached_frames() == 2; }, 5s));
    }

    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    gui::Window* host_window = nullptr;
    int released = 0;
    gui::WindowHandle window;
    gui::Entity<MediaSession> session;
    gui::Entity<Watcher> watcher;
};

TEST_F(MediaSessionTest, ThePollRunsOnTheUiLoopAndTurnsFramesIntoImages) {
    EXPECT_EQ(session.read().room_name(), "nz-cn-test");
    EXPECT_EQ(session.read().host(), nullptr);
    // Without a host there is nothing to poll, and no timer wakes the loop for it.
    app().run_for(50ms);
    EXPECT_EQ(host->state_reads, 0);
    // The count covers the whole loop and not just this session, so a timer left over from an
    // earlier test would show up here too.
    EXPECT_EQ(gui::detail::pending_timers(), 0u);

    enter_with_two_pictures();
    EXPECT_EQ(host_window, &win()) << "the host is made for the window of the join";
    EXPECT_EQ(host->calls.front(), "enter me nz-cn-test 11");
    EXPECT_EQ(session.read().phase(), 2u);
    EXPECT_EQ(session.read().room_key(), std::optional<std::string>("course-0"));
    // The reads the join made itself are far fewer than those of the running loop.
    const int reads = host->state_reads;
    // Three more reads with no call from the test show that the loop repeats by itself.
    ASSERT_TRUE(app().run_until([&] { return host->state_reads >= reads + 3; }, 5s));

    EXPECT_GE(seen().changed, 1);
    EXPECT_GE(seen().observed, 1);
    EXPECT_GE(seen().frames, 1);

    const std::vector<MediaKey> users{{"nz-cn-test", "me"}, {"nz-cn-test", "peer"}};
    EXPECT_EQ(session.read().video_users(), users);
    auto peer = session.read().video_frame(users[1]);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->width(), 2);
    EXPECT_EQ(peer->height(), 1);
    // The second of the two equal pixels. The bytes 200, 100, 50 went in as blue, green, red, so
    // red reads 50 and blue 200.
    const gui::Rgba px = peer->pixel(1, 0);
    EXPECT_EQ(px.r, 50);
    EXPECT_EQ(px.g, 100);
    EXPECT_EQ(px.b, 200);
    EXPECT_EQ(px.a, 255);
    // The same image object until a newer frame arrives.
    EXPECT_EQ(session.read().video_frame(users[1])->id(), peer->id());
    EXPECT_FALSE(session.read().video_frame({"nz-cn-test", "stranger"}).has_value());
}

TEST_F(MediaSessionTest, ANewFrameReachesSubscribersWithoutARedraw) {
    enter_with_two_pictures();
    app().run_for(50ms);  // settle: nothing changes any more
    // A copy of the counters only. The empty list leaves the subscriptions with the watcher.
    const Watcher before = {seen().changed, seen().frames, seen().observed, {}};
    const auto old_id = session.read().video_frame({"nz-cn-test", "peer"})->id();

    // Number 6 follows 5, which makes this a newer picture. The other user's frame stays at 1, so
    // just one image is replaced and released.
    host->frames["peer"] = frame(6, 1, 2, 3);
    ASSERT_TRUE(app().run_until([&] { return seen().frames > before.frames; }, 5s));
    // Runs on after the first event so that a surplus one would be counted; the checks below ask
    // for exactly one.
    app().run_for(50ms);
    EXPECT_EQ(seen().frames, before.frames + 1);
    EXPECT_EQ(seen().changed, before.changed);
    EXPECT_EQ(seen().observed, before.observed) << "frames alone do not redraw the observers";
    EXPECT_EQ(released, 1) << "the replaced picture is released";
    EXPECT_NE(session.read().video_frame({"nz-cn-test", "peer"})->id(), old_id);

    // A status change notifies the observers as well.
    host->next["mic"] = false;
    ASSERT_TRUE(app().run_until([&] { return seen().changed > before.changed; }, 5s));
    EXPECT_GT(seen().observed, before.observed);
}

TEST_F(MediaSessionTest, HangUpReleasesTheFramesAndSaysSoEvenWhenNoneAreLeft) {
    enter_with_two_pictures();
    const int frames_before = seen().frames;
    session.update([](MediaSession& s, gui::Context<MediaSession>& cx) { s.hang_up(cx); });
    EXPECT_EQ(host->calls.back(), "leave");
    EXPECT_EQ(released, 2);
    EXPECT_EQ(session.read().cached_frames(), 0u);
    EXPECT_EQ(seen().frames, frames_before + 1);

    host->next = Json{{"phase", 0}};
    // A second hang-up finds an empty cache: the release count stays at 2, yet the frames event is
    // sent again, giving two more than before the first.
    session.update(MediaSession::hang_up_closure());
    EXPECT_EQ(released, 2);
    EXPECT_EQ(seen().frames, frames_before + 2);
}

TEST_F(MediaSessionTest, ThePollEndsWithTheCallAndTheNextJoinStartsItAgain) {
    enter_with_two_pictures();
    session.update(MediaSession::hang_up_closure());
    // Phase 3 is the time between hanging up and the host's report of phase 0. The poll has to go
    // on through it, or that report would never be read.
    EXPECT_EQ(session.read().phase(), 3u);
    app().run_for(50ms);
    EXPECT_GT(gui::detail::pending_timers(), 0u) << "leaving is still followed";

    host->next = Json{{"phase", 0}};  // the host has left the room
    ASSERT_TRUE(app().run_until([] { return gui::detail::pending_timers() == 0; }, 5s));
    EXPECT_EQ(session.read().phase(), 0u);
    const int reads = host->state_reads;
    app().run_for(100ms);
    EXPECT_EQ(host->state_reads, reads) << "no poll out of a call";

    // The same frame numbers, 1 and 5, are scripted again and must be taken as new, so the
    // finished call may not leave its last numbers behind.
    enter_with_two_pictures();
    EXPECT_EQ(session.read().phase(), 2u);
}

TEST_F(MediaSessionTest, ReleasingTheSessionStopsThePollAndReleasesItsImages) {
    enter_with_two_pictures();
    EXPECT_EQ(released, 0);
    // The watcher goes first, so that nothing of the fixture still listens when the session is
    // released.
    watcher = {};
    session = {};
    EXPECT_EQ(released, 2);
    EXPECT_EQ(host.use_count(), 1) << "the session's share of the host is gone";
    const int reads = host->state_reads;
    // Number 9 is newer than the cached 5, so a poll that was still alive would read the host and
    // make an image of it.
    host->frames["peer"] = frame(9, 0, 0, 0);
    app().run_for(100ms);
    EXPECT_EQ(host->state_reads, reads);
    EXPECT_EQ(released, 2);
}

// Quitting the application ends a call that is still on: the host goes (it leaves the
// room and its threads end with it) while the session stays.
TEST_F(MediaSessionTest, QuittingTheApplicationLetsTheHostGo) {
    enter_with_two_pictures();
    const int changed_before = seen().changed;
    // The checks that follow run before the loop does again, so the host must be dropped and both
    // images released by the time quit() returns.
    app().quit();
    EXPECT_EQ(host.use_count(), 1) << "the session's share of the host is gone";
    EXPECT_EQ(session.read().host(), nullptr);
    EXPECT_EQ(session.read().phase(), 0u);
    EXPECT_EQ(released, 2);
    EXPECT_GT(seen().changed, changed_before);
    const int reads = host->state_reads;
    app().run_for(100ms);
    EXPECT_EQ(host->state_reads, reads) << "no poll without a host";
}

TEST_F(MediaSessionTest, OperationsAreForwardedAndAnnounced) {
    enter_with_two_pictures();
    app().run_for(50ms);

    // A renewal reads the grant's app id, provider room, vendor user and private map key.
    control::Grant grant;
    grant.app_id = "7";
    grant.provider_room_id = "nz-cn-test";
    grant.vendor_user_id = "me";
    grant.private_map_key = "pmk-2";
    // A value that must not reach the host: the call expected below carries the map key alone.
    grant.token = "not-this";
    auto renewed = session.update([&](MediaSession& s, auto& cx) { return s.renew_grant("course-0", grant, cx); });
    EXPECT_TRUE(renewed) << renewed.error();
    EXPECT_EQ(host->calls.back(), "key pmk-2");
    // The plus turns each lambda into a plain function pointer, which gives the list one element
    // type. Each function spoils one field, so user and app id are shown to be checked separately.
    for (auto other :
         {+[](control::Grant& g) { g.vendor_user_id = "someone-else"; }, +[](control::Grant& g) { g.app_id = "8"; }}) {
        control::Grant changed = grant;
        other(changed);
        renewed = session.update([&](MediaSession& s, auto& cx) { return s.renew_grant("course-0", changed, cx); });
        ASSERT_FALSE(renewed);
        EXPECT_EQ(renewed.error(), "通话已改变，无法更新媒体授权");
    }

    // A join while the call runs is refused with the core's text.
    auto again = session.update([&](MediaSession& s, auto& cx) { return s.join_test_room("x", true, win(), cx); });
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "已有通话，请先结束当前通话");

    // Revoking audio switches the microphone off at the host and redraws.
    const int changed = seen().changed, observed = seen().observed;
    session.update([](MediaSession& s, auto& cx) { s.apply_permissions("course-0", false, true, cx); });
    EXPECT_EQ(host->calls.back(), "mic off");
    EXPECT_FALSE(session.read().mic_on());
    EXPECT_EQ(seen().changed, changed + 1);
    EXPECT_EQ(seen().observed, observed + 1);
}

// The room view's grant controls: the grant's room becomes the call's room before the
// join (also a refused one), and a renewal that comes too late never asks the host.
TEST_F(MediaSessionTest, TheRoomViewsGrantControls) {
    using workspace::room::RoomView;
    using Clock = workspace::room::Clock;
    control::Grant grant;
    grant.app_id = "1400000001";
    grant.vendor_user_id = "u-7";
    grant.provider_room_id = "room-9";
    grant.token = "sig-7";
    grant.private_map_key = "pmk-1";
    auto joined = RoomView::on_grant_ready(session, "classroom-s1", grant, false, true, false, win());
    ASSERT_TRUE(joined) << joined.error();
    // User and room come from the grant and not from the credentials port, which would have given
    // "me".
    EXPECT_EQ(host->calls.back(), "enter u-7 room-9 10");
    host->next = Json{{"phase", 2}};
    app().run_for(50ms);
    grant.provider_room_id = "room-10";
    auto busy = RoomView::on_grant_ready(session, "classroom-s1", grant, false, true, true, win());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "请等待当前通话完成退出");
    // The join was refused, yet the room name has moved to the new grant's room. The successful
    // renewal further down relies on this, as its grant also names room-10.
    EXPECT_EQ(session.read().room_name(), "room-10");

    const auto now = Clock::now();
    struct Case {
        const char* what;
        std::optional<Clock::time_point> in_use;
        Clock::time_point new_deadline;
    };
    // Each row fails for one reason. A deadline equal to now already counts as run out, both for
    // the grant in use and for the new one.
    const Case too_late[] = {{"no grant in use", std::nullopt, now + 300s},
                             {"grant in use run out", now, now + 300s},
                             {"new grant run out", now + 60s, now}};
    const std::size_t calls = host->calls.size();
    for (const auto& c : too_late) {
        auto renewed = RoomView::on_grant_renewal(session, "classroom-s1", c.in_use, grant, c.new_deadline, now);
        ASSERT_FALSE(renewed) << c.what;
        EXPECT_EQ(renewed.error(), "媒体授权已到期，请重新加入通话") << c.what;
    }
    EXPECT_EQ(host->calls.size(), calls) << "the host is not asked";
    grant.private_map_key = "pmk-2";
    // Both deadlines lie ahead, by 60 and 300 seconds, so the host gets the key and the new
    // deadline comes back as the one in use from now on.
    auto renewed = RoomView::on_grant_renewal(session, "classroom-s1", now + 60s, grant, now + 300s, now);
    ASSERT_TRUE(renewed) << renewed.error();
    EXPECT_EQ(*renewed, now + 300s);
    EXPECT_EQ(host->calls.back(), "key pmk-2");
    // The deadlines are fine here, but the key is not that of the running call, so the refusal has
    // the session's text and not the one about expiry.
    renewed = RoomView::on_grant_renewal(session, "other-room", now + 60s, grant, now + 300s, now);
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error(), "通话已改变，无法更新媒体授权");
}

TEST_F(MediaSessionTest, SwitchesActOnlyInTheRoomAndWithinThePermissions) {
    // shown_on is what the button showed when it was pressed, and the switch asks for the
    // opposite. Shown on in phase 2 gives "off". Switching on also needs the permission, while
    // switching off works without it.
    struct Case {
        const char* name;
        int phase;
        bool allowed;
        bool shown_on;
        const char* expected;  // the host call, or nothing
    };
    const Case cases[] = {
        {"entering", 1, true, true, nullptr},
        {"off in the room", 2, true, true, "off"},
        {"on in the room", 2, true, false, "on"},
        {"on while forbidden", 2, false, false, nullptr},
        {"off while forbidden", 2, false, true, "off"},
    };
    auto joined = session.update([&](MediaSession& s, auto& cx) { return s.join_test_room("k", false, win(), cx); });
    ASSERT_TRUE(joined);
    for (const bool camera : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(camera ? "camera, " : "mic, ") + c.name);
            host->next = Json{{"phase", c.phase}};
            session.update([&](MediaSession& s, auto& cx) {
                // Polls directly, so the scripted phase is in place at once without waiting for
                // the loop.
                s.poll(cx);
                // Only the device under test gets the row's permission; the other one stays
                // allowed. With camera true the first flag is always true and the second is
                // c.allowed.
                s.apply_permissions("k", camera || c.allowed, !camera || c.allowed, cx);
            });
            // Applying permissions can itself call the host, as when a revoked microphone is
            // switched off, so the list is emptied to leave only what the toggle does.
            host->calls.clear();
            session.update([&](MediaSession& s, auto& cx) {
                if (camera) s.toggle_camera(c.shown_on, cx);
                else s.toggle_mic(c.shown_on, cx);
            });
            const std::string device = camera ? "camera " : "mic ";
            if (c.expected) {
                ASSERT_EQ(host->calls.size(), 1u);
                EXPECT_EQ(host->calls[0], device + c.expected);
                EXPECT_EQ(camera ? session.read().camera_on() : session.read().mic_on(), !c.shown_on);
            } else {
                EXPECT_TRUE(host->calls.empty());
            }
            // Allow everything again for the next case.
            session.update([](MediaSession& s, auto& cx) { s.apply_permissions("k", true, true, cx); });
        }
    }
}

// The default host: the native call host of the window's native handle, polled through
// the native layer's plain functions.
TEST(MediaSessionNative, TheDefaultHostIsTheNativeHostOfTheWindow) {
    auto blank = app().create<Blank>([](gui::Context<Blank>&) { return Blank{}; });
    gui::WindowOptions options;
    options.bounds = gui::Bounds{{0, 0}, {320, 200}};
    auto window = *app().open_window(options, [blank](gui::Window&, gui::App&) { return gui::AnyView(blank); });
    auto session = app().create<MediaSession>([](gui::Context<MediaSession>& cx) {
        MediaSessionCore::Ports ports;
        ports.diagnostics = [](std::string_view, Json) {};
        // The empty factory makes the session fall back to its default host, which is what this
        // test is about.
        return MediaSession::create(cx, {}, std::move(ports));
    });
    const std::string room = session.read().room_name();
    // Brings the host into being without joining a call, so the phase stays 0 and no user has
    // video.
    session.update([&](MediaSession& s, auto& cx) { s.adopt_host_room_name(*window.get(), cx); });
    ASSERT_NE(session.read().host(), nullptr);
    EXPECT_NE(dynamic_cast<scene::media::NativeHost*>(session.read().host().get()), nullptr);
    EXPECT_EQ(session.read().room_name(), room) << "this platform's host names no room";
    ASSERT_TRUE(app().run_until([&] { return session.read().status().is_object(); }, 5s));
    EXPECT_EQ(session.read().phase(), 0u);
    EXPECT_TRUE(session.read().video_users().empty());
    // The session, and its host with it, goes before the window whose native handle the host was
    // made for.
    session = {};
    window.get()->close();
    app().run_for(1ms);
}

}  // namespace
