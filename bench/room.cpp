// Live room on loopback: a command's round trip (queued to result) and the delivery
// of its event to a second client, median and 99th percentile over 1,000 commands,
// beside the round trip of a bare WebSocket echo on the same stand-in service; and the
// user interface's read of a full room state, shared against copied.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "control/overview.hpp"
#include "control/room/room.hpp"
#include "core/uuid.hpp"
#include "service.hpp"

namespace {

using control::Json;
using Clock = std::chrono::steady_clock;

// Also the number of echoes, so both medians rest on equally many samples.
constexpr int COMMANDS = 1000;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its own copy because sorting would disturb the caller's order. It needs at least one
// sample. With 1,000 samples the median is element 500, the upper of the two middle ones, and the
// 99th percentile is element 990.
std::pair<double, double> median_p99(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

void report(const char* what, const std::vector<double>& samples) {
    auto [median, p99] = median_p99(samples);
    std::printf("%-28s median %8.3f ms   p99 %8.3f ms\n", what, median, p99);
}

// Everything before the loop is preparation and stays out of the library's time. The useful
// figures are the ones printed by report(), taken from separate clock readings around each command
// and echo.
void BM_RoomCommands(benchmark::State& state) {
    bench::Service service;
    if (service.url.empty()) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    auto teacher = *control::ControlClient::create(service.url);
    auto student = *control::ControlClient::create(service.url);
    (void)control::dev_login(teacher, "teacher");
    (void)control::dev_login(student, "student");
    auto overview = *control::load_overview(teacher);
    auto student_overview = *control::load_overview(student);
    const std::string tenant = *overview.tenant;
    Json course = {{"title", "bench"}, {"teacherIds", Json::array({overview.account.user.id})}};
    // The order matters from here: the enrolment and the lesson both use the id of the course
    // created by this request, and both clients then join that lesson.
    auto c = *teacher.request<Json>("POST", *control::tenant_path(tenant, "courses"), course);
    Json enrol = {{"userId", student_overview.account.user.id}, {"role", "student"}, {"status", "active"},
                  {"expectedVersion", "0"}};
    (void)teacher.request<Json>("PUT", *control::tenant_path(tenant, "courses/" + c["id"].get<std::string>() + "/enrollments"), enrol);
    Json lesson = {{"courseId", c["id"]}, {"title", "bench"}, {"startsAt", "2030-01-01T00:00:00Z"},
                   {"endsAt", "2030-01-01T01:00:00Z"}, {"timeZone", "Pacific/Auckland"}};
    auto l = *teacher.request<Json>("POST", *control::tenant_path(tenant, "lessons"), lesson);
    auto t = control::room::join_session(teacher, tenant, l["id"].get<std::string>(), true,
                                         core::Uuid::random().to_string());
    auto s = control::room::join_session(student, tenant, l["id"].get<std::string>(), false,
                                         core::Uuid::random().to_string());
    if (!t || !s) {
        state.SkipWithError("join failed");
        return;
    }
    // Let the student see the teacher's join before the teacher's commands start.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    for (auto _ : state) {
        std::vector<double> round_trips, deliveries, echoes;
        for (int i = 0; i < COMMANDS; ++i) {
            // Alternating true and false makes each command change the hand, so the student's
            // state still shows the opposite value until the new event arrives.
            const bool raised = i % 2 == 0;
            const auto before = s->state().snapshot;
            // The clock starts before the first attempt to send, so retries while the room refuses
            // a command count towards both times.
            const auto start = Clock::now();
            while (!t->send_command("hand.set", Json{{"raised", raised}})) std::this_thread::yield();
            std::optional<Clock::time_point> settled, delivered;
            // One thread polls both clients, and the loop ends only when the teacher's command is
            // no longer pending and the student sees the new value. Waiting for both keeps the
            // previous command's event from being taken for the next one's.
            while (!settled || !delivered) {
                if (!settled && !t->state().command_pending) settled = Clock::now();
                if (!delivered) {
                    // A snapshot without hands counts as an empty list, and polling goes on. A
                    // hand without the raised field is given the opposite value, so it cannot
                    // match. Whose hand it is goes unchecked, because only the teacher sends
                    // commands here.
                    const Json hands = s->state().snapshot.value("hands", Json::array());
                    for (const auto& h : hands)
                        if (h.value("raised", !raised) == raised) delivered = Clock::now();
                }
                std::this_thread::yield();
            }
            round_trips.push_back(ms(*settled - start));
            // Measured from the same start as the round trip, so it is the whole delay from
            // sending and can be shorter than the round trip.
            deliveries.push_back(ms(*delivered - start));
        }
        auto echo = control::room::ControlSocket::open(teacher.base_url(), "_test/echo", {});
        if (!echo) {
            state.SkipWithError("echo socket failed");
            return;
        }
        for (int i = 0; i < COMMANDS; ++i) {
            const auto start = Clock::now();
            (void)echo->send_json(Json{{"type", "ping"}, {"n", i}});
            std::optional<Json> back;
            // Reads repeat until one yields a message. Only one ping is under way at a time, so
            // its number is not compared with the reply.
            while (!back) {
                auto read = echo->read_json();
                if (!read) break;
                back = *read;
            }
            echoes.push_back(ms(Clock::now() - start));
        }
        report("command round trip", round_trips);
        report("event delivery (other client)", deliveries);
        report("bare WebSocket echo", echoes);
        // Divides the medians, not the means, so a few slow samples hardly move it: 2 ms against
        // 0.5 ms prints 4.0x.
        std::printf("round trip / echo (median): %.1fx\n", median_p99(round_trips).first / median_p99(echoes).first);
    }
}

// A single iteration, since the body already repeats the command and the echo COMMANDS times; the
// library's reported time covers that whole series.
BENCHMARK(BM_RoomCommands)->Iterations(1)->Unit(benchmark::kMillisecond);

// The user interface's read of a full room state (1,000 participants and hands, 500
// chat messages): the shared published version against a copy of it.
control::room::RoomShared& full_room() {
    static control::room::RoomShared shared;
    // The static initialiser runs the filling once, however many benchmarks ask for the room. The
    // write handle is released when the lambda ends, before the caller can take a view.
    static const bool filled = [] {
        auto s = shared.write();
        s->snapshot = Json{{"participants", Json::array()}, {"hands", Json::array()}};
        for (int i = 0; i < 1000; ++i) {
            const std::string id = core::Uuid::random().to_string();
            s->snapshot["participants"].push_back(
                Json{{"id", id}, {"displayName", "学生 " + std::to_string(i)}, {"role", "student"}, {"status", "present"}});
            s->snapshot["hands"].push_back(Json{{"participantId", id}, {"raised", true}});
        }
        for (int i = 0; i < 500; ++i) s->chat.push_back(Json{{"id", std::to_string(i)}, {"text", "你好"}});
        // Counted as a change, as readers such as room_tick compare this number to notice one.
        ++s->change_count;
        return true;
    }();
    (void)filled;
    return shared;
}

void BM_RoomStateView(benchmark::State& state) {
    // Fetched before the loop, so filling the room is not timed.
    auto& shared = full_room();
    for (auto _ : state) benchmark::DoNotOptimize(shared.view());
}
BENCHMARK(BM_RoomStateView)->Unit(benchmark::kMicrosecond);

void BM_RoomStateCopy(benchmark::State& state) {
    auto& shared = full_room();
    // Takes the same view and then copies the state it points to, so the difference from
    // BM_RoomStateView is the cost of making and destroying the copy.
    for (auto _ : state) benchmark::DoNotOptimize(control::room::RoomState(*shared.view()));
}
BENCHMARK(BM_RoomStateCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
