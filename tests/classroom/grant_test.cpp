// The room view's call on a fake room and a fake call: automatic join, re-join after
// room changes, stale and superseded answers, expiry, renewal and room protection.
#include <gtest/gtest.h>

#include "workspace/room/grant.hpp"
#include "workspace/room/rules.hpp"

namespace {

using control::Json;
using control::room::RoomState;
using namespace std::chrono_literals;
namespace room = workspace::room;

// Stands in for the call so that a test can steer it and read back what the machine did. Setting
// phase_now, join_failure or renew_failure steers it; hang_ups, events, permissions, joined and
// renewed only grow, so they keep the order and number of calls.
class FakeCall : public room::CallPort {
public:
    std::optional<std::string> key;
    // In this fake 0 means no call and 2 means a joined one: join sets 2 and hang_up sets 0. A
    // test may also write 0 here directly, which looks like a call that ended without anyone
    // hanging up.
    std::optional<std::uint64_t> phase_now = 0;
    int hang_ups = 0;
    std::vector<std::string> events;
    std::vector<std::pair<bool, bool>> permissions;
    std::optional<std::string> join_failure;
    std::optional<std::string> renew_failure;
    std::vector<control::Grant> joined, renewed;

    std::optional<std::string> room_key() const override { return key; }
    std::optional<std::uint64_t> phase() const override { return phase_now; }
    void hang_up() override {
        ++hang_ups;
        phase_now = 0;
    }
    void apply_permissions(const std::string&, bool audio, bool video) override {
        permissions.emplace_back(audio, video);
    }
    core::Status join(const std::string& room_key, const control::Grant& grant, bool, bool, bool) override {
        // A refused join returns before key and phase_now are touched, so the fake stays without a
        // call and joined holds only the grants that were accepted.
        if (join_failure) return core::fail(*join_failure);
        key = room_key;
        phase_now = 2;
        joined.push_back(grant);
        return core::ok();
    }
    core::Result<room::Clock::time_point> renew(const std::string&, std::optional<room::Clock::time_point>,
                                                const control::Grant& grant, room::Clock::time_point new_deadline,
                                                room::Clock::time_point) override {
        // A refused renewal is not recorded and leaves phase_now alone. The call therefore still
        // runs afterwards, and any hang-up a test counts was the machine's decision.
        if (renew_failure) return core::fail(*renew_failure);
        renewed.push_back(grant);
        return new_deadline;
    }
    void diagnostics(std::string_view event) override { events.emplace_back(event); }
};

// A room in which an automatic join is due: connected, session live, media plan ready, and a
// binding whose participantId p1 matches the participant below. Tests start from this copy and
// spoil one condition at a time.
RoomState room_state() {
    RoomState s;
    s.connected = true;
    s.connection_id = "c1";
    s.lease_term = "1";
    s.change_count = 1;
    s.snapshot = Json::parse(R"({"session":{"id":"s1","status":"live"},
        "mediaPlan":{"mediaEpoch":"1","provider":"trtc","providerRoomId":"r1","status":"ready",
                     "bindings":[{"participantId":"p1","vendorUserId":"u1","publishAudio":true,"publishVideo":true}]},
        "participants":[{"id":"p1","role":"student","status":"present"}]})");
    // Video is refused here although the binding above has publishVideo true. The join test then
    // expects audio true and video false, so the binding alone does not grant a permission.
    s.participant = Json::parse(R"({"id":"p1","role":"student","canPublishAudio":true,"canPublishVideo":false})");
    return s;
}

// Builds a successful answer whose provider and room id match the media plan in room_state. The
// default protection "advanced" is accepted; tests pass "basic" to get a room that counts as
// unprotected.
room::GrantAnswer grant(room::Clock::time_point expires, std::string protection = "advanced") {
    control::Grant g;
    g.provider = "trtc";
    g.provider_room_id = "r1";
    g.room_protection = std::move(protection);
    return control::media::GrantResult{g, expires};
}

struct Fixture : ::testing::Test {
    room::GrantMachine m;
    FakeCall call;
    RoomState state = room_state();
    // Taken once per test and then only added to. The machine gets its time as an argument, so
    // tests step over minutes without sleeping.
    room::Clock::time_point t0 = room::Clock::now();

