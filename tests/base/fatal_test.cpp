/*
 * Checks the stack size of the thread a context job runs on, and the two failures that end the
 * process: a job that returns an error and a thread that cannot be created. The death tests run
 * the call in a child process, so its exit code and error output can be matched.
 */
#include "base/fatal.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

namespace lumivare {
namespace {

TEST(ContextThreadTest, RunsOnAnEightMebibyteStack) {
  // The job measures its own thread, so the size returned is that of the context thread and not of
  // the test's thread.
  const auto stack = run_on_context_thread<std::size_t>([]() -> std::expected<std::size_t, std::string> {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
  });
  EXPECT_EQ(stack, kContextThreadStack);
}

TEST(ContextThreadDeathTest, FailedJobExitsWith101AndOneLine) {
  EXPECT_EXIT(run_on_context_thread<int>([]() -> std::expected<int, std::string> {
                return std::unexpected(std::string("asset table damaged"));
              }),
              ::testing::ExitedWithCode(101),
              "^Lumivare: the generated application context failed during its creation: asset table damaged\n$");
}

TEST(ContextThreadDeathTest, ThreadThatCannotBeCreatedIsFatal) {
  // A stack far beyond any address space makes pthread_create fail.
  EXPECT_EXIT(run_on_context_thread<int>([]() -> std::expected<int, std::string> { return 1; }, std::size_t{1} << 62),
              ::testing::ExitedWithCode(101), "^unable to create thread with 8MiB stack: ");
}

}  // namespace
}  // namespace lumivare
