// The studio's call texts and the call sequence of its media check on scripted host
// states; "--rtc-smoke" as two processes, the client and a test peer on the call stack.
#include <gtest/gtest.h>

#include "support/test_credentials.hpp"
#include "support/command_lines.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "checks/studio_checks.hpp"
#include "core/uuid.hpp"
#include "support/stand_in.hpp"
#include "studio/call.hpp"

namespace {

using json = nlohmann::ordered_json;

TEST(StudioCall, TextsFromTheHostState) {
    struct Case {
        const char* state;
        bool in_call;
        std::string status;
        std::string statistics;
    };
    // The third state has a wrong kind of value in each member: a phase of 2.0, a number as
    // status, a negative time, a fraction and a text. Each falls back to its default alone,
    // without an error. Null and an array, which have no members, give the same defaults.
    const std::vector<Case> cases = {
        {"null", false, "未加入通话", "到腾讯云 RTT 0 ms · 视频发送 / 接收 0 / 0 kbps · 接收丢包 0%"},
        {R"({"phase":2,"status":"通话中","rtt":12,"txVideo":800,"rxVideo":640,"downLoss":3})", true, "通话中",
         "到腾讯云 RTT 12 ms · 视频发送 / 接收 800 / 640 kbps · 接收丢包 3%"},
        {R"({"phase":2.0,"status":5,"rtt":-4,"txVideo":1.5,"rxVideo":"9"})", false, "未加入通话",
         "到腾讯云 RTT 0 ms · 视频发送 / 接收 0 / 0 kbps · 接收丢包 0%"},
        {R"([2])", false, "未加入通话", "到腾讯云 RTT 0 ms · 视频发送 / 接收 0 / 0 kbps · 接收丢包 0%"},
    };
    for (const auto& c : cases) {
        const auto state = json::parse(c.state);
        EXPECT_EQ(studio::in_call(state), c.in_call) << c.state;
        EXPECT_EQ(studio::status_text("", state), c.status) << c.state;
        EXPECT_EQ(studio::statistics_line(state), c.statistics) << c.state;
        // A notice comes before the state's own text, in a call or out of it.
        EXPECT_EQ(studio::status_text("房间名格式无效", state), "房间名格式无效");
    }
    EXPECT_TRUE(studio::flag_true(json::parse(R"({"mic":true})"), "mic"));
    // Only a JSON true counts; the number 1 is not taken for it.
    EXPECT_FALSE(studio::flag_true(json::parse(R"({"mic":1})"), "mic"));
    EXPECT_EQ(studio::room_line("r-1"), "腾讯 TRTC · 房间 r-1");
    EXPECT_EQ(studio::initial_room_name(nullptr), "nz-cn-test");
    // A name with a space is passed on as it is, while a null pointer and bytes that are not
    // Unicode give the default room.
    EXPECT_EQ(studio::initial_room_name("bad name"), "bad name");
    EXPECT_EQ(studio::initial_room_name("room-\xff\xfe"), "nz-cn-test");  // not valid Unicode
}

TEST(StudioCall, AStateIsTheSameOnlyWithNumbersOfTheSameKind) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Key order must not matter, but 2 and 2.0 must differ, also inside an array, and a null
    // member is not the same as a missing one. Plain == on ordered_json is no substitute: it
    // compares members in order and takes 2 and 2.0 as equal.
    const std::vector<Case> cases = {
        {R"({"phase":2,"mic":true})", R"({"mic":true,"phase":2})", true},
        {R"({"phase":2})", R"({"phase":2.0})", false},
        {R"({"rtt":[1,2]})", R"({"rtt":[1,2.0]})", false},
        {R"({"phase":2})", R"({"phase":2,"status":null})", false},
        {R"({"phase":-1})", R"({"phase":-1})", true},
        {"null", "{}", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(studio::same_host_state(json::parse(c.a), json::parse(c.b)), c.same) << c.a << " / " << c.b;
        // The swapped pair catches a comparison that walks the members of one side only and would
        // miss the extra "status" on the other.
        EXPECT_EQ(studio::same_host_state(json::parse(c.b), json::parse(c.a)), c.same) << c.b << " / " << c.a;
    }
}

TEST(StudioCall, SceneStatus) {
    using studio::StudioScene;
    struct Case {
        StudioScene scene;
        const char* state;
        std::string want;
    };
    // The PDF scene shows the file name whatever the state holds. For a video the error wins over
    // ready, even when it is null, and it is printed as JSON, hence the quotes around a text. A
    // web status that is not a text gives the waiting message.
    const std::vector<Case> cases = {
        {StudioScene::Pdf, R"({"webStatus":"x"})", "课堂测试.pdf"},
        {StudioScene::Video, "null", "视频加载中…"},
        {StudioScene::Video, R"({"videoReady":true})", "原生播放器 · 使用画面下方控制条"},
        {StudioScene::Video, R"({"videoReady":true,"videoError":null})", "视频无法播放（null），请换一个 MP4 / MOV 文件"},
        {StudioScene::Video, R"({"videoError":"bad codec"})", "视频无法播放（\"bad codec\"），请换一个 MP4 / MOV 文件"},
        {StudioScene::Web, R"({"webStatus":"已加载"})", "已加载"},
        {StudioScene::Web, R"({"webStatus":3})", "网页待加载"},
    };
    for (const auto& c : cases) EXPECT_EQ(studio::scene_status(c.scene, "课堂测试.pdf", json::parse(c.state)), c.want) << c.state;
}

struct Recorder {
    int joins = 0, videos = 0, leaves = 0;
    std::vector<std::string> lines;
    // The callbacks hold a pointer to this Recorder, so it has to outlive them and must not be
    // moved while they are in use.
    checks::CallProbeEffects fx() {
        return {[this] { ++joins; }, [this] { ++videos; }, [this] { ++leaves; },
                [this](const std::string& l) { lines.push_back(l); }};
    }
};

TEST(StudioCall, ProbeCallSequence) {
    using namespace std::chrono;
    // The probe is given the time with each call, so almost nine seconds of call are played
    // through without any waiting.
    const auto t0 = steady_clock::time_point{} + hours(1);
    const json media = json::parse(
        R"({"phase":2,"firstRemote":true,"rxVideo":5,"txVideo":6,"rxFps":15,"firstAudio":true,"rxAudio":3})");
    struct Step {
        const char* name;
        json state;
        milliseconds at;
        const char* result;  // "not yet", "finished" or the failure
        // These numbers and the line count are totals since the first step, not what the step
        // itself added.
        int joins, videos, leaves;
        std::size_t lines;
    };
    json media_2_0 = media;
    media_2_0["phase"] = 2.0;
    json exited = media;
    exited["exitSeen"] = true;
    // The media is confirmed at 400 ms, so the leave is due at 400 + 8000 = 8400 ms. The progress
    // line counts from t0 and comes at 5000 ms. The three lines are thus the media, the progress
    // and the end.
    const std::vector<Step> steps = {
        {"joins at once", json(), 0ms, "not yet", 1, 0, 0, 0},
        {"phase 2.0 is not in the call", media_2_0, 200ms, "not yet", 1, 0, 0, 0},
        {"media confirmed once", media, 400ms, "not yet", 1, 1, 0, 1},
        {"not twice", media, 600ms, "not yet", 1, 1, 0, 1},
        {"progress after 5 s", media, 5000ms, "not yet", 1, 1, 0, 2},
        {"leave 8 s after the media", media, 8400ms, "not yet", 1, 1, 1, 2},
        {"exit not seen yet", media, 8600ms, "not yet", 1, 1, 1, 2},
        {"exit seen", exited, 8800ms, "finished", 1, 1, 1, 3},
    };
    checks::CallProbe probe;
    // Starts the five seconds to the first progress line; the probe takes this moment from its
    // caller.
    probe.progress_at = t0;
    Recorder r;
    const auto fx = r.fx();
    for (const auto& s : steps) {
        // All steps feed the same probe, which remembers what it has done, so their order and
        // times cannot be changed one by one.
        auto result = checks::call_probe_step(probe, s.state, "", t0 + s.at, fx);
        std::string got = std::holds_alternative<checks::ProbeNotYet>(result) ? "not yet"
                          : std::holds_alternative<checks::ProbeFinished>(result)
                              ? "finished"
                              : std::get<checks::ProbeFailed>(result).text;
        EXPECT_EQ(got, s.result) << s.name;
        EXPECT_EQ(r.joins, s.joins) << s.name;
        EXPECT_EQ(r.videos, s.videos) << s.name;
        EXPECT_EQ(r.leaves, s.leaves) << s.name;
        EXPECT_EQ(r.lines.size(), s.lines) << s.name;
    }
    // Stops the test before the lines are indexed if one is missing.
    ASSERT_EQ(r.lines.size(), 3U);
    EXPECT_EQ(r.lines[0], "RTC_MEDIA_OK " + media.dump());
    EXPECT_TRUE(r.lines[1].starts_with("MEDIA_CHECK_PROGRESS stage=1 {")) << r.lines[1];
    EXPECT_EQ(r.lines[2], "RTC_SMOKE_OK native_macos=true synthetic=true hardware_capture=false exit_callback=true");

    // A host state that could not be read is shown as it came, not as an empty object.
    {
        checks::CallProbe p;
        p.progress_at = t0;
        Recorder rec;
        (void)checks::call_probe_step(p, json(), "", t0 + 5000ms, rec.fx());
        // The clock already stands at five seconds on the first call, so that one call is enough
        // to print the progress line.
        EXPECT_EQ(rec.lines, (std::vector<std::string>{"MEDIA_CHECK_PROGRESS stage=1 null"}));
    }

    // Failures: the join's notice first, then any "error" member, null included.
    struct Fail {
        json state;
        std::string notice;
        std::string text;
    };
    const std::vector<Fail> fails = {
        {json::parse(R"({"error":null})"), "", "RTC_ERROR null"},
        {json::parse(R"({"error":"denied"})"), "", "RTC_ERROR \"denied\""},
        {json::parse(R"({"error":"denied"})"), "房间名格式无效", "房间名格式无效"},
    };
    // Each failure gets a fresh probe and is reported by its very first call.
    for (const auto& f : fails) {
        checks::CallProbe p;
        Recorder rec;
        auto result = checks::call_probe_step(p, f.state, f.notice, t0, rec.fx());
        ASSERT_TRUE(std::holds_alternative<checks::ProbeFailed>(result)) << f.text;
        EXPECT_EQ(std::get<checks::ProbeFailed>(result).text, f.text);
    }

    // The leave comes at the first call 8 whole seconds after the media; an exit that
    // already shows in that call's state finishes it at once.
    struct Leave {
        milliseconds after_media;
        bool exit_seen;
        bool finished;
        int leaves;
    };
    // Whole seconds count: 7900 ms is 7, so there is no leave and an exit already seen does not
    // finish the check. 8000 ms is 8, so the leave is sent, and the check finishes in the same
    // call if the exit shows.
    for (const auto& l : {Leave{7900ms, true, false, 0}, Leave{8000ms, false, false, 1}, Leave{8000ms, true, true, 1}}) {
        SCOPED_TRACE(std::to_string(l.after_media.count()) + " ms, exit " + (l.exit_seen ? "seen" : "not seen"));
        checks::CallProbe p;
        p.progress_at = t0;
        Recorder rec;
        (void)checks::call_probe_step(p, media, "", t0, rec.fx());
        // The call before this one both joined and confirmed the media at t0, so after_media is
        // measured from there.
        json later = media;
        if (l.exit_seen) later["exitSeen"] = true;
        auto result = checks::call_probe_step(p, later, "", t0 + l.after_media, rec.fx());
        EXPECT_EQ(std::holds_alternative<checks::ProbeFinished>(result), l.finished);
        EXPECT_EQ(rec.leaves, l.leaves);
    }
}

#ifdef YALO_BOARD_TEST_PEER
// The service and both credential files have to use the same value, or the signatures made with it
// would not match.
constexpr const char* SECRET = "studio-call-test-secret";

// The board's test peer in a room, its output read through a pipe; ended with the test.
class Peer {
public:
    Peer(const std::string& room, const std::vector<std::string>& env) {
        int out[2];
        // A failed pipe leaves pid_ at -1 and output_ null. entered() then returns false and the
        // destructor does nothing.
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child writes its standard output into the pipe and gives up the reading end, which
        // belongs to the test.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {YALO_BOARD_TEST_PEER, room};
        // These arrays only point into args and all_env. Both must be complete before the pointers
        // are taken and must live until posix_spawn returns, since a growing vector would move its
        // strings.
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The given variables stand before the inherited ones, so a search from the front meets
        // them first when a name occurs twice.
        std::vector<std::string> all_env(env);
        for (char** e = environ; *e; ++e) all_env.emplace_back(*e);
        for (auto& e : all_env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // posix_spawn reports failure by its return value, so pid_ is set back to -1 to keep the
        // destructor from signalling a process that was not started.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The test's own copy of the writing end has to be closed. While it stayed open, entered()
        // would wait for ever on a peer that had ended, because the pipe would not report its end.
        close(out[1]);
        output_ = fdopen(out[0], "r");
    }
    ~Peer() {
        // The test for a positive id matters, as kill with -1 would signal every process it may
        // reach. Waiting afterwards collects the ended child.
        if (pid_ > 0) kill(pid_, SIGTERM), waitpid(pid_, nullptr, 0);
        if (output_) std::fclose(output_);
    }
    bool entered() {
        char line[512];
        // Blocks until the marker line comes or the peer closes its output, which is how a peer
        // that fails early is noticed.
        while (output_ && std::fgets(line, sizeof line, output_))
            if (std::string_view(line).find("PEER_IN_ROOM") != std::string_view::npos) return true;
        return false;
    }

private:
    pid_t pid_ = -1;
    // Owns the reading end of the pipe; fclose in the destructor closes the descriptor with it.
    FILE* output_ = nullptr;
};

std::string write_env(const std::string& user) { return test_support::write_test_credentials("studio-call-", user, SECRET); }

TEST(StudioModes, RtcSmokeWithATestPeer) {
    // The stand-in service with its media server trades the test signatures for tokens.
    setenv("YALO_RTC_SECRET", SECRET, 1);
    // Created after the secret is in the environment, so that it can be read from there when the
    // service starts.
    yalo::test::StandIn service;
    // A random part in the name keeps runs at the same time out of each other's rooms.
    const std::string room = "studio-" + core::Uuid::random().to_string().substr(0, 8);
    Peer peer(room, {"YALO_TRTC_ENV=" + write_env("studio-peer"), "YALO_RTC_SERVICE_URL=" + service.url()});
    // The peer has to be in the room before the client starts, because the client's check needs
    // media from someone else.
    ASSERT_TRUE(peer.entered()) << "the test peer did not enter the room";

    std::string err = ::testing::TempDir() + "studio-call-client.err";
    // The markers are read from the error output, which goes to a file, and standard output is
    // thrown away. The offscreen platform lets the client run without a display.
    std::string command = "QT_QPA_PLATFORM=offscreen YALO_TRTC_ENV='" + write_env("studio-client") +
                          "' YALO_RTC_SERVICE_URL='" + service.url() + "' YALO_RTC_TEST_ROOM='" + room + "' '" +
                          YALO_EXECUTABLE + "' --rtc-smoke 2>'" + err + "' >/dev/null";
    auto [status, all, lines] = test_support::run_collecting(command, err, {"RTC_MEDIA_OK ", "RTC_SMOKE_OK"});
    // The exit code has a meaning only if the process ended by itself and not by a signal, so that
    // is asked first.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << all;
    ASSERT_EQ(lines.size(), 2U) << all;
    // What follows the marker is the host state as JSON, read back here to check that the client
    // really was in the call.
    auto state = json::parse(lines[0].substr(std::string("RTC_MEDIA_OK ").size()));
    EXPECT_TRUE(studio::in_call(state)) << lines[0];
    EXPECT_EQ(lines[1], "RTC_SMOKE_OK native_macos=true synthetic=true hardware_capture=false exit_callback=true");
}
#endif

}  // namespace
