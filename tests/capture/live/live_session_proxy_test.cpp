// A live session behind the proxy the environment names: it reaches the
// service through the proxy's tunnel (Debian's tinyproxy), and a proxy that
// refuses the tunnel ends the live transcript as any failed connection
// does, while the recording goes on.

#include <memory>
#include <string>

#include "capture/live/live_session_fixture.hpp"
#include "support/fake_connect_proxy.hpp"
#include "support/tinyproxy.hpp"

namespace lumivare::capture::testing {
namespace {

using namespace std::chrono_literals;

class ProxiedLiveSessionTest : public LiveSessionTest {
 protected:
  void use_proxy(const std::string& url) {
    WebSocketSettings client;
    client.trusted_ca_file = service.ca_file();
    client.connect_limit = 5s;
    client.proxy = std::make_shared<const ProxyEnvironment>(ProxyEnvironment{SecretBuffer(url), ""});
    settings->connector = websocket_connector(client);
  }
};

TEST_F(ProxiedLiveSessionTest, GoesThroughTheProxyOrEndsUnavailableWhenItRefuses) {
  const lumivare::testing::Tinyproxy tinyproxy;
  use_proxy("http://127.0.0.1:" + std::to_string(tinyproxy.port()));
  const std::string id = start_live();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 1; }));
  listen();
  EXPECT_TRUE(wait_for_status(id, "listening", nullptr)) << transcript(id).dump();
  EXPECT_NE(tinyproxy.log().find("CONNECT 127.0.0.1:" + std::to_string(service.port()) + " HTTP/1.1"),
            std::string::npos)
      << tinyproxy.log();
  (void)resolved("capture_stop", {{"id", id}});

  const lumivare::testing::FakeConnectProxy refusing(
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n\r\n");
  use_proxy(refusing.url());
  const std::string refused = start_live();
  EXPECT_TRUE(wait_for_status(refused, "unavailable", "unavailable")) << transcript(refused).dump();
  EXPECT_EQ(refusing.heads().size(), 1U);
  EXPECT_EQ(socket->connections(), 1U);
  EXPECT_EQ(resolved("capture_status")["active"]["state"], "recording");
  (void)resolved("capture_stop", {{"id", refused}});
}

}  // namespace
}  // namespace lumivare::capture::testing
