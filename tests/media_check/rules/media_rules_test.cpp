// The decisions of the classroom media check and its meeting files, on a test clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "checks/media_barrier.hpp"
#include "checks/media_rules.hpp"

namespace {

using namespace std::chrono_literals;
using namespace checks::room_media;

// The test clock starts well away from its zero point, so times slightly before the start can be
// expressed too.
const Clock::time_point T0 = Clock::time_point(1000h);
Clock::time_point at(std::chrono::milliseconds ms) { return T0 + ms; }

// The notice is the same for all probes made here and comes back word for word in the renewal
// failure texts below.
MediaProbe probe(std::uint64_t phase, std::uint64_t frames, std::uint64_t audio, bool peer) {
    return MediaProbe{phase, frames, audio, peer, "连接中"};
}

// Confirming and finishing are separate: media is confirmed as soon as both counts are high
// enough, but the check is done only once 13 whole seconds have passed as well.
TEST(BaseMedia, ConfirmationNeedsAudioAbove15AndFramesMoreThan10AboveTheFirstAndHolds13Seconds) {
    struct Seen {
        std::chrono::milliseconds t;
        MediaProbe p;
        WaitState expected;
    };
    struct Case {
        const char* name;
        std::vector<Seen> seen;
        bool confirmed;
    };
    // Both limits are strict: audio 15 is too little and 16 is enough, and from 100 first frames
    // 110 is too few and 111 is enough. The first probe only sets the first frames, so it cannot
    // confirm, however high its counts are. It sets them even outside the room: 100 seen in phase
    // 1 still makes 110 too few later.
    const Case cases[] = {
        {"audio 15 does not confirm", {{13s, probe(2, 100, 15, true), WaitState::Waiting}, {14s, probe(2, 500, 15, true), WaitState::Waiting}}, false},
        {"audio 16 does", {{13s, probe(2, 100, 16, true), WaitState::Waiting}, {14s, probe(2, 500, 16, true), WaitState::Done}}, true},
        {"first frames 100: 110 does not confirm", {{1s, probe(2, 100, 50, true), WaitState::Waiting}, {13s, probe(2, 110, 50, true), WaitState::Waiting}}, false},
        {"first frames 100: 111 does", {{1s, probe(2, 100, 50, true), WaitState::Waiting}, {13s, probe(2, 111, 50, true), WaitState::Done}}, true},
        {"first frames seen before the room count", {{1s, probe(1, 100, 0, false), WaitState::Waiting}, {13s, probe(2, 110, 50, true), WaitState::Waiting}}, false},
        {"no peer, no confirmation", {{13s, probe(2, 100, 50, false), WaitState::Waiting}, {14s, probe(2, 500, 50, false), WaitState::Waiting}}, false},
        {"confirmed at 2 s runs on until 13 whole seconds",
         {{1s, probe(2, 100, 50, true), WaitState::Waiting}, {2s, probe(2, 200, 60, true), WaitState::Waiting},
          {12999ms, probe(2, 300, 70, true), WaitState::Waiting}, {13s, probe(2, 310, 80, true), WaitState::Done}}, true},
        {"never confirmed fails at 45 whole seconds",
         {{44999ms, probe(2, 0, 0, true), WaitState::Waiting}, {45s, probe(2, 0, 0, true), WaitState::Failed}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The check remembers its first frames and whether it was confirmed, so each row needs a
        // new one and feeds it in the order of time.
        BaseMediaCheck check(T0);
        for (const Seen& s : c.seen) EXPECT_EQ(check.observe(s.p, at(s.t)), s.expected) << s.t.count();
        // Asked apart from the state, because a check that is still waiting at 2 s may already be
        // confirmed.
        EXPECT_EQ(check.confirmed(), c.confirmed);
    }
    // The message can be made from a probe alone, without a running check; it prints the peer as a
    // word and puts the notice last.
    EXPECT_EQ(BaseMediaCheck::failure(MediaProbe{1, 7, 3, false, "正在连接音视频…"}),
              "classroom media did not arrive phase=1 frames=7 audio=3 peer=false notice=正在连接音视频…");
}

TEST(BaseMedia, TheTeacherWritesTheAutoJoinMarkerOnlyAloneInTheRoom) {
    struct Case {
        MediaProbe p;
        bool marker;
        AutoJoin expected;
    };
    // The marker is written only in phase 2 with no peer. A peer already present without a marker
    // is reported as PeerFirst, while the same probe with the marker in place needs nothing more.
    const Case cases[] = {
        {probe(1, 0, 0, true), false, AutoJoin::Nothing},
        {probe(2, 0, 0, false), false, AutoJoin::WriteMarker},
        {probe(2, 0, 0, true), false, AutoJoin::PeerFirst},
        {probe(2, 0, 0, true), true, AutoJoin::Nothing},
    };
    for (const Case& c : cases) EXPECT_EQ(auto_join(c.p, c.marker), c.expected);
}

TEST(Renewal, ObservationsNeedGrowingMediaTheSameEpochAndAfterTheDeadlineAMovedDeadlineAndFourUpdates) {
    // Rows at 100 s lie before this deadline and rows at 300 s or later count as after it, so the
    // deadline itself already belongs to the later rules.
    const auto deadline = at(300s);
    struct Case {
        const char* name;
        std::chrono::milliseconds t;
        // Holds the probe, the epoch, the current deadline if there is one, and the number of key
        // updates.
        RenewalObservation seen;
        std::string failure;  // empty: passes
    };
    // Before the deadline a missing deadline and no updates are fine, as only flowing media and
    // the epoch are looked at. From 300 s on the deadline must have moved past the original and at
    // least 4 updates are needed: 360 s with 4 passes and with 3 fails. An unchanged deadline
    // fails like an absent one.
    const Case cases[] = {
        {"media flowing before the deadline", 100s, {probe(2, 200, 200, true), "1", std::nullopt, 0}, ""},
        {"frames stood still", 100s, {probe(2, 100, 200, true), "1", deadline, 9},
         "media stopped during renewal: phase=2 notice=连接中"},
        {"audio stood still", 100s, {probe(2, 200, 100, true), "1", deadline, 9},
         "media stopped during renewal: phase=2 notice=连接中"},
        {"out of the room", 100s, {probe(0, 200, 200, true), "1", deadline, 9},
         "media stopped during renewal: phase=0 notice=连接中"},
        {"no peer", 100s, {probe(2, 200, 200, false), "1", deadline, 9}, "media stopped during renewal: phase=2 notice=连接中"},
        {"another epoch", 100s, {probe(2, 200, 200, true), "2", deadline, 9},
         "renewal must not rotate the classroom: \"1\" became \"2\""},
        {"after the deadline, moved, four updates", 300s, {probe(2, 200, 200, true), "1", at(360s), 4}, ""},
        {"after the deadline, three updates", 300s, {probe(2, 200, 200, true), "1", at(360s), 3},
         "mapKeyUpdates 3 is below 4"},
        {"after the deadline, not moved", 301s, {probe(2, 200, 200, true), "1", deadline, 5},
         "media deadline not moved past the original deadline"},
        {"after the deadline, none", 301s, {probe(2, 200, 200, true), "1", std::nullopt, 5},
         "media deadline not moved past the original deadline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds the epoch, the original deadline, and the last frames and audio. It is made anew
        // for each row because a passing observation writes its counts into it.
        RenewalBaseline stored{"1", deadline, 100, 100};
        auto result = renewal_observe(stored, c.seen, at(c.t));
        // Success is turned into the empty string, so one comparison covers both passing and
        // failing rows.
        EXPECT_EQ(result ? std::string() : result.error(), c.failure);
        if (c.failure.empty()) {
            // A pass must leave the new frame count behind as the next baseline, here 200 in place
            // of 100.
            EXPECT_EQ(stored.frames, c.seen.probe.frames);
        }
    }
    // Each observation compares with the one before: the same values again fail.
    RenewalBaseline stored{"", deadline, 100, 100};
    const RenewalObservation seen{probe(2, 150, 150, true), "", std::nullopt, 0};
    // The first call grows from 100 to 150 and passes. An empty epoch equals the empty stored one,
    // and both calls lie before the deadline, so growth alone decides the second.
    EXPECT_TRUE(renewal_observe(stored, seen, at(5s)));
    EXPECT_FALSE(renewal_observe(stored, seen, at(10s)));
}

TEST(Renewal, TheExpiryPhaseEnds15SecondsAfterTheDeadlineOnlyWhereTheClockCanHoldIt) {
    const auto max = Clock::time_point::max();
    struct Case {
        Clock::time_point deadline;
        std::optional<Clock::time_point> end;
    };
    // Adding 15 s to a time near the clock's maximum would overflow. A deadline exactly 15 s below
    // the maximum still fits and ends on it; one nanosecond later there is no end time.
    const Case cases[] = {
        {at(300s), at(315s)},
        {max - 15s, max},
        {max - 15s + 1ns, std::nullopt},
        {max, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(renewal_end(c.deadline), c.end) << c.deadline.time_since_epoch().count();
}

TEST(Renewal, TheRestoreWaitTakesItsBaselineFromTheFirstProbeInTheRoomWithThePeer) {
    RestoreWait wait;
    EXPECT_FALSE(wait.observe(probe(1, 500, 500, true)));   // not in the room: no baseline
    EXPECT_FALSE(wait.observe(probe(2, 500, 500, false)));  // no peer: no baseline
    EXPECT_FALSE(wait.observe(probe(2, 100, 100, true)));   // the baseline
    // Against the baseline of 100, frames are up by 11 but audio only by 10, and the next probe
    // has it the other way round. Both must rise by more than 10 in the same probe, and a failed
    // probe does not move the baseline.
    EXPECT_FALSE(wait.observe(probe(2, 111, 110, true)));
    EXPECT_FALSE(wait.observe(probe(2, 110, 111, true)));
    EXPECT_TRUE(wait.observe(probe(2, 111, 111, true)));
}

// Microphone, camera and remote video are passed as JSON and not as bool, so that a test can put
// in null or a text where a flag belongs.
Json status(std::uint64_t phase, bool peer, Json mic, Json camera, Json remote_video, std::uint64_t audio) {
    return Json{{"phase", phase}, {"remotePresent", peer}, {"mic", mic}, {"camera", camera},
                {"remoteVideo", remote_video}, {"decodedAudioFrames", audio}};
}

TEST(Permission, TheStepTableRaisesTheEpochWithEachChangeOfAudioOrVideo) {
    std::string fields, epochs;
    // Folds the table into two short strings: "+" follows a field that becomes allowed, a blank
    // one that does not, and "-" stands for a row without a field.
    for (const auto& row : PERMISSION_STEPS) {
        fields += std::string(row.field.empty() ? "-" : row.field) + (row.allowed ? "+" : " ");
        epochs += std::to_string(row.epoch);
    }
    // Read in order: audio off, video off, audio on, no change, video on, no change.
    EXPECT_EQ(fields, "audio video audio+- video+- ");
    // The two rows without a field keep the epoch of the row before them, giving 2, 3, 4, 4, 5, 5.
    EXPECT_EQ(epochs, "234455");
    const Json student = {{"id", "s"}, {"canPublishAudio", true}, {"canPublishVideo", false}};
    // The line records the student's rights and the epoch as they were before the step, which is
    // why it shows epoch 1 although this row leads to epoch 2. Rights missing from the record are
    // printed as null and not as false.
    EXPECT_EQ(permission_step_line(PERMISSION_STEPS[0], student, "1"),
              "PERMISSION_STEP 0 field=audio allowed=false before_audio=true before_video=false epoch=1");
    EXPECT_EQ(permission_step_line(PERMISSION_STEPS[4], Json{{"id", "s"}}, ""),
              "PERMISSION_STEP 4 field=video allowed=true before_audio=null before_video=null epoch=");
}

TEST(Permission, BothSidesWaitForTheCommandTheEpochAndTheRoomAndARoomErrorEndsTheCheck) {
    const auto& row = PERMISSION_STEPS[0];  // epoch 2
    struct Case {
        const char* name;
        // Holds the room's error text, whether a command is still pending, the current epoch, the
        // call status and the video frame count.
        SettleView view;
        std::optional<bool> ready;  // none: the check ends
    };
    const Json in_room = status(2, true, false, true, true, 0);
    // The waiting rows change one thing in the ready view. An error outranks readiness: with
    // everything else in place it still ends the check.
    const Case cases[] = {
        {"ready", {"", false, "2", in_room, 0}, true},
        {"a room error, even when ready", {"权限不足", false, "2", in_room, 0}, std::nullopt},
        {"command pending", {"", true, "2", in_room, 0}, false},
        {"old epoch", {"", false, "1", in_room, 0}, false},
        {"epoch absent", {"", false, "", in_room, 0}, false},
        {"rejoining", {"", false, "2", status(1, true, false, true, true, 0), 0}, false},
        {"peer not back", {"", false, "2", status(2, false, false, true, true, 0), 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ready = settle_preconditions(row, c.view);
        if (!c.ready) {
            ASSERT_FALSE(ready);
            EXPECT_EQ(ready.error(), "permission command failed: 权限不足");
        } else {
            ASSERT_TRUE(ready) << ready.error();
            // The result has two layers: whether there is a value says that the check goes on, and
            // the value says whether it is ready. Testing the result itself as a bool would take
            // "not ready yet" for ready.
            EXPECT_EQ(*ready, *c.ready);
        }
    }
}

TEST(Permission, TheTeacherSettlesOnQuietOrGrowingAudioHeldFor900Milliseconds) {
    struct Seen {
        std::chrono::milliseconds t;
        std::uint64_t frames, audio;
        bool settled;
    };
    struct Case {
        const char* name;
        std::size_t row;
        Json remote_video;
        std::vector<Seen> seen;
    };
    // The window must last longer than 900 ms: 900 is too short and 901 is enough. In the second
    // row audio moves at 800 ms, so the count starts again and 1700 is still too early. Growth
    // limits are strict as well: frames from 100 need 106, and audio from 50 needs 61.
    const Case cases[] = {
        {"audio off, video on: quiet audio, moving frames", 0, true,
         {{0ms, 100, 50, false}, {900ms, 106, 50, false}, {901ms, 106, 50, true}}},
        {"audio off: audio that moves restarts the window", 0, true,
         {{0ms, 100, 50, false}, {800ms, 106, 51, false}, {1700ms, 120, 51, false}, {1701ms, 120, 51, true}}},
        {"audio off, video on: frames must grow by more than 5", 0, true,
         {{0ms, 100, 50, false}, {2000ms, 105, 50, false}, {2100ms, 106, 50, true}}},
        {"audio off, video off: nothing needs to grow", 1, false, {{0ms, 100, 50, false}, {901ms, 100, 50, true}}},
        {"audio on: audio must grow by more than 10", 3, false,
         {{0ms, 100, 50, false}, {1000ms, 100, 60, false}, {1100ms, 100, 61, true}}},
        {"audio and video on: both grow", 5, true,
         {{0ms, 100, 50, false}, {1000ms, 105, 61, false}, {1100ms, 106, 61, true}}},
        {"remote video not as expected: waits", 5, false, {{0ms, 100, 50, false}, {5000ms, 900, 900, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PermissionRow& row = PERMISSION_STEPS[c.row];
        // The settle object keeps its window and first counts between calls, so one object serves
        // a whole row and is not shared between rows.
        TeacherSettle settle;
        for (const Seen& s : c.seen) {
            // The epoch is taken from the row and no error or pending command is set, so the
            // preconditions hold and only the media counts and the remote video decide.
            SettleView view{"", false, std::to_string(row.epoch), status(2, true, false, true, c.remote_video, s.audio),
                            s.frames};
            auto r = settle.observe(row, view, at(s.t));
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, s.settled) << s.t.count();
        }
    }
    // The teacher's microphone must stay muted through every rejoin.
    for (const Json& mic : {Json(true), Json(), Json("false")}) {
        TeacherSettle settle;
        SettleView view{"", false, "2", status(2, true, mic, true, true, 0), 0};
        // The text "false" and a null fail just like true: only a JSON false counts as muted. The
        // check ends on the first probe, without waiting for the window.
        auto r = settle.observe(PERMISSION_STEPS[0], view, T0);
        ASSERT_FALSE(r) << mic.dump();
        EXPECT_EQ(r.error(), "reconnect reopened teacher's muted microphone");
    }
}

TEST(Permission, TheStudentSettlesOnItsOwnDevicesAndABypassEndsTheCheck) {
    struct Case {
        std::size_t row;
        Json mic, camera;
        bool settled;
    };
    // At step 2 audio is allowed again, yet the student settles with the microphone still off;
    // only step 3 expects it on. So a returned right does not by itself mean an open device. A
    // null camera at step 5 does not count as on.
    const Case cases[] = {
        {0, false, true, true}, {0, true, true, false}, {1, false, false, true}, {2, false, false, true},
        {3, true, false, true}, {3, false, false, false}, {5, true, true, true}, {5, true, Json(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(student_settled(PERMISSION_STEPS[c.row], status(2, true, c.mic, c.camera, true, 0)), c.settled)
            << c.row << " " << c.mic << " " << c.camera;
    // Step 0 forbids only audio, so an open camera passes there. Step 1 forbids video as well and
    // keeps the ban on audio.
    EXPECT_TRUE(prohibition_held(0, status(2, true, false, true, true, 0)));
    EXPECT_EQ(prohibition_held(0, status(2, true, true, false, true, 0)).error(), "student bypassed audio prohibition");
    EXPECT_EQ(prohibition_held(1, status(2, true, false, true, true, 0)).error(), "student bypassed video prohibition");
    // A microphone state that is absent counts as a bypass, so only an explicit false shows that
    // the ban held.
    EXPECT_EQ(prohibition_held(1, status(2, true, Json(), false, true, 0)).error(), "student bypassed audio prohibition");
}

TEST(Rotation, TheNewRoomCountsFromItsFirstProbeWithFramesAndNeedsAudioOf16) {
    struct Seen {
        std::string epoch;
        MediaProbe p;
        bool passed;
    };
    struct Case {
        const char* name;
        std::vector<Seen> seen;
    };
    // In the first row 0 frames set nothing and 5 becomes the first count, so 15 is only 10 more
    // and 16 passes. In the second row audio stays at 500 and still passes, because it is compared
    // with a fixed limit and not with its first value. A probe from epoch "1" does not pass
    // however many frames it has.
    const Case cases[] = {
        {"frames 0 in the new room sets nothing",
         {{"2", probe(2, 0, 50, true), false}, {"2", probe(2, 5, 50, true), false}, {"2", probe(2, 15, 50, true), false},
          {"2", probe(2, 16, 50, true), true}}},
        {"the first probe only sets the first frames", {{"2", probe(2, 500, 500, true), false}, {"2", probe(2, 511, 500, true), true}}},
        {"audio is an absolute count", {{"2", probe(2, 100, 0, true), false}, {"2", probe(2, 200, 15, true), false}, {"2", probe(2, 201, 16, true), true}}},
        {"back to the old epoch is no rotation", {{"2", probe(2, 100, 50, true), false}, {"1", probe(2, 200, 50, true), false}}},
        {"no peer is not in the new room", {{"2", probe(2, 100, 50, false), false}, {"2", probe(2, 200, 50, false), false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "1" is the epoch being left; a probe has to carry a different one to count as the new
        // room.
        RotationCheck check("1");
        for (const Seen& s : c.seen) EXPECT_EQ(check.observe(s.epoch, s.p), s.passed);
    }
    // The text gives the epoch, phase, frames and notice. The audio count of 9 and the peer flag
    // of the probe do not appear in it.
    EXPECT_EQ(RotationCheck::failure("1", MediaProbe{2, 40, 9, true, "课堂通话连接已更新，正在重新连接…"}),
              "replacement room failed epoch=1 phase=2 frames=40 notice=课堂通话连接已更新，正在重新连接…");
}

// Only an unsigned number is an exit reason: the dismissal check wants exactly 2.
TEST(Dismissal, TheExitReasonIsReadOnlyAsAnUnsignedNumber) {
    struct Case {
        const char* name;
        Json status;
        std::optional<std::uint64_t> reason;
    };
    // No value is converted: 2.0 gives no reason although it equals 2, and neither does the text
    // "2". A negative number is dropped instead of wrapping round to a huge unsigned one. A reason
    // of 0 is a real answer and differs from having none.
    const Case cases[] = {
        {"dismissed", Json{{"exitReason", 2}}, 2},
        {"left by itself", Json{{"exitReason", 0}}, 0},
        {"kicked", Json{{"exitReason", 1}}, 1},
        {"absent", Json{{"phase", 0}}, std::nullopt},
        {"negative", Json{{"exitReason", -2}}, std::nullopt},
        {"fractional", Json{{"exitReason", 2.0}}, std::nullopt},
        {"a text", Json{{"exitReason", "2"}}, std::nullopt},
        {"null", Json{{"exitReason", nullptr}}, std::nullopt},
        {"no state", Json(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exit_reason_of(c.status), c.reason);
    }
}

TEST(Barrier, WaitsCountWholeSecondsSoAFileAt14_9SecondsIsInTime) {
    const Wait wait{T0, 15};
    struct Case {
        std::chrono::milliseconds t;
        bool ready;
        WaitState expected;
    };
    // Being ready wins over the limit, so a file found at 15 s is still done. A time before the
    // start, here -5 ms, waits and does not count as run out.
    const Case cases[] = {
        {0ms, true, WaitState::Done},         {14900ms, true, WaitState::Done},
        {14999ms, false, WaitState::Waiting}, {15000ms, false, WaitState::Failed},
        {15000ms, true, WaitState::Done},     {-5ms, false, WaitState::Waiting},
    };
    for (const Case& c : cases) EXPECT_EQ(wait.check(c.ready, at(c.t)), c.expected) << c.t.count();
}

// A role other than "teacher" or "student" names its own files by itself, so its peer
// never finds the file it waits for: only the exact word makes a teacher, a capital or
// a trailing blank makes a student. The ink on PDF pages files carry the fixed word of
// the side instead, whatever the role. A role that names a path outside the folder
// cannot write its own file.
TEST(Barrier, OwnFilesAreNamedByTheRoleAndPeerFilesByTheOtherWord) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / "media-role-files";
    // Files left by an earlier run would make the existence checks and the final count wrong, so
    // the folder starts empty.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const BarrierFolder barrier(dir);
    struct Case {
        std::string role;
        bool teacher;
        // Names the role's own file, the file it waits for from its peer, and its own file in the
        // ink on PDF pages check.
        std::string own, peer, ink_own;
        bool writable;
    };
    // An empty role still makes a usable name, since "permission-3-" is not empty. A slash, a
    // backslash or a colon in the role makes the whole name unusable.
    const Case cases[] = {
        {"teacher", true, "permission-3-teacher", "permission-3-student", "initial-teacher", true},
        {"student", false, "permission-3-student", "permission-3-teacher", "initial-student", true},
        {"Teacher", false, "permission-3-Teacher", "permission-3-teacher", "initial-student", true},
        {"teacher ", false, "permission-3-teacher ", "permission-3-teacher", "initial-student", true},
        {"guest_2-b", false, "permission-3-guest_2-b", "permission-3-teacher", "initial-student", true},
        {"学生", false, "permission-3-学生", "permission-3-teacher", "initial-student", true},
        {"", false, "permission-3-", "permission-3-teacher", "initial-student", true},
        {"../../etc/x", false, "permission-3-../../etc/x", "permission-3-teacher", "initial-student", false},
        {"..\\..\\x", false, "permission-3-..\\..\\x", "permission-3-teacher", "initial-student", false},
        {"C:x", false, "permission-3-C:x", "permission-3-teacher", "initial-student", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        const Role role = role_of(c.role);
        // The text is kept exactly as given, capitals and blanks included, while the flag beside
        // it is set only for the exact word.
        EXPECT_EQ(role.text, c.role);
        EXPECT_EQ(role.teacher, c.teacher);
        EXPECT_EQ(permission_file(3, role.text), c.own);
        // The peer's word comes from the flag and not from the text: a teacher waits for "student"
        // and any other role waits for "teacher".
        EXPECT_EQ(permission_file(3, peer_word(role.teacher)), c.peer);
        EXPECT_EQ(ink_pdf_file("initial", own_word(role.teacher)), c.ink_own);
        EXPECT_EQ(static_cast<bool>(barrier.write_own(c.own, "ready")), c.writable);
        // For a refused name this must be false as well, so asking does not report a file outside
        // the folder either.
        EXPECT_EQ(barrier.exists(c.own), c.writable);
    }
    // The writable roles' files and nothing else: no temporary name, no folder made.
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& entry : fs::directory_iterator(dir)) ++entries;
    // Seven rows are writable and each has a name of its own. "teacher" and "Teacher" give two
    // files only where the file system tells upper and lower case apart.
    EXPECT_EQ(entries, 7u);
    // Both processes build these names separately, so the exact spelling is what they agree on; a
    // change has to reach both sides at once.
    EXPECT_EQ(renewed_file("teacher"), "renewed-teacher");
    EXPECT_EQ(rejoined_file("student"), "rejoined-student");
    EXPECT_EQ(live_file(6, "student"), "live-6-student");
    EXPECT_EQ(view_ready_file(2, "teacher"), "view-2-ready-teacher");
    EXPECT_EQ(view_done_file(1, "student"), "view-1-done-student");
    EXPECT_EQ(ink_pdf_file("moved", "teacher"), "moved-teacher");
}

TEST(Barrier, OwnFilesAppearWholeAFolderCountsAndNoNameLeavesTheFolder) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / "media-barrier";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const BarrierFolder barrier(dir);
    // Blanks and characters outside ASCII have to come back unchanged, since the two sides compare
    // layouts byte by byte.
    const std::string layout = "a 1 2 3 4 通话画面 b";
    ASSERT_TRUE(barrier.write_own("live-0-teacher", layout));
    EXPECT_EQ(*barrier.read("live-0-teacher"), layout);
    std::size_t files = 0;
    for ([[maybe_unused]] auto& entry : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1u);  // no temporary name left behind
    ASSERT_TRUE(barrier.write_own("live-0-teacher", "ok"));
    EXPECT_EQ(*barrier.read("live-0-teacher"), "ok");  // replaced, not appended

    // Existence means that something has this name, so a folder counts as much as a file.
    fs::create_directory(dir / "renewed-student");
    EXPECT_TRUE(barrier.exists("renewed-student"));
    EXPECT_FALSE(barrier.exists("renewed-teacher"));
    // Only the teacher's file is there at this point, and one of the two is not enough.
    EXPECT_FALSE(barrier.both_exist("live-0-teacher", "live-0-student"));
    ASSERT_TRUE(barrier.write_own("live-0-student", layout + "\n"));
    EXPECT_TRUE(barrier.both_exist("live-0-teacher", "live-0-student"));
    // The trailing newline has to survive reading; a read that trimmed it would hide a difference
    // between the two layouts.
    EXPECT_NE(*barrier.read("live-0-student"), layout);

    // The names cover a step to the parent with and without a file behind it, the empty name and a
    // plain subfolder path. A barrier name has to be a single name within the folder.
    for (const char* bad : {"../escape", "..", "", "a/b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(barrier.write_own(bad, "x"));
    }
    // The refusal alone is not enough: nothing may have been written next to the folder before the
    // name was turned down.
    EXPECT_FALSE(fs::exists(dir.parent_path() / "escape"));
    // A failed write names the file system's reason.
    const std::string missing = std::make_error_code(std::errc::no_such_file_or_directory).message();
    // A folder that does not exist is an error and is not created on the way.
    const auto own_failed = BarrierFolder(dir / "missing").write_own("renewed-teacher", "ok");
    ASSERT_FALSE(own_failed);
    // Only the end of the message is compared here, so the part before the reason may vary; for
    // the marker below the whole text is fixed.
    EXPECT_TRUE(own_failed.error().ends_with(": " + missing)) << own_failed.error();
    // The marker takes a full path of its own and not a name within a barrier folder, so the
    // message gives that path.
    const auto marker_failed = write_marker(dir / "missing" / "ready", "connected");
    ASSERT_FALSE(marker_failed);
    EXPECT_EQ(marker_failed.error(), "cannot write " + (dir / "missing" / "ready").string() + ": " + missing);
    fs::create_directory(dir / "a-folder");
    // A folder already standing at the marker's path makes the write fail with the system's own
    // reason for a directory.
    const auto over_folder = write_marker(dir / "a-folder", "connected");
    ASSERT_FALSE(over_folder);
    EXPECT_EQ(over_folder.error(), "cannot write " + (dir / "a-folder").string() + ": " +
                                       std::make_error_code(std::errc::is_a_directory).message());
    ASSERT_TRUE(write_marker(dir / "auto-join", "connected"));
    EXPECT_TRUE(file_exists(dir / "auto-join"));
}

}  // namespace
