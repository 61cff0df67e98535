// The WebSocket client: inbound messages up to the size limit and just over
// it, the socket a started program must not inherit, and how a failed send
// tells a service that does not keep up from a connection that is gone.

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/live_websocket/websocket_fixture.hpp"

namespace lumivare::capture::testing {
namespace {

using lumivare::testing::FakeWebSocket;
using lumivare::testing::run_task;
using lumivare::testing::WebSocketFrame;
using namespace std::chrono_literals;

constexpr std::size_t kLimit = 65536;

// One frame of a message; FakeWebSocket::frame writes final frames only.
std::string fragment(std::uint8_t opcode, std::string_view payload, bool final) {
  std::string bytes = FakeWebSocket::frame(opcode, payload);
  if (!final) bytes[0] = static_cast<char>(static_cast<unsigned char>(bytes[0]) & 0x7FU);
  return bytes;
}

// A text message in frames of `piece` bytes, then an empty final frame.
std::string in_pieces(const std::string& text, std::size_t piece) {
  std::string bytes;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    bytes += fragment(at == 0 ? 1 : 0, std::string_view(text).substr(at, piece), false);
  }
  return bytes + fragment(0, "", true);
}

TEST_F(WebSocketConnectionTest, MessagesUpToTheLimitArriveWhole) {
  struct Case {
    std::string name;
    std::string text;
    std::string bytes;  // as the service sends them
  };
  std::string wide;  // 8,000 characters of three bytes each
  for (int i = 0; i < 8000; ++i) wide += "\xE7\x95\x8C";
  const std::string limit(kLimit, 'b');
  const Case cases[] = {
      {"one byte over the read buffer", std::string(16385, 'a'), FakeWebSocket::frame(1, std::string(16385, 'a'))},
      {"8,000 characters of three bytes", wide, FakeWebSocket::frame(1, wide)},
      {"the limit in one frame", limit, FakeWebSocket::frame(1, limit)},
      {"the limit in frames, the last one empty", limit, in_pieces(limit, 16384)},
  };
  const auto connection = connect();
  ASSERT_TRUE(connection);
  for (const Case& c : cases) {
    socket->send_raw(c.bytes);
    const LiveInbound message = run_task(connection->read());
    EXPECT_EQ(message.kind, LiveInbound::Kind::text) << c.name;
    EXPECT_TRUE(message.payload == c.text) << c.name << ": " << message.payload.size() << " bytes";
  }
  run_task(connection->close(1s));
}

TEST_F(WebSocketConnectionTest, AMessageOverTheLimitFailsTheReadAndTheConnection) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::string over(kLimit + 1, 'c');
  const Case cases[] = {
      {"one frame", FakeWebSocket::frame(1, over)},
      {"frames", in_pieces(over, 16384)},
  };
  for (const Case& c : cases) {
    const auto connection = connect();
    ASSERT_TRUE(connection) << c.name;
    const std::size_t number = socket->connections();
    socket->send_raw(c.bytes);
    EXPECT_EQ(run_task(connection->read()).kind, LiveInbound::Kind::ended) << c.name;
    // The client fails the connection with "message too big" (1009).
    EXPECT_TRUE(socket->wait_until([&](const FakeWebSocket& ws) {
      for (const WebSocketFrame& frame : ws.frames()) {
        if (frame.connection == number && frame.opcode == 8 && frame.payload.starts_with("\x03\xF1")) return true;
      }
      return false;
    })) << c.name;
  }
}

TEST_F(WebSocketConnectionTest, TheSocketIsNotInheritedByStartedPrograms) {
  const auto connection = connect();
  ASSERT_TRUE(connection);
  const std::vector<int> sockets = client_sockets();
  ASSERT_FALSE(sockets.empty());
  for (const int fd : sockets) {
    const int flags = ::fcntl(fd, F_GETFD);
    EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC) != 0) << "fd " << fd;
  }
  run_task(connection->close(1s));
}

// Enough audio to stall a send once the service stops reading, well beyond
// the client's shrunk send buffer and the service's receive window together
// (a few hundred KiB at most), yet quick to drain once it reads again.
std::vector<std::byte> stalling_payload() { return std::vector<std::byte>(std::size_t{1} << 20U, std::byte{7}); }

std::vector<std::byte> small_payload() { return std::vector<std::byte>(6400, std::byte{7}); }

