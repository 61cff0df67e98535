#pragma once
// The live-transcript WebSocket as the session task sees it: a small
// interface with no WebSocket or TLS library type in it, so the session
// task and its tests compile without them. The one implementation over
// Beast is in websocket_connection.cpp.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/crypto.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"

namespace lumivare::capture {

// One received message, or the end of the stream.
struct LiveInbound {
  enum class Kind : std::uint8_t { text, binary, ping, pong, close, ended };
  Kind kind = Kind::ended;
  std::string payload;
};

// A built upgrade request: where to connect and the seven headers in the
// order they are written.
struct LiveUpgradeRequest {
  std::string host;  // without brackets for an IPv6 literal
  std::uint16_t port = 443;
  std::string target;  // path and query
  // In writing order. Two values are left empty here: Sec-WebSocket-Key's
  // is the client's own, and Authorization's is `authorization`, kept in a
  // buffer that is wiped when released.
  std::vector<std::pair<std::string, std::string>> headers;
  SecretBuffer authorization;  // "Bearer ..."
};

// A refused upgrade carries the HTTP status and the body the client read;
// any other failure carries no status.
struct LiveConnectFailure {
  std::optional<unsigned> status;
  std::string body;
};

// Why a send did not go out. The two mean different things to the
// session: a service that does not take the bytes in time is too slow for
// live audio, while a connection that is gone was lost, whichever of the
// send and the read meets its end first.
enum class LiveSendFailure : std::uint8_t {
  // `limit` passed before the message was written; the socket is closed.
  timed_out,
  // The connection was closed by either side (a Close frame, our own
  // close), dropped, reset or failed, before or during the send.
  closed,
};

using LiveSent = std::expected<void, LiveSendFailure>;

class LiveConnection {
 public:
  virtual ~LiveConnection() = default;
  // The next message. One read at a time; a read is never cancelled (the
  // stream could not be used afterwards): `close` ends a pending one.
  virtual runtime::Task<LiveInbound> read() = 0;
  // Each send writes at once (no batching), within `limit`.
  virtual runtime::Task<LiveSent> send_binary(std::vector<std::byte> payload, runtime::Clock::duration limit) = 0;
  virtual runtime::Task<LiveSent> send_text(std::string text, runtime::Clock::duration limit) = 0;
  virtual runtime::Task<LiveSent> send_pong(std::string payload, runtime::Clock::duration limit) = 0;
  // A close frame without a status code, flushed within `limit`; the
  // socket is shut afterwards whatever happened.
  virtual runtime::Task<void> close(runtime::Clock::duration limit) = 0;
  // After a close frame from the service: completes the closing handshake
  // within `limit`.
  virtual runtime::Task<void> finish_close(runtime::Clock::duration limit) = 0;
  // When the last ping, pong or close frame arrived (a client that answers
  // pings itself does not hand them out as messages); the epoch when none.
  virtual runtime::Clock::time_point last_control_frame() const = 0;
};

class LiveConnector {
 public:
  virtual ~LiveConnector() = default;
  // TCP, TLS (host verified, SNI for a name) and the upgrade.
  virtual runtime::Task<std::expected<std::shared_ptr<LiveConnection>, LiveConnectFailure>> connect(
      LiveUpgradeRequest request) const = 0;
};

}  // namespace lumivare::capture
