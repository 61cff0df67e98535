#include "runtime/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace lumivare::runtime {
namespace {

class WorkerPool {
 public:
  WorkerPool() : work_(boost::asio::make_work_guard(io_)) {
    const unsigned count = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      std::thread([this] {
        pthread_setname_np(pthread_self(), "lumivare-worker");
        for (;;) {
          try {
            io_.run();
            return;
          } catch (...) {
            // A handler that throws must not take the worker down with it.
          }
        }
      }).detach();
    }
  }
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
};

// Threads of the blocking pool wait this long for a new job before ending,
// so a burst of blocking work does not leave idle threads behind forever.
constexpr auto kIdleThreadLifetime = std::chrono::seconds(30);

class BlockingPool {
 public:
  void submit(std::move_only_function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size()) {
      wake_.notify_one();
      return;
    }
    ++threads_;
    lock.unlock();
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      // No thread could be made. The job is already queued and holds the
      // waiting coroutine's handler, so it must not also fail back to the
      // caller: it stays queued for the next thread that comes free.
      lock.lock();
      --threads_;
    }
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "lumivare-block");
    std::unique_lock lock(mutex_);
    for (;;) {
      if (jobs_.empty()) {
        ++idle_;
        const bool woke = wake_.wait_for(lock, kIdleThreadLifetime, [this] { return !jobs_.empty(); });
        --idle_;
        if (!woke) {
          --threads_;
          return;
        }
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // Jobs report failures through their own results.
      }
      job = nullptr;
      lock.lock();
    }
  }

  // Guards jobs_, idle_ and threads_; never held while a job runs.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
};

WorkerPool& worker_pool() {
  // Never destroyed: the process ends without tearing shared state down, and
  // detached workers may still be running at exit.
  static auto* pool = new WorkerPool();
  return *pool;
}

BlockingPool& blocking_pool() {
  static auto* pool = new BlockingPool();
  return *pool;
}

}  // namespace

boost::asio::any_io_executor executor() { return worker_pool().io().get_executor(); }

void spawn(Task<void> task) {
  boost::asio::co_spawn(executor(), std::move(task), [](const std::exception_ptr&) {});
}

namespace detail {
void submit_blocking(std::move_only_function<void()> job) { blocking_pool().submit(std::move(job)); }

Task<void> await_blocking(std::move_only_function<void()> job) {
  // A named initiation, not a temporary of the co_await expression (g++ 12
  // destroys those twice).
  auto initiation = [&job](auto handler) {
    submit_blocking([job = std::move(job), handler = std::move(handler)]() mutable {
      job();
      auto resume_on = boost::asio::get_associated_executor(handler);
      boost::asio::post(resume_on, std::move(handler));
    });
  };
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(std::move(initiation),
                                                                                      boost::asio::use_awaitable);
}
}  // namespace detail

}  // namespace lumivare::runtime
