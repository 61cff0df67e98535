#pragma once
// Waiting from a test's own thread for something the program does on its
// threads: one helper with one limit for every test.

#include <chrono>
#include <functional>
#include <thread>

namespace lumivare::testing {

// Far beyond anything a passing test needs; reaching it means a lost
// wake-up or a broken program.
inline constexpr std::chrono::seconds kPatience{60};

// How often a condition is looked at again.
inline constexpr std::chrono::milliseconds kPollEvery{1};

// Polls `condition` until it holds (true) or `limit` has passed (false).
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPollEvery);
  }
  return true;
}

}  // namespace lumivare::testing
