#pragma once
// The waits and limits of the sign-in commands. The commands registered for
// the web interface always use the defaults below; tests pass shorter
// values so that a whole sign-in runs in moments.

#include <chrono>
#include <cstddef>

#include "service/keyring.hpp"

namespace lumivare::service {

struct SignInTimings {
  // How long a workspace choice stays usable after the service offered it.
  std::chrono::nanoseconds selection_lifetime = std::chrono::seconds(120);

  // The security challenge waits this long before each poll, at most
  // `challenge_polls` times.
  std::chrono::nanoseconds challenge_poll_wait = std::chrono::seconds(2);
  std::size_t challenge_polls = 150;

  // Browser sign-in: the wait before the first oauth/result request and
  // between requests answered "pending".
  std::chrono::nanoseconds oauth_poll_wait = std::chrono::seconds(2);
  // After a 429: the service's retryAfterMs clamped to these bounds, or the
  // upper bound when it gave none that can be used.
  std::chrono::milliseconds oauth_retry_min = std::chrono::seconds(2);
  std::chrono::milliseconds oauth_retry_max = std::chrono::seconds(60);
  // The whole wait for the browser, counted from just after it was opened.
  std::chrono::nanoseconds oauth_limit = std::chrono::seconds(600);

  // Each keyring call (opening the entry, storing the new session), made
  // while account_lock and session_lock are held.
  KeyringLimits keyring{};
};

// The loopback callback server's limits.
struct LoopbackLimits {
  std::chrono::nanoseconds lifetime = std::chrono::seconds(600);
  std::size_t max_connections = 32;
  std::chrono::nanoseconds read_timeout = std::chrono::seconds(3);
  std::chrono::nanoseconds write_timeout = std::chrono::seconds(3);
};

}  // namespace lumivare::service
