// The product check's waits, phase lists and input-method composition.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

#include "checks/product_board.hpp"
#include "checks/product_ui.hpp"
#include "support/ui_app_end.hpp"
#include "workspace/input/text_input.hpp"

namespace {

namespace pu = checks::product_ui;
using namespace std::chrono_literals;

gui::App& app() { return test_support::ui_app("test_product_check"); }

struct Waited {
    core::Result<std::uint32_t> result = core::fail("not run");
    int checks = 0;
    std::chrono::steady_clock::duration took{};
};

// Runs the wait on the UI loop with a check that first holds at check `holds_at`
// (0: never) or fails at check `fails_at`.
Waited run_wait(std::uint32_t limit, int holds_at, int fails_at, std::chrono::milliseconds period) {
    auto& loop = app();
    Waited w;
    bool done = false;
    auto body = [](std::uint32_t limit, int holds_at, int fails_at, std::chrono::milliseconds period, Waited& w,
                   bool& done) -> gui::Task<> {
        const auto start = std::chrono::steady_clock::now();
        pu::Check check = [&w, holds_at, fails_at]() -> core::Result<bool> {
            ++w.checks;
            if (w.checks == fails_at) return core::fail("broken step");
            return w.checks == holds_at;
        };
        std::string message = "phase did not converge";
        w.result = co_await pu::wait_up_to(limit, std::move(message), std::move(check), period);
        w.took = std::chrono::steady_clock::now() - start;
        done = true;
    };
    auto task = gui::spawn(body(limit, holds_at, fails_at, period, w, done));
    EXPECT_TRUE(loop.run_until([&] { return done; }, 30s));
    return w;
}

TEST(ProductWaits, ACheckThatHoldsAtOnceStillCostsOnePeriod) {
    auto w = run_wait(pu::ROUTE_CHECKS, 1, 0, pu::CHECK_PERIOD);
    ASSERT_TRUE(w.result.has_value());
    EXPECT_EQ(*w.result, 1u);
    EXPECT_GE(w.took, pu::CHECK_PERIOD);
}

TEST(ProductWaits, EachLimitRunsItsCheckAtMostThatOftenThenFailsWithItsMessage) {
    struct Case {
        std::uint32_t limit;
        int holds_at;  // 0: never
        int fails_at;  // 0: never
        std::optional<std::uint32_t> checks;  // none: the wait fails
        const char* failure;
    };
    for (const Case c : {Case{pu::ROUTE_CHECKS, 0, 0, std::nullopt, "phase did not converge"},
                         Case{pu::PHASE_CHECKS, 0, 0, std::nullopt, "phase did not converge"},
                         Case{pu::SHORT_CHECKS, 0, 0, std::nullopt, "phase did not converge"},
                         Case{pu::SHORT_CHECKS, 200, 0, 200u, ""}, Case{pu::SHORT_CHECKS, 201, 0, std::nullopt,
                                                                         "phase did not converge"},
                         Case{pu::PHASE_CHECKS, 0, 7, std::nullopt, "broken step"}}) {
        SCOPED_TRACE(std::to_string(c.limit) + " checks, holding at " + std::to_string(c.holds_at));
        auto w = run_wait(c.limit, c.holds_at, c.fails_at, 0ms);
        if (c.checks) {
            ASSERT_TRUE(w.result.has_value()) << w.result.error();
            EXPECT_EQ(*w.result, *c.checks);
        } else {
            ASSERT_FALSE(w.result.has_value());
            EXPECT_EQ(w.result.error(), c.failure);
            EXPECT_EQ(w.checks, c.fails_at ? c.fails_at : int(c.limit));
        }
    }
    EXPECT_EQ(pu::ROUTE_CHECKS, 400u);
    EXPECT_EQ(pu::PHASE_CHECKS, 300u);
    EXPECT_EQ(pu::SHORT_CHECKS, 200u);
}

TEST(ProductPhases, TheFirstPresentVariableChoosesTheListAndEachPresentOnePrintsItsLine) {
    using C = pu::Configuration;
    struct Case {
        pu::Switches switches;
        C config;
        std::vector<std::uint64_t> phases;
        std::vector<std::uint64_t> material;
        std::vector<std::string> line_starts;  // in the order printed
    };
    const std::vector<std::uint64_t> web{0, 1, 2, 3, 16, 17, 18, 4, 5};
    const std::vector<std::uint64_t> video{0, 1, 10, 2, 3, 13, 14, 15, 4, 5};
    const std::vector<std::uint64_t> pdf{0, 1, 10, 2, 3, 19, 20, 21, 8, 9, 22, 23, 24, 25, 26, 27, 28, 30, 29, 4, 5};
    const std::vector<std::uint64_t> plain{0, 1, 10, 2, 3, 4, 5};
    const std::string w = "WEB_BOARD_UI_OK ", v = "VIDEO_BOARD_UI_OK ", p = "PDF_BOARD_UI_OK ";
    for (const auto& c : {Case{{false, false, false}, C::Default, plain, {2, 3}, {}},
                          Case{{true, false, false}, C::Web, web, {}, {w}},
                          Case{{false, true, false}, C::Video, video, {2, 3, 13, 14, 15}, {v}},
                          Case{{false, false, true}, C::Pdf, pdf, {2, 3}, {p}},
                          // Several present: the first in the order web, video, PDF runs, and
                          // a line is printed for each of them, in the order PDF, video, web.
                          Case{{true, false, true}, C::Web, web, {}, {p, w}},
                          Case{{false, true, true}, C::Video, video, {2, 3, 13, 14, 15}, {p, v}},
                          Case{{true, true, true}, C::Web, web, {}, {p, v, w}}}) {
        SCOPED_TRACE(pu::configuration_name(c.config));
        const C config = pu::configuration(c.switches);
        EXPECT_EQ(config, c.config);
        EXPECT_EQ(pu::phase_list(config), c.phases);
        EXPECT_EQ(pu::material_actions(config), c.material);
        const auto lines = pu::configuration_lines(c.switches);
        ASSERT_EQ(lines.size(), c.line_starts.size());
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(c.line_starts[i])) << lines[i];
    }
}

