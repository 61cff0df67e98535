#pragma once
// The WebSocket client alone over verified TLS on loopback, against the
// fake service's hand-framed WebSocket route.

#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "capture/live_websocket/websocket_connection.hpp"
#include "support/fake_service.hpp"
#include "support/fake_websocket.hpp"
#include "support/run_task.hpp"

namespace lumivare::capture::testing {

class WebSocketConnectionTest : public ::testing::Test {
 protected:
  WebSocketConnectionTest() { service.on_websocket("/live", socket); }

  // An attempt to open a connection to the route, as `host` names the
  // service (it answers to 127.0.0.1 and localhost).
  std::expected<std::shared_ptr<LiveConnection>, LiveConnectFailure> attempt(
      SecretBuffer authorization = SecretBuffer("Bearer access-1"), const std::string& host = "127.0.0.1") {
    LiveUpgradeRequest request;
    request.host = host;
    request.port = service.port();
    request.target = "/live";
    request.headers = {{"Host", host + ":" + std::to_string(service.port())},
                       {"Connection", "Upgrade"},
                       {"Upgrade", "websocket"},
                       {"Sec-WebSocket-Version", "13"},
                       {"Sec-WebSocket-Key", ""},
                       {"Authorization", ""},
                       {"User-Agent", "LumivareDesktop/1.0.0 (linux)"}};
    request.authorization = std::move(authorization);
    WebSocketSettings settings;
    settings.trusted_ca_file = service.ca_file();
    settings.connect_limit = connect_limit;
    settings.proxy = proxy;
    return lumivare::testing::run_task(websocket_connector(settings)->connect(std::move(request)));
  }

  // An open connection to the route, or nothing when the connect failed.
  std::shared_ptr<LiveConnection> connect(SecretBuffer authorization = SecretBuffer("Bearer access-1")) {
    auto connected = attempt(std::move(authorization));
    if (!connected) return nullptr;
    return *connected;
  }

  // The client's sockets: the ones whose peer is the service's port.
  std::vector<int> client_sockets() const {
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
    return sockets;
  }

  // Bytes the client has written that the service has not yet taken in.
  std::size_t unsent_bytes() const {
    std::size_t total = 0;
    for (const int fd : client_sockets()) {
      int queued = 0;
      if (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0) total += static_cast<std::size_t>(queued);
    }
    return total;
  }

  // A small send buffer, so that a service that stops reading stalls the
  // client's writes after a few megabytes at most, not after what the
  // kernel would otherwise buffer.
  void shrink_send_buffers() const {
    const int bytes = 16384;
    for (const int fd : client_sockets()) (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
  }

  // The proxy variables the connector is given; none: direct.
  std::shared_ptr<const ProxyEnvironment> proxy;
  std::chrono::milliseconds connect_limit{5000};
  lumivare::testing::FakeService service;
  std::shared_ptr<lumivare::testing::FakeWebSocket> socket = std::make_shared<lumivare::testing::FakeWebSocket>();
};

}  // namespace lumivare::capture::testing
