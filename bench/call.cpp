// Two call hosts on the loopback relay: frames per second and glass-to-glass delay of
// the synthetic picture (from its generation to its BGRA copy at the other host; the
// bar's position tells which picture arrived), and process CPU time per frame.
#include <benchmark/benchmark.h>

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
#include <string>
#include <thread>
#include <vector>

#include "call_host.hpp"
#include "rtc_auth/credentials.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string start_relay(pid_t& pid) {
    int out[2];
    if (pipe(out) != 0) return {};
    pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        setenv("YALO_RTC_SECRET", "bench-secret", 1);
        execl("/usr/bin/python3", "python3", YALO_RELAY_SCRIPT, "--port", "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[256] = {};
    std::string url;
    if (in && std::fgets(line, sizeof line, in)) {
        std::string text(line);
        auto at = text.find("ws://");
        if (at != std::string::npos) url = text.substr(at, text.find_first_of("\r\n", at) - at);
    }
    if (in) std::fclose(in);
    return url;
}

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

int bar_position(const std::vector<std::uint8_t>& bgra, std::uint32_t width) {
    int left = -1, right = -1;
    for (std::uint32_t x = 0; x < width; ++x)
        if (bgra[x * 4] > 200) {
            if (left < 0) left = static_cast<int>(x);
            right = static_cast<int>(x);
        }
    if (left < 0) return -1;
    return right < static_cast<int>(width) - 1 ? right - 21 : left + 21;
}

void BM_CallLoopback(benchmark::State& state) {
    pid_t relay = -1;
    const std::string url = start_relay(relay);
    if (url.empty()) {
        state.SkipWithError("relay did not start");
        return;
    }
    setenv("YALO_RTC_RELAY_URL", url.c_str(), 1);
    const std::uint32_t app = 1400000001;
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    int window = 0;
    double fps = 0, mean_ms = 0, p95_ms = 0, cpu_ms = 0, frames = 0;
    for (auto _ : state) {
        call::Host sender({&window, nullptr, nullptr, nullptr});
        call::Host receiver({&window, nullptr, nullptr, nullptr});
        sender.enter_room(app, "sender", rtc_auth::sign_user_sig("bench-secret", app, "sender", now), "bench", "",
                          true, false, true);
        receiver.enter_room(app, "receiver", rtc_auth::sign_user_sig("bench-secret", app, "receiver", now), "bench",
                            "", true, false, false);
        std::array<Clock::time_point, 640> sent_at{};
        std::vector<std::uint8_t> buffer(16 * 1024 * 1024);
        std::vector<double> delays;
        std::uint64_t seq = 0;
        std::uint64_t received = 0;
        const auto warmup_end = Clock::now() + std::chrono::seconds(2);
        const auto end = warmup_end + std::chrono::seconds(6);
        double cpu_start = 0;
        std::uint64_t count = sender.synthetic_video_count();
        while (Clock::now() < end) {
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
            if (n > 0) {
                seq = got;
                const auto arrived = Clock::now();
                if (arrived >= warmup_end) {
                    if (cpu_start == 0) cpu_start = cpu_seconds();
                    const int pos = bar_position(buffer, w);
                    ++received;
                    if (pos >= 0 && w == 640)  // a picture the encoder scaled down carries no exact index
                        delays.push_back(std::chrono::duration<double, std::milli>(arrived - sent_at[pos]).count());
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        const double cpu = cpu_seconds() - cpu_start;
        frames = static_cast<double>(received);
        fps = frames / 6.0;
        if (received) cpu_ms = cpu * 1000.0 / frames;
        if (!delays.empty()) {
            std::sort(delays.begin(), delays.end());
            double sum = 0;
            for (double d : delays) sum += d;
            mean_ms = sum / static_cast<double>(delays.size());
            p95_ms = delays[std::min(delays.size() - 1, delays.size() * 95 / 100)];
        }
        sender.leave();
        receiver.leave();
    }
    state.counters["fps"] = fps;
    state.counters["frames"] = frames;
    state.counters["g2g_mean_ms"] = mean_ms;
    state.counters["g2g_p95_ms"] = p95_ms;
    state.counters["cpu_ms_per_frame"] = cpu_ms;
    kill(relay, SIGTERM);
    waitpid(relay, nullptr, 0);
}

BENCHMARK(BM_CallLoopback)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
