// The WebSocket client behind a proxy the environment names: through a
// real one (Debian's tinyproxy, with and without a password) its
// connection goes through the tunnel, with TLS to the service inside it;
// an exempt host goes direct; and a proxy that refuses, asks for
// credentials, answers wrongly or stays silent fails the attempt like any
// failed connect, without going around it.

#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/live_websocket/websocket_fixture.hpp"
#include "support/fake_connect_proxy.hpp"
#include "support/tinyproxy.hpp"

namespace lumivare::capture::testing {
namespace {

using lumivare::testing::FakeConnectProxy;
using lumivare::testing::ProxyCredentials;
using lumivare::testing::run_task;
using lumivare::testing::Tinyproxy;
using namespace std::chrono_literals;

class ProxiedConnectionTest : public WebSocketConnectionTest {
 protected:
  void use_proxy(const std::string& url, const std::string& no_proxy = "") {
    proxy = std::make_shared<const ProxyEnvironment>(ProxyEnvironment{SecretBuffer(url), no_proxy});
  }

  static std::string proxy_url(const Tinyproxy& tinyproxy, const std::string& credentials = "") {
    return "http://" + credentials + "127.0.0.1:" + std::to_string(tinyproxy.port());
  }

  std::string service_authority(const std::string& host) const { return host + ":" + std::to_string(service.port()); }

  // An open connection carries a message to the service.
  void expect_working(const std::shared_ptr<LiveConnection>& connection) {
    ASSERT_TRUE(connection);
    ASSERT_TRUE(run_task(connection->send_text("{\"type\":\"hello\"}", 2s)).has_value());
    ASSERT_TRUE(socket->wait_until([](const auto& fake) { return fake.count_frames(1, 1) == 1; }));
    run_task(connection->close(1s));
  }
};

TEST_F(ProxiedConnectionTest, GoesThroughTheProxysTunnelWithTlsToTheServiceInside) {
  const Tinyproxy tinyproxy;
  use_proxy(proxy_url(tinyproxy));
  auto connected = attempt(SecretBuffer("Bearer access-1"), "localhost");
  ASSERT_TRUE(connected.has_value());
  expect_working(*connected);
  const std::string log = tinyproxy.log();
  EXPECT_NE(log.find("CONNECT " + service_authority("localhost") + " HTTP/1.1"), std::string::npos) << log;
  EXPECT_NE(log.find("Established connection to host \"localhost\""), std::string::npos) << log;
  // The service's own name went to the service as SNI, through the tunnel.
  EXPECT_EQ(socket->server_names(), std::vector<std::string>{"localhost"});
}

TEST_F(ProxiedConnectionTest, SendsTheUrlsPercentDecodedCredentialsToAProxyThatAsksForThem) {
  const Tinyproxy tinyproxy(ProxyCredentials{"ada", "s3cret"});
  // "%63" is "c": the proxy sees the decoded password.
  use_proxy(proxy_url(tinyproxy, "ada:s3%63ret@"));
  auto connected = attempt();
  ASSERT_TRUE(connected.has_value());
  expect_working(*connected);
  EXPECT_NE(tinyproxy.log().find("Established connection to host \"127.0.0.1\""), std::string::npos) << tinyproxy.log();
}

TEST_F(ProxiedConnectionTest, AProxyThatRefusesTheCredentialsFailsTheAttempt) {
  const Tinyproxy tinyproxy(ProxyCredentials{"ada", "s3cret"});
  for (const std::string credentials : {"", "ada:wrong@"}) {
    use_proxy(proxy_url(tinyproxy, credentials));
    const auto failed = attempt();
    ASSERT_FALSE(failed.has_value()) << credentials;
    // The proxy's 407 is no answer of the service's.
    EXPECT_EQ(failed.error().status, std::nullopt) << credentials;
  }
  EXPECT_EQ(tinyproxy.log().find("Established connection"), std::string::npos) << tinyproxy.log();
  EXPECT_EQ(service.connections(), 0U);
}

TEST_F(ProxiedConnectionTest, AnExemptHostGoesDirect) {
  const Tinyproxy tinyproxy;
  for (const std::string no_proxy : {"127.0.0.1", "localhost,127.0.0.0/8", "*"}) {
    use_proxy(proxy_url(tinyproxy), no_proxy);
    expect_working(connect());
  }
  EXPECT_EQ(tinyproxy.log().find("CONNECT 127.0.0.1"), std::string::npos) << tinyproxy.log();
}

TEST_F(ProxiedConnectionTest, AsksTheProxyForTheServiceWithTheUserAgentAndCredentials) {
  const FakeConnectProxy fake("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n");
  use_proxy("http://us%3Aer:p%40ss@127.0.0.1:" + std::to_string(fake.port()));
  ASSERT_FALSE(attempt().has_value());
  const std::string authority = service_authority("127.0.0.1");
  EXPECT_EQ(fake.heads(), std::vector<std::string>{"CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority +
                                                   "\r\nProxy-Authorization: Basic dXM6ZXI6cEBzcw==\r\n"
                                                   "User-Agent: LumivareDesktop/1.0.0 (linux)\r\n\r\n"});
}

TEST_F(ProxiedConnectionTest, AProxyThatDoesNotOpenTheTunnelFailsTheAttempt) {
  struct Case {
    std::string name;
    std::optional<std::string> reply;  // nothing: silent
  };
  const std::vector<Case> cases = {
      {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n"},
      {"502", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n"},
      {"bare line feeds", "HTTP/1.1 200 OK\n\n"},
      {"bytes after the head", "HTTP/1.1 200 OK\r\n\r\nhello"},
      {"a head over the limit", "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'a') + "\r\n\r\n"},
      {"a head that never ends", "HTTP/1.1 200 OK\r\n"},
      {"silence", std::nullopt},
  };
  connect_limit = 1s;
  for (const Case& c : cases) {
    const FakeConnectProxy fake(c.reply);
    use_proxy(fake.url());
    const auto failed = attempt();
    ASSERT_FALSE(failed.has_value()) << c.name;
    EXPECT_EQ(failed.error().status, std::nullopt) << c.name;
    EXPECT_EQ(fake.heads().size(), 1U) << c.name;
  }
  EXPECT_EQ(service.connections(), 0U);
}

TEST_F(ProxiedConnectionTest, AProxyThatCannotBeReachedOrUsedFailsTheAttemptWithoutGoingAroundIt) {
  // A port bound but not listening refuses the connection.
  UniqueFd closed(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(closed.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::getsockname(closed.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  // Proxies of kinds this client does not speak are not tried at all.
  const FakeConnectProxy fake("HTTP/1.1 200 OK\r\n\r\n");
  const std::string fake_port = std::to_string(fake.port());
  const std::vector<std::string> urls = {"http://127.0.0.1:" + port, "socks5://127.0.0.1:" + fake_port,
                                         "https://127.0.0.1:" + fake_port, "http://127.0.0.1:99999"};
  for (const std::string& url : urls) {
    use_proxy(url);
    const auto failed = attempt();
    ASSERT_FALSE(failed.has_value()) << url;
    EXPECT_EQ(failed.error().status, std::nullopt) << url;
  }
  EXPECT_TRUE(fake.heads().empty());
  EXPECT_EQ(service.connections(), 0U);
}

}  // namespace
}  // namespace lumivare::capture::testing
