// A long lesson on the shared board: the teacher draws 2,000 strokes on a shared PDF,
// turning its page every 50 strokes, while the student's board follows through the
// stand-in. Per stroke: the teacher's local paint while the pen moves, the student's
// board showing the stroke's live preview (the call's message bytes handed over in
// process), and the committed stroke applied on the student's board (its latency, the
// part of it until the student's room state holds the stroke, and the applying tick's
// own cost). Figures are the medians of the 50 strokes up to strokes 100, 1,000 and
// 2,000, with resident memory there. Both boards run in one offscreen process, each on
// its own room connection.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "control/materials.hpp"
#include "control/overview.hpp"
#include "control/room/room.hpp"
#include "gui/gui.hpp"
#include "gui/painter.hpp"
#include "scene/board.hpp"
#include "workspace/cloud_scene/cloud_scene.hpp"
#include "workspace/room/live.hpp"
#include "published_material.hpp"
#include "sample_lesson.hpp"
#include "service.hpp"

namespace {

using control::Json;
using Clock = std::chrono::steady_clock;
using workspace::cloud_scene::CloudScene;

// YALO_BENCH_QUICK: 200 strokes, figures at strokes 100 and 200.
const bool QUICK = std::getenv("YALO_BENCH_QUICK") != nullptr;
const std::vector<int> CHECKPOINTS = QUICK ? std::vector<int>{100, 200} : std::vector<int>{100, 1000, 2000};
constexpr int WINDOW = 50;      // strokes behind each figure
constexpr int TURN_EVERY = 50;  // strokes between page turns
constexpr int SEGMENTS = 8;     // painted frames per stroke while the pen moves

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Root {
    gui::AnyView child;
    gui::AnyElement render(gui::Window&, gui::Context<Root>&) { return std::make_unique<gui::ViewElement>(child); }
};

struct Side {
    control::room::RoomHandle room;
    bool teacher;
    gui::Entity<scene::Board> board;
    gui::WindowHandle window;
    gui::Entity<CloudScene> shared;

    std::shared_ptr<const control::room::RoomState> seen;
    // The room view's tick: a room state that changed goes to the shared board.
    void feed() {
        auto now = room.view();
        if (now == seen) return;
        seen = std::move(now);
        shared.update([this](CloudScene& c, gui::Context<CloudScene>& cx) { c.apply_room(room, teacher, cx); });
    }
    void draw() { window.get()->draw_now(); }
    // The frame the window would draw on its own (a notify asked for one), drawn now.
    void frame() {
        if (window.get()->frame_pending()) draw();
    }
    const scene::BoardObject* on_board(const core::Uuid& id) const { return board.read().model.doc.get(id); }
};

struct Costs {
    std::vector<double> paint, preview, commit, to_room_state, tick;
};

void BM_LongLesson(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char arg0[] = "bench_long_lesson";
    static char* argv[] = {arg0, nullptr};
    // Never destroyed, as in the board tests: destroying it at exit runs a Qt post routine
    // that deletes a GL context after Qt's thread storage is gone (a crash under ASan).
    static gui::App& app = *new gui::App(argc, argv, {});

    bench::Service service({"--sample"});
    if (service.url.empty()) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    bench::SampleLesson sample(service.url);
    auto& [teacher, student, overview, tenant, lesson] = sample;
    const std::string course = overview.courses.front().id;
    const workspace::cloud_scene::Proposal proposal = bench::published_material(sample, 0);  // the PDF

    auto make_side = [&](const control::ControlClient& who, bool as_teacher) -> std::unique_ptr<Side> {
        auto room = control::room::join_session(who, tenant, lesson, as_teacher, core::Uuid::random().to_string());
        if (!room) return nullptr;
        auto media = app.create<scene::media::MediaSession>(
            [](gui::Context<scene::media::MediaSession>& cx) { return scene::media::MediaSession::create(cx); });
        auto board = app.create<scene::Board>(
            [&](gui::Context<scene::Board>& cx) { return scene::Board::create(media, cx); });
        auto root = app.create<Root>([&](gui::Context<Root>&) { return Root{gui::AnyView(board)}; });
        gui::WindowOptions options;
        options.bounds = gui::Bounds{{0, 0}, {1000, 720}};
        options.title = "long lesson";
        auto window = app.open_window(options, [root](gui::Window&, gui::App&) { return gui::AnyView(root); });
        if (!window) return nullptr;
        auto shared = workspace::cloud_scene::open_cloud_scene(app, board, course);
        return std::make_unique<Side>(Side{std::move(*room), as_teacher, board, *window, shared, nullptr});
    };
    auto t = make_side(teacher, true);
    auto s = make_side(student, false);
    if (!t || !s) {
        state.SkipWithError("a board did not join the lesson");
        return;
    }
    // Runs the loop, feeding both boards as the room view's tick does; each draws the frames
    // its window asks for.
    auto until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return app.run_until(
            [&] {
                for (auto* p : {t.get(), s.get()}) {
                    p->feed();
                    p->frame();
                }
                return done();
            },
            limit);
    };
    auto settled = [&] { return t->shared.read().is_settled() && s->shared.read().is_settled(); };
    if (!until([&] { return t->room.state().connected && s->room.state().connected; })) {
        state.SkipWithError("the rooms did not connect");
        return;
    }
    auto pdf = t->shared.update([&](CloudScene& c, gui::Context<CloudScene>& cx) {
        return c.insert(proposal, scene::Vec2{100, 60}, cx);
    });
    auto page_of = [&](const Side& p) -> std::optional<std::uint64_t> {
        const auto* o = p.on_board(*pdf);
        const auto* content = o ? o->content.as<scene::Content::Pdf>() : nullptr;
        if (!content) return std::nullopt;
        return content->page;
    };
    if (!pdf || !until([&] { return page_of(*t) == 0u && page_of(*s) == 0u && settled(); })) {
        state.SkipWithError("the PDF did not reach both boards");
        return;
    }
    const auto pages = static_cast<std::int64_t>(t->on_board(*pdf)->content.as<scene::Content::Pdf>()->pages->size());

