// Start-up and idle cost of the sign-in landing page beside a minimal Qt Widgets window,
// measured in the same run: under the offscreen platform, and under Xvfb when it is
// installed. The program runs against the stand-in service.
//   first_frame_ms  exec to the first frame put on the screen (median of 5 starts)
//   rss_mib         resident memory after 5 s idle
//   threads         threads after 5 s idle
//   wakeups_per_s   context switches of the main thread over the next 10 s
// Each figure of the program comes with its ratio to the window's (..._x). Goals: first
// frame <= 2.5x, resident <= 2.5x, threads <= 12, wakeups <= 1 a second.
// YALO_STARTUP_EXE names another build of the program to measure (an earlier one, say).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/no_session_bus.hpp"
#include "support/stand_in.hpp"
#include "support/x_server.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An odd count, so the median is a start that really happened.
constexpr int STARTS = 5;
// Counted from the launch, not from the first frame.
constexpr auto SETTLE = 5s;
constexpr auto SPAN = 10s;

// CLOCK_MONOTONIC is the same for all processes on the machine, so a time stamped by the started
// program can be subtracted from one taken here. On Linux steady_clock reads it too, which measure
// relies on when it builds a time point from started_ns.
long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Figures {
    double first_frame_ms = 0, rss_mib = 0, threads = 0, wakeups_per_s = 0;
};

// One started program, its stderr in a file, its home a folder of its own.
class Child {
public:
    // The process id and a running count make each home unique, so two starts share no settings,
    // cache or log. An object exists even when the program cannot be started; first_frame then
    // returns nothing.
    Child(const std::string& exe, const std::string& platform, const std::string& display, const std::string& url)
        : home_(fs::temp_directory_path() / ("yalo-startup-" + std::to_string(getpid()) + "-" + std::to_string(++count_))) {
        fs::create_directories(home_);
        log_ = (home_ / "stderr").string();
        // Taken before the fork, so the cost of creating the process is part of the figure.
        started_ns_ = monotonic_ns();
        pid_ = fork();
        if (pid_ == 0) {
            // From here to the exec this is the child. Its stderr goes to the log that first_frame
            // reads, and its stdout is dropped so that it does not mix with the benchmark's own
            // output.
            const int err = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int null = open("/dev/null", O_WRONLY);
            if (err >= 0) dup2(err, 2);
            if (null >= 0) dup2(null, 1);
            const std::string home = home_.string();
            // Moves settings, caches and data into the new home, so each start is a first start
            // and the user's own files stay out of it.
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
            setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
            setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
            setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
            // An empty display leaves the inherited variable as it is; this is the offscreen case.
            if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
            setenv("DBUS_SESSION_BUS_ADDRESS", yalo::test::NO_SESSION_BUS, 1);
            setenv("YALO_CLASSROOM_URL", url.c_str(), 1);
            setenv("YALO_REPORT_FIRST_FRAME", "1", 1);
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            // Reached only when the exec failed. _exit leaves without running the parent's exit
            // handlers or flushing its copied buffers a second time.
            _exit(127);
        }
    }
    // The program is waited for before its home is removed, so it is no longer writing there. The
    // error code form of remove_all keeps a failed removal from throwing out of the destructor.
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Milliseconds from the fork to the first frame, or nothing within 30 s.
    std::optional<double> first_frame() const {
        // Reads the log again from its start on each pass. The 2 ms pause does not blur the
        // result, because the time comes from the line and not from when it is noticed: started at
        // 1000000000 ns, a line with 1250000000 gives 250 ms.
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in(log_);
            for (std::string line; std::getline(in, line);)
                if (line.starts_with("FIRST_FRAME_NS "))
                    return (std::stoll(line.substr(15)) - started_ns_) / 1e6;
            // A program that has ended without reporting a frame will not report one later, so the
            // wait stops early.
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return std::nullopt;
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    }

    // Returns what follows the colon, blanks and unit included; the callers' atof and atoll skip
    // the blanks and stop at the unit. A missing file or key gives empty text, which they read as
    // 0. Matching at the start of the line keeps voluntary_ctxt_switches from finding the
    // nonvoluntary line.
    std::string status_field(const std::string& file, const std::string& key) const {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(key + ":")) return line.substr(key.size() + 1);
        return {};
    }
    std::string status(const std::string& key) const { return status_field("/proc/" + std::to_string(pid_) + "/status", key); }
    // On Linux the main thread's id equals the process id, so this path holds that thread's
    // counters and leaves the other threads out.
    long long main_thread_switches() const {
        const std::string file = "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/status";
        return std::atoll(status_field(file, "voluntary_ctxt_switches").c_str()) +
               std::atoll(status_field(file, "nonvoluntary_ctxt_switches").c_str());
    }
    long long started_ns() const { return started_ns_; }

private:
    static inline int count_ = 0;
    fs::path home_;
    std::string log_;
    long long started_ns_ = 0;
    pid_t pid_ = -1;
};

