#pragma once
// Reacting to a Unix signal on the main thread, outside the signal handler,
// so the reaction may do anything the main thread may.

#include <functional>

namespace lumivare::shell {

// From now on, every delivery of `signal_number` (SIGHUP, SIGINT, SIGTERM,
// SIGUSR2 or SIGWINCH) runs `handler` on the main loop. Answers whether the
// signal can be watched. SIGUSR1 cannot: JavaScriptCore's garbage collector
// suspends the threads it scans with it, and a handler of ours in its place
// leaves the collector and the main thread waiting for each other for good.
bool watch_unix_signal(int signal_number, std::function<void()> handler);

}  // namespace lumivare::shell