TEST_F(WebSocketConnectionTest, AFailedSendTellsATimeOutFromAConnectionThatIsGone) {
  struct Case {
    std::string name;
    // Does what the case is about and returns the outcome of the send.
    std::function<LiveSent(LiveConnection&, FakeWebSocket&)> act;
    LiveSendFailure expected;
  };
  const Case cases[] = {
      {"the service stops reading",
       [this](LiveConnection& connection, FakeWebSocket& ws) {
         shrink_send_buffers();
         ws.hold_reads(true);
         return run_task(connection.send_binary(stalling_payload(), 300ms));
       },
       LiveSendFailure::timed_out},
      {"the service drops the socket under a send",
       [this](LiveConnection& connection, FakeWebSocket& ws) {
         shrink_send_buffers();
         ws.hold_reads(true);
         auto sent = lumivare::testing::start_task(connection.send_binary(stalling_payload(), 30s));
         EXPECT_TRUE(ws.wait_until([&](const FakeWebSocket&) { return unsent_bytes() > 8192; }));
         ws.drop();
         return lumivare::testing::get_task_result(sent);
       },
       LiveSendFailure::closed},
      {"after the service's Close",
       [](LiveConnection& connection, FakeWebSocket& ws) {
         ws.send_close();
         // The read takes the Close in and answers it (it then reports the
         // end of the stream: this service drops the socket without closing
         // its TLS).
         EXPECT_NE(run_task(connection.read()).kind, LiveInbound::Kind::text);
         return run_task(connection.send_binary(small_payload(), 1s));
       },
       LiveSendFailure::closed},
      {"after the socket dropped",
       [](LiveConnection& connection, FakeWebSocket& ws) {
         ws.drop();
         EXPECT_EQ(run_task(connection.read()).kind, LiveInbound::Kind::ended);
         return run_task(connection.send_binary(small_payload(), 1s));
       },
       LiveSendFailure::closed},
      {"after an over-size frame",
       [](LiveConnection& connection, FakeWebSocket& ws) {
         ws.send_raw(FakeWebSocket::frame(1, std::string(kLimit + 1, 'c')));
         EXPECT_EQ(run_task(connection.read()).kind, LiveInbound::Kind::ended);
         return run_task(connection.send_text("{}", 1s));
       },
       LiveSendFailure::closed},
      {"after the client's own close",
       [](LiveConnection& connection, FakeWebSocket&) {
         run_task(connection.close(1s));
         return run_task(connection.send_pong("p", 1s));
       },
       LiveSendFailure::closed},
  };
  for (const Case& c : cases) {
    const auto connection = connect();
    ASSERT_TRUE(connection) << c.name;
    ASSERT_TRUE(run_task(connection->send_binary(small_payload(), 5s))) << c.name;
    const LiveSent sent = c.act(*connection, *socket);
    ASSERT_FALSE(sent) << c.name;
    EXPECT_EQ(sent.error(), c.expected) << c.name;
    // Whatever the failure, the connection is gone afterwards.
    const LiveSent next = run_task(connection->send_binary(small_payload(), 1s));
    EXPECT_EQ(next, LiveSent(std::unexpected(LiveSendFailure::closed))) << c.name;
    socket->hold_reads(false);
    run_task(connection->close(1s));
  }
}

TEST_F(WebSocketConnectionTest, AReadStartedDuringASendIsNotBoundByTheSendsLimit) {
  const auto connection = connect();
  ASSERT_TRUE(connection);
  shrink_send_buffers();
  socket->hold_reads(true);
  const auto started = std::chrono::steady_clock::now();
  // Far beyond what the stalled mebibyte takes to drain once the service
  // reads again, even under a sanitizer on a loaded machine: the send must
  // succeed for the case to say anything about the read.
  constexpr auto kLimit = 10s;
  auto sent = lumivare::testing::start_task(connection->send_binary(stalling_payload(), kLimit));
  ASSERT_TRUE(socket->wait_until([&](const FakeWebSocket&) { return unsent_bytes() > 8192; }));
  auto read = lumivare::testing::start_task(connection->read());
  // The read gets under way while the send is stalled (were it slower, the
  // case would only test less).
  std::this_thread::sleep_for(200ms);
  socket->hold_reads(false);
  ASSERT_TRUE(lumivare::testing::get_task_result(sent));
  // Past the send's limit the read still waits for the service's next
  // message: the limit was the send's alone.
  std::this_thread::sleep_until(started + kLimit + 500ms);
  socket->send_text("later");
  const LiveInbound message = lumivare::testing::get_task_result(read);
  EXPECT_EQ(message.kind, LiveInbound::Kind::text);
  EXPECT_EQ(message.payload, "later");
  run_task(connection->close(1s));
}

}  // namespace
}  // namespace lumivare::capture::testing
