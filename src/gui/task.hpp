#pragma once
// Asynchronous work on the UI thread as C++20 coroutines.
//
//   gui::Task<> status_loop(gui::WeakEntity<Studio> studio) {
//       for (;;) {
//           co_await gui::timer(std::chrono::milliseconds(250));
//           if (!studio.update([](Studio& s, auto& cx) { s.status_tick(cx); })) co_return;
//       }
//   }
//   gui::spawn(status_loop(cx.weak_entity())).detach();
//
// A Task starts only when spawned or awaited. Its steps run on the UI thread; `co_await
// gui::background(f)` runs f on the background executor and resumes with its result.
// Write tasks as functions taking their state by value: a coroutine lambda's captures
// die with the lambda (use gui::spawn_fn for a lambda, it keeps the lambda alive).
// Dropping a JoinHandle that was not detached cancels the task at its next wait.
// Name a job or awaiter before awaiting it (`auto job = [..] {..}; co_await
// gui::background(std::move(job));`): GCC 12 destroys a lambda or an aggregate built
// inside a co_await expression twice.
#include <chrono>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace gui {

namespace detail {

struct TaskRoot {
    bool cancelled = false;
    bool running = false;
    virtual ~TaskRoot() = default;
};

void post(std::function<void()> fn);                     // runs on the UI thread, later
void post_after(std::chrono::milliseconds delay, std::function<void()> fn);
// Timers set with post_after that have not fired yet: none while nothing can change.
std::size_t pending_timers();
void run_in_background(std::function<void()> fn);        // a background thread
void resume(const std::weak_ptr<TaskRoot>& root, std::coroutine_handle<> h);
// Detached tasks are kept here until they end. The application drops those still
// waiting when it goes, so that their frames and what they hold are freed.
void keep_detached(std::shared_ptr<TaskRoot> task);
void drop_detached(const TaskRoot* task);

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::weak_ptr<TaskRoot> root;
    std::function<void()> on_done;

    std::suspend_always initial_suspend() noexcept { return {}; }
    struct Final {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            auto& p = h.promise();
            if (p.continuation) return p.continuation;
            if (p.on_done) {
                auto f = std::move(p.on_done);
                f();
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { std::terminate(); }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    void return_value(T v) { value.emplace(std::move(v)); }
};
template <>
struct Promise<void> : PromiseBase {
    void return_void() {}
};

template <class P>
std::weak_ptr<TaskRoot> root_of(std::coroutine_handle<P> h) {
    return static_cast<PromiseBase&>(h.promise()).root;
}

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
public:
    struct promise_type : detail::Promise<T> {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    };

    Task() = default;
    explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
    Task(Task&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            if (h_) h_.destroy();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    ~Task() {
        if (h_) h_.destroy();
    }

    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
        h_.promise().continuation = parent;
        h_.promise().root = detail::root_of(parent);
        return h_;
    }
    T await_resume() {
        if constexpr (!std::is_void_v<T>) return std::move(*h_.promise().value);
    }

    std::coroutine_handle<promise_type> handle() const { return h_; }

private:
    std::coroutine_handle<promise_type> h_;
};

namespace detail {
template <class T>
struct Spawned : TaskRoot {
    Task<T> task;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    bool done = false;
    std::coroutine_handle<> waiter;
    std::weak_ptr<TaskRoot> waiter_root;
};
}  // namespace detail

// A running task: await it for its result, detach it, or drop it to cancel it.
template <class T = void>
class [[nodiscard]] JoinHandle {
public:
    JoinHandle() = default;
    explicit JoinHandle(std::shared_ptr<detail::Spawned<T>> s) : s_(std::move(s)) {}
    JoinHandle(JoinHandle&&) noexcept = default;
    JoinHandle& operator=(JoinHandle&& o) noexcept {
        if (this != &o) {
            cancel();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    ~JoinHandle() { cancel(); }

    void detach() {
        if (s_ && !s_->done) detail::keep_detached(s_);
        s_.reset();
    }
    bool is_done() const { return s_ && s_->done; }

    bool await_ready() const noexcept { return s_->done; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> parent) {
        s_->waiter = parent;
        s_->waiter_root = detail::root_of(parent);
    }
    T await_resume() {
        if constexpr (!std::is_void_v<T>) return std::move(*s_->result);
    }

private:
    void cancel() {
        if (!s_ || s_->done) return;
        s_->cancelled = true;
        if (s_->running) {
            detail::post([s = s_] { s->task = Task<T>(); });
        } else {
            s_->task = Task<T>();
        }
        s_.reset();
    }
    std::shared_ptr<detail::Spawned<T>> s_;
};

// Starts a task on the UI thread (its first step runs on the next turn of the loop).
template <class T>
JoinHandle<T> spawn(Task<T> task) {
    auto s = std::make_shared<detail::Spawned<T>>();
    auto h = task.handle();
    s->task = std::move(task);
    h.promise().root = s;
    std::weak_ptr<detail::Spawned<T>> weak = s;
    h.promise().on_done = [weak, h] {
        auto s = weak.lock();
        if (!s) return;
        s->done = true;
        if constexpr (!std::is_void_v<T>) s->result = std::move(h.promise().value);
        if (s->waiter) {
            auto waiter = s->waiter;
            auto root = s->waiter_root;
            detail::post([root, waiter] { detail::resume(root, waiter); });
        }
        detail::post([s] {
            s->task = Task<T>();
            detail::drop_detached(s.get());
        });
    };
    std::weak_ptr<detail::TaskRoot> root = s;
    detail::post([root, h] { detail::resume(root, h); });
    return JoinHandle<T>(std::move(s));
}

namespace detail {
template <class F>
auto invoke_owned(F f) -> std::invoke_result_t<F&> {
    if constexpr (std::is_void_v<decltype(std::declval<std::invoke_result_t<F&>>().await_resume())>) {
        co_await f();
    } else {
        co_return co_await f();
    }
}
}  // namespace detail

// Spawns a coroutine lambda, keeping the lambda (and its captures) alive while it runs.
template <class F>
auto spawn_fn(F f) {
    return spawn(detail::invoke_owned(std::move(f)));
}

// co_await gui::timer(d): resumes on the UI thread after d.
struct Timer {
    std::chrono::milliseconds delay;
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
        auto root = detail::root_of(h);
        detail::post_after(delay, [root, h] { detail::resume(root, h); });
    }
    void await_resume() const noexcept {}
};
inline Timer timer(std::chrono::milliseconds delay) { return Timer{delay}; }

// co_await gui::background(f): f runs on a background thread; its result comes back to
// the UI thread. f must own what it uses.
template <class R>
struct Background {
    std::function<R()> fn;
    std::shared_ptr<std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>> out =
        std::make_shared<std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>>();
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
        auto root = detail::root_of(h);
        detail::run_in_background([fn = std::move(fn), out = out, root, h] {
            if constexpr (std::is_void_v<R>) {
                fn();
                *out = true;
            } else {
                out->emplace(fn());
            }
            detail::post([root, h] { detail::resume(root, h); });
        });
    }
    R await_resume() {
        if constexpr (!std::is_void_v<R>) return std::move(**out);
    }
};
template <class F>
Background<std::invoke_result_t<F>> background(F f) {
    return Background<std::invoke_result_t<F>>{std::move(f)};
}

}  // namespace gui
