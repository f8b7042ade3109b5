// Entity lifetime, effects, and tasks on the UI executor.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fixture.hpp"

namespace {

using namespace std::chrono_literals;
using gui_test::app;

struct Counter {
    int value = 0;
    int* releases = nullptr;
};

struct Changed {
    int to;
};

struct Watcher {
    std::vector<int> seen_events;
    int observed = 0;
    std::vector<gui::Subscription> subs;
};

TEST(Entity, WeakUpdateFailsAfterReleaseAndReleaseHookRunsOnce) {
    int releases = 0;
    gui::WeakEntity<Counter> weak;
    {
        auto e = app().create<Counter>([&](gui::Context<Counter>& cx) {
            cx.on_release([](Counter& c, gui::App&) { ++*c.releases; });
            return Counter{0, &releases};
        });
        weak = e.downgrade();
        auto copy = e;
        ASSERT_TRUE(weak.update([](Counter& c, auto&) { c.value = 5; }));
        EXPECT_EQ(e.read().value, 5);
        e = {};
        EXPECT_EQ(releases, 0) << "a second handle still holds it";
        EXPECT_TRUE(weak.upgrade().has_value());
    }
    EXPECT_EQ(releases, 1);
    auto r = weak.update([](Counter& c, auto&) { return c.value; });
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(releases, 1);
}

// A nested update of one entity is a broken invariant: the program stops, naming the type.
TEST(EntityDeathTest, UpdatingAnEntityInsideItsOwnUpdateStopsNamingItsType) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto e = app().create<Counter>([](gui::Context<Counter>&) { return Counter{}; });
            e.update([&](Counter&, gui::Context<Counter>&) { e.update([](Counter& c, auto&) { c.value = 1; }); });
        },
        "cannot update \\(anonymous namespace\\)::Counter while it is already being updated");
}

// Self-test steps run through a window handle; a closed window fails them by name.
TEST(Entity, AWindowUpdateFailsOnceTheWindowIsClosed) {
    auto opened = gui_test::open([](gui::Window&) { return gui_test::any(gui::div()); });
    const gui::WindowHandle handle = opened->handle;
    EXPECT_EQ(handle.update([](gui::Window&, gui::App&) { return 7; }).value_or(0), 7);
    opened.reset();
    const auto closed = handle.update([](gui::Window&, gui::App&) { return 7; });
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error(), "window not found");
}

TEST(Entity, EmitReachesSubscribersAndNotifyReachesObserversAfterTheUpdate) {
    auto source = app().create<Counter>([](gui::Context<Counter>&) { return Counter{}; });
    auto watcher = app().create<Watcher>([&](gui::Context<Watcher>& cx) {
        Watcher w;
        w.subs.push_back(cx.subscribe<Changed>(source, [](Watcher& w, const gui::Entity<Counter>&, const Changed& e,
                                                          gui::Context<Watcher>&) { w.seen_events.push_back(e.to); }));
        w.subs.push_back(cx.observe(source, [](Watcher& w, const gui::Entity<Counter>& src, gui::Context<Watcher>&) {
            w.observed = src.read().value;  // reading the source is allowed: its update has ended
        }));
        return w;
    });
    source.update([](Counter& c, gui::Context<Counter>& cx) {
        c.value = 1;
        cx.emit(Changed{1});
        cx.notify();
        c.value = 2;
        cx.emit(Changed{2});
        cx.notify();  // coalesced with the first
    });
    EXPECT_EQ(watcher.read().seen_events, (std::vector<int>{1, 2}));
    EXPECT_EQ(watcher.read().observed, 2);
    // Dropping the subscriptions ends them.
    watcher.update([](Watcher& w, auto&) { w.subs.clear(); });
    source.update([](Counter&, gui::Context<Counter>& cx) { cx.emit(Changed{3}); });
    EXPECT_EQ(watcher.read().seen_events.size(), 2u);
}

gui::Task<int> add_later(int a, int b) {
    co_await gui::timer(5ms);
    co_return a + b;
}

gui::Task<> steps(std::vector<std::string>* log, gui::WeakEntity<Counter> counter) {
    log->push_back("start");
    int sum = co_await add_later(2, 3);
    log->push_back("sum " + std::to_string(sum));
    auto main_thread = std::this_thread::get_id();
    auto [value, other_thread] = co_await gui::background([main_thread] {
        return std::pair{42, std::this_thread::get_id() != main_thread};
    });
    log->push_back("background " + std::to_string(value) + (other_thread ? " elsewhere" : " here"));
    log->push_back(std::this_thread::get_id() == main_thread ? "back on ui" : "not on ui");
    for (;;) {
        co_await gui::timer(1ms);
        auto r = counter.update([](Counter& c, auto&) { return ++c.value; });
        if (!r) break;
        log->push_back("tick");
    }
    log->push_back("counter gone");
}

TEST(Task, TimersBackgroundJobsAndWeakUpdatesReadAsSequence) {
    std::vector<std::string> log;
    auto counter = app().create<Counter>([](gui::Context<Counter>&) { return Counter{}; });
    auto handle = gui::spawn(steps(&log, counter.downgrade()));
    EXPECT_TRUE(log.empty()) << "a spawned task starts on the next turn of the loop";
    ASSERT_TRUE(app().run_until([&] { return counter.read().value >= 3; }, 5s));
    counter = {};
    ASSERT_TRUE(app().run_until([&] { return handle.is_done(); }, 5s));
    ASSERT_GE(log.size(), 7u);
    EXPECT_EQ(log[0], "start");
    EXPECT_EQ(log[1], "sum 5");
    EXPECT_EQ(log[2], "background 42 elsewhere");
    EXPECT_EQ(log[3], "back on ui");
    EXPECT_EQ(log.back(), "counter gone");
}