    void SetUp() override {
        m.room_key = room::GrantMachine::key_for(state.snapshot);
        m.has_window = true;
    }
    // One tick to `next`, taking it as the view does when the counter moved.
    room::TickResult tick(RoomState next, room::Clock::time_point t) {
        // The old state and the next one go in separately because the machine compares them. state
        // is replaced only after that call; replacing it earlier would hide the change. next is
        // taken by value, so a test can pass state itself for a tick without news.
        auto r = m.tick(state, next, call, t);
        if (r.took_state) state = std::move(next);
        return r;
    }
    // The automatic request and its answer.
    void join(room::GrantAnswer answer, room::Clock::time_point t) {
        // Follows the order the machine needs: a tick asks for the join, begin_request marks it
        // pending, on_grant delivers the answer. A failed ASSERT here leaves only this helper, not
        // the test that called it.
        ASSERT_TRUE(tick(state, t).rejoin);
        auto request = m.begin_request(state, call, false);
        ASSERT_TRUE(request);
        m.on_grant(std::move(answer), *request, state, call, t);
    }
};

TEST_F(Fixture, JoinsByItselfOnceWhenBoundAndIdle) {
    EXPECT_EQ(m.room_key, "classroom-s1");
    m.has_window = false;
    EXPECT_FALSE(tick(state, t0).rejoin) << "no window rendered yet";
    m.has_window = true;
    RoomState unbound = state;
    unbound.snapshot["mediaPlan"]["bindings"] = Json::array();
    ++unbound.change_count;
    EXPECT_FALSE(tick(unbound, t0).rejoin) << "no binding for this participant";
    RoomState bound = room_state();
    // The previous tick left change count 2 in state, while room_state starts again at 1. With 3
    // the counter moves on, so the restored binding is taken as news.
    bound.change_count = 3;
    auto r = tick(bound, t0);
    EXPECT_TRUE(r.rejoin);
    // The first join is not a restart: media_restart is for a call that has to be set up again
    // after a room change.
    EXPECT_FALSE(m.media_restart);
    auto request = m.begin_request(state, call, false);
    ASSERT_TRUE(request);
    EXPECT_EQ(m.call_notice, room::texts::CONNECTING);
    EXPECT_FALSE(m.begin_request(state, call, false)) << "one request at a time";
    EXPECT_FALSE(tick(state, t0).rejoin);
    EXPECT_TRUE(m.on_grant(grant(t0 + 300s), *request, state, call, t0));
    EXPECT_EQ(call.joined.size(), 1u);
    EXPECT_EQ(m.call_notice, "");
    EXPECT_EQ(call.events, (std::vector<std::string>{"grant-ready"}));
    EXPECT_EQ(call.permissions.back(), (std::pair{true, false}));
    EXPECT_FALSE(tick(state, t0 + 1s).rejoin);
}

TEST_F(Fixture, RoomProtectionIsCheckedBeforeJoining) {
    ASSERT_TRUE(tick(state, t0).rejoin);
    auto request = m.begin_request(state, call, false);
    m.on_grant(grant(t0 + 300s, "basic"), *request, state, call, t0);
    EXPECT_TRUE(call.joined.empty()) << "a room without protection is not joined";
    EXPECT_EQ(m.call_notice, room::texts::UNPROTECTED_REFUSED);
    EXPECT_EQ(call.events, (std::vector<std::string>{"grant-failed"}));
    EXPECT_FALSE(m.grant_expiry);
    EXPECT_FALSE(tick(state, t0 + 1s).rejoin) << "not retried by itself";

    // The refusal stopped only the automatic path. A request begun directly still goes through,
    // and with this flag set the same "basic" grant is joined, with a warning as the notice
    // instead of an empty one.
    m.allow_unprotected = true;
    request = m.begin_request(state, call, false);
    m.on_grant(grant(t0 + 300s, "basic"), *request, state, call, t0);
    EXPECT_EQ(call.joined.size(), 1u);
    EXPECT_EQ(m.call_notice, room::texts::UNVERIFIED_PROTECTION);
}

TEST_F(Fixture, AFailedRequestOrJoinIsNotRetriedByItself) {
    ASSERT_TRUE(tick(state, t0).rejoin);
    auto request = m.begin_request(state, call, false);
    m.on_grant(core::fail(std::string("音视频服务暂不可用")), *request, state, call, t0);
    EXPECT_EQ(m.call_notice, "音视频服务暂不可用");
    EXPECT_FALSE(tick(state, t0 + 1s).rejoin);
    call.join_failure = "无法进入通话";
    request = m.begin_request(state, call, false);
    m.on_grant(grant(t0 + 300s), *request, state, call, t0);
    EXPECT_EQ(m.call_notice, "无法进入通话");
    // The second attempt logs two events: its grant was accepted before the call refused to join.
    // The first attempt failed at the request and so logs only grant-failed.
    EXPECT_EQ(call.events, (std::vector<std::string>{"grant-failed", "grant-ready", "native-join-failed"}));
    EXPECT_FALSE(tick(state, t0 + 2s).rejoin);
}

