#include "shell/unix_signals.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace lumivare::shell {
namespace {

void sentinel(int) {}

// SIGUSR1 belongs to JavaScriptCore's collector, which suspends the threads
// it scans with it: watching it would leave a collection waiting forever.
TEST(UnixSignalsTest, SignalsOthersOwnAreRefusedAndKeepTheirHandler) {
  struct sigaction mine {};
  mine.sa_handler = sentinel;
  sigemptyset(&mine.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR1, &mine, &before), 0);

  bool ran = false;
  EXPECT_FALSE(watch_unix_signal(SIGUSR1, [&ran] { ran = true; }));
  EXPECT_FALSE(watch_unix_signal(SIGSEGV, [&ran] { ran = true; }));

  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGUSR1, &before, &now), 0);
  EXPECT_EQ(now.sa_handler, &sentinel);
  EXPECT_FALSE(ran);
}

TEST(UnixSignalsTest, AWatchedSignalRunsItsHandlerOnTheMainLoop) {
  int runs = 0;
  ASSERT_TRUE(watch_unix_signal(SIGUSR2, [&runs] { ++runs; }));
  ASSERT_EQ(std::raise(SIGUSR2), 0);
  EXPECT_EQ(runs, 0);  // not inside the signal handler
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (runs == 0 && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace lumivare::shell
