#pragma once
// The one plain-mutex wrapper of the program: a value reachable only while
// its mutex is held. A holder whose scope unwinds by an exception may have
// left the value half-changed, so the wrapper then counts as poisoned and
// every later lock reports it; callers turn that into
// native_state_unavailable. Plain mutexes guard short, non-waiting work
// only: never hold a guard across an await or a blocking call.

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

#include "base/command_error.hpp"
#include "base/errors.hpp"

namespace lumivare {

struct Poisoned {
  friend bool operator==(const Poisoned&, const Poisoned&) = default;
};

enum class TryLockError { busy, poisoned };

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(other.owner_), lock_(std::move(other.lock_)), uncaught_at_start_(other.uncaught_at_start_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Unwinding past a live guard poisons the wrapper. A guard made while
    // another exception was already in flight (in a destructor during
    // unwinding) counts only exceptions raised after it was made.
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_at_start_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }
    T& get() const noexcept { return owner_->value_; }

   private:
    friend class Guarded;
    Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), uncaught_at_start_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_at_start_;
  };

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the mutex; a poisoned wrapper gives Poisoned (and is not held).
  std::expected<Guard, Poisoned> lock() {
    std::unique_lock lock(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) return std::unexpected(Poisoned{});
    return Guard(this, std::move(lock));
  }

  // Takes the mutex only when it is free now.
  std::expected<Guard, TryLockError> try_lock() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::unexpected(TryLockError::busy);
    if (poisoned_.load(std::memory_order_acquire)) return std::unexpected(TryLockError::poisoned);
    return Guard(this, std::move(lock));
  }

  // As `lock`, with poisoning reported as native_state_unavailable.
  Result<Guard> lock_or_error() {
    auto guard = lock();
    if (!guard) return fail(errors::native_state_unavailable);
    return std::move(*guard);
  }

  bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

  void mark_poisoned_for_testing() noexcept { poisoned_.store(true, std::memory_order_release); }

 private:
  std::mutex mutex_;  // guards value_
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace lumivare
