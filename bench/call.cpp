// Two call hosts through the stand-in's media server (Janus) on loopback, 640 x 360 at
// 15 fps: time to the first remote picture, glass-to-glass delay of the synthetic
// picture (from its generation to its BGRA copy at the other host; the bar's position
// tells which picture arrived; the jitter buffer as the product sets it), and CPU time
// per second of this process (both clients) and of Janus.
#include <benchmark/benchmark.h>

#include <dirent.h>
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

#include "call_host.hpp"
#include "rtc/webrtc_engine.hpp"
#include "rtc_auth/credentials.hpp"
#include "support/stand_in.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Fields of /proc/<pid>/stat after the command name.
std::vector<std::string> stat_fields(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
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
        const int pid = std::atoi(e->d_name);
        if (pid <= 0 || command_name(pid) != "janus") continue;
        auto f = stat_fields(pid);
        if (f.size() < 2) continue;
        auto parent = stat_fields(std::atoi(f[1].c_str()));
        if (parent.size() > 1 && std::atoi(parent[1].c_str()) == getpid()) found = pid;
    }
    if (dir) closedir(dir);
    return found;
}

double process_cpu_seconds(int pid) {
    auto f = stat_fields(pid);  // utime and stime are fields 14 and 15 of the whole line
    if (f.size() < 13) return 0;
    return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int bar_position(const std::vector<std::uint8_t>& bgra, std::uint32_t width) {
    int left = -1, right = -1;
    for (std::uint32_t x = 0; x < width; ++x)
        if (bgra[x * 4 + 1] > 190) {
            if (left < 0) left = static_cast<int>(x);
            right = static_cast<int>(x);
        }
    if (left < 0) return -1;
    return right < static_cast<int>(width) - 1 ? right - 21 : left + 21;
}

void BM_CallThroughMediaServer(benchmark::State& state) {
    setenv("YALO_RTC_SECRET", "bench-secret", 1);
    yalo::test::StandIn service;
    setenv(rtc::SERVICE_URL_VARIABLE, service.url().c_str(), 1);
    // The media server starts at the first call; the figures are those of calls after it.
    if (service.call("GET", "v1/rtc/server").status != 200) {
        state.SkipWithError("the media server did not start");
        return;
    }
    const std::uint32_t app = 1400000001;
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    int window = 0;
    double first_ms = 0, median_ms = 0, p95_ms = 0, fps = 0, cpu_per_s = 0, janus_per_s = 0;
    for (auto _ : state) {
        call::Host::Options options{&window, nullptr, nullptr, [](void*) { return true; }};
        call::Host sender(options);
        call::Host receiver(options);
        const auto entered = Clock::now();
        sender.enter_room(app, "sender", rtc_auth::sign_user_sig("bench-secret", app, "sender", now), "bench", "",
                          true, false, true);
        receiver.enter_room(app, "receiver", rtc_auth::sign_user_sig("bench-secret", app, "receiver", now), "bench",
                            "", true, false, false);
        std::array<Clock::time_point, 640> sent_at{};
        std::vector<std::uint8_t> buffer(16 * 1024 * 1024);
        std::vector<double> delays;
        std::uint64_t seq = 0, received = 0;
        Clock::time_point warmup_end{}, end{};
        double cpu_start = 0, janus_start = 0;
        int janus = -1;
        std::uint64_t count = sender.synthetic_video_count();
        for (;;) {
            sender.state_json();
            if (sender.synthetic_video_count() != count) {
                count = sender.synthetic_video_count();
                sent_at[(count - 1) % 640] = Clock::now();
            }
            receiver.state_json();
            std::uint32_t w = 0, h = 0;
            std::int32_t rotation = 0;
            std::uint64_t got = 0;
            const auto n = receiver.copy_frame("sender", seq, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                               &w, &h, &got, &rotation);
            const auto t = Clock::now();
            if (n > 0) {
                seq = got;
                if (warmup_end == Clock::time_point{}) {
                    first_ms = std::chrono::duration<double, std::milli>(t - entered).count();
                    warmup_end = t + std::chrono::seconds(2);
                    end = warmup_end + std::chrono::seconds(10);
                } else if (t >= warmup_end) {
                    if (cpu_start == 0) {
                        cpu_start = cpu_seconds();
                        janus = find_janus();
                        janus_start = process_cpu_seconds(janus);
                    }
                    ++received;
                    const int pos = bar_position(buffer, w);
                    if (pos >= 0 && w == 640)
                        delays.push_back(std::chrono::duration<double, std::milli>(t - sent_at[pos]).count());
                }
            }
            if (end != Clock::time_point{} && t >= end) break;
            if (t - entered > std::chrono::seconds(30)) {
                state.SkipWithError("no remote picture");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        fps = static_cast<double>(received) / 10.0;
        cpu_per_s = (cpu_seconds() - cpu_start) * 1000.0 / 10.0;
        janus_per_s = (process_cpu_seconds(janus) - janus_start) * 1000.0 / 10.0;
        if (!delays.empty()) {
            std::sort(delays.begin(), delays.end());
            median_ms = delays[delays.size() / 2];
            p95_ms = delays[std::min(delays.size() - 1, delays.size() * 95 / 100)];
        }
        sender.leave();
        receiver.leave();
    }
    state.counters["first_frame_ms"] = first_ms;
    state.counters["fps"] = fps;
    state.counters["g2g_median_ms"] = median_ms;
    state.counters["g2g_p95_ms"] = p95_ms;
    state.counters["cpu_ms_per_s_both_clients"] = cpu_per_s;
    state.counters["janus_cpu_ms_per_s"] = janus_per_s;
}

BENCHMARK(BM_CallThroughMediaServer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
