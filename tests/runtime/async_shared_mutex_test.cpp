#include "runtime/async_shared_mutex.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/cancellation.hpp"
#include "test_support.hpp"

// A namespace of its own: the runtime tests are compiled in unity batches,
// where another test file's helpers of the same names would collide.
namespace lumivare::runtime::shared_mutex_test {
namespace {

using testing::finish;
using testing::run;
using testing::start;
using testing::wait_until;

// Who got the lock, in the order they got it, and how: "r1" for reader 1,
// "w2" for writer 2.
struct Entries {
  std::mutex mutex;
  std::vector<std::string> order;
  void record(std::string who) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(who));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return order;
  }
};

// The lock of either kind. Not a conditional expression of two co_awaits:
// g++ 12 miscompiles that (the result is destroyed twice).
Task<AsyncSharedMutexGuard> take(AsyncSharedMutex& mutex, bool alone) {
  if (alone) co_return co_await mutex.lock();
  co_return co_await mutex.lock_shared();
}

// Takes the lock of the kind `who` names, records it and keeps it until
// `release` is set.
Task<void> hold_until(AsyncSharedMutex& mutex, std::string who, Entries& entries, std::atomic<bool>& release) {
  auto guard = co_await take(mutex, who.front() == 'w');
  entries.record(who);
  std::function<bool()> released = [&release] { return release.load(); };
  EXPECT_TRUE(co_await testing::wait_until_async(std::move(released)));
}

TEST(AsyncSharedMutex, ReadersShareAndTriesForReadingSucceedBesideThem) {
  AsyncSharedMutex mutex;
  std::vector<AsyncSharedMutexGuard> held;
  for (int i = 0; i < 5; ++i) {
    auto guard = mutex.try_lock_shared();
    ASSERT_TRUE(guard);
    EXPECT_FALSE(guard->exclusive());
    held.push_back(std::move(*guard));
  }
  EXPECT_EQ(mutex.readers(), 5u);
  EXPECT_TRUE(mutex.is_locked());
  EXPECT_FALSE(mutex.is_locked_exclusively());
  // Awaited shared holds go in at once too.
  auto awaited = run(mutex.lock_shared());
  EXPECT_EQ(mutex.readers(), 6u);
  // Only a hold alone is refused while readers are in.
  EXPECT_FALSE(mutex.try_lock());
  awaited.unlock();
  held.clear();
  EXPECT_FALSE(mutex.is_locked());
  auto alone = mutex.try_lock();
  ASSERT_TRUE(alone);
  EXPECT_TRUE(alone->exclusive());
  EXPECT_TRUE(mutex.is_locked_exclusively());
}

