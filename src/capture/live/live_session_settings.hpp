#pragma once
// The time limits of a live session (all on the monotonic clock) and the
// connector it opens its WebSocket with. The defaults are the product's;
// tests shorten them.

#include <chrono>
#include <memory>

#include "capture/live_websocket/live_connection.hpp"

namespace lumivare::capture {

struct LiveSessionSettings {
  using ms = std::chrono::milliseconds;
  ms previous_wait{4000};        // for the previous session to finish
  ms previous_cancel_wait{500};  // after cancelling it
  ms fresh_token{629'999};       // a token expiring later than this is fresh
  ms first_chunk_wait{5000};
  ms connect_limit{10'000};  // TCP, TLS and upgrade
  ms tick{100};
  ms audio_lead{500};          // audio sent ahead of wall-clock time
  ms listening_limit{12'000};  // for the first "listening"
  ms silence_limit{12'000};    // without any inbound message
  ms drain_limit{4000};        // after a pause or stop request
  ms ended_wait{3000};         // for "ended" after the control message
  ms close_limit{500};         // close, and flush after a server Close
  ms audio_send{2000};
  ms control_send{1000};  // the control message and pongs
  std::shared_ptr<const LiveConnector> connector;
};

}  // namespace lumivare::capture
