#pragma once
// A value behind its own mutex that remembers when a holder left by an exception:
// such a lock is "poisoned" and is never entered again, so half-changed state is
// reported instead of used.
#include <exception>
#include <mutex>
#include <utility>

namespace control {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    class Lock {
    public:
        Lock(Lock&&) = default;
        ~Lock() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }
        // False when the value was poisoned; then it must not be touched.
        explicit operator bool() const { return usable_; }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

    private:
        friend class Guarded;
        explicit Lock(Guarded& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()),
              usable_(!owner.poisoned_) {
            if (!usable_) lock_.unlock();
        }
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
        bool usable_;
    };

    Lock lock() { return Lock(*this); }

    // Marks the value unusable, as a holder that failed half-way would.
    void poison() {
        std::lock_guard<std::mutex> guard(mutex_);
        poisoned_ = true;
    }

private:
    std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

}  // namespace control