// The fault this lock exists to avoid: many threads reading at the same
// instant. No try for reading may fail while no writer is about.
TEST(AsyncSharedMutex, ParallelReadersNeverFailAReadersTry) {
  AsyncSharedMutex mutex;
  constexpr int kThreads = 8;
  constexpr int kTries = 4000;
  std::atomic<int> failed{0};
  std::atomic<int> most_at_once{0};
  std::atomic<int> inside{0};
  std::latch go(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      go.arrive_and_wait();
      for (int i = 0; i < kTries; ++i) {
        auto guard = mutex.try_lock_shared();
        if (!guard) {
          ++failed;
          continue;
        }
        const int now = ++inside;
        int seen = most_at_once.load();
        while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --inside;
      }
    });
  }
  // Coroutine readers awaiting at the same time.
  std::vector<std::future<void>> tasks;
  tasks.reserve(4);
  for (int t = 0; t < 4; ++t) {
    tasks.push_back(start([](AsyncSharedMutex& m) -> Task<void> {
      for (int i = 0; i < 500; ++i) {
        auto guard = co_await m.lock_shared();
        co_await testing::yield();
      }
    }(mutex)));
  }
  for (auto& thread : threads) thread.join();
  for (auto& task : tasks) finish(task);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GT(most_at_once.load(), 1) << "the readers never overlapped";
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncSharedMutex, AWriterWaitsForReadersAndKeepsLaterReadersOut) {
  AsyncSharedMutex mutex;
  auto reader = mutex.try_lock_shared();
  ASSERT_TRUE(reader);
  Entries entries;
  std::atomic<bool> release{false};
  auto writer = start(hold_until(mutex, "w1", entries, release));
  ASSERT_TRUE(wait_until([&] { return mutex.waiting() == 1; }));
  // A writer waits: a try for reading fails, and a reader queues behind it.
  EXPECT_FALSE(mutex.try_lock_shared());
  EXPECT_FALSE(mutex.try_lock());
  auto later = start(hold_until(mutex, "r2", entries, release));
  ASSERT_TRUE(wait_until([&] { return mutex.waiting() == 2; }));
  EXPECT_TRUE(entries.seen().empty());

  reader->unlock();
  ASSERT_TRUE(wait_until([&] { return entries.seen().size() == 1; }));
  EXPECT_TRUE(mutex.is_locked_exclusively());
  // The writer holds it: reads and writes are refused alike.
  EXPECT_FALSE(mutex.try_lock_shared());
  EXPECT_FALSE(mutex.try_lock());
  EXPECT_EQ(mutex.waiting(), 1u);

  release = true;
  finish(writer);
  finish(later);
  EXPECT_EQ(entries.seen(), (std::vector<std::string>{"w1", "r2"}));
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_TRUE(mutex.try_lock_shared());
}

// Arrival order decides, kind by kind: the readers queued together behind a
// writer go in together; a reader that came after the next writer waits for
// that writer.
TEST(AsyncSharedMutex, ServesTheQueueInArrivalOrder) {
  AsyncSharedMutex mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first);
  Entries entries;
  std::atomic<bool> release_readers{false};
  std::atomic<bool> release_writer{false};
  std::vector<std::future<void>> tasks;
  const std::vector<std::string> arrivals{"r1", "r2", "w3", "r4", "r5", "w6"};
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    const std::string& who = arrivals[i];
    tasks.push_back(start(hold_until(mutex, who, entries, who.front() == 'w' ? release_writer : release_readers)));
    ASSERT_TRUE(wait_until([&] { return mutex.waiting() == i + 1; }));
  }
  first->unlock();
  ASSERT_TRUE(wait_until([&] { return mutex.readers() == 2; }));
  EXPECT_EQ(mutex.waiting(), 4u);
  release_readers = true;
  ASSERT_TRUE(wait_until([&] { return entries.seen().size() == 3; }));
  // r4 and r5 are let in after w3, both at once, while w6 still waits.
  release_writer = true;
  for (auto& task : tasks) finish(task);
  const auto order = entries.seen();
  ASSERT_EQ(order.size(), 6u);
  // The readers of one run go in together, so either may record first.
  const auto run_of = [&](std::size_t at) {
    std::vector<std::string> run(order.begin() + static_cast<long>(at), order.begin() + static_cast<long>(at) + 2);
    std::sort(run.begin(), run.end());
    return run;
  };
  EXPECT_EQ(run_of(0), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(order[2], "w3");
  EXPECT_EQ(run_of(3), (std::vector<std::string>{"r4", "r5"}));
  EXPECT_EQ(order[5], "w6");
  EXPECT_FALSE(mutex.is_locked());
}

// Readers that come and go without pause, always at least one inside: a
// writer still gets its turn, since later readers queue behind it.
TEST(AsyncSharedMutex, AStreamOfReadersDoesNotStarveAWriter) {
  AsyncSharedMutex mutex;
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  auto anchor = mutex.try_lock_shared();
  ASSERT_TRUE(anchor);
  std::vector<std::future<void>> readers;
  readers.reserve(4);
  for (int t = 0; t < 4; ++t) {
    readers.push_back(start([](AsyncSharedMutex& m, std::atomic<bool>& done, std::atomic<long>& count) -> Task<void> {
      while (!done) {
        auto guard = co_await m.lock_shared();
        ++count;
        co_await testing::yield();
      }
    }(mutex, stop, reads)));
  }
  ASSERT_TRUE(wait_until([&] { return reads.load() > 200; }));
  auto writer = start([](AsyncSharedMutex& m) -> Task<bool> {
    auto guard = co_await m.lock();
    co_return guard.exclusive();
  }(mutex));
  ASSERT_TRUE(wait_until([&] { return mutex.waiting() >= 1; }));
  anchor->unlock();
  EXPECT_TRUE(finish(writer));
  stop = true;
  for (auto& reader : readers) finish(reader);
  EXPECT_FALSE(mutex.is_locked());
}

