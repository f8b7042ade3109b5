// The studio's embedded web page and video: the embed sequence of its media check on
// scripted host states, the scene layer's rules, and "--embed-smoke" as the real
// executable with the https sample page served by the stand-in.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "checks/studio_checks.hpp"
#include "stage/scene_rules.hpp"
#include "support/stand_in.hpp"

namespace {

using json = nlohmann::ordered_json;
using studio::StudioScene;

// Stands in for the studio by noting what the probe asks for. Scene, notice and sample calls share
// one list so that their order is checked too; printed lines are kept apart.
struct Recorder {
    std::vector<std::string> calls;  // "scene 2", "notice 0", "sample"
    std::vector<std::string> lines;
    // The lambdas hold this recorder by pointer, so it must outlive the effects it hands out.
    checks::EmbedProbeEffects fx() {
        return {[this](StudioScene s) { calls.push_back("scene " + std::to_string(int(s))); },
                [this](std::int32_t c) { calls.push_back("notice " + std::to_string(c)); },
                [this] { calls.push_back("sample"); },
                [this](const std::string& line) { lines.push_back(line); }};
    }
};

// The whole sequence, with a state that does not yet hold between the stages.
TEST(StudioEmbed, ProbeWalksTheStages) {
    using namespace std::chrono;
    // A made-up fixed time, so that only the offsets added to it decide when a progress line is
    // due.
    const auto t0 = steady_clock::time_point{} + hours(1);
    struct Step {
        const char* state;
        unsigned stage_after;
        std::vector<std::string> calls;
    };
    // Each row feeds one host state to the same probe, so the order matters. Rows that stay put
    // mark the limits: a width of 300 isn't enough but 300.5 is, so sizes aren't cut to whole
    // numbers, and the positions 4800 and 5500 must be passed, not just reached. The empty state
    // still moves stage 3 to 4, as that stage asks nothing of the host.
    const std::vector<Step> steps = {
        {R"({"webReady":true})", 0, {}},
        {R"({"webReady":true,"videoReady":true})", 1, {"scene 2", "notice 0"}},
        {R"({"webTest":false})", 1, {}},
        {R"({"webTest":true})", 2, {"scene 1", "notice 0"}},
        {R"({"videoVisible":true,"videoMs":1200,"materialWidth":640,"materialHeight":360})", 2, {}},
        {R"({"videoVisible":true,"videoMs":1300,"materialWidth":300,"materialHeight":360})", 2, {}},
        {R"({"videoVisible":true,"videoMs":1300,"materialWidth":300.5,"materialHeight":200.5})", 3, {"scene 0"}},
        {R"({})", 4, {}},
        {R"({"videoPlaying":false,"videoMs":1450})", 5, {"scene 1", "notice 2"}},
        {R"({"videoMs":4800})", 5, {}},
        {R"({"videoMs":4801})", 6, {"notice 0"}},
        {R"({"videoPlaying":true,"videoMs":5500})", 6, {}},
        {R"({"videoPlaying":true,"videoMs":5501})", 7, {"scene 2", "notice 1"}},
        {R"({"webPersist":true})", 8, {"sample"}},
        {R"({"webReady":true,"webTitle":"Example Domain "})", 8, {}},
        {R"({"webReady":false,"webTitle":"Example Domain"})", 8, {}},
    };
    checks::EmbedProbe probe;
    probe.progress_at = t0;
    Recorder rec;
    for (const auto& step : steps) {
        // Emptied for each row, so a row lists only the calls its own step made.
        rec.calls.clear();
        auto result = checks::embed_probe_step(probe, json::parse(step.state), t0, rec.fx());
        // Stops at the first wrong answer, because later rows rely on the stage reached here.
        ASSERT_TRUE(std::holds_alternative<checks::ProbeNotYet>(result)) << step.state;
        EXPECT_EQ(probe.stage, step.stage_after) << step.state;
        EXPECT_EQ(rec.calls, step.calls) << step.state;
    }
    // The position is taken as the video stage passes, and stage 4 measures against it: 1450 in
    // the table is exactly 150 ms further.
    EXPECT_EQ(probe.recorded_ms, 1300U);
    EXPECT_TRUE(rec.lines.empty()) << "no progress line within 5 s";

    // Both parts are needed: a trailing blank in the title or a page that isn't ready kept the
    // probe at stage 8 above.
    const json last = json::parse(R"({"webReady":true,"webTitle":"Example Domain"})");
    // At 5 s a progress line would be due, yet the finishing call prints its result line alone.
    auto result = checks::embed_probe_step(probe, last, t0 + seconds(5), rec.fx());
    ASSERT_TRUE(std::holds_alternative<checks::ProbeFinished>(result));
    ASSERT_EQ(rec.lines.size(), 1U);
    EXPECT_EQ(rec.lines[0],
              "EMBED_SMOKE_OK WebKit_input=true WebKit_click=true WebKit_scroll=true WebKit_state_preserved=true "
              "external_https=true AVPlayer_display=true play_pause_seek=true hidden_video_paused=true " +
                  last.dump());
}

// Stage 4: the video shown again must have stayed paused where the canvas took over.
TEST(StudioEmbed, VideoMustPauseBehindTheCanvas) {
    struct Case {
        const char* state;
        bool passes;
    };
    const std::vector<Case> cases = {
        {R"({"videoPlaying":false,"videoMs":2150})", true},  // moved by exactly 150 ms
        {R"({"videoPlaying":false,"videoMs":1850})", true},
        {R"({"videoPlaying":false,"videoMs":2151})", false},
        {R"({"videoPlaying":true,"videoMs":2000})", false},
        {R"({"videoPlaying":null,"videoMs":2000})", false},
        {R"({"videoMs":2000})", false},
        {R"({"videoPlaying":false,"videoMs":-5})", false},  // counts as 0
        {R"(null)", false},
    };
    for (const auto& c : cases) {
        // A new probe set straight to stage 4 makes each row independent of the stages before it
        // and of the other rows.
        checks::EmbedProbe probe;
        probe.stage = 4;
        probe.recorded_ms = 2000;
        Recorder rec;
        auto result = checks::embed_probe_step(probe, json::parse(c.state), std::chrono::steady_clock::now(), rec.fx());
        // The pause must be stated as a literal false, so a missing or null flag fails, and the
        // position may differ from 2000 by up to 150 ms either way. A failure leaves the stage
        // where it was.
        if (c.passes) {
            EXPECT_TRUE(std::holds_alternative<checks::ProbeNotYet>(result)) << c.state;
            EXPECT_EQ(probe.stage, 5U) << c.state;
        } else {
            ASSERT_TRUE(std::holds_alternative<checks::ProbeFailed>(result)) << c.state;
            EXPECT_EQ(std::get<checks::ProbeFailed>(result).text, "VIDEO_DID_NOT_PAUSE") << c.state;
            EXPECT_EQ(probe.stage, 4U) << c.state;
        }
    }
}

TEST(StudioEmbed, ProgressLineEveryFiveSeconds) {
    using namespace std::chrono;
    const auto t0 = steady_clock::time_point{} + hours(1);
    checks::EmbedProbe probe;
    probe.progress_at = t0;
    Recorder rec;
    const json state = json::parse(R"({"webReady":false})");
    // The line at 5000 ms restarts the interval, so 9999 ms is still 1 ms short and 10000 ms
    // prints the second one.
    for (auto at : {4999ms, 5000ms, 9999ms, 10000ms}) checks::embed_probe_step(probe, state, t0 + at, rec.fx());
    EXPECT_EQ(rec.lines, (std::vector<std::string>(2, "MEDIA_CHECK_PROGRESS stage=0 " + state.dump())));
    // A call that moves the stage also answers "not yet", so it prints when one is due.
    const json moving = json::parse(R"({"webReady":true,"videoReady":true})");
    rec.lines.clear();
    // 15 s is 5 s after the last line. The text must say stage 1, so the line is made after the
    // stage has moved.
    checks::embed_probe_step(probe, moving, t0 + 15000ms, rec.fx());
    EXPECT_EQ(probe.stage, 1U);
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"MEDIA_CHECK_PROGRESS stage=1 " + moving.dump()}));
    // A host state that could not be read is shown as it came, not as an empty object.
    checks::EmbedProbe unread;
    unread.progress_at = t0;
    rec.lines.clear();
    // A default json value is null and dumps as such.
    checks::embed_probe_step(unread, json(), t0 + 5000ms, rec.fx());
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"MEDIA_CHECK_PROGRESS stage=0 null"}));
    // Null, which getenv gives for an unset variable, and an empty text both fall back to the
    // public sample page; other text is used as it stands.
    EXPECT_EQ(checks::embed_sample_address(nullptr), "https://example.com/");
    EXPECT_EQ(checks::embed_sample_address(""), "https://example.com/");
    EXPECT_EQ(checks::embed_sample_address("https://127.0.0.1:9/"), "https://127.0.0.1:9/");
}