// The cases run on one machine and build on each other: each starts from the room and the running
// call the previous one left. A new case must therefore change a value that still differs, as "c2"
// does from the "c9" left by the first case.
TEST_F(Fixture, RoomChangesHangUpAndRejoinOnce) {
    join(grant(t0 + 300s), t0);
    ASSERT_EQ(call.phase_now, 2u);
    struct Case {
        const char* what;
        std::function<void(RoomState&)> change;
    };
    const Case cases[] = {
        {"connection lost", [](RoomState& s) { s.connected = false; }},
        {"connection renewed", [](RoomState& s) { s.connection_id = "c2"; }},
        {"lease renewed", [](RoomState& s) { s.lease_term = "2"; }},
        {"own binding changed", [](RoomState& s) { s.snapshot["mediaPlan"]["bindings"][0]["publishVideo"] = false; }},
        {"epoch changed", [](RoomState& s) { s.snapshot["mediaPlan"]["mediaEpoch"] = "2"; }},
    };
    auto t = t0;
    for (const auto& c : cases) {
        // The fake's counter runs on through all cases, so each compares with its own starting
        // value and expects exactly one more.
        const int hang_ups = call.hang_ups;
        RoomState changed = state;
        c.change(changed);
        ++changed.change_count;
        t += 1s;
        auto r = tick(changed, t);
        EXPECT_EQ(call.hang_ups, hang_ups + 1) << c.what;
        EXPECT_EQ(m.call_notice, room::texts::RECONNECTING) << c.what;
        EXPECT_FALSE(m.grant_expiry) << c.what;
        // Re-joined at once when the room allows it, else on the first tick that does.
        if (!changed.connected) {
            EXPECT_FALSE(r.rejoin) << c.what;
            RoomState back = changed;
            back.connected = true;
            back.connection_id = "c9";
            ++back.change_count;
            r = tick(back, t);
        }
        EXPECT_TRUE(r.rejoin) << c.what;
        auto request = m.begin_request(state, call, false);
        ASSERT_TRUE(request) << c.what;
        m.on_grant(grant(t + 300s), *request, state, call, t);
        EXPECT_EQ(call.phase_now, 2u) << c.what;
        EXPECT_FALSE(tick(state, t).rejoin) << c.what << ": one request per restart";
    }
}

// A room that stays away, tick after tick with the same copy, redraws the view once:
// when the call ends, or when the reconnecting notice first shows.
TEST_F(Fixture, ARoomThatStaysAwayRedrawsOnlyWhenSomethingChanged) {
    struct Case {
        const char* what;
        bool in_call;
    };
    // Each case gets its own machine and fake, because the fixture's tick helper is tied to m and
    // call. The second case never joins, so its phase stays 0 and no hang-up is expected, yet a
    // restart is still wanted.
    for (const Case c : {Case{"call running", true}, Case{"restart wanted, no call", false}}) {
        room::GrantMachine machine;
        machine.room_key = room::GrantMachine::key_for(state.snapshot);
        machine.has_window = true;
        FakeCall fake;
        RoomState connected = room_state();
        if (c.in_call) {
            ASSERT_TRUE(machine.tick(connected, connected, fake, t0).rejoin) << c.what;
            auto request = machine.begin_request(connected, fake, false);
            ASSERT_TRUE(request) << c.what;
            machine.on_grant(grant(t0 + 300s), *request, connected, fake, t0);
            ASSERT_EQ(fake.phase_now, 2u) << c.what;
        }
        RoomState away = connected;
        away.connected = false;
        ++away.change_count;
        RoomState old = connected;
        std::vector<bool> redraws;
        for (int i = 0; i < 3; ++i) {
            redraws.push_back(machine.tick(old, away, fake, t0 + 1s).notify);
            // From the second round on, old and new are the same copy. Only the first tick sees a
            // difference, which gives the expected true, false, false.
            old = away;
        }
        EXPECT_EQ(redraws, (std::vector{true, false, false})) << c.what;
        EXPECT_EQ(machine.call_notice, room::texts::RECONNECTING) << c.what;
        EXPECT_TRUE(machine.media_restart) << c.what;
        EXPECT_EQ(fake.hang_ups, c.in_call ? 1 : 0) << c.what;
    }
}

