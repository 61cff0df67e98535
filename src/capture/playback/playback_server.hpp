#pragma once
// The local playback server: HTTP/1.1 on 127.0.0.1 at a port the system
// chooses, published in playback's port. It streams a recording's
// audio.wav, with byte ranges so an audio element can seek, to requests
// whose token names a live grant of the signed-in session; one request per
// connection, at most four connections at a time (the rest wait in the
// listen backlog). Sockets are close-on-exec, accepted ones too (accept4),
// so a browser started by the opener inherits none.

#include <chrono>
#include <cstddef>
#include <memory>

#include "base/command_error.hpp"
#include "capture/playback/playback_grants.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::capture {

struct PlaybackLimits {
  // The whole request head must arrive within this time.
  std::chrono::nanoseconds head_timeout = std::chrono::seconds(3);
  // Each write of a response (its head, or one block of its body).
  std::chrono::nanoseconds write_timeout = std::chrono::seconds(10);
  std::size_t block_bytes = 65'536;
  PlaybackClock clock = playback_now;
};

// Binds the socket and spawns the listener, which serves the grants of
// `playback` and publishes its port there; native_state_unavailable when a
// socket step fails or a server already runs (the port was not 0). The
// listener ends when accepting fails for good, setting the port back to 0;
// a client that went away before it was accepted is not such a failure.
Result<void> start_playback_server(std::shared_ptr<AppState> state, std::shared_ptr<PlaybackState> playback,
                                   PlaybackLimits limits = {});

}  // namespace lumivare::capture
