#pragma once
// State behind a mutex that remembers when a holder failed.
//
// `Guarded<T>` keeps a value and its mutex together; the value is reachable
// only through a `Guard`. When a guard is released while an exception is
// unwinding through its holder, the state is marked poisoned: the holder may
// have left it half-changed. `lock()` then refuses (for callers that must not
// build on such state), while `lock_recover()` takes the lock all the same and
// leaves the marking as it is, for state that stays usable as it stands.
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace tolm {

template <class T>
class Guarded;

template <class T>
class Guard {
  public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ~Guard() {
        if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_lock_) {
            owner_->poisoned_ = true;
        }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

  private:
    friend class Guarded<T>;
    explicit Guard(Guarded<T>& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_lock_(std::uncaught_exceptions()) {}

    Guarded<T>* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
};

template <class T>
class Guarded {
  public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Waits for the lock. None when a previous holder failed while holding it.
    std::optional<Guard<T>> lock() {
        Guard<T> guard(*this);
        if (poisoned_) return std::nullopt;
        return std::optional<Guard<T>>(std::move(guard));
    }

    // Waits for the lock and takes it even after a holder failed.
    Guard<T> lock_recover() { return Guard<T>(*this); }

    // Whether a holder failed while holding the lock. Takes the lock briefly:
    // never call it while holding a guard of the same state.
    bool is_poisoned() const {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

  private:
    friend class Guard<T>;
    mutable std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    T value_;
};

// Takes the lock of `state`, waiting as long as it takes, and hands back the
// guard even when a previous holder failed while holding it.
template <class T>
Guard<T> lock_recover(Guarded<T>& state) {
    return state.lock_recover();
}

}  // namespace tolm