TEST_F(Fixture, EndedClassEndsTheCallForGood) {
    join(grant(t0 + 300s), t0);
    RoomState ended = state;
    ended.snapshot["session"]["status"] = "ended";
    ++ended.change_count;
    auto r = tick(ended, t0 + 1s);
    EXPECT_TRUE(r.notify);
    EXPECT_EQ(call.hang_ups, 1);
    // Unlike a lost connection, an ended session leaves no restart wanted. The later tick
    // therefore stays quiet even though the room is still connected and the binding still there.
    EXPECT_FALSE(m.media_restart);
    EXPECT_FALSE(tick(state, t0 + 2s).rejoin);
}

TEST_F(Fixture, SupersededAndStaleAnswers) {
    ASSERT_TRUE(tick(state, t0).rejoin);
    auto request = m.begin_request(state, call, false);
    // Ended before the answer: the answer is dropped without a trace.
    EXPECT_TRUE(m.end_media(call));
    // False means there is nothing to redraw: the answer belongs to a request that end_media gave
    // up. The CONNECTING notice stays as it was, and a new request can begin right away.
    EXPECT_FALSE(m.on_grant(grant(t0 + 300s), *request, state, call, t0));
    EXPECT_TRUE(call.joined.empty());
    EXPECT_EQ(m.call_notice, room::texts::CONNECTING);

    // The room changed before any tick saw it.
    request = m.begin_request(state, call, false);
    RoomState moved = state;
    moved.connection_id = "c2";
    // The request was begun under connection c1, but the answer arrives with c2. The request is
    // still the current one, so the grant is refused with a notice and the result is true, unlike
    // the silent drop above.
    EXPECT_TRUE(m.on_grant(grant(t0 + 300s), *request, moved, call, t0));
    EXPECT_TRUE(call.joined.empty());
    EXPECT_EQ(m.call_notice, room::texts::ROOM_CHANGED);
    EXPECT_FALSE(m.grant_pending);

    // A tick that saw the change while the request was pending ends it.
    request = m.begin_request(state, call, false);
    ++moved.change_count;
    tick(moved, t0);
    EXPECT_FALSE(m.on_grant(grant(t0 + 300s), *request, state, call, t0));
    EXPECT_TRUE(call.joined.empty());
}

TEST_F(Fixture, RenewalAndExpiry) {
    join(grant(t0 + 300s), t0);
    EXPECT_FALSE(tick(state, t0 + 59s).renew);
    // Renewal falls due 60 s after the last accepted answer: 0 + 60 here, and 61 + 60 = 121 below.
    // It is not a fixed time before expiry: 240 s remain here, yet at 120 s, also with 240 s left,
    // none is due.
    ASSERT_TRUE(tick(state, t0 + 60s).renew);
    auto renewal = m.begin_renewal(state);
    EXPECT_FALSE(tick(state, t0 + 61s).renew) << "one renewal at a time";
    EXPECT_TRUE(m.on_renewal(grant(t0 + 360s), renewal, state, call, t0 + 61s));
    EXPECT_EQ(call.renewed.size(), 1u);
    EXPECT_EQ(*m.grant_expiry, t0 + 360s);
    EXPECT_FALSE(tick(state, t0 + 120s).renew);
    EXPECT_TRUE(tick(state, t0 + 121s).renew);

    // A renewal answer for an already expired grant ends the call.
    renewal = m.begin_renewal(state);
    // The held grant ran until 360 s and the answer comes at 400 s. The new grant would last until
    // 700 s, but it cannot revive a call whose own grant has run out.
    EXPECT_TRUE(m.on_renewal(grant(t0 + 700s), renewal, state, call, t0 + 400s));
    EXPECT_EQ(m.call_notice, room::texts::GRANT_EXPIRED);
    EXPECT_EQ(call.hang_ups, 1);
    EXPECT_FALSE(m.grant_expiry);
}

TEST_F(Fixture, ExpiryBeforeRenewalEndsTheCall) {
    join(grant(t0 + 30s), t0);
    // The tick falls exactly on the deadline, so expiry includes that instant. A 30 s grant ends
    // before the 60 s renewal point, and the machine does not rejoin by itself afterwards.
    tick(state, t0 + 30s);
    EXPECT_EQ(call.hang_ups, 1);
    EXPECT_EQ(m.call_notice, room::texts::GRANT_EXPIRED);
    EXPECT_FALSE(tick(state, t0 + 31s).rejoin);
}

