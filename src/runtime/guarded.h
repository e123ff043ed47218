// A value behind its own mutex that becomes poisoned when an exception leaves
// while the lock is held, the way a failed holder can leave the value half
// updated. Afterwards lock() answers the wrapper's poisoned text (for example
// "Settings lock poisoned") until clear_poison() is called; readers that may
// carry on regardless use lock_ignoring_poison().
//
//   Guarded<AppSettings> settings{AppSettings{}, "Settings lock poisoned"};
//   auto guard = ZTRY(settings.lock());
//   guard->theme = "dark";
//
// Thread safety: every member may be called from any thread. A Guard must be
// released by the thread that took it.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "base/try.h"

namespace zorvane::runtime {

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;

    ~Guard() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_) {
        owner_->poisoned_.store(true);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // For condition-variable waits on this lock.
    std::unique_lock<std::mutex>& native() { return lock_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_at_lock_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(T value, std::string poisoned_text)
      : value_(std::move(value)), poisoned_text_(std::move(poisoned_text)) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The lock, or the poisoned text when a holder failed earlier.
  Result<Guard> lock() {
    Guard guard(this);
    if (poisoned_.load()) return fail(poisoned_text_);
    return Result<Guard>(std::move(guard));
  }

  // The lock whatever its state; for readers that tolerate a damaged value.
  Guard lock_ignoring_poison() { return Guard(this); }

  bool is_poisoned() const { return poisoned_.load(); }
  void clear_poison() { poisoned_.store(false); }

  // Marks the lock poisoned as a failed holder would; lets tests reach the
  // poisoned paths of their callers.
  void poison() { poisoned_.store(true); }

  const std::string& poisoned_text() const { return poisoned_text_; }

 private:
  std::mutex mutex_;
  T value_{};
  std::atomic<bool> poisoned_{false};
  std::string poisoned_text_ = "Lock poisoned";
};

}  // namespace zorvane::runtime
