// The live classroom on loopback: a pen move on the teacher's board until its preview
// is painted on the student's board (median and 99th percentile), beside the bare
// delivery of a custom message between two call hosts in the same media room and the
// same run; and the CPU an idle lesson costs (calls on, audio only, nobody drawing).
// Both room views run in one offscreen process, each in its own window and call,
// joined through the stand-in's media server as the product joins them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "control/room/room.hpp"
#include "core/uuid.hpp"
#include "gui/gui.hpp"
#include "scene/media/native_host.hpp"
#include "sample_lesson.hpp"
#include "support/stand_in.hpp"
#include "support/ui_app.hpp"
#include "workspace/room/room_view.hpp"

namespace {

using control::Json;
using Clock = std::chrono::steady_clock;
namespace room = workspace::room;

constexpr int MOVES = 200;
constexpr int MESSAGES = 200;
constexpr double LIVE_TICK_MS = 16.7;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, int p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(p) / 100)];
}

struct Seat {
    gui::Entity<room::RoomView> view;
    gui::WindowHandle window;
};

// A bare call host in the class's media room, with tokens of the stand-in's test endpoint.
std::shared_ptr<scene::media::NativeHost> bare_host(const yalo::test::StandIn& service, const std::string& media_room,
                                                    const std::string& user) {
    static int window = 0;
    auto reply = service.call("POST", "_test/rtc/token", Json{{"roomId", media_room}, {"seconds", 600}});
    if (reply.status != 200) return nullptr;
    scene::media::RtcCredentials c;
    c.sdk_app_id = 1400000001;
    c.user_id = user;
    c.user_sig = reply.body.value("token", std::string());
    c.private_map_key = reply.body.value("privateMapKey", std::string());
    auto host = scene::media::NativeHost::create(&window);
    host->enter_room(c, media_room, true, false, false);
    return host;
}

gui::App& offscreen_app() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never destroyed: the web engine's exit routine outlives a static application.
    return test_support::ui_app("bench_classroom");
}

// The teacher and the student in the sample lesson, each room view in its own window
// and call; the error text when they could not be seated.
struct Lesson {
    gui::App& app;
    yalo::test::StandIn service{{"--sample"}};
    std::optional<Seat> t, s;
    std::string error;

    Lesson() : app(offscreen_app()) {
        setenv("YALO_RTC_SERVICE_URL", service.url().c_str(), 1);
        bench::SampleLesson sample(service.url());
        auto seat = [&](const control::ControlClient& who, bool as_teacher, float x) -> std::optional<Seat> {
            auto joined = control::room::join_session(who, sample.tenant, sample.lesson, as_teacher,
                                                      core::Uuid::random().to_string());
            if (!joined) return std::nullopt;
            auto media = app.create<scene::media::MediaSession>([](gui::Context<scene::media::MediaSession>& cx) {
                return scene::media::MediaSession::create(cx);
            });
            auto view = room::RoomView::open(app, std::make_shared<control::room::RoomHandle>(std::move(*joined)),
                                             "bench", sample.overview.courses.front().id, media, true, true);
            gui::WindowOptions options;
            options.bounds = gui::Bounds{{x, 0}, {1100, 720}};
            auto opened = app.open_window(options, [view](gui::Window&, gui::App&) { return gui::AnyView(view); });
            if (!opened) return std::nullopt;
            return Seat{view, *opened};
        };
        t = seat(sample.teacher, true, 0);
        s = seat(sample.student, false, 1200);
        if (!t || !s) {
            error = "a room could not be entered";
            return;
        }
        auto in_call = [](const Seat& x) { return x.view.read().live_context().has_value(); };
        if (!app.run_until([&] { return in_call(*t) && in_call(*s); }, std::chrono::seconds(60)))
            error = "the calls did not join";
    }
    ~Lesson() {
        if (t)
            if (auto* w = t->window.get()) w->close();
        if (s)
            if (auto* w = s->window.get()) w->close();
        app.run_for(std::chrono::milliseconds(200));
    }
};

