#pragma once
// The WebSocket client alone over verified TLS on loopback, against the
// fake service's hand-framed WebSocket route.

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "capture/live/websocket/websocket_connection.hpp"
#include "support/fake_service.hpp"
#include "support/fake_websocket.hpp"
#include "support/run_task.hpp"

namespace lumivare::capture::testing {

class WebSocketConnectionTest : public ::testing::Test {
 protected:
  WebSocketConnectionTest() { service.on_websocket("/live", socket); }

  // An open connection to the route, or nothing when the connect failed.
  std::shared_ptr<LiveConnection> connect(SecretBuffer authorization = SecretBuffer("Bearer access-1")) {
    using namespace std::chrono_literals;
    LiveUpgradeRequest request;
    request.host = "127.0.0.1";
    request.port = service.port();
    request.target = "/live";
    request.headers = {{"Host", "127.0.0.1:" + std::to_string(service.port())},
                       {"Connection", "Upgrade"},
                       {"Upgrade", "websocket"},
                       {"Sec-WebSocket-Version", "13"},
                       {"Sec-WebSocket-Key", ""},
                       {"Authorization", ""},
                       {"User-Agent", "LumivareDesktop/1.0.0 (linux)"}};
    request.authorization = std::move(authorization);
    WebSocketSettings settings;
    settings.trusted_ca_file = service.ca_file();
    settings.connect_limit = 5s;
    auto connected = lumivare::testing::run_task(websocket_connector(settings)->connect(std::move(request)));
    if (!connected) return nullptr;
    return *connected;
  }

  lumivare::testing::FakeService service;
  std::shared_ptr<lumivare::testing::FakeWebSocket> socket = std::make_shared<lumivare::testing::FakeWebSocket>();
};

}  // namespace lumivare::capture::testing
