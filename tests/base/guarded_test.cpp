/*
 * Checks a value that can be reached only through a lock, and the poisoning that follows when a
 * holder is unwound by an exception. The tests go from plain use and mutual exclusion to the busy
 * and poisoned results of the lock calls. The later ones mark the limits: a guard made during
 * unwinding, or one that was moved, must not poison when it ends normally.
 */
#include "base/guarded.hpp"

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors.hpp"

namespace lumivare {
namespace {

TEST(Guarded, GuardGivesTheValue) {
  Guarded<std::vector<int>> numbers(std::vector<int>{1, 2});
  {
    auto guard = numbers.lock();
    ASSERT_TRUE(guard);
    (*guard)->push_back(3);
  }
  auto guard = numbers.lock_or_error();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(numbers.is_poisoned());
}

TEST(Guarded, HoldersExcludeEachOther) {
  Guarded<long> counter(0);
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        auto guard = counter.lock();
        // The first dereference opens the lock result, the second reaches the value through the
        // guard.
        ++**guard;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads add 10000 each. An update lost to overlapping holders would leave the total below
  // 40000.
  EXPECT_EQ(**counter.lock(), 40000);
}

TEST(Guarded, TryLockReportsBusy) {
  Guarded<int> value(1);
  auto held = value.lock();
  ASSERT_TRUE(held);
  // The attempt comes from another thread while held still owns the lock, and the join ends it
  // before held is released.
  std::thread([&] {
    auto attempt = value.try_lock();
    ASSERT_FALSE(attempt);
    EXPECT_EQ(attempt.error(), TryLockError::busy);
  }).join();
}

// Throws while the guard is alive, so the guard is destroyed by unwinding with the value only half
// updated. That is the condition that poisons.
void update_then_fail(Guarded<std::string>& text) {
  auto guard = text.lock();
  guard->get() = "half";
  throw std::runtime_error("failed midway");
}

TEST(Guarded, UnwindingHolderPoisonsEveryLaterLock) {
  Guarded<std::string> text("whole");
  EXPECT_THROW(update_then_fail(text), std::runtime_error);
  EXPECT_TRUE(text.is_poisoned());

  auto locked = text.lock();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), Poisoned{});

  auto attempt = text.try_lock();
  ASSERT_FALSE(attempt);
  EXPECT_EQ(attempt.error(), TryLockError::poisoned);

  auto result = text.lock_or_error();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, errors::native_state_unavailable.code);
  EXPECT_EQ(result.error().message, errors::native_state_unavailable.message);
  // The error made from poisoning carries no status.
  EXPECT_FALSE(result.error().status);

  // The poisoned wrapper was left unlocked: another thread is refused, not blocked.
  std::thread([&] { EXPECT_FALSE(text.lock()); }).join();
}

// A guard taken and released normally inside a destructor that runs during
// unwinding must not poison: it did not unwind itself.
struct LocksWhileUnwinding {
  Guarded<int>& value;
  ~LocksWhileUnwinding() {
    auto guard = value.lock();
    if (guard) ++**guard;
  }
};

TEST(Guarded, GuardMadeDuringUnwindingDoesNotPoison) {
  Guarded<int> value(0);
  try {
    // Built before the throw, so its destructor takes the lock while an exception is already in
    // flight. A guard that merely asked whether one is in flight would poison here. The final
    // value of 1 shows that the lock was granted.
    LocksWhileUnwinding locker{value};
    throw std::runtime_error("unrelated failure");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_EQ(**value.lock(), 1);
}

TEST(Guarded, MovedGuardPoisonsOnlyThroughItsLastOwner) {
  Guarded<int> value(0);
  {
    auto guard = value.lock();
    ASSERT_TRUE(guard);
    // The moved-from guard still sits in the lock result and is destroyed in this scope too, but
    // only the new owner may unlock.
    auto moved = std::move(*guard);
    ++*moved;
  }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_EQ(**value.lock(), 1);
}

TEST(Guarded, MarkPoisonedForTesting) {
  Guarded<int> value(0);
  value.mark_poisoned_for_testing();
  EXPECT_TRUE(value.is_poisoned());
  EXPECT_FALSE(value.lock());
  EXPECT_FALSE(value.lock_or_error());
}

}  // namespace
}  // namespace lumivare