TEST(ProductPhases, PresenceAloneCountsEvenEmpty) {
    setenv("YALO_PDF_SCENE_TEST", "", 1);
    unsetenv("YALO_WEB_SCENE_TEST");
    unsetenv("YALO_VIDEO_SCENE_TEST");
    EXPECT_EQ(pu::configuration(pu::Switches::from_environment()), pu::Configuration::Pdf);
    unsetenv("YALO_PDF_SCENE_TEST");
    EXPECT_EQ(pu::configuration(pu::Switches::from_environment()), pu::Configuration::Default);
}

// A layout failure shows both lists: every compared field, a tiny float difference
// included, tells two layouts apart in the text.
TEST(ProductLayouts, TheTextShowsEveryComparedField) {
    const auto id = core::Uuid::random();
    workspace::cloud_scene::ReplicaObject base;
    base.id = id;
    base.placement = model::Placement{30, 60, 400, 300, 1};
    base.label = "图片";
    const pu::Layout one = {base};
    EXPECT_EQ(pu::layout_text(one), "[{" + id.to_string() + " x=30 y=60 width=400 height=300 zIndex=1 label=\"图片\"}]");
    EXPECT_EQ(pu::layout_text({}), "[]");
    struct Case {
        const char* what;
        void (*change)(workspace::cloud_scene::ReplicaObject&);
    } cases[] = {
        {"id", [](workspace::cloud_scene::ReplicaObject& o) { o.id = core::Uuid::random(); }},
        {"x", [](workspace::cloud_scene::ReplicaObject& o) { o.placement.x = std::nextafter(30.0f, 31.0f); }},
        {"y", [](workspace::cloud_scene::ReplicaObject& o) { o.placement.y = 60.5f; }},
        {"width", [](workspace::cloud_scene::ReplicaObject& o) { o.placement.width = 480; }},
        {"height", [](workspace::cloud_scene::ReplicaObject& o) { o.placement.height = 360; }},
        {"zIndex", [](workspace::cloud_scene::ReplicaObject& o) { o.placement.z_index = 2; }},
        {"label", [](workspace::cloud_scene::ReplicaObject& o) { o.label = "图片 2"; }},
    };
    for (const auto& c : cases) {
        auto other = base;
        c.change(other);
        const pu::Layout changed = {other};
        EXPECT_FALSE(pu::same_layout(one, changed)) << c.what;
        EXPECT_NE(pu::layout_text(one), pu::layout_text(changed)) << c.what;
    }
    EXPECT_NE(pu::layout_text(one), pu::layout_text({base, base}));
}

TEST(ProductLesson, StartsTwoHoursAheadForThreeQuartersOfAnHourUnlessTheClockRunsOut) {
    using Time = std::chrono::sys_time<std::chrono::nanoseconds>;
    const Time now = Time(std::chrono::seconds(1'800'000'000));
    const Time last = Time::max() - std::chrono::seconds(7200 + 2700);
    struct Case {
        const char* name;
        Time now;
        std::optional<std::pair<Time, Time>> times;
    };
    for (const auto& c : {Case{"now", now, std::pair{now + 7200s, now + 9900s}},
                          Case{"the last start in range", last, std::pair{last + 7200s, Time::max()}},
                          Case{"one tick later", last + std::chrono::nanoseconds(1), std::nullopt},
                          Case{"the clock's end", Time::max(), std::nullopt}}) {
        SCOPED_TRACE(c.name);
        const auto times = pu::lesson_times(c.now);
        ASSERT_EQ(times.has_value(), c.times.has_value());
        if (!times) continue;
        EXPECT_EQ(times->start, c.times->first);
        EXPECT_EQ(times->end, c.times->second);
    }
}

TEST(ProductComposition, ComposesOverTheGivenRangeWhateverTheFieldHeldBefore) {
    struct Case {
        const char* name;
        bool enabled;
        const char* before;                      // the field's text before the step
        workspace::input::Range before_selection;  // and its selection
        std::string text;
        gui::Utf16Range selection;
        workspace::input::Range bytes;
    };
    // A disabled field ignores the composition and keeps the base text, caret at its end.
    for (const auto& c : {Case{"enabled, empty", true, "", {0, 0}, "前中文后", {1, 2}, {3, 6}},
                          Case{"enabled, other text selected", true, "旧标题 abc", {0, 9}, "前中文后", {1, 2}, {3, 6}},
                          Case{"disabled", false, "", {0, 0}, "前xy后", {4, 4}, {8, 8}}}) {
        SCOPED_TRACE(c.name);
        // The field is not shown in any window: the step does not go through one.
        auto field = workspace::input::TextInput::create(app(), "新课程名称", {}, false, false);
        field.update([&](workspace::input::TextInput& t, gui::Context<workspace::input::TextInput>& cx) {
            t.set_text(c.before, cx);
            t.selected_range = c.before_selection;
        });
        workspace::input::TextInput::set_enabled(field, c.enabled);
        const auto composed = pu::compose_over_xy(field);
        EXPECT_EQ(composed.text, c.text);
        EXPECT_EQ(composed.selection, c.selection);
        EXPECT_EQ(field.read().selected_range, c.bytes);
        EXPECT_EQ(field.read().marked_range.has_value(), c.enabled);
    }
}

}  // namespace