TEST(StudioModes, MediaLoopTimesOutAfter66WholeSeconds) {
    using std::chrono::milliseconds;
    // The elapsed time is cut down to whole seconds: 65999 ms still counts as 65, while 66000 ms
    // reaches the limit. Rounding to the nearest second would already end the check at 65900 ms.
    const struct {
        milliseconds elapsed;
        bool timed_out;
    } cases[] = {{milliseconds(0), false},     {milliseconds(65000), false}, {milliseconds(65100), false},
                 {milliseconds(65900), false}, {milliseconds(65999), false}, {milliseconds(66000), true},
                 {milliseconds(66200), true}};
    for (const auto& c : cases)
        EXPECT_EQ(checks::media_check_timed_out(c.elapsed), c.timed_out) << c.elapsed.count() << " ms";
}

// Checks the layer's plain functions without a window: how a text to load is classed, where a skip
// lands and how a position is written.
TEST(StudioEmbed, SceneLayerRules) {
    using call::scene::LoadKind;
    struct Load {
        const char* text;
        LoadKind kind;
    };
    // Leading blanks and line ends don't hide markup, and the scheme matches in either case. An
    // address needs a host that can be parsed, so a bare scheme, a blank inside the host and an
    // unclosed bracket are refused. A file is taken only as an absolute path, which is why the
    // bare file name is refused.
    const std::vector<Load> loads = {
        {"<!doctype html><p>x", LoadKind::Page},
        {"\r\n  <html></html>", LoadKind::Page},
        {"https://example.com", LoadKind::Address},
        {"HTTPS://例子.测试/", LoadKind::Address},
        {"https://", LoadKind::Refused},
        {"https://exa mple.com/", LoadKind::Refused},
        {"https://[::1/", LoadKind::Refused},
        {"/opt/yalo/assets/video-test.mp4", LoadKind::Video},
        {"http://example.com", LoadKind::Refused},
        {"file:///etc/passwd", LoadKind::Refused},
        {"javascript:alert(1)", LoadKind::Refused},
        {"video.mp4", LoadKind::Refused},
        {"   ", LoadKind::Refused},
        {"", LoadKind::Refused},
    };
    for (const auto& l : loads) EXPECT_EQ(call::scene::load_kind(l.text), l.kind) << l.text;

    struct Skip {
        std::int64_t position, duration, target;
    };
    // With a step of 4000, 8000 would reach 12000 and is held at the duration of 10000, while
    // -9000 gives -5000 and is raised to 0. A duration of 0 sets no upper limit, so 1300 still
    // goes to 5300.
    for (const auto& s : std::vector<Skip>{{1300, 10000, 5300}, {8000, 10000, 10000}, {1300, 0, 5300}, {-9000, 0, 0}})
        EXPECT_EQ(call::scene::skip_target(s.position, 4000, s.duration), s.target) << s.position;

    char buffer[16];
    EXPECT_EQ(call::scene::clock_text(0, buffer), "0:00");
    // 65 full seconds, the remaining 999 ms dropped rather than rounded up to 1:06.
    EXPECT_EQ(call::scene::clock_text(65'999, buffer), "1:05");
    EXPECT_EQ(call::scene::clock_text(-1, buffer), "0:00");
}

// The real executable: the web page gets Chinese input, a click and a scroll, the video
// plays, pauses behind the canvas and skips, and the https sample page is trusted only
// through the certificate the setting names.
TEST(StudioModes, EmbedSmokeWithTheLocalSamplePage) {
    // Serves the sample page, so it has to live until the run below has ended.
    yalo::test::StandIn service;
    auto sample = service.call("POST", "_test/sample-page");
    ASSERT_EQ(sample.status, 200) << sample.raw;
    // A missing key gives an empty text instead of an exception, and the check of the address
    // below then reports it.
    const std::string url = sample.body.value("url", "");
    const std::string certificate = sample.body.value("certificate", "");
    ASSERT_TRUE(url.starts_with("https://127.0.0.1:")) << url;

    // Runs the executable once and returns the raw wait status with all of its standard error,
    // which the assertions show on failure.
    auto run = [&](const std::string& trusted, const std::string& name) {
        // The process id keeps test processes running side by side from sharing one output file.
        const std::string err = ::testing::TempDir() + std::to_string(getpid()) + "-" + name;
        // The assignments in front of the command hold for this one process and leave the test's
        // own environment alone.
        const std::string command = "QT_QPA_PLATFORM=offscreen YALO_EMBED_SAMPLE_URL='" + url +
                                    "' YALO_WEB_TRUSTED_CERT='" + trusted + "' '" + YALO_EXECUTABLE +
                                    "' --embed-smoke 2>'" + err + "' >/dev/null";
        const int status = std::system(command.c_str());
        std::ifstream in(err);
        std::string all;
        // getline strips the line end, and it is put back because the search below needs it to
        // find where the result line stops.
        for (std::string line; std::getline(in, line);) all += line + "\n";
        return std::pair{status, all};
    };

    auto [status, all] = run(certificate, "studio-embed.err");
    // The exit code means something only when the process ended by itself, so that is asked first.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << all;
    const std::string head =
        "EMBED_SMOKE_OK WebKit_input=true WebKit_click=true WebKit_scroll=true WebKit_state_preserved=true "
        "external_https=true AVPlayer_display=true play_pause_seek=true hidden_video_paused=true ";
    const auto at = all.find(head);
    ASSERT_NE(at, std::string::npos) << all;
    const auto end = all.find('\n', at);
    // The host state is what stands between the fixed head and the end of that line; text around
    // the line, such as progress output, stays out of the parse.
    const json state = json::parse(all.substr(at + head.size(), end - at - head.size()));
    EXPECT_EQ(state.value("webTitle", ""), "Example Domain");
    EXPECT_EQ(state.value("webTest", false), true);
    EXPECT_EQ(state.value("webPersist", false), true);
    EXPECT_EQ(state.value("videoReady", false), true);
    // The playing stage passes only beyond 5500 ms, so 5501 is the lowest position that gets
    // through it.
    EXPECT_GE(state.value("videoMs", 0), 5501);
    // The key must be absent altogether; an empty error text would fail as well.
    EXPECT_FALSE(state.contains("videoError")) << state.dump();
}

}  // namespace
