// Two clients through the stand-in's media server (Janus) on loopback, 640 x 360 at
// 15 fps, each in a process of its own: time to the first remote picture, glass-to-glass
// delay of the synthetic picture (from its generation in the sender to its BGRA copy in
// the receiver, both on the system's monotonic clock; the bar's position tells which
// picture arrived; the jitter buffer as the product sets it), and CPU time per second of
// the sender, of the receiver and of Janus.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "call/call_host.hpp"
#include "rtc/webrtc_engine.hpp"
#include "rtc_auth/credentials.hpp"
#include "support/stand_in.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Signing and entering the room use the same value for both clients.
constexpr std::uint32_t APP = 1400000001;
// Counted from the first picture that arrives, so joining the room and starting the stream stay
// out of the averages.
constexpr auto WARMUP = std::chrono::seconds(2);
constexpr auto MEASURED = std::chrono::seconds(10);

double cpu_seconds() {
    // This clock adds up the CPU time of all threads in the process, so a client's worker threads
    // are included.
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::int64_t mono_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Fields of /proc/<pid>/stat after the command name.
std::vector<std::string> stat_fields(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The command name stands in parentheses and may itself contain spaces or parentheses, so the
    // split starts after the last one. Index 0 is then the state, 1 the parent's pid, 11 and 12
    // the user and system time. A process that is gone gives an empty list.
    auto close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> out;
    for (std::string f; rest >> f;) out.push_back(f);
    return out;
}

std::string command_name(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The media server the stand-in (a child of this process) started.
int find_janus() {
    DIR* dir = opendir("/proc");
    int found = -1;
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        // Entries that are not processes have names without a leading number; atoi gives 0 for
        // them and they are skipped.
        const int pid = std::atoi(e->d_name);
        if (pid <= 0 || command_name(pid) != "janus") continue;
        auto f = stat_fields(pid);
        if (f.size() < 2) continue;
        auto parent = stat_fields(std::atoi(f[1].c_str()));
        // Accepts a janus whose parent's parent is this process, so another instance running on
        // the machine is not measured by mistake.
        if (parent.size() > 1 && std::atoi(parent[1].c_str()) == getpid()) found = pid;
    }
    if (dir) closedir(dir);
    return found;
}

double process_cpu_seconds(int pid) {
    auto f = stat_fields(pid);  // utime and stime
    if (f.size() < 13) return 0;
    // The kernel reports these times in clock ticks. At 100 ticks per second, 150 user and 50
    // system ticks give 2 s.
    return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Looks at the first row and takes pixels whose green exceeds 190 as the bar. Without such a pixel
// the result is -1.
int bar_position(const std::vector<std::uint8_t>& bgra, std::uint32_t width) {
    int left = -1, right = -1;
    for (std::uint32_t x = 0; x < width; ++x)
        if (bgra[x * 4 + 1] > 190) {
            if (left < 0) left = static_cast<int>(x);
            right = static_cast<int>(x);
        }
    if (left < 0) return -1;
    // The bar may be cut off at a side, so the position is measured from the edge that lies inside
    // the picture. Columns 0 to 31 give 31 - 21 = 10; columns 608 to 639 reach the right side and
    // give 608 + 21 = 629.
    return right < static_cast<int>(width) - 1 ? right - 21 : left + 21;
}

// What the receiving process reports: a picture (bar position, arrival time) or, at the
// end, its CPU time over the measured span (position -2).
struct Record {
    // Also -1 when no bar was found or the picture is not 640 wide; such a picture counts towards
    // the frame rate but gives no delay.
    std::int32_t position;
    std::int64_t at_ns;
    // In seconds, and 0 in the records of pictures.
    double cpu;
};

// The receiving client: reports every new picture until told to stop ('s'); 'm' starts the CPU count.
[[noreturn]] void receive(int control, int report) {
    int window = 0;
    call::Host::Options options{&window, nullptr, nullptr, [](void*) { return true; }};
    call::Host host(options);
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    // Same room and secret as the sender; besides the user name, just the last flag differs.
    host.enter_room(APP, "receiver", rtc_auth::sign_user_sig("bench-secret", APP, "receiver", now), "bench", "", true,
                    false, false);
    // Without this the read below would wait for a command and no picture would be fetched
    // meanwhile.
    fcntl(control, F_SETFL, O_NONBLOCK);
    // A 640 x 360 BGRA picture takes 921,600 bytes, so 16 MiB leaves ample room.
    std::vector<std::uint8_t> buffer(16 * 1024 * 1024);
    std::uint64_t seq = 0;
    double cpu_start = 0;
    for (;;) {
        char c = 0;
        if (read(control, &c, 1) == 1) {
            if (c == 'm') cpu_start = cpu_seconds();
            if (c == 's') break;
        }
        host.state_json();
        std::uint32_t w = 0, h = 0;
        std::int32_t rotation = 0;
        std::uint64_t got = 0;
        const auto n = host.copy_frame("sender", seq, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &w, &h,
                                       &got, &rotation);
        if (n > 0) {
            seq = got;
            // The width test matters because the parent uses the position as an index into 640
            // entries. Braced initialisers run from left to right, so the time is taken after the
            // row has been scanned.
            Record r{w == 640 ? bar_position(buffer, w) : -1, mono_ns(), 0};
            // A record is far smaller than the size up to which a pipe write is atomic, so the
            // parent reads whole records.
            if (write(report, &r, sizeof r) != sizeof r) break;
        }
        // Polling every 2 ms can add about that much to a measured delay.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Record end{-2, mono_ns(), cpu_seconds() - cpu_start};
    if (write(report, &end, sizeof end) != sizeof end) _exit(1);
    host.leave();
    // Ends the forked child without running the exit handlers and static destructors it inherited
    // from the benchmark process.
    _exit(0);
}

void BM_CallThroughMediaServer(benchmark::State& state) {
    setenv("YALO_RTC_SECRET", "bench-secret", 1);
    yalo::test::StandIn service;
    // Set before either client is created, and inherited by the child through fork.
    setenv(rtc::SERVICE_URL_VARIABLE, service.url().c_str(), 1);
    // The media server starts at the first call; the figures are those of calls after it.
    if (service.call("GET", "v1/rtc/server").status != 200) {
        state.SkipWithError("the media server did not start");
        return;
    }
    // Has to follow the call above, which starts the server. If nothing is found, -1 leads to a
    // CPU time of 0.
    const int janus = find_janus();
    double first_ms = 0, median_ms = 0, p95_ms = 0, fps = 0, sender_cpu = 0, receiver_cpu = 0, janus_cpu = 0;
    for (auto _ : state) {
        int control[2], report[2];
        if (pipe(control) != 0 || pipe(report) != 0) {
            state.SkipWithError("no pipes");
            return;
        }
        // Taken before the fork, so the time to the first picture includes starting the receiver
        // and both clients joining.
        const auto entered = Clock::now();
        // The sender is created after the fork, because a child gets a copy of the calling thread
        // alone and could not use a client whose threads were left behind.
        const pid_t child = fork();
        if (child == 0) {
            close(control[1]);
            close(report[0]);
            receive(control[0], report[1]);
        }
        close(control[0]);
        close(report[1]);
        // Lets the loop below empty the pipe and go on as soon as no record is waiting.
        fcntl(report[0], F_SETFL, O_NONBLOCK);
        int window = 0;
        call::Host sender({&window, nullptr, nullptr, [](void*) { return true; }});
        const auto now = static_cast<std::uint64_t>(std::time(nullptr));
        sender.enter_room(APP, "sender", rtc_auth::sign_user_sig("bench-secret", APP, "sender", now), "bench", "", true,
                          false, true);
        // Generation time by bar position. At 15 pictures per second the 640 entries last about 42
        // s, longer than the 40 s limit of a run, so no entry is reused while it may still be
        // needed.
        std::array<std::int64_t, 640> sent_at{};
        std::vector<double> delays;
        std::uint64_t received = 0;
        Clock::time_point warmup_end{}, end{};
        double cpu_start = 0, janus_start = 0;
        bool measuring = false, stopped = false;
        std::uint64_t count = sender.synthetic_video_count();
        for (;;) {
            sender.state_json();
            if (sender.synthetic_video_count() != count) {
                count = sender.synthetic_video_count();
                // Picture number count has its bar at column (count - 1) % 640: picture 1 at 0,
                // picture 641 at 0 again. The new count is noticed within a polling step of about
                // 2 ms.
                sent_at[(count - 1) % 640] = mono_ns();
            }
            Record r{};
            while (read(report[0], &r, sizeof r) == sizeof r) {
                if (r.position == -2) {
                    // CPU seconds over the 10 s span become milliseconds per second: 1.5 s gives
                    // 150.
                    receiver_cpu = r.cpu * 1000.0 / std::chrono::duration<double>(MEASURED).count();
                    goto done;  // the receiver's report closes the run
                }
                const auto t = Clock::now();
                // A default time point means that no picture has come yet. The first one fixes the
                // end of the warm-up and is itself not counted.
                if (warmup_end == Clock::time_point{}) {
                    first_ms = std::chrono::duration<double, std::milli>(t - entered).count();
                    warmup_end = t + WARMUP;
                } else if (measuring) {
                    ++received;
                    if (r.position >= 0) delays.push_back((r.at_ns - sent_at[r.position]) / 1e6);
                }
            }
            {
                const auto t = Clock::now();
                if (!measuring && warmup_end != Clock::time_point{} && t >= warmup_end) {
                    measuring = true;
                    cpu_start = cpu_seconds();
                    janus_start = process_cpu_seconds(janus);
                    end = t + MEASURED;
                    // Sent as the sender's and Janus's counts start, so all three CPU figures
                    // cover nearly the same span.
                    if (write(control[1], "m", 1) != 1) break;
                }
                // The sender's and Janus's figures are taken before the receiver is told to stop.
                // The loop then goes on until the receiver's closing record arrives.
                if (measuring && !stopped && t >= end) {
                    stopped = true;
                    sender_cpu = (cpu_seconds() - cpu_start) * 1000.0 / std::chrono::duration<double>(MEASURED).count();
                    janus_cpu = (process_cpu_seconds(janus) - janus_start) * 1000.0 /
                                std::chrono::duration<double>(MEASURED).count();
                    if (write(control[1], "s", 1) != 1) break;
                }
                if (t - entered > std::chrono::seconds(40)) {
                    state.SkipWithError("no end of the run");
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    done:
        fps = static_cast<double>(received) / std::chrono::duration<double>(MEASURED).count();
        if (!delays.empty()) {
            std::sort(delays.begin(), delays.end());
            // With 150 sorted delays the median is entry 75 and the 95th percentile entry 142.
            // Without delays both stay 0.
            median_ms = delays[delays.size() / 2];
            p95_ms = delays[std::min(delays.size() - 1, delays.size() * 95 / 100)];
        }
        sender.leave();
        close(control[1]);
        close(report[0]);
        waitpid(child, nullptr, 0);
    }
    state.counters["first_frame_ms"] = first_ms;
    state.counters["fps"] = fps;
    state.counters["g2g_median_ms"] = median_ms;
    state.counters["g2g_p95_ms"] = p95_ms;
    state.counters["sender_cpu_ms_per_s"] = sender_cpu;
    state.counters["receiver_cpu_ms_per_s"] = receiver_cpu;
    state.counters["janus_cpu_ms_per_s"] = janus_cpu;
}

// One iteration is a whole call of more than 12 s, so it is not repeated. Real time is used
// because the loop spends most of it asleep, which CPU time would not show.
BENCHMARK(BM_CallThroughMediaServer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