TEST_F(Fixture, FailedRenewalsEndTheCall) {
    struct Case {
        const char* what;
        std::function<room::GrantAnswer()> answer;
        std::optional<std::string> call_refuses;
        std::string notice;
    };
    const Case cases[] = {
        {"request failed", [] { return room::GrantAnswer(core::fail(std::string("课堂已结束"))); }, std::nullopt,
         "课堂已结束"},
        {"call refuses", [this] { return grant(t0 + 400s); }, "通话已改变，无法更新媒体授权",
         "通话已改变，无法更新媒体授权"},
        {"protection dropped", [this] { return grant(t0 + 400s, "basic"); }, std::nullopt,
         std::string(room::texts::UNPROTECTED_REFUSED)},
    };
    for (const auto& c : cases) {
        // Machine and fake start afresh for each case, so one hang-up is the exact count and no
        // earlier notice or refusal carries over.
        m = room::GrantMachine{};
        m.room_key = "classroom-s1";
        m.has_window = true;
        call = FakeCall{};
        join(grant(t0 + 300s), t0);
        // Set only after the join, and cleared again by nullopt in the other cases, so that the
        // refusal concerns the renewal alone.
        call.renew_failure = c.call_refuses;
        auto renewal = m.begin_renewal(state);
        EXPECT_TRUE(m.on_renewal(c.answer(), renewal, state, call, t0 + 60s)) << c.what;
        EXPECT_EQ(m.call_notice, c.notice) << c.what;
        EXPECT_EQ(call.hang_ups, 1) << c.what;
        EXPECT_FALSE(m.grant_expiry) << c.what;
    }
}

TEST_F(Fixture, ACallThatDroppedByItselfForgetsItsGrant) {
    join(grant(t0 + 300s), t0);
    call.phase_now = 0;
    // At 60 s a renewal would be due. The tick finds the call idle and drops the expiry instead,
    // so no grant is requested for a call that is gone.
    auto r = tick(state, t0 + 60s);
    EXPECT_FALSE(r.renew);
    EXPECT_FALSE(m.grant_expiry);
}

}  // namespace

namespace {

// Adds the session and epoch texts from which the live context is read. Writing through the answer
// is fine because grant() returns a success, never an error.
room::GrantAnswer grant_for(std::string session, std::string epoch, room::Clock::time_point expires) {
    auto answer = grant(expires);
    answer->grant.class_session_id = std::move(session);
    answer->grant.media_epoch = std::move(epoch);
    return answer;
}

TEST_F(Fixture, TheLiveContextFollowsTheHeldGrant) {
    const std::string session = "0b7e2c52-3f1d-4a59-9d55-0c1f2a3b4c5d";
    EXPECT_FALSE(m.live_context);
    join(grant_for(session, "4", t0 + 300s), t0);
    ASSERT_TRUE(m.live_context);
    EXPECT_EQ(m.live_context->class_session.to_string(), session);
    EXPECT_EQ(m.live_context->media_epoch, 4u);

    // A renewal under a later epoch moves the context along.
    auto renewal = m.begin_renewal(state);
    EXPECT_TRUE(m.on_renewal(grant_for(session, "5", t0 + 600s), renewal, state, call, t0 + 61s));
    ASSERT_TRUE(m.live_context);
    EXPECT_EQ(m.live_context->media_epoch, 5u);

    m.end_media(call);
    EXPECT_FALSE(m.live_context) << "no context without a grant";

    // Texts that do not name a session and an epoch give no context.
    struct Case {
        const char* session;
        const char* epoch;
    };
    // The first three cases spoil the session, the last three the epoch. The all-zero id is well
    // formed and still refused, and so is epoch 0, while "4" and "5" were accepted above.
    for (Case c : {Case{"", "1"}, Case{"00000000-0000-0000-0000-000000000000", "1"}, Case{"x", "1"},
                   Case{"0b7e2c52-3f1d-4a59-9d55-0c1f2a3b4c5d", "0"}, Case{"0b7e2c52-3f1d-4a59-9d55-0c1f2a3b4c5d", "-1"},
                   Case{"0b7e2c52-3f1d-4a59-9d55-0c1f2a3b4c5d", ""}}) {
        control::Grant g;
        g.class_session_id = c.session;
        g.media_epoch = c.epoch;
        EXPECT_FALSE(room::live_context_of(g)) << c.session << " / " << c.epoch;
    }
}

}  // namespace