    workspace::room::InkChannel channel;
    const workspace::room::LiveContext live{core::Uuid::random(), 1};
    auto parent_of = [&](const scene::Attachment& a) -> std::optional<std::optional<scene::Id>> {
        auto p = t->shared.read().preview_parent(a.parent, a.page.has_value(), a.page.value_or(0));
        if (a.page && p.kind == 1) return std::optional<scene::Id>(p.page);
        if (!a.page && p.kind == 0) return std::optional<scene::Id>();
        return std::nullopt;
    };
    auto sent_at = Clock::now();

    for (auto _ : state) {
        Costs costs;
        std::map<int, double> memory;
        std::uint64_t painted[3] = {0, 0, 0};
        std::int64_t page = 0, step = 1;
        const double start_memory = resident_mib();
        auto at = [](const std::vector<double>& v, int n) {
            return median(std::vector<double>(v.begin() + (n - WINDOW), v.begin() + n));
        };
        std::printf("%d strokes on a %lld-page PDF, a page turn every %d; medians of the %d strokes up to each point\n",
                    CHECKPOINTS.back(), static_cast<long long>(pages), TURN_EVERY, WINDOW);
        std::printf("%-8s %14s %16s %18s %18s %18s %14s\n", "stroke", "local paint", "remote preview", "commit (latency)",
                    "(to room state)", "commit (applied)", "resident");
        for (int n = 1; n <= CHECKPOINTS.back(); ++n) {
            if (n % TURN_EVERY == 0 && pages > 1) {
                if (page + step < 0 || page + step >= pages) step = -step;
                page += step;
                t->board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
                    b.model.selection = *pdf;
                    b.turn_page(step, cx);
                    b.sync_resources(cx);
                });
                if (!until([&] { return page_of(*s) == static_cast<std::uint64_t>(page) && settled(); })) {
                    state.SkipWithError("a page turn did not reach the other board");
                    break;
                }
            }

            // Pen down somewhere on the PDF's page, moved in segments, each painted.
            const auto frame = t->board.read().window_rect(t->on_board(*pdf)->rect);
            const auto& bounds = t->board.read().bounds;
            const float room_x = std::max(1.0f, static_cast<float>(frame.size.width) - 80);
            const float room_y = std::max(1.0f, static_cast<float>(frame.size.height) - 60);
            const scene::Vec2 from{
                static_cast<float>(frame.origin.x - bounds.origin.x) + 10 + static_cast<float>((n * 37) % static_cast<int>(room_x)),
                static_cast<float>(frame.origin.y - bounds.origin.y) + 10 + static_cast<float>((n * 53) % static_cast<int>(room_y))};
            core::Uuid stroke;
            t->board.update([&](scene::Board& b, gui::Context<scene::Board>&) {
                b.model.tool = scene::Tool::Pen;
                b.model.selection.reset();
                b.pointer_down(from);
                stroke = std::get<scene::Gesture::Draw>(b.model.gesture.value).id;
            });
            std::vector<double> paints;
            for (int seg = 0; seg < SEGMENTS; ++seg) {
                const auto begin = Clock::now();
                t->board.update([&](scene::Board& b, gui::Context<scene::Board>&) {
                    for (int j = 1; j <= 3; ++j) {
                        const float k = static_cast<float>(seg * 3 + j);
                        b.pointer_move({from.x + 2.5f * k, from.y + 1.5f * k + (j % 2 ? 2.0f : 0.0f)});
                    }
                });
                t->draw();
                paints.push_back(ms(Clock::now() - begin));
            }
            costs.paint.push_back(median(paints));

