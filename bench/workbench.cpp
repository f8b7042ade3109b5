// One frame (render, layout, paint) of the workbench's schedule page with 2,000 lesson
// cards beside one with 20, in one run; each against a 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include "recorder.hpp"
#include "gui/gui.hpp"
#include "shell/embedded_assets.hpp"
#include "workspace/product/product_root.hpp"

namespace {

using workspace::product::ProductRoot;
using workspace::product::Route;

constexpr double FRAME_BUDGET_MS = 1000.0 / 60.0;

// Builds the data in memory, without a service. Months cycle through 12 and days through 28, so
// each date exists in its month: lesson 30 falls on 3 July. The pair repeats after 84 lessons, so
// 2,000 cards share 84 days. Each seventh lesson, starting with the first, is cancelled, which
// brings both states onto the page.
control::Overview schedule_of(int lessons) {
    control::Overview o;
    o.account.user = {"6f1c2b3a-0000-4000-8000-00000000000a", "开发老师"};
    o.account.memberships = {{"6f1c2b3a-0000-4000-8000-000000000001", "owner"}};
    o.tenant = o.account.memberships[0].tenant_id;
    o.courses = {control::Course{"6f1c2b3a-0000-4000-8000-0000000000c1", "中文阅读", {o.account.user.id}, "active", "1"}};
    for (int i = 0; i < lessons; ++i) {
        char id[40], start[32], end[32];
        // The index padded to 12 digits keeps each id unique and shaped like a UUID; its 36
        // characters and the terminator fit the 40 bytes.
        std::snprintf(id, sizeof id, "6f1c2b3a-0000-4000-8000-%012d", i);
        std::snprintf(start, sizeof start, "2030-%02d-%02dT16:00:00+13:00", 1 + i % 12, 1 + i % 28);
        std::snprintf(end, sizeof end, "2030-%02d-%02dT16:45:00+13:00", 1 + i % 12, 1 + i % 28);
        o.lessons.push_back(control::Lesson{id, o.courses[0].id, "第 " + std::to_string(i + 1) + " 课：问候与家庭", start, end,
                                            "Pacific/Auckland", i % 7 == 0 ? "cancelled" : "scheduled", "1"});
    }
    return o;
}

// The members are built in this order and need it: app uses argc and argv, root uses app, and the
// constructor opens the window on root.
struct Fixture {
    int argc = 1;
    char arg0[8] = "bench";
    char* argv[2] = {arg0, nullptr};
    gui::App app{argc, argv, gui::AssetSource::of<shell::EmbeddedAssets>()};
    gui::Entity<ProductRoot> root =
        ProductRoot::open(app, workspace::input::WorkbenchFields::create(app, "http://127.0.0.1:9", 0), false);
    gui::WindowHandle window;

    Fixture() {
        gui::WindowOptions o;
        o.bounds = gui::Bounds{{0, 0}, {1300, 900}};
        // The lambda copies this local handle, so it does not depend on the fixture's address.
        auto r = root;
        window = *app.open_window(o, [r](gui::Window&, gui::App&) { return gui::AnyView(r); });
    }
    // Swaps the data in and draws once, so the first frame of the new schedule is outside the
    // timed loop.
    void show(int lessons) {
        root.update([&](ProductRoot& p, gui::Context<ProductRoot>& cx) {
            p.overview = schedule_of(lessons);
            p.route = Route::plain(Route::Page::Schedule);
            cx.notify();
        });
        window.get()->draw_now();
    }
};

// Built on first use and not deleted, so app and window are not torn down among the static objects
// at exit.
Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

void BM_ScheduleFrame(benchmark::State& state) {
    auto& f = fixture();
    f.show(int(state.range(0)));
    gui::Window& w = *f.window.get();
    for (auto _ : state) {
        // Notifying before each draw puts the render step into the timed frame, though the data is
        // unchanged.
        f.root.update([](ProductRoot&, gui::Context<ProductRoot>& cx) { cx.notify(); });
        w.draw_now();
    }
}
BENCHMARK(BM_ScheduleFrame)->Arg(20)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Builds app and window before the benchmarks, so their cost is in no timing.
    fixture();
    bench::Times times = bench::run_benchmarks(argc, argv);
    for (int n : {20, 2000}) {
        // The key must match the name the library gives a benchmark with an argument, as in
        // BM_ScheduleFrame/20. One that has no time, such as one filtered out, prints no line.
        double ms = times["BM_ScheduleFrame/" + std::to_string(n)];
        if (ms > 0)
            std::printf("schedule page, %d lesson cards: %.2f ms a frame, ratio to 16.7 ms %.2f\n", n, ms, ms / FRAME_BUDGET_MS);
    }
    benchmark::Shutdown();
    return 0;
}
