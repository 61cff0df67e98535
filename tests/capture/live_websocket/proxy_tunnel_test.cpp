// The CONNECT request that asks a proxy for a tunnel to the service, and
// the strict reading of the proxy's answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/live_websocket/proxy_tunnel.hpp"

namespace lumivare::capture::websocket {
namespace {

LiveUpgradeRequest upgrade_to(std::string host, std::uint16_t port) {
  LiveUpgradeRequest request;
  request.host = std::move(host);
  request.port = port;
  request.target = "/api/transcripts/live";
  request.headers = {{"Host", "ignored"}, {"Authorization", ""}, {"User-Agent", "LumivareDesktop/1.0.0 (linux)"}};
  return request;
}

TEST(TunnelFor, AsksTheProxyForTheServicesHostAndPort) {
  const ProxyEnvironment environment{SecretBuffer("http://us%3Aer:p%40ss@proxy.example:3128"), ""};
  const auto tunnel = tunnel_for(&environment, upgrade_to("api.example", 443));
  ASSERT_TRUE(tunnel.has_value());
  ASSERT_TRUE(tunnel->has_value());
  EXPECT_EQ((*tunnel)->proxy_host, "proxy.example");
  EXPECT_EQ((*tunnel)->proxy_port, 3128);
  EXPECT_EQ((*tunnel)->request.view(),
            "CONNECT api.example:443 HTTP/1.1\r\nHost: api.example:443\r\n"
            "Proxy-Authorization: Basic dXM6ZXI6cEBzcw==\r\nUser-Agent: LumivareDesktop/1.0.0 (linux)\r\n\r\n");

  // An IPv6 literal goes in brackets; a proxy without credentials sends none.
  const ProxyEnvironment plain{SecretBuffer("http://[::1]:3128"), ""};
  const auto to_v6 = tunnel_for(&plain, upgrade_to("2001:db8::1", 8443));
  ASSERT_TRUE(to_v6.has_value() && to_v6->has_value());
  EXPECT_EQ((*to_v6)->proxy_host, "::1");
  EXPECT_EQ((*to_v6)->request.view(),
            "CONNECT [2001:db8::1]:8443 HTTP/1.1\r\nHost: [2001:db8::1]:8443\r\n"
            "User-Agent: LumivareDesktop/1.0.0 (linux)\r\n\r\n");
}

TEST(TunnelFor, GoesDirectOrRefuses) {
  const auto none = tunnel_for(nullptr, upgrade_to("api.example", 443));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  const ProxyEnvironment exempt{SecretBuffer("http://proxy.example"), "example"};
  const auto direct = tunnel_for(&exempt, upgrade_to("api.example", 443));
  ASSERT_TRUE(direct.has_value());
  EXPECT_FALSE(direct->has_value());
  const ProxyEnvironment socks{SecretBuffer("socks5://proxy.example"), ""};
  EXPECT_FALSE(tunnel_for(&socks, upgrade_to("api.example", 443)).has_value());
  // Nothing that would break the request head goes into it.
  const ProxyEnvironment http{SecretBuffer("http://proxy.example"), ""};
  EXPECT_FALSE(tunnel_for(&http, upgrade_to("api.example\r\nX: y", 443)).has_value());
  auto request = upgrade_to("api.example", 443);
  request.headers.back().second = "agent\r\nX-Injected: 1";
  EXPECT_FALSE(tunnel_for(&http, request).has_value());
}

struct ReplyCase {
  std::string received;
  TunnelReply reply;
};

TEST(JudgeTunnelReply, OpensOnlyOnAWellFormed2xxHead) {
  const std::vector<ReplyCase> cases = {
      {"", TunnelReply::incomplete},
      {"HTTP/1.", TunnelReply::incomplete},
      {"HTTP/1.1 200 Connection established\r\n", TunnelReply::incomplete},
      {"HTTP/1.0 200 Connection established\r\nProxy-agent: tinyproxy/1.11.1\r\n\r\n", TunnelReply::open},
      {"HTTP/1.1 200 OK\r\n\r\n", TunnelReply::open},
      {"HTTP/1.1 200\r\n\r\n", TunnelReply::open},
      {"HTTP/1.1 204 \r\n\r\n", TunnelReply::open},
      {"HTTP/1.1 299 Whatever\r\nContent-Length: 5\r\n\r\n", TunnelReply::open},
      {"HTTP/1.1 200 OK\r\nX-Empty:\r\nX-Tab:\tv\r\n\r\n", TunnelReply::open},
      // Refusals of every kind.
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n",
       TunnelReply::refused},
      {"HTTP/1.1 403 Forbidden\r\n\r\n", TunnelReply::refused},
      {"HTTP/1.1 502 Bad Gateway\r\n\r\n", TunnelReply::refused},
      {"HTTP/1.1 100 Continue\r\n\r\n", TunnelReply::refused},
      {"HTTP/1.1 300 Multiple\r\n\r\n", TunnelReply::refused},
      {"HTTP/1.1 199 Odd\r\n\r\n", TunnelReply::refused},
      // Malformed heads.
      {"SSH-2.0-OpenSSH\r\n", TunnelReply::refused},
      {"\x16\x03\x01", TunnelReply::refused},
      {"HTTP/2 200\r\n\r\n", TunnelReply::refused},
      {"HTTP/1.1 20 OK\r\n\r\n", TunnelReply::refused},
      {"HTTP/1.1 2000 OK\r\n\r\n", TunnelReply::refused},
      {"HTTP/1.1  200 OK\r\n\r\n", TunnelReply::refused},
      {"HTTP/1.1 200OK\r\n\r\n", TunnelReply::refused},
      {"HTTP/1.1 2x0 OK\r\n\r\n", TunnelReply::refused},
      {"HTTP/1.x 200 OK\r\n\r\n", TunnelReply::refused},
      {"HTTP/1.1 200 OK\n\r\n\r\n", TunnelReply::refused},
      {"HTTP/1.1 200 OK\r\nBare\nLF: x\r\n\r\n", TunnelReply::refused},
      {"HTTP/1.1 200 OK\n", TunnelReply::refused},
      {"HTTP/1.1 200 OK\r\r\n", TunnelReply::refused},
      {"HTTP/1.1 200 OK\r", TunnelReply::incomplete},
      {"HTTP/1.1 200 OK\r\nNo colon\r\n\r\n", TunnelReply::refused},
      {"HTTP/1.1 200 OK\r\n: no name\r\n\r\n", TunnelReply::refused},
      {"HTTP/1.1 200 OK\r\nBad name: x\r\n\r\n", TunnelReply::refused},
      {"HTTP/1.1 200 OK\r\nA: b\r\n folded\r\n\r\n", TunnelReply::refused},
      {std::string("HTTP/1.1 200 OK\r\nA: \0\r\n\r\n", 25), TunnelReply::refused},
      // Bytes after the head, before the client's TLS hello.
      {"HTTP/1.1 200 OK\r\n\r\nX", TunnelReply::refused},
      // Too long.
      {"HTTP/1.1 200 OK\r\nX: " + std::string(kTunnelReplyMax, 'a'), TunnelReply::refused},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(kTunnelReplyMax, 'a') + "\r\n\r\n", TunnelReply::refused},
  };
  for (const auto& [received, reply] : cases) {
    EXPECT_EQ(judge_tunnel_reply(received), reply) << received.substr(0, 80);
  }
  // A head of exactly the limit is taken.
  const std::string start = "HTTP/1.1 200 OK\r\nX: ";
  const std::string longest = start + std::string(kTunnelReplyMax - start.size() - 4, 'a') + "\r\n\r\n";
  EXPECT_EQ(judge_tunnel_reply(longest), TunnelReply::open);
}

}  // namespace
}  // namespace lumivare::capture::websocket