            // The open stroke's preview, from the teacher's channel to the student's painted board.
            {
                sent_at = std::max(sent_at + std::chrono::seconds(1), Clock::now());
                const auto begin = Clock::now();
                auto preview = channel.outgoing(t->board.read().model, live, 1, parent_of, sent_at);
                auto bytes = preview ? preview->encode() : std::nullopt;
                auto received = bytes ? scene::InkPreview::decode(*bytes) : std::nullopt;
                auto target = received ? s->shared.read().map_received_preview(*received) : std::nullopt;
                if (!target) {
                    state.SkipWithError("the stroke's preview does not show on the other board");
                    break;
                }
                const auto painted = s->board.read().preview_paints;
                s->board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
                    b.ink_previews = {{std::move(*received), *target}};
                    cx.notify();
                });
                s->draw();
                costs.preview.push_back(ms(Clock::now() - begin));
                if (s->board.read().preview_paints == painted) {
                    state.SkipWithError("the preview was not painted");
                    break;
                }
            }

            // The pen lifts at a varying moment of the shared boards' 150 ms cycle, as in a
            // lesson: right after the last stroke arrived it would lift at one fixed phase,
            // and the figure would count whole cycles.
            {
                const auto pause = std::chrono::milliseconds((n * 61) % 150);
                const auto from_now = Clock::now();
                until([&] { return Clock::now() - from_now >= pause; });
            }
            // Pen up: the stroke is committed and reaches the student's board through the stand-in.
            const auto lifted = Clock::now();
            std::optional<Clock::time_point> in_room_state;
            t->board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
                b.finish_gesture();
                b.sync_resources(cx);
            });
            double last_tick = 0;
            const bool arrived = app.run_until(
                [&] {
                    t->feed();
                    t->frame();
                    const auto begin = Clock::now();
                    s->feed();
                    s->frame();
                    last_tick = ms(Clock::now() - begin);
                    if (!in_room_state && s->shared.read().core.ink.heads.contains(stroke)) in_room_state = Clock::now();
                    return s->on_board(stroke) != nullptr;
                },
                std::chrono::seconds(20));
            if (!arrived) {
                state.SkipWithError("a stroke did not reach the other board");
                break;
            }
            costs.commit.push_back(ms(Clock::now() - lifted));
            costs.to_room_state.push_back(ms(in_room_state.value_or(Clock::now()) - lifted));
            costs.tick.push_back(last_tick);
            // The arrived stroke replaces its preview, as the live channel's receiving side does.
            s->board.update([](scene::Board& b, gui::Context<scene::Board>& cx) {
                b.ink_previews.clear();
                cx.notify();
            });
            if (!until(settled)) {
                state.SkipWithError("the boards did not settle after a stroke");
                break;
            }
            // Each point's row as it is reached: a long run shows its figures on the way.
            if (std::find(CHECKPOINTS.begin(), CHECKPOINTS.end(), n) == CHECKPOINTS.end()) continue;
            memory[n] = resident_mib();
            // Where the memory is: the boards' texture caches, the painter's scaled images,
            // and the strokes' own data (points, heads, board objects) on both boards.
            {
                double ink_textures = 0, pdf_textures = 0, stroke_data = 0;
                for (auto* p : {t.get(), s.get()}) {
                    const auto& b = p->board.read();
                    for (const auto& [key, texture] : b.textures)
                        (key.kind == scene::TextureKey::Kind::InkBitmap ? ink_textures : pdf_textures) +=
                            static_cast<double>(texture.bytes);
                    for (const auto& o : b.model.doc.objects)
                        if (const auto* ink = o.content.as<scene::Content::Ink>())
                            stroke_data += static_cast<double>(sizeof(scene::BoardObject) + sizeof(model::Head)) +
                                           2.0 * static_cast<double>(ink->points ? ink->points->size() * sizeof(scene::Vec2) : 0);
                }
                // How the strokes were painted since the last point: from bitmaps one by
                // one or in ink layers, or as paths while their bitmaps were missing.
                std::uint64_t bitmaps = 0, paths = 0, layered = 0;
                for (auto* p : {t.get(), s.get()}) {
                    const auto& b = p->board.read();
                    bitmaps += b.ink_bitmap_paints;
                    paths += b.ink_path_paints;
                    layered += b.ink_layer_draws;
                }
                std::printf("         strokes painted: %llu from bitmaps, %llu as paths, %llu drawn into layers\n",
                            static_cast<unsigned long long>(bitmaps - painted[0]),
                            static_cast<unsigned long long>(paths - painted[1]),
                            static_cast<unsigned long long>(layered - painted[2]));
                painted[0] = bitmaps;
                painted[1] = paths;
                painted[2] = layered;
                const auto scaled = gui::detail::scaled_image_stats();
                std::printf("         memory: ink bitmaps %.1f MiB, PDF pages %.1f MiB, scaled images %.1f MiB, "
                            "strokes' own data about %.2f MiB\n",
                            ink_textures / 1048576, pdf_textures / 1048576, static_cast<double>(scaled.bytes) / 1048576,
                            stroke_data / 1048576);
            }
            std::printf("%-8d %11.3f ms %13.3f ms %15.3f ms %15.3f ms %15.3f ms %10.1f MiB\n", n, at(costs.paint, n),
                        at(costs.preview, n), at(costs.commit, n), at(costs.to_room_state, n), at(costs.tick, n),
                        memory[n]);
            std::fflush(stdout);
        }
        if (static_cast<int>(costs.commit.size()) < CHECKPOINTS.back()) break;

        // Idle: nobody draws. The room view takes a room state only when it changed (every
        // 100 ms it looks), the boards paint only the frames they ask for, the shared
        // boards' own loops run. Both clients are in this process: half of it is one's.
        {
            const std::uint64_t draws = t->board.read().draws + s->board.read().draws;
            const std::uint64_t lists = t->board.read().stroke_lists + s->board.read().stroke_lists;
            // Bitmaps still to come for the shown strokes are work left from the last page
            // turn, not idling: said with the figure.
            auto ready = [&] {
                return static_cast<int>(t->board.read().stroke_textures_ready()) +
                       static_cast<int>(s->board.read().stroke_textures_ready());
            };
            const int ready_before = ready();
            const auto idle = std::chrono::seconds(QUICK ? 3 : 10);
            const double cpu = cpu_seconds();
            const auto begin = Clock::now();
            while (Clock::now() - begin < idle) {
                app.run_for(std::chrono::milliseconds(100));
                for (auto* p : {t.get(), s.get()}) p->feed();
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
            std::printf("idle %.0f s: %.1f %% of a core per client, %.1f board frames/s, %.1f stroke lists/s per client\n",
                        seconds, 100 * (cpu_seconds() - cpu) / seconds / 2,
                        static_cast<double>(t->board.read().draws + s->board.read().draws - draws) / seconds / 2,
                        static_cast<double>(t->board.read().stroke_lists + s->board.read().stroke_lists - lists) /
                            seconds / 2);
            std::printf("     the shown strokes' bitmaps complete on %d of 2 boards as the idle time began, %d at its end\n",
                        ready_before, ready());
        }

        const int first = CHECKPOINTS.front(), last = CHECKPOINTS.back();
        std::printf("stroke %d / stroke %d: local paint %.2fx, remote preview %.2fx, commit latency %.2fx "
                    "(to the room state %.2fx), commit applied %.2fx; resident %+.1f MiB since the first stroke\n",
                    last, first, at(costs.paint, last) / at(costs.paint, first),
                    at(costs.preview, last) / at(costs.preview, first), at(costs.commit, last) / at(costs.commit, first),
                    at(costs.to_room_state, last) / at(costs.to_room_state, first),
                    at(costs.tick, last) / at(costs.tick, first), memory[last] - start_memory);
    }
    for (auto* p : {t.get(), s.get()}) {
        // Background rasters and loads end before the windows go.
        app.run_until([&] { return p->board.read().pending_textures.empty() && !p->board.read().loading; },
                      std::chrono::seconds(10));
        if (auto* w = p->window.get()) w->close();
    }
    app.run_for(std::chrono::milliseconds(100));
}

BENCHMARK(BM_LongLesson)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
