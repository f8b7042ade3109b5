// The shared board on loopback: a move of a material on the teacher's board until the
// student's board shows it (median and 99th percentile of 500 moves), beside the
// delivery of a room event to the other client in the same run. Both boards run in
// one offscreen process, each with its own room connection, fed every 100 ms as the
// room view feeds them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "control/materials.hpp"
#include "control/overview.hpp"
#include "control/room/room.hpp"
#include "gui/gui.hpp"
#include "scene/board.hpp"
#include "workspace/cloud_scene/cloud_scene.hpp"
#include "published_material.hpp"
#include "room_side.hpp"
#include "sample_lesson.hpp"
#include "service.hpp"

namespace {

using control::Json;
using Clock = std::chrono::steady_clock;
using bench::room_tick;
using bench::Side;
using workspace::cloud_scene::CloudScene;

// YALO_BENCH_QUICK: a short run (the sanitizer pass runs it for its start and end).
const bool QUICK = std::getenv("YALO_BENCH_QUICK") != nullptr;
// A quick run keeps the same steps with fewer samples, so its percentiles say little: the 99th of
// 20 moves is simply the slowest one.
const int MOVES = QUICK ? 20 : 500;
const int EVENTS = QUICK ? 10 : 200;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy and takes the element at size * p / 100, capped at the last one. With 500
// moves p 99 reads index 495 and p 50 index 250. The vector must hold at least one value, since
// index 0 is read even when it is empty.
double percentile(std::vector<double> v, int p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(p) / 100)];
}

void BM_SharedBoardMove(benchmark::State& state) {
    // The last argument keeps a platform already set in the environment. It has to come before the
    // app is built, because Qt picks its platform plugin then.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Static like the app itself: a Qt application keeps referring to argc and argv for as long as
    // it lives.
    static int argc = 1;
    static char arg0[] = "bench_shared_board";
    static char* argv[] = {arg0, nullptr};
    static gui::App app(argc, argv, {});

    // Declared before the clients and both sides, so it is destroyed after them and the server
    // outlives their connections.
    bench::Service service({"--sample"});
    if (service.url.empty()) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    bench::SampleLesson sample(service.url);
    // The names bind by position to the fields of SampleLesson, as references. Reordering those
    // fields would silently swap teacher and student here.
    auto& [teacher, student, overview, tenant, lesson] = sample;
    const workspace::cloud_scene::Proposal proposal = bench::published_material(sample, 1);  // the picture

    // Builds one participant: a room joined with a fresh random id, a media session, a board and
    // the shared scene on that board. The Side sits on the heap so that the raw pointer later
    // given to room_tick stays good.
    auto make_side = [&](const control::ControlClient& who, bool as_teacher) {
        auto room = control::room::join_session(who, tenant, lesson, as_teacher, core::Uuid::random().to_string());
        auto media = app.create<scene::media::MediaSession>(
            [](gui::Context<scene::media::MediaSession>& cx) { return scene::media::MediaSession::create(cx); });
        auto board = app.create<scene::Board>(
            [&](gui::Context<scene::Board>& cx) { return scene::Board::create(media, cx); });
        auto shared = workspace::cloud_scene::open_cloud_scene(app, board, "");
        return std::make_unique<Side>(Side{std::move(*room), as_teacher, board, shared});
    };
    auto t = make_side(teacher, true);
    auto s = make_side(student, false);
    // Both detached tasks share this flag, since no handle to them is kept.
    auto running = std::make_shared<bool>(true);
    gui::spawn(room_tick(t.get(), running)).detach();
    gui::spawn(room_tick(s.get(), running)).detach();
    app.run_for(std::chrono::milliseconds(500));

    for (auto _ : state) {
        // The room's own event delivery: a raised hand until the other client has it.
        std::vector<double> deliveries;
        for (int i = 0; i < EVENTS; ++i) {
            // Raised alternates, so each command changes the state. Sending the same value twice
            // would let the wait below succeed at once and time nothing.
            const bool raised = i % 2 == 0;
            const auto start = Clock::now();
            while (!t->room.send_command("hand.set", Json{{"raised", raised}})) std::this_thread::yield();
            for (;;) {
                bool seen = false;
                // A hand without the member falls back to the opposite value, so it cannot pass
                // for the awaited one. The room state is polled directly, without running the gui
                // loop, which keeps that loop's delay out of this figure.
                for (const auto& h : s->room.state().snapshot.value("hands", Json::array()))
                    seen = seen || h.value("raised", !raised) == raised;
                if (seen) break;
                std::this_thread::yield();
            }
            // The time is taken before waiting for the sender's own command to finish, so that
            // wait is not counted.
            deliveries.push_back(ms(Clock::now() - start));
            while (t->room.state().command_pending) std::this_thread::yield();
        }

        auto id = t->shared.update([&](CloudScene& c, gui::Context<CloudScene>& cx) {
            return c.insert(proposal, scene::Vec2{60, 90}, cx);
        });
        // Dereferences id, so it may run only after the check for a missing id, which comes first
        // in the condition below.
        auto shown_at = [&](float x) {
            const auto* o = s->board.read().model.doc.get(*id);
            return o && o->rect.x == x;
        };
        if (!id || !app.run_until([&] { return shown_at(60); }, std::chrono::seconds(10))) {
            state.SkipWithError("the insert did not reach the other board");
            break;
        }
        std::vector<double> moves;
        for (int i = 0; i < MOVES; ++i) {
            // Gives 100, 301, 102, 303 and so on: even steps land on even numbers and odd steps on
            // odd ones, so no position repeats and an earlier move cannot be mistaken for this
            // one. Whole numbers of this size are exact in a float, which lets shown_at compare
            // with ==.
            const float x = 100.0f + static_cast<float>(i % 2 ? 200 : 0) + static_cast<float>(i);
            const auto start = Clock::now();
            t->board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
                b.model.doc.get(*id)->rect.x = x;
                b.sync_resources(cx);
            });
            // Pumps the one loop that both boards share, so the time covers sending, receiving and
            // applying the move.
            if (!app.run_until([&] { return shown_at(x); }, std::chrono::seconds(10))) {
                state.SkipWithError("a move did not reach the other board");
                break;
            }
            moves.push_back(ms(Clock::now() - start));
        }
        // Empty when the very first move timed out; percentile needs at least one value.
        if (moves.empty()) break;
        const double delivery = percentile(deliveries, 50);
        std::printf("room event delivery (other client)   median %8.3f ms   p99 %8.3f ms\n", delivery,
                    percentile(deliveries, 99));
        std::printf("board move on the other board        median %8.3f ms   p99 %8.3f ms\n", percentile(moves, 50),
                    percentile(moves, 99));
        // Compares like with like, median with median and p99 with p99. With a delivery of 3.3 ms
        // the divisor is 170, so a move of 85 ms prints 0.50.
        std::printf("move / (delivery + 150 ms + 16.7 ms): median %.2f   p99 %.2f\n",
                    percentile(moves, 50) / (delivery + 150 + 16.7),
                    percentile(moves, 99) / (percentile(deliveries, 99) + 150 + 16.7));
    }
    *running = false;
    // Runs the loop a little longer after clearing the flag, so the detached tasks can see it and
    // end before the sides they point to are destroyed.
    app.run_for(std::chrono::milliseconds(200));
}

BENCHMARK(BM_SharedBoardMove)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