void BM_InkPreviewAcrossTheCall(benchmark::State& state) {
    Lesson lesson;
    if (!lesson.error.empty()) return state.SkipWithError(lesson.error.c_str());
    gui::App& app = lesson.app;
    auto& service = lesson.service;
    auto& t = lesson.t;
    auto& s = lesson.s;
    const std::string media_room = s->view.read().state.snapshot["mediaPlan"].value("providerRoomId", "");
    auto sender = bare_host(service, media_room, "bench_a");
    auto receiver = bare_host(service, media_room, "bench_b");
    auto joined = [](const std::shared_ptr<scene::media::NativeHost>& h) {
        return h && h->state().value("phase", 0) == 2;
    };
    if (!app.run_until([&] { return joined(sender) && joined(receiver); }, std::chrono::seconds(30))) {
        state.SkipWithError("the bare hosts did not join");
        return;
    }

    for (auto _ : state) {
        // The bare channel: one message until the other host has it, past the send pacing.
        std::vector<double> deliveries;
        std::vector<std::uint8_t> payload(scene::PdfLiveView::BYTES, 0);
        for (int i = 0; i < MESSAGES; ++i) {
            payload[0] = static_cast<std::uint8_t>(i);
            app.run_for(std::chrono::milliseconds(80));
            const auto start = Clock::now();
            if (!sender->send_message(room::PDF_VIEW_COMMAND, payload)) continue;
            bool got = app.run_until([&] {
                auto m = receiver->pop_message(room::PDF_VIEW_COMMAND);
                return m && m->data == payload;
            }, std::chrono::seconds(5));
            if (got) deliveries.push_back(ms(Clock::now() - start));
        }

        // The pen: moves of one gesture on the teacher's window until the student's board
        // has painted a preview ending at the moved point.
        gui::Window& tw = *t->window.get();
        tw.draw_now();
        auto area = tw.element_bounds("object-drop-target");
        if (!area || deliveries.empty()) {
            state.SkipWithError("no board to draw on, or no message delivered");
            break;
        }
        const auto& student_board = s->view.read().board;
        const auto& teacher_board = t->view.read().board;
        gui::Point origin = area->center();
        origin.x -= 200;
        std::vector<double> moves;
        tw.simulate_mouse_down(origin);
        for (int i = 1; i <= MOVES; ++i) {
            if (i % 40 == 0) {  // a fresh stroke now and then, as a hand writes
                tw.simulate_mouse_up({origin.x + 3.0f * 40, origin.y});
                app.run_for(std::chrono::milliseconds(300));
                origin.y += 12;
                tw.simulate_mouse_down(origin);
            }
            app.run_for(std::chrono::milliseconds(60 + (i * 37) % 70));
            const auto paints = student_board.read().preview_paints;
            const auto start = Clock::now();
            tw.simulate_mouse_move({origin.x + 3.0f * (i % 40), origin.y + 8.0f * ((i / 3) % 2)}, gui::MouseButton::Left);
            const auto* draw = std::get_if<scene::Gesture::Draw>(&teacher_board.read().model.gesture.value);
            if (!draw || draw->points.empty()) continue;
            const scene::Vec2 target = draw->points.back();
            const bool painted = app.run_until([&] {
                const auto& b = student_board.read();
                if (b.preview_paints == paints) return false;
                for (const auto& [p, _] : b.ink_previews)
                    if (p.stroke_id == draw->id && !p.points.empty() && p.points.back() == target) return true;
                return false;
            }, std::chrono::seconds(5));
            if (painted) moves.push_back(ms(Clock::now() - start));
        }
        tw.simulate_mouse_up(origin);
        if (moves.empty()) {
            state.SkipWithError("no preview reached the other board");
            break;
        }
        const double delivery = percentile(deliveries, 50), delivery99 = percentile(deliveries, 99);
        std::printf("custom message delivery (bare hosts)  median %8.3f ms   p99 %8.3f ms   (%zu)\n", delivery,
                    delivery99, deliveries.size());
        std::printf("pen move to painted preview           median %8.3f ms   p99 %8.3f ms   (%zu)\n",
                    percentile(moves, 50), percentile(moves, 99), moves.size());
        std::printf("latency / (delivery + 75 ms + 16.7 ms): median %.2f   p99 %.2f\n",
                    percentile(moves, 50) / (delivery + 75 + LIVE_TICK_MS),
                    percentile(moves, 99) / (delivery99 + 75 + LIVE_TICK_MS));
    }
}

BENCHMARK(BM_InkPreviewAcrossTheCall)->Iterations(1)->Unit(benchmark::kMillisecond);

// CPU time of each thread of this process so far, in clock ticks, by thread name;
// the UI thread (the process's own id) under "ui".
std::map<std::string, long> thread_ticks() {
    std::map<std::string, long> out;
    const std::string self = std::to_string(getpid());
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        std::getline(in, line);
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::string name = e->d_name == self ? "ui" : line.substr(open + 1, close - open - 1);
        // Numbered workers of one pool are one line.
        while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back()))) name.pop_back();
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        out[name] += utime + stime;
    }
    closedir(dir);
    return out;
}

// Both calls on with the cameras off and nobody drawing: the CPU of this process (the
// two clients) per client, overall and by thread. The stand-in and its media server
// run in processes of their own and are not counted.
void BM_IdleLesson(benchmark::State& state) {
    Lesson lesson;
    if (!lesson.error.empty()) return state.SkipWithError(lesson.error.c_str());
    gui::App& app = lesson.app;
    for (Seat* seat : {&*lesson.t, &*lesson.s})
        (void)seat->view.read().media.update([](scene::media::MediaSession& m,
                                                gui::Context<scene::media::MediaSession>& cx) {
            if (m.camera_on()) m.toggle_camera(true, cx);
        });
    auto cameras_off = [&] {
        return !lesson.t->view.read().media.read().camera_on() && !lesson.s->view.read().media.read().camera_on();
    };
    if (!app.run_until(cameras_off, std::chrono::seconds(10))) {
        state.SkipWithError("a camera stayed on");
        return;
    }
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (auto _ : state) {
        app.run_for(std::chrono::seconds(5));  // the join's and the camera's aftermath
        const auto before = thread_ticks();
        const auto begin = Clock::now();
        app.run_for(std::chrono::seconds(15));
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        const auto after = thread_ticks();
        auto share = [&](long ticks) { return 100.0 * static_cast<double>(ticks) / hz / seconds / 2; };
        long total = 0;
        std::vector<std::pair<long, std::string>> rows;
        for (const auto& [name, ticks] : after) {
            auto b = before.find(name);
            const long used = ticks - (b == before.end() ? 0 : b->second);
            total += used;
            if (used > 0) rows.emplace_back(used, name);
        }
        std::sort(rows.rbegin(), rows.rend());
        std::printf("idle lesson %.0f s: %.1f %% of a core per client (two clients, audio only)\n", seconds,
                    share(total));
        for (std::size_t i = 0; i < rows.size() && i < 8; ++i)
            std::printf("  %-16s %5.1f %%\n", rows[i].second.c_str(), share(rows[i].first));
    }
}

BENCHMARK(BM_IdleLesson)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
