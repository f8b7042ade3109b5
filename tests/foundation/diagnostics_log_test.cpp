/*
 * Exercises the diagnostics log and the helpers that feed it. Events go into a bounded queue and a
 * separate writer thread turns them into JSON lines, so tests call close_and_drain before they
 * read the file. Hooks passed to the log let a test hold the writer still or look at its thread.
 * The later tests need no file: they check time formatting, the room id rule, and which polls of a
 * media state produce records, using a sink that collects them in memory.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "media_diagnostics/log.hpp"
#include "support/wait_scale.hpp"

namespace {
namespace fs = std::filesystem;
using media_diagnostics::Json;
using media_diagnostics::Log;
using namespace std::chrono_literals;

// The writer's time to write what is queued: it writes a few lines, but on a loaded
// machine, or instrumented, its thread may wait long for its turn.
const auto DRAIN = yalo::test::scaled_wait(30s);

// A fresh folder, removed with its contents on destruction. Declare it before the log that writes
// into it: locals are destroyed in reverse order, so the folder then outlives the log.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X's in place, so the template must be a writable array; path_
        // copies the result before the array goes out of scope.
        char tmpl[] = "/tmp/yalo-diag-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Splits on newlines and drops them; a last line without a newline would still be counted.
std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(DiagnosticsLogTest, FirstRecordOpensTheFileOnceWithRecordsInKeyOrder) {
    TempDir dir;
    // Neither level exists yet, so the log has to create both folders.
    const fs::path folder = dir.path() / "Yalo Classroom" / "Logs";
    Log log({.folder = folder});
    // Constructing the log opens nothing; the path appears only once a first event has come in.
    EXPECT_FALSE(log.path().has_value());

    testing::internal::CaptureStderr();
    log.event("app-start", Json::object());
    Json data = Json::object();
    data["ok"] = true;
    data["error"] = nullptr;
    data["text"] = "中文\n\"q\"";
    log.event("runtime-smoke", data);
    // Capture ends before the drain, so the announcement must already be printed when the events
    // return. The exact comparison below also shows that the second event doesn't repeat it.
    std::string printed = testing::internal::GetCapturedStderr();
    // The records are written on another thread; reading the file before this returns could find
    // fewer lines.
    log.close_and_drain(DRAIN);

    ASSERT_TRUE(log.path().has_value());
    const fs::path file = *log.path();
    EXPECT_EQ(file.parent_path(), folder);
    EXPECT_TRUE(std::regex_match(file.filename().string(),
                                 std::regex("media-\\d{8}T\\d{6}Z-" + std::to_string(::getpid()) + "\\.jsonl")))
        << file;
    EXPECT_EQ(printed, "Media diagnostics: " + file.string() + "\n");

    auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 2u);
    Json first = Json::parse(lines[0]);
    // The expected order isn't alphabetical, so this holds only while the JSON type keeps its keys
    // in the order of insertion.
    std::vector<std::string> keys;
    for (auto& [k, v] : first.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"at", "version", "pid", "event", "data"}));
    EXPECT_EQ(first["version"], "0.23.0");
    EXPECT_EQ(first["pid"], ::getpid());
    EXPECT_EQ(first["event"], "app-start");
    EXPECT_EQ(first["data"], Json::object());
    // Compact, unescaped UTF-8; null kept, not left out.
    EXPECT_NE(lines[1].find(R"("data":{"ok":true,"error":null,"text":"中文\n\"q\""})"), std::string::npos)
        << lines[1];
}

TEST(DiagnosticsLogTest, UnavailableWithoutFolderOrWhenTheFileExists) {
    Log none({.folder = std::nullopt});
    testing::internal::CaptureStderr();
    none.event("app-start", Json::object());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(none.path().has_value());

    // The file name of this second and the next few already exist: no log this run.
    TempDir dir;
    auto now = std::chrono::system_clock::now();
    // File names carry whole seconds, and the clock may tick between this loop and the event.
    // Names for the current second and the four after it are taken, so the clash doesn't depend on
    // timing.
    for (int s = 0; s < 5; ++s) {
        std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
        std::tm tm{};
        // The stamp ends in Z, so it must be built from UTC rather than local time.
        gmtime_r(&t, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
        std::ofstream(dir.path() / ("media-" + std::string(stamp) + "-" + std::to_string(::getpid()) + ".jsonl"))
            << "kept\n";
    }
    Log clash({.folder = dir.path()});
    testing::internal::CaptureStderr();
    clash.event("app-start", Json::object());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(clash.path().has_value());
    // The existing files must be neither truncated nor appended to: each still holds its one line.
    for (auto& entry : fs::directory_iterator(dir.path())) EXPECT_EQ(lines_of(entry.path()), std::vector<std::string>{"kept"});
}

// The process log's folder: LOCALAPPDATA, else the XDG state folder; an empty value
// counts as unset, and with no base at all there is no log.
TEST(DiagnosticsLogTest, FolderFollowsTheEnvironment) {
    const char* names[] = {"LOCALAPPDATA", "XDG_STATE_HOME", "HOME"};
    // The environment belongs to the whole process, so it is saved here and restored at the end.
    // The optional keeps an unset variable apart from one set to the empty string.
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    struct Case {
        const char* local;  // null: unset
        const char* xdg;
        const char* home;
        const char* folder;  // null: no log
    };
    // The rows run down the order of preference. A trailing slash in the base isn't doubled, and
    // only HOME gets ".local/state" added, since the other two already name a base for such data.
    const Case cases[] = {
        {"/la", "/xdg", "/home/u", "/la/Yalo Classroom/Logs"},
        {"/la/", nullptr, nullptr, "/la/Yalo Classroom/Logs"},
        {nullptr, "/xdg", "/home/u", "/xdg/Yalo Classroom/Logs"},
        {"", "/xdg", "/home/u", "/xdg/Yalo Classroom/Logs"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/state/Yalo Classroom/Logs"},
        {"", "", "", nullptr},
        {nullptr, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const char* values[] = {c.local, c.xdg, c.home};
        for (int i = 0; i < 3; ++i) {
            if (values[i]) ::setenv(names[i], values[i], 1);
            else ::unsetenv(names[i]);
        }
        const auto folder = media_diagnostics::default_folder();
        // A marker text stands for no folder, so that a null expectation is never turned into a
        // string.
        const std::string shown = folder ? folder->string() : "<none>";
        EXPECT_EQ(shown, c.folder ? c.folder : "<none>") << (c.local ? c.local : "<unset>");
    }
    // The loop above uses only EXPECT, which doesn't leave the test, so a wrong folder still
    // reaches this restore.
    for (int i = 0; i < 3; ++i) {
        if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
        else ::unsetenv(names[i]);
    }
}

TEST(DiagnosticsLogTest, ByteCapStopsTheWriterForGood) {
    TempDir dir;
    // The first record fits in 400 bytes. The second has 400 bytes of padding alone and can't fit.
    // The third would fit after the first, at about 200 bytes in total, so its absence shows that
    // the cap ends writing rather than skipping one record.
    Log log({.folder = dir.path(), .max_bytes = 400, .announce = false});
    log.event("a", Json::object());                 // ~100 bytes
    Json big = Json::object();
    big["pad"] = std::string(400, 'x');
    log.event("big", big);                          // would cross the cap: not written
    log.event("b", Json::object());                 // short, but the writer has stopped
    log.close_and_drain(DRAIN);
    auto lines = lines_of(*log.path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Json::parse(lines[0])["event"], "a");
    EXPECT_LE(fs::file_size(*log.path()), 401u);
}

TEST(DiagnosticsLogTest, FullQueueDropsAndDrainWritesTheRest) {
    TempDir dir;
    std::mutex m;
    std::condition_variable cv;
    bool stalled = false, release = false;
    // The hook runs on the writer thread before a record is written. It reports that the writer
    // has arrived and then blocks it; once release is true, later calls pass straight through.
    Log log({.folder = dir.path(), .announce = false, .before_write = [&] {
                 std::unique_lock lock(m);
                 stalled = true;
                 cv.notify_all();
                 cv.wait(lock, [&] { return release; });
             }});
    Json n = Json::object();
    n["n"] = 0;
    log.event("first", n);
    {
        std::unique_lock lock(m);
        // The writer must have taken the first record off the queue before the loop fills it.
        // Otherwise that record might still occupy a place and the number that fits would vary.
        ASSERT_TRUE(cv.wait_for(lock, DRAIN, [&] { return stalled; }));
    }
    // The writer holds the first record; 128 more wait behind it, the 129th is dropped.
    for (int i = 1; i <= 129; ++i) {
        n["n"] = i;
        log.event("queued", n);
    }
    {
        std::lock_guard lock(m);
        // Set under the mutex, so the writer can't check the predicate, miss the change and then
        // sleep through the notification.
        release = true;
    }
    cv.notify_all();
    log.close_and_drain(DRAIN);
    log.event("after-close", Json::object());

    auto lines = lines_of(*log.path());
    // One record held by the writer plus 128 queued makes 129, numbered 0 to 128 in order. Number
    // 129 was dropped, and so was the event sent after closing.
    ASSERT_EQ(lines.size(), 129u);
    for (int i = 0; i < 129; ++i) EXPECT_EQ(Json::parse(lines[i])["data"]["n"], i);
}

// A stack dump or `top -H` shows the writer by name.
TEST(DiagnosticsLogTest, WriterThreadIsNamedMediaLog) {
    TempDir dir;
    std::mutex m;
    std::string name;
    Log log({.folder = dir.path(), .announce = false, .before_write = [&] {
                 // Linux limits a thread name to 16 bytes with its terminator, so this buffer
                 // holds any name.
                 char buffer[16] = {};
                 ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
                 // The hook runs on the writer thread while the test's own thread reads the name
                 // later, so both take the mutex.
                 std::lock_guard lock(m);
                 name = buffer;
             }});
    log.event("first", Json::object());
    // The name is set only when a record is written; draining first makes sure that has happened.
    log.close_and_drain(5s);
    std::lock_guard lock(m);
    EXPECT_EQ(name, "media-log");
}

TEST(DiagnosticsLogTest, ConcurrentFirstRecordsOpenOnce) {
    TempDir dir;
    Log log({.folder = dir.path(), .announce = false});
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own copy of t, because the loop goes on changing the original.
            Json d = Json::object();
            d["t"] = t;
            log.event("e", d);
        });
    for (auto& t : threads) t.join();
    log.close_and_drain(DRAIN);
    // One directory entry means a single open, and eight lines mean that no record was lost while
    // another thread was opening the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(lines_of(*log.path()).size(), 8u);
}

TEST(Rfc3339Test, FractionDigitsFollowTheValue) {
    using namespace std::chrono;
    const sys_days day = 2026y / December / 16;
    // Held in nanoseconds, so that adding the smallest extra below loses nothing.
    const auto base = time_point_cast<nanoseconds>(day + 13h + 5min + 3s);
    struct Case {
        nanoseconds extra;
        const char* text;
    };
    // The fraction takes 0, 3, 6 or 9 digits, the fewest that hold the value exactly: 120 ms needs
    // three and keeps its trailing zero, 250001 µs needs six, and 10 ns needs nine with leading
    // zeros.
    const Case cases[] = {
        {0ns, "2026-12-16T13:05:03+00:00"},
        {120ms, "2026-12-16T13:05:03.120+00:00"},
        {1ms, "2026-12-16T13:05:03.001+00:00"},
        {250001us, "2026-12-16T13:05:03.250001+00:00"},
        {250000001ns, "2026-12-16T13:05:03.250000001+00:00"},
        {10ns, "2026-12-16T13:05:03.000000010+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(media_diagnostics::format_rfc3339(base + c.extra), c.text);

    const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
    // The real clock decides how many digits appear, so several readings are checked against all
    // the allowed widths.
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(std::regex_match(media_diagnostics::now_rfc3339(), form));
}

TEST(RtcIdTest, Rule) {
    EXPECT_TRUE(media_diagnostics::is_valid_rtc_id("a"));
    EXPECT_TRUE(media_diagnostics::is_valid_rtc_id("Room_7-ab"));
    EXPECT_TRUE(media_diagnostics::is_valid_rtc_id(std::string(32, 'z')));
    // Lengths 0 and 33 lie just outside the accepted 1 to 32. The others fail on their characters:
    // letters outside ASCII don't count as letters here.
    for (std::string bad : {std::string(), std::string(33, 'z'), std::string("a b"), std::string("a.b"),
                            std::string("é"), std::string("教室")})
        EXPECT_FALSE(media_diagnostics::is_valid_rtc_id(bad)) << bad;
}

// Collects what record_media_state sends out. The sink keeps a pointer to this object, so the
// object must stay in place while a sink is in use. The name is copied because a string_view need
// not outlive the call.
struct Recorded {
    std::vector<std::pair<std::string, Json>> events;
    std::function<void(std::string_view, Json)> sink() {
        return [this](std::string_view name, Json data) { events.emplace_back(std::string(name), std::move(data)); };
    }
};

TEST(MediaStateTest, FirstPollChangesAndPeriodicFrames) {
    Recorded rec;
    media_diagnostics::MediaDiagnosticState state;
    // The keys are deliberately out of order and one is unknown. The records below show a fixed
    // order (localFrames before rtt), the unknown key left out, and uiFrames added from the
    // argument.
    Json native = Json::parse(R"({"rtt":12,"phase":1,"unlisted":true,"mic":false,"localFrames":3})");

    media_diagnostics::record_media_state(state, native, 7, rec.sink());
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[0].first, "media-state");
    EXPECT_EQ(rec.events[0].second.dump(), R"({"phase":1,"mic":false})");
    EXPECT_EQ(rec.events[1].first, "media-frames");
    EXPECT_EQ(rec.events[1].second.dump(), R"({"localFrames":3,"rtt":12,"uiFrames":7})");

    // Unchanged in phase 1: nothing, even long after.
    state.last_frames -= std::chrono::seconds(60);
    media_diagnostics::record_media_state(state, native, 8, rec.sink());
    EXPECT_EQ(rec.events.size(), 2u);

    // Phase 2: a change writes the pair; then frames again only after 5 s.
    native["phase"] = 2;
    media_diagnostics::record_media_state(state, native, 9, rec.sink());
    EXPECT_EQ(rec.events.size(), 4u);
    // Only the UI frame count differs from the last poll, and that alone is not a change.
    media_diagnostics::record_media_state(state, native, 10, rec.sink());
    EXPECT_EQ(rec.events.size(), 4u);
    // Now at least five seconds have passed, so a frames record is due; the state is unchanged and
    // isn't written again.
    state.last_frames -= std::chrono::seconds(5);
    media_diagnostics::record_media_state(state, native, 11, rec.sink());
    ASSERT_EQ(rec.events.size(), 5u);
    EXPECT_EQ(rec.events[4].first, "media-frames");
    EXPECT_EQ(rec.events[4].second["uiFrames"], 11);
}

TEST(MediaStateTest, PhaseWithFractionIsNotACallAndNonObjectStateIsEmpty) {
    Recorded rec;
    media_diagnostics::MediaDiagnosticState state;
    // The first poll writes its pair whatever the phase. With 2.0 instead of the integer 2 there
    // is no call, so the periodic frames below don't follow even after 30 seconds.
    media_diagnostics::record_media_state(state, Json::parse(R"({"phase":2.0})"), 0, rec.sink());
    EXPECT_EQ(rec.events.size(), 2u);
    state.last_frames -= std::chrono::seconds(30);
    media_diagnostics::record_media_state(state, Json::parse(R"({"phase":2.0})"), 0, rec.sink());
    EXPECT_EQ(rec.events.size(), 2u);

    // A call whose phase turns from 2 into 2.0 has changed, and is no call any more.
    Recorded turned;
    media_diagnostics::MediaDiagnosticState call;
    media_diagnostics::record_media_state(call, Json::parse(R"({"phase":2,"mic":true})"), 0, turned.sink());
    // The numeric value is the same, but the kind of number counts as a change, so a second pair
    // is written and the text keeps "2.0".
    media_diagnostics::record_media_state(call, Json::parse(R"({"phase":2.0,"mic":true})"), 0, turned.sink());
    ASSERT_EQ(turned.events.size(), 4u);
    EXPECT_EQ(turned.events[2].first, "media-state");
    EXPECT_EQ(turned.events[2].second.dump(), R"({"phase":2.0,"mic":true})");
    call.last_frames -= std::chrono::seconds(30);
    media_diagnostics::record_media_state(call, Json::parse(R"({"phase":2.0,"mic":true})"), 0, turned.sink());
    EXPECT_EQ(turned.events.size(), 4u);

    Recorded other;
    media_diagnostics::MediaDiagnosticState fresh;
    // An array has no named fields, yet the first poll still writes both records, and the UI frame
    // count survives because it comes from the argument.
    media_diagnostics::record_media_state(fresh, Json::array({1, 2}), 3, other.sink());
    ASSERT_EQ(other.events.size(), 2u);
    EXPECT_EQ(other.events[0].second.dump(), "{}");
    EXPECT_EQ(other.events[1].second.dump(), R"({"uiFrames":3})");
}

}  // namespace
