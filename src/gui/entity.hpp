#pragma once
// Entities: state owned by the UI framework and reached through handles. An update
// borrows the state with a Context; notify, emit and observer calls are run as
// effects once the outermost update has finished.
#include <cstdint>
#include <functional>
#include <typeinfo>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/text.hpp"

// Qt spells a keyword `emit`; here it is a method name.
#ifdef emit
#undef emit
#endif

namespace gui {

class App;
template <class T> class Entity;
template <class T> class WeakEntity;
template <class T> class Context;

namespace detail {

void begin_update();
void end_update();  // at depth 0 runs the queued effects
// Entities belong to the UI thread: one read or updated on another thread ends the
// process there, in the builds that check it (YALO_UI_THREAD_CHECKS: every build but
// a release). Background work hands its result back through a task or a weak update
// posted to the UI thread instead.
#if YALO_UI_THREAD_CHECKS
void check_ui_thread(const char* what);
#else
inline void check_ui_thread(const char*) {}
#endif
void defer(std::function<void()> effect);
std::uint64_t next_entity_id();
// Stops the program: an entity of this type was updated inside its own update.
[[noreturn]] void update_while_updating(const std::type_info& type);
App* current_app();

struct CellBase : std::enable_shared_from_this<CellBase> {
    std::uint64_t id = next_entity_id();
    bool updating = false;
    bool notify_pending = false;
    std::uint64_t next_token = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> observers;
    struct Subscriber {
        std::uint64_t token;
        std::type_index type;
        std::function<void(const void*)> call;
    };
    std::vector<Subscriber> subscribers;
    virtual ~CellBase() = default;
};

template <class T>
struct Cell final : CellBase {
    std::optional<T> value;
    std::vector<std::function<void(T&, App&)>> release_hooks;
    ~Cell() override {
        if (!value) return;
        auto hooks = std::move(release_hooks);
        if (App* app = current_app())
            for (auto& h : hooks) h(*value, *app);
    }
};

void notify(const std::shared_ptr<CellBase>& cell);

template <class T, class F>
Entity<T> create_entity(F&& build);

}  // namespace detail

// Ends a subscription or an observation when dropped, unless detached.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            if (cancel_) cancel_();
            cancel_ = std::exchange(o.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() {
        if (cancel_) cancel_();
    }
    // Keeps it for as long as both sides live.
    void detach() { cancel_ = nullptr; }

private:
    std::function<void()> cancel_;
};

template <class T>
class Entity {
public:
    Entity() = default;
    explicit Entity(std::shared_ptr<detail::Cell<T>> cell) : cell_(std::move(cell)) {}

    std::uint64_t entity_id() const { return cell_->id; }
    explicit operator bool() const { return cell_ != nullptr; }
    const T& read() const {
        detail::check_ui_thread("read");
        return *cell_->value;
    }
    WeakEntity<T> downgrade() const { return WeakEntity<T>(cell_); }

    // Runs f(T&, Context<T>&) with the state borrowed; updating an entity inside its
    // own update is a programming error.
    template <class F>
    decltype(auto) update(F&& f) const {
        detail::check_ui_thread("updated");
        auto keep = cell_;
        if (keep->updating) detail::update_while_updating(typeid(T));
        struct Guard {
            detail::Cell<T>* c;
            ~Guard() {
                c->updating = false;
                detail::end_update();
            }
        };
        keep->updating = true;
        detail::begin_update();
        Guard guard{keep.get()};
        Context<T> cx(keep);
        return f(*keep->value, cx);
    }

    bool operator==(const Entity& o) const { return cell_ == o.cell_; }
    const std::shared_ptr<detail::Cell<T>>& cell() const { return cell_; }

private:
    std::shared_ptr<detail::Cell<T>> cell_;
};

template <class T>
class WeakEntity {
public:
    WeakEntity() = default;
    explicit WeakEntity(const std::shared_ptr<detail::Cell<T>>& cell) : cell_(cell) {}

    std::optional<Entity<T>> upgrade() const {
        auto c = cell_.lock();
        if (!c || !c->value) return std::nullopt;
        return Entity<T>(std::move(c));
    }
    bool is_released() const { return !upgrade().has_value(); }