// Readers count who is inside; writers update a plain counter across a
// suspension point. A writer that overlapped anybody would be seen (and
// ThreadSanitizer would report the race on the counter).
TEST(AsyncSharedMutex, WritersExcludeEveryoneUnderContention) {
  AsyncSharedMutex mutex;
  std::atomic<int> readers_inside{0};
  std::atomic<int> writers_inside{0};
  std::atomic<int> overlaps{0};
  long counter = 0;
  constexpr int kWriters = 4;
  constexpr int kTimes = 150;
  std::vector<std::future<void>> tasks;
  tasks.reserve(kWriters + 4);
  for (int w = 0; w < kWriters; ++w) {
    tasks.push_back(start([](AsyncSharedMutex& m, long& value, std::atomic<int>& r, std::atomic<int>& wr,
                             std::atomic<int>& bad) -> Task<void> {
      for (int i = 0; i < kTimes; ++i) {
        auto guard = co_await m.lock();
        if (++wr != 1 || r.load() != 0) ++bad;
        const long seen = value;
        co_await testing::yield();
        value = seen + 1;
        --wr;
      }
    }(mutex, counter, readers_inside, writers_inside, overlaps)));
  }
  for (int t = 0; t < 4; ++t) {
    tasks.push_back(start([](AsyncSharedMutex& m, const long& value, std::atomic<int>& r, std::atomic<int>& wr,
                             std::atomic<int>& bad) -> Task<void> {
      for (int i = 0; i < kTimes; ++i) {
        auto guard = co_await m.lock_shared();
        ++r;
        if (wr.load() != 0) ++bad;
        [[maybe_unused]] const long seen = value;
        co_await testing::yield();
        --r;
      }
    }(mutex, counter, readers_inside, writers_inside, overlaps)));
  }
  // A plain thread (as the GTK main thread would) tries both kinds.
  std::thread plain([&] {
    int taken = 0;
    while (taken < 100) {
      if (taken % 2 == 0) {
        if (auto guard = mutex.try_lock()) {
          if (readers_inside.load() != 0 || writers_inside.load() != 0) ++overlaps;
          ++counter;
          ++taken;
        }
      } else if (auto guard = mutex.try_lock_shared()) {
        if (writers_inside.load() != 0) ++overlaps;
        ++taken;
      }
      std::this_thread::yield();
    }
  });
  for (auto& task : tasks) finish(task);
  plain.join();
  EXPECT_EQ(overlaps.load(), 0);
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(counter, kWriters * kTimes + 50);
}

Task<bool> lock_with_token(AsyncSharedMutex& mutex, bool alone, CancellationToken token) {
  std::optional<AsyncSharedMutexGuard> guard;
  if (alone) {
    guard = co_await mutex.lock(std::move(token));
  } else {
    guard = co_await mutex.lock_shared(std::move(token));
  }
  co_return guard.has_value();
}

Task<bool> lock_racing_token(AsyncSharedMutex& mutex, bool alone, CancellationToken token) {
  std::optional<AsyncSharedMutexGuard> guard;
  if (alone) {
    guard = co_await with_cancellation(token, mutex.lock());
  } else {
    guard = co_await with_cancellation(token, mutex.lock_shared());
  }
  co_return guard.has_value();
}