// Ticks until `limit`; the counter is shared so that it outlives the test either way.
gui::Task<> count_to(std::shared_ptr<int> ticks, int limit) {
    while (*ticks < limit) {
        co_await gui::timer(1ms);
        ++*ticks;
    }
}

TEST(Task, DroppingTheHandleCancelsDetachingKeepsItRunning) {
    auto cancelled = std::make_shared<int>(0), detached = std::make_shared<int>(0);
    {
        auto h = gui::spawn(count_to(cancelled, 1000));
        app().run_until([&] { return *cancelled >= 2; }, 5s);
    }
    int at_drop = *cancelled;
    gui::spawn(count_to(detached, 5)).detach();
    EXPECT_TRUE(app().run_until([&] { return *detached == 5; }, 5s));
    app().run_for(5ms);
    EXPECT_EQ(*cancelled, at_drop);
    EXPECT_EQ(*detached, 5);
    EXPECT_EQ(cancelled.use_count(), 1) << "the cancelled task's frame is gone";
    EXPECT_EQ(detached.use_count(), 1) << "the ended detached task's frame is gone";
}

// A test or driver that lets the loop run for a moment gets at least one turn of it,
// even when its thread comes back after the moment is over.
TEST(Task, RunningTheLoopForNoTimeStillStartsWhatWasSpawned) {
    auto started = std::make_shared<bool>(false);
    gui::spawn_fn([started]() -> gui::Task<> {
        *started = true;
        co_return;
    }).detach();
    EXPECT_FALSE(*started) << "a spawned task starts on the next turn of the loop";
    app().run_for(0ms);
    EXPECT_TRUE(*started);
}

TEST(Task, SpawnFnKeepsTheLambdaCapturesAlive) {
    auto text = std::make_shared<std::string>();
    auto h = gui::spawn_fn([text, word = std::string("captured")]() -> gui::Task<std::size_t> {
        co_await gui::timer(1ms);
        *text = word;
        co_return word.size();
    });
    ASSERT_TRUE(app().run_until([&] { return h.is_done(); }, 5s));
    EXPECT_EQ(*text, "captured");
}

TEST(Task, AwaitingAJoinHandleGivesTheResult) {
    std::optional<int> got;
    auto outer = gui::spawn_fn([&got]() -> gui::Task<> {
        auto inner = gui::spawn(add_later(20, 22));
        got = co_await inner;
    });
    ASSERT_TRUE(app().run_until([&] { return got.has_value(); }, 5s));
    EXPECT_EQ(*got, 42);
}

gui::Task<> ask_for_paths(gui::PathPromptOptions options, std::optional<gui::PathPromptAnswer>* answer) {
    *answer = co_await app().prompt_for_paths(std::move(options));
}

QFileDialog* open_file_dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

// The system file dialog, cancelled or answered: the task gets the answer once and
// everything the waiting task holds (its options, the answer) is released once.
TEST(Task, TheFileDialogAnswersItsTaskOnce) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "file-dialog";
    std::filesystem::create_directories(dir);
    const auto picked = dir / "教案.txt";
    std::ofstream(picked) << "lesson";
    struct Case {
        const char* name;
        bool choose;
    };
    for (const Case& c : {Case{"cancelled", false}, Case{"a file chosen", true}}) {
        SCOPED_TRACE(c.name);
        gui::PathPromptOptions options;
        options.prompt = "选择要上传到课程资料库的文件";  // longer than a string keeps in place
        std::optional<gui::PathPromptAnswer> answer;
        auto handle = gui::spawn(ask_for_paths(options, &answer));
        ASSERT_TRUE(app().run_until([] { return open_file_dialog() != nullptr; }, 5s));
        QFileDialog* dialog = open_file_dialog();
        EXPECT_EQ(dialog->windowTitle().toStdString(), options.prompt);
        if (c.choose) {
            // Typed into the name field, as the user does.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromStdString(picked.string()));
            static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
        } else {
            dialog->reject();
        }
        ASSERT_TRUE(app().run_until([&] { return handle.is_done(); }, 5s));
        app().run_for(20ms);  // the dialog is deleted on a later turn
        ASSERT_TRUE(answer.has_value());
        if (c.choose) {
            ASSERT_TRUE(answer->has_value());
            EXPECT_EQ(**answer, std::vector<std::string>{picked.string()});
        } else {
            EXPECT_FALSE(answer->has_value());
        }
        EXPECT_EQ(open_file_dialog(), nullptr);
    }
}

}  // namespace

namespace {

// Entities belong to the UI thread: a read or an update from another thread ends the
// process with a message naming it, in the builds that check (the tests' builds do).
TEST(EntityThreadDeathTest, ReadOrUpdatedOffTheUiThreadEndsTheProcess) {
#if YALO_UI_THREAD_CHECKS
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto e = app().create<Counter>([](gui::Context<Counter>&) { return Counter{}; });
    EXPECT_EQ(e.read().value, 0);  // on the UI thread: allowed
    EXPECT_DEATH(std::thread([&] { (void)e.read(); }).join(), "an entity read off the UI thread");
    EXPECT_DEATH(std::thread([&] { e.update([](Counter& c, gui::Context<Counter>&) { ++c.value; }); }).join(),
                 "an entity updated off the UI thread");
#else
    GTEST_SKIP() << "built without YALO_UI_THREAD_CHECKS";
#endif
}

}  // namespace
