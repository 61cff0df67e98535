// The WebSocket client: inbound messages up to the size limit and just over
// it, and the socket a started program must not inherit.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "capture/live/websocket/websocket_fixture.hpp"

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
  // The client's sockets are the ones whose peer is the service's port.
  std::vector<int> sockets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) continue;
    if (ntohs(peer.sin_port) == service.port()) sockets.push_back(fd);
  }
  ASSERT_FALSE(sockets.empty());
  for (const int fd : sockets) {
    const int flags = ::fcntl(fd, F_GETFD);
    EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC) != 0) << "fd " << fd;
  }
  run_task(connection->close(1s));
}

}  // namespace
}  // namespace lumivare::capture::testing
