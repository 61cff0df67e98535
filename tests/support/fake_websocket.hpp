#pragma once
// The fake service's WebSocket route, with the server side of RFC 6455
// framing written by hand, so a test can send what a correct server never
// would (a subprotocol, a wrong Accept, an over-size frame, a raw Close,
// silence). It records every upgrade head as received, the TLS server name
// of each connection and every frame the client sends.
//
// A test scripts it from its own thread; the frames go out on the fake
// service's thread, on the latest connection.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "support/fake_service.hpp"

namespace lumivare::testing {

using FakeTlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

struct WebSocketFrame {
  std::size_t connection = 0;  // 1 for the first connection
  std::uint8_t opcode = 0;     // 1 text, 2 binary, 8 close, 9 ping, 10 pong
  std::string payload;
  bool masked = false;
};

// How the upgrade is answered.
struct FakeUpgradeAnswer {
  std::uint16_t status = 101;
  std::string body;  // of a refusal
  bool wrong_accept = false;
  std::optional<std::string> subprotocol;
};

class FakeWebSocket {
 public:
  // Applies to the upgrades that follow.
  void answer_upgrades_with(FakeUpgradeAnswer answer);

  // Sent on the latest connection, in the order given.
  void send_text(const std::string& text);
  void send_binary(const std::string& bytes);
  void send_ping(const std::string& payload);
  void send_close();
  void send_raw(std::string bytes);
  // Closes the latest connection's socket without a Close frame.
  void drop();
  // While held, nothing more is read from the client on any connection, as
  // from a service that does not keep up: the client's writes then stall
  // once the socket's buffers are full.
  void hold_reads(bool held);

  std::vector<std::string> heads() const;         // the raw upgrade heads
  std::vector<std::string> server_names() const;  // SNI of each connection; empty when none
  std::vector<WebSocketFrame> frames() const;
  // The frames of `opcode` received on `connection`, counted without
  // copying them: a waiter that polls frames() copies a long stream's every
  // payload under the lock the reader needs.
  std::size_t count_frames(std::size_t connection, std::uint8_t opcode) const;
  // From now on binary frames are recorded without their payload, so a
  // long stream keeps no copy of its audio.
  void forget_binary_payloads();
  std::size_t connections() const;
  // Connections whose socket has closed.
  std::size_t ended() const;
  // Waits until `done` holds (checked whenever something arrives).
  bool wait_until(const std::function<bool(const FakeWebSocket&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  // The fake service hands an upgrade over here.
  boost::asio::awaitable<void> serve(FakeTlsStream& stream, std::string head, const RecordedRequest& request,
                                     std::string leftover);

  // One frame as a server writes it (no mask).
  static std::string frame(std::uint8_t opcode, std::string_view payload);

 private:
  struct Outgoing {
    std::size_t connection;
    std::string bytes;  // empty: drop the connection
  };
  void queue(std::string bytes);
  bool reads_held() const;
  boost::asio::awaitable<void> read_frames(FakeTlsStream& stream, std::string leftover, std::size_t connection,
                                           std::shared_ptr<bool> done);

  mutable std::mutex mutex_;  // guards every member below
  mutable std::condition_variable changed_;
  FakeUpgradeAnswer answer_;
  std::vector<std::string> heads_;
  std::vector<std::string> server_names_;
  std::vector<WebSocketFrame> frames_;
  std::deque<Outgoing> outgoing_;
  std::set<std::size_t> closed_by_server_;  // connections our Close went out on
  bool reads_held_ = false;
  std::size_t connections_ = 0;
  std::size_t ended_ = 0;
  bool forget_binary_ = false;
};

}  // namespace lumivare::testing