// A writer that gives up its place lets the readers behind it in at once
// when only readers hold the lock; a try for reading succeeds again.
TEST(AsyncSharedMutex, AWithdrawnWriterLetsTheReadersBehindItIn) {
  for (const bool through_asio : {false, true}) {
    SCOPED_TRACE(through_asio ? "asio cancellation" : "token");
    AsyncSharedMutex mutex;
    auto reader = mutex.try_lock_shared();
    ASSERT_TRUE(reader);
    CancellationToken token;
    auto writer = start(through_asio ? lock_racing_token(mutex, true, token) : lock_with_token(mutex, true, token));
    ASSERT_TRUE(wait_until([&] { return mutex.waiting() == 1; }));
    Entries entries;
    std::atomic<bool> release{true};
    auto behind = start(hold_until(mutex, "r2", entries, release));
    ASSERT_TRUE(wait_until([&] { return mutex.waiting() == 2; }));
    EXPECT_FALSE(mutex.try_lock_shared());
    token.cancel();
    EXPECT_FALSE(finish(writer));
    finish(behind);
    EXPECT_EQ(entries.seen(), std::vector<std::string>{"r2"});
    EXPECT_EQ(mutex.waiting(), 0u);
    EXPECT_TRUE(mutex.try_lock_shared());
    EXPECT_EQ(mutex.readers(), 1u);
  }
}

TEST(AsyncSharedMutex, TokenAlreadyCancelledIsLookedAtFirst) {
  AsyncSharedMutex mutex;
  CancellationToken token;
  token.cancel();
  EXPECT_FALSE(run(lock_with_token(mutex, true, token)));
  EXPECT_FALSE(run(lock_with_token(mutex, false, token)));
  EXPECT_FALSE(mutex.is_locked());
}

Task<void> lock_and_release(AsyncSharedMutex& mutex, bool alone) { auto guard = co_await take(mutex, alone); }

// Waiter A is cancelled at the very moment the holder releases; B queues
// behind it. Whether A got the hand-off or withdrew first, B must get the
// lock and the mutex must end free, for every mix of kinds.
TEST(AsyncSharedMutex, CancelledWaiterNeverSwallowsHandOff) {
  struct Case {
    bool holder_alone;
    bool a_alone;
    bool b_alone;
  };
  const std::vector<Case> cases{
      {true, true, true}, {true, true, false}, {true, false, true}, {false, true, false}, {false, true, true}};
  for (const bool through_asio : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(through_asio ? "asio" : "token") + (c.holder_alone ? " held alone" : " held shared") +
                   (c.a_alone ? ", A alone" : ", A shared") + (c.b_alone ? ", B alone" : ", B shared"));
      for (int round = 0; round < 60; ++round) {
        AsyncSharedMutex mutex;
        auto holder = c.holder_alone ? mutex.try_lock() : mutex.try_lock_shared();
        ASSERT_TRUE(holder);
        CancellationToken token;
        auto a =
            start(through_asio ? lock_racing_token(mutex, c.a_alone, token) : lock_with_token(mutex, c.a_alone, token));
        ASSERT_TRUE(wait_until([&] { return mutex.waiting() == 1; }));
        auto b = start(lock_and_release(mutex, c.b_alone));
        ASSERT_TRUE(wait_until([&] { return mutex.waiting() == 2; }));
        testing::race([&] { token.cancel(); }, [&] { holder->unlock(); });
        finish(a);
        finish(b);
        EXPECT_FALSE(mutex.is_locked()) << "round " << round;
        EXPECT_EQ(mutex.waiting(), 0u);
      }
    }
  }
}

struct BlockingRelease {
  bool released_on_other_thread = false;
  bool writer_got_it_while_job_ran = false;
};

