#pragma once
// Reacting to a Unix signal on the main thread, outside the signal handler,
// so the reaction may do anything the main thread may.

#include <functional>

namespace lumivare::shell {

// From now on, every delivery of `signal_number` (SIGHUP, SIGINT, SIGTERM,
// SIGUSR1, SIGUSR2 or SIGWINCH) runs `handler` on the main loop. Answers
// whether the signal can be watched.
bool watch_unix_signal(int signal_number, std::function<void()> handler);

}  // namespace lumivare::shell