// Takes the upper middle of the sorted values, index 2 of 5, and 0 when there are none.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// STARTS starts for the first frame; the first of them stays for the idle figures.
std::optional<Figures> measure(const std::string& exe, const std::string& platform, const std::string& display,
                               const std::string& url) {
    Figures f;
    std::vector<double> frames;
    {
        // The scope ends this program before the next start, so the two do not compete for the
        // processor.
        Child idle(exe, platform, display, url);
        auto first = idle.first_frame();
        if (!first) return std::nullopt;
        frames.push_back(*first);
        // Both programs are sampled at the same age, however fast they drew. If the first frame
        // took longer than SETTLE the sleep returns at once.
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
            std::chrono::nanoseconds(idle.started_ns())) + SETTLE);
        // The kernel gives kB, so 51200 becomes 50 MiB.
        f.rss_mib = std::atof(idle.status("VmRSS").c_str()) / 1024.0;
        f.threads = std::atof(idle.status("Threads").c_str());
        const long long before = idle.main_thread_switches();
        std::this_thread::sleep_for(SPAN);
        // A difference of two running totals: 12 switches over 10 s give 1.2 a second.
        f.wakeups_per_s = (idle.main_thread_switches() - before) / std::chrono::duration<double>(SPAN).count();
    }
    // Begins at 1 because the idle program already gave the first sample. One start without a
    // frame discards the whole measurement.
    for (int i = 1; i < STARTS; ++i) {
        Child again(exe, platform, display, url);
        auto first = again.first_frame();
        if (!first) return std::nullopt;
        frames.push_back(*first);
    }
    f.first_frame_ms = median(frames);
    return f;
}

// Path of a file in the folder of this executable. readlink adds no terminator, so its result sets
// the length; on failure the folder is empty and the name alone remains, relative to the working
// directory.
std::string beside(const std::string& name) {
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return (fs::path(std::string(buffer.data(), n > 0 ? n : 0)).parent_path() / name).string();
}

void run(benchmark::State& state, const std::string& platform) {
    // Lives until this function returns, so the display stays up through both measurements.
    std::optional<yalo::test::XServer> x;
    std::string display;
    if (platform == "xcb") {
        x.emplace("1920x1080x24");
        if (!x->ready()) {
            state.SkipWithError("Xvfb did not start");
            for (auto _ : state) {}
            return;
        }
        display = x->display();
    }
    // Started at the first call and then shared by the offscreen and Xvfb runs.
    static yalo::test::StandIn service;
    std::optional<Figures> app, window;
    for (auto _ : state) {
        window = measure(beside("bench_minimal_window"), platform, display, service.url());
        // A variable that is set but empty counts as unset, and the program named at build time is
        // measured.
        const char* other = std::getenv("YALO_STARTUP_EXE");
        app = measure(other && *other ? other : YALO_EXECUTABLE, platform, display, service.url());
    }
    if (!app || !window) {
        state.SkipWithError("a program showed no frame");
        return;
    }
    // Writes up to three counters: the program's value, the window's with _qt, and their ratio
    // with _x. 300 ms beside 120 ms gives 2.5. A window value of 0 leaves the ratio out instead of
    // dividing by it.
    auto put = [&](const char* name, double ours, double theirs) {
        state.counters[name] = ours;
        state.counters[std::string(name) + "_qt"] = theirs;
        if (theirs > 0) state.counters[std::string(name) + "_x"] = ours / theirs;
    };
    put("first_frame_ms", app->first_frame_ms, window->first_frame_ms);
    put("rss_mib", app->rss_mib, window->rss_mib);
    put("threads", app->threads, window->threads);
    state.counters["wakeups_per_s"] = app->wakeups_per_s;
    state.counters["wakeups_per_s_qt"] = window->wakeups_per_s;
    std::fprintf(stderr,
                 "%s: first frame %.0f ms (Qt window %.0f ms, %.2fx); resident %.1f MiB (%.1f MiB, %.2fx); "
                 "threads %.0f (%.0f); wakeups %.1f/s (%.1f/s)\n",
                 platform.c_str(), app->first_frame_ms, window->first_frame_ms, app->first_frame_ms / window->first_frame_ms,
                 app->rss_mib, window->rss_mib, app->rss_mib / window->rss_mib, app->threads, window->threads,
                 app->wakeups_per_s, window->wakeups_per_s);
}

void BM_StartUpOffscreen(benchmark::State& state) { run(state, "offscreen"); }
void BM_StartUpXvfb(benchmark::State& state) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) {
        state.SkipWithError("Xvfb is not installed");
        for (auto _ : state) {}
        return;
    }
    run(state, "xcb");
}

}  // namespace

// One iteration is enough: it already holds STARTS starts of each program and 15 s of waiting for
// each. The benchmark's own time is that whole run; the results are in the counters.
BENCHMARK(BM_StartUpOffscreen)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpXvfb)->Iterations(1)->Unit(benchmark::kMillisecond);