// A reader's hold carried into a blocking job keeps a writer out until the
// job lets it go there.
Task<BlockingRelease> release_from_blocking_job(AsyncSharedMutex& mutex, std::atomic<bool>& writer_in) {
  auto guard = co_await mutex.lock_shared();
  const auto coroutine_thread = std::this_thread::get_id();
  auto writer = start([](AsyncSharedMutex& m, std::atomic<bool>& in) -> Task<void> {
    auto g = co_await m.lock();
    in = true;
  }(mutex, writer_in));
  std::function<bool()> queued = [&] { return mutex.waiting() == 1; };
  EXPECT_TRUE(co_await testing::wait_until_async(std::move(queued)));
  // Named, not written inside the co_await expression: g++ 12 destroys the
  // by-value captures of such a lambda temporary twice.
  auto job = [guard = std::move(guard), coroutine_thread, &writer_in]() mutable {
    BlockingRelease result;
    result.released_on_other_thread = std::this_thread::get_id() != coroutine_thread;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool early = writer_in.load();
    guard.unlock();
    result.writer_got_it_while_job_ran = !early && testing::wait_until([&] { return writer_in.load(); });
    return result;
  };
  auto outcome = co_await run_blocking(std::move(job));
  finish(writer);
  co_return outcome;
}

TEST(AsyncSharedMutex, GuardMovedIntoBlockingJobIsReleasedThere) {
  AsyncSharedMutex mutex;
  std::atomic<bool> writer_in{false};
  const auto outcome = run(release_from_blocking_job(mutex, writer_in));
  EXPECT_TRUE(outcome.released_on_other_thread);
  EXPECT_TRUE(outcome.writer_got_it_while_job_ran);
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncSharedMutex, GuardMovesAndReleasesOnce) {
  AsyncSharedMutex mutex;
  auto first = mutex.try_lock_shared();
  ASSERT_TRUE(first);
  AsyncSharedMutexGuard moved = std::move(*first);
  first.reset();
  EXPECT_EQ(mutex.readers(), 1u);
  moved.unlock();
  moved.unlock();  // a second unlock is harmless
  EXPECT_FALSE(mutex.is_locked());
  // Assigning over a held guard gives back what it held, of its own kind.
  auto alone = mutex.try_lock();
  ASSERT_TRUE(alone);
  AsyncSharedMutexGuard shared;
  *alone = std::move(shared);
  EXPECT_FALSE(mutex.is_locked());
  auto again = mutex.try_lock_shared();
  ASSERT_TRUE(again);
  *again = std::move(*mutex.try_lock_shared());
  EXPECT_EQ(mutex.readers(), 1u);
}

TEST(AsyncSharedMutexOf, GuardsGiveTheValueToReadOrToChange) {
  AsyncSharedMutexOf<std::string> text("ab");
  run([](AsyncSharedMutexOf<std::string>& t) -> Task<void> {
    auto guard = co_await t.lock();
    guard->push_back('c');
  }(text));
  {
    auto one = text.try_lock_shared();
    auto two = text.try_lock_shared();
    ASSERT_TRUE(one && two);
    static_assert(std::is_same_v<decltype(**one), const std::string&>);
    EXPECT_EQ(**one, "abc");
    EXPECT_EQ(two->get(), "abc");
    EXPECT_EQ(text.readers(), 2u);
    EXPECT_FALSE(text.try_lock());
    one->unlock();
    EXPECT_FALSE(one->owns_lock());
  }
  EXPECT_FALSE(text.is_locked());
  CancellationToken token;
  token.cancel();
  auto none = run([](AsyncSharedMutexOf<std::string>& t, CancellationToken c) -> Task<bool> {
    auto g = co_await t.lock_shared(std::move(c));
    co_return g.has_value();
  }(text, token));
  EXPECT_FALSE(none);
}

TEST(AsyncSharedMutexOf, GuardOutlivesTheMutex) {
  std::optional<AsyncSharedMutexOf<std::vector<int>>::WriteGuard> kept;
  {
    AsyncSharedMutexOf<std::vector<int>> numbers(std::vector<int>{1, 2});
    kept = numbers.try_lock();
  }
  ASSERT_TRUE(kept && kept->owns_lock());
  (*kept)->push_back(3);
  EXPECT_EQ(kept->get().size(), 3u);
  kept.reset();
}

}  // namespace
}  // namespace lumivare::runtime::shared_mutex_test