    // Like Entity::update, but fails without harm once the entity has been released.
    template <class F>
    auto update(F&& f) const -> core::Result<std::invoke_result_t<F, T&, Context<T>&>> {
        auto e = upgrade();
        if (!e) return core::fail("entity released");
        if constexpr (std::is_void_v<std::invoke_result_t<F, T&, Context<T>&>>) {
            e->update(std::forward<F>(f));
            return {};
        } else {
            return e->update(std::forward<F>(f));
        }
    }

private:
    std::weak_ptr<detail::Cell<T>> cell_;
};

template <class T>
class Context {
public:
    explicit Context(std::shared_ptr<detail::Cell<T>> cell) : cell_(std::move(cell)) {}

    App& app() const { return *detail::current_app(); }
    Entity<T> entity() const { return Entity<T>(cell_); }
    WeakEntity<T> weak_entity() const { return WeakEntity<T>(cell_); }
    std::uint64_t entity_id() const { return cell_->id; }

    // Marks the entity changed: its observers run and the windows draw again.
    void notify() { detail::notify(cell_); }

    // Sends a typed event to the subscribers of this entity.
    template <class E>
    void emit(E event) {
        std::weak_ptr<detail::CellBase> weak = cell_;
        detail::defer([weak, event = std::move(event)] {
            auto c = weak.lock();
            if (!c) return;
            auto subs = c->subscribers;
            for (auto& s : subs)
                if (s.type == std::type_index(typeid(E))) s.call(&event);
        });
    }

    // f(T&, const Entity<U>&, const E&, Context<T>&) for every E that `emitter` emits.
    template <class E, class U, class F>
    Subscription subscribe(const Entity<U>& emitter, F f) {
        WeakEntity<T> self = weak_entity();
        WeakEntity<U> source = emitter.downgrade();
        auto cell = emitter.cell();
        std::uint64_t token = cell->next_token++;
        cell->subscribers.push_back({token, std::type_index(typeid(E)), [self, source, f](const void* ev) mutable {
                                         auto src = source.upgrade();
                                         if (!src) return;
                                         (void)self.update([&](T& t, Context<T>& cx) {
                                             f(t, *src, *static_cast<const E*>(ev), cx);
                                         });
                                     }});
        std::weak_ptr<detail::CellBase> weak = cell;
        return Subscription([weak, token] {
            if (auto c = weak.lock())
                std::erase_if(c->subscribers, [&](const auto& s) { return s.token == token; });
        });
    }

    // f(T&, const Entity<U>&, Context<T>&) after every notify of `observed`.
    template <class U, class F>
    Subscription observe(const Entity<U>& observed, F f) {
        WeakEntity<T> self = weak_entity();
        WeakEntity<U> source = observed.downgrade();
        auto cell = observed.cell();
        std::uint64_t token = cell->next_token++;
        cell->observers.emplace_back(token, [self, source, f]() mutable {
            auto src = source.upgrade();
            if (!src) return;
            (void)self.update([&](T& t, Context<T>& cx) { f(t, *src, cx); });
        });
        std::weak_ptr<detail::CellBase> weak = cell;
        return Subscription([weak, token] {
            if (auto c = weak.lock()) std::erase_if(c->observers, [&](const auto& o) { return o.first == token; });
        });
    }

    // f(T&, App&) runs once, when the last handle of this entity goes.
    template <class F>
    void on_release(F f) {
        cell_->release_hooks.emplace_back(std::move(f));
    }

    // Wraps f(T&, const Event&, Window&, Context<T>&) into an event listener that holds
    // this entity weakly; events for a released entity do nothing.
    template <class F>
    auto listener(F f) const {
        WeakEntity<T> self = weak_entity();
        return [self, f](const auto& event, auto& window, App&) {
            (void)self.update([&](T& t, Context<T>& cx) { f(t, event, window, cx); });
        };
    }

    template <class U, class F>
    Entity<U> create(F&& build) {
        return detail::create_entity<U>(std::forward<F>(build));
    }

private:
    std::shared_ptr<detail::Cell<T>> cell_;
};

namespace detail {
template <class T, class F>
Entity<T> create_entity(F&& build) {
    auto cell = std::make_shared<Cell<T>>();
    begin_update();
    cell->updating = true;
    {
        Context<T> cx(cell);
        cell->value.emplace(build(cx));
    }
    cell->updating = false;
    end_update();
    return Entity<T>(cell);
}
}  // namespace detail

}  // namespace gui
