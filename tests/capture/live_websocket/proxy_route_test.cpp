// Which proxy a connection to the service takes, from the environment, by
// the rules libcurl 7.88 follows for the program's HTTP requests (each row
// was checked against Debian's curl 7.88.1).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/live_websocket/proxy_route.hpp"
#include "support/scoped_environment.hpp"

namespace lumivare::capture {
namespace {

struct EnvironmentCase {
  std::vector<std::pair<const char*, const char*>> variables;
  std::string proxy;
  std::string no_proxy;
};

TEST(ProxyEnvironment, TakesTheFirstVariableSetInLibcurlsOrder) {
  const std::vector<EnvironmentCase> cases = {
      {{}, "", ""},
      {{{"https_proxy", "http://a:1"},
        {"HTTPS_PROXY", "http://b:2"},
        {"all_proxy", "http://c:3"},
        {"ALL_PROXY", "http://d:4"}},
       "http://a:1",
       ""},
      {{{"HTTPS_PROXY", "http://b:2"}, {"all_proxy", "http://c:3"}, {"ALL_PROXY", "http://d:4"}}, "http://b:2", ""},
      {{{"all_proxy", "http://c:3"}, {"ALL_PROXY", "http://d:4"}}, "http://c:3", ""},
      {{{"ALL_PROXY", "http://d:4"}}, "http://d:4", ""},
      // Empty counts as unset.
      {{{"https_proxy", ""}, {"HTTPS_PROXY", "http://b:2"}}, "http://b:2", ""},
      // The plain HTTP variables are not the ones an https URL takes.
      {{{"http_proxy", "http://e:5"}, {"HTTP_PROXY", "http://f:6"}}, "", ""},
      {{{"no_proxy", "a.example"}, {"NO_PROXY", "b.example"}}, "", "a.example"},
      {{{"no_proxy", ""}, {"NO_PROXY", "b.example"}}, "", "b.example"},
  };
  for (const auto& [variables, proxy, no_proxy] : cases) {
    const lumivare::testing::ScopedEnvironment scoped(lumivare::testing::kProxyVariables, variables);
    const ProxyEnvironment environment = proxy_environment_of_process();
    EXPECT_EQ(environment.proxy.view(), proxy) << proxy;
    EXPECT_EQ(environment.no_proxy, no_proxy) << no_proxy;
  }
}

struct ProxyUrlCase {
  std::string url;
  std::optional<std::string> host;  // nothing: unusable
  std::uint16_t port = 0;
  std::string authorization;
};

TEST(ParseHttpProxy, ReadsTheUrlAsLibcurlDoes) {
  const std::vector<ProxyUrlCase> cases = {
      {"http://proxy.example:3128", "proxy.example", 3128, ""},
      {"HTTP://127.0.0.1:9001", "127.0.0.1", 9001, ""},
      {"127.0.0.1:9001", "127.0.0.1", 9001, ""},
      {"proxy.example", "proxy.example", 1080, ""},
      {"http://127.0.0.1", "127.0.0.1", 1080, ""},
      {"http://127.0.0.1:", "127.0.0.1", 1080, ""},
      {"http://127.0.0.1:01080", "127.0.0.1", 1080, ""},
      {"http://127.0.0.1:9001/some/path", "127.0.0.1", 9001, ""},
      {"http://127.0.0.1:9001?x", "127.0.0.1", 9001, ""},
      {"http://127.0.0.1:9001#x", "127.0.0.1", 9001, ""},
      {"http://[::1]:9001", "::1", 9001, ""},
      {"http://[::ffff:127.0.0.1]", "::ffff:127.0.0.1", 1080, ""},
      // Credentials, percent-decoded, the password running to the end.
      {"http://ada:s3cret@127.0.0.1:9001", "127.0.0.1", 9001, "Basic YWRhOnMzY3JldA=="},
      {"http://us%3Aer:p%40ss@127.0.0.1", "127.0.0.1", 1080, "Basic dXM6ZXI6cEBzcw=="},
      {"http://a:b:c@127.0.0.1", "127.0.0.1", 1080, "Basic YTpiOmM="},
      {"http://user@127.0.0.1", "127.0.0.1", 1080, "Basic dXNlcjo="},
      {"http://:pw@127.0.0.1", "127.0.0.1", 1080, "Basic OnB3"},
      {"http://@127.0.0.1", "127.0.0.1", 1080, "Basic Og=="},
      {"http://u:p%C3%A9@127.0.0.1", "127.0.0.1", 1080, "Basic dTpww6k="},
      {"http://u:p\xC3\xA9@127.0.0.1", "127.0.0.1", 1080, "Basic dTpww6k="},
      {"http://u:p%zz@127.0.0.1", "127.0.0.1", 1080, "Basic dTpwJXp6"},
      // Longer than one block of the encoder.
      {"http://" + std::string(40, 'x') + ":" + std::string(60, 'y') + "@h", "h", 1080,
       "Basic eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eDp5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl"
       "5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXk="},
      // Proxies of other kinds, which this client does not speak, and
      // names libcurl takes for another scheme.
      {"https://127.0.0.1:9001", std::nullopt, 0, ""},
      {"socks5://127.0.0.1:9001", std::nullopt, 0, ""},
      {"socks5h://127.0.0.1", std::nullopt, 0, ""},
      {"socks4://127.0.0.1", std::nullopt, 0, ""},
      {"foo://127.0.0.1:9001", std::nullopt, 0, ""},
      {"ftp.example:9001", std::nullopt, 0, ""},
      {"IMAP.example", std::nullopt, 0, ""},
      // Malformed.
      {"http://", std::nullopt, 0, ""},
      {"http://:9001", std::nullopt, 0, ""},
      {"http://127.0.0.1:99999", std::nullopt, 0, ""},
      {"http://127.0.0.1:+1080", std::nullopt, 0, ""},
      {"http://127.0.0.1:9001 ", std::nullopt, 0, ""},
      {"http://u@x:p@127.0.0.1:9001", std::nullopt, 0, ""},
      {"http://[::1:9001", std::nullopt, 0, ""},
      {"http://[nonsense]:9001", std::nullopt, 0, ""},
      {"http://pro xy:9001", std::nullopt, 0, ""},
      // A control character in the credentials.
      {"http://u%0a:p@127.0.0.1:9001", std::nullopt, 0, ""},
  };
  for (const auto& [url, host, port, authorization] : cases) {
    const auto proxy = parse_http_proxy(url);
    ASSERT_EQ(proxy.has_value(), host.has_value()) << url;
    if (!proxy) continue;
    EXPECT_EQ(proxy->host, *host) << url;
    EXPECT_EQ(proxy->port, port) << url;
    EXPECT_EQ(proxy->authorization.view(), authorization) << url;
  }
}

struct ExemptionCase {
  std::string no_proxy;
  std::string host;
  bool exempt = false;
};

TEST(ProxyExempts, MatchesLikeLibcurl) {
  const std::vector<ExemptionCase> cases = {
      {"", "example.com", false},
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {"example.com", "nonexample.com", false},
      {".example.com", "example.com", true},
      {".example.com", "www.example.com", true},
      {"example.com.", "www.example.com", true},
      {"example.com", "example.com.", true},
      {"EXAMPLE.com", "www.Example.COM", true},
      {"com", "example.com", true},
      {".", "example.com", false},
      {"*.example.com", "www.example.com", false},
      {"www.example.com", "example.com", false},
      // A name with a port never matches.
      {"example.com:1", "example.com", false},
      {"example.com:443", "example.com", false},
      // "*" only as the whole list.
      {"*", "example.com", true},
      {"*", "::1", true},
      {" * ", "example.com", false},
      {"foo,*", "example.com", false},
      // Commas and blanks both separate.
      {"foo, example.com", "example.com", true},
      {"foo example.com", "example.com", true},
      {"foo\texample.com", "example.com", true},
      {"foo,,example.com", "example.com", true},
      {",example.com", "example.com", true},
      {"foo;example.com", "example.com", false},
      // IPv4 addresses and ranges.
      {"127.0.0.2", "127.0.0.2", true},
      {"127.0.0.0/8", "127.0.0.2", true},
      {"127.0.0.0/24", "127.0.0.2", true},
      {"127.0.1.0/24", "127.0.0.2", false},
      {"127.0.0.2/32", "127.0.0.2", true},
      {"127.0.0.2/33", "127.0.0.2", false},
      {"127.0.0.2/0", "127.0.0.2", true},
      {"127.0.0.3/0", "127.0.0.2", false},
      {"127.0.0.2:1", "127.0.0.2", false},
      {"127.0.0", "127.0.0.2", false},
      {"127.0.0.02", "127.0.0.2", false},
      {"localhost", "127.0.0.2", false},
      {"127.0.0.2", "localhost", false},
      {"10.0.0.0/8,127.0.0.1", "127.0.0.1", true},
      // IPv6 addresses compare as text, in their canonical form.
      {"::1", "::1", true},
      {"::1", "0::1", true},
      {"::1.", "::1", true},
      {".::1", "::1", true},
      {"[::1]", "::1", false},
      {"0:0::1", "::1", false},
      {"::/0", "::1", false},
      {"::1/128", "::1", false},
  };
  for (const auto& [no_proxy, host, exempt] : cases) {
    EXPECT_EQ(proxy_exempts(no_proxy, host), exempt) << "no_proxy=\"" << no_proxy << "\" host=" << host;
  }
}

TEST(ProxyRoute, GoesDirectWithoutAProxyOrWhenExempt) {
  const auto none = proxy_route(ProxyEnvironment{}, "api.example");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  const ProxyEnvironment exempt{SecretBuffer("http://proxy.example:3128"), "example"};
  const auto direct = proxy_route(exempt, "api.example");
  ASSERT_TRUE(direct.has_value());
  EXPECT_FALSE(direct->has_value());
  // An exempt host goes direct even when the proxy could not be used, as
  // libcurl looks at no_proxy first.
  const ProxyEnvironment unusable_but_exempt{SecretBuffer("socks5://proxy.example"), "*"};
  const auto around = proxy_route(unusable_but_exempt, "api.example");
  ASSERT_TRUE(around.has_value());
  EXPECT_FALSE(around->has_value());
}

TEST(ProxyRoute, TakesTheProxyOrRefusesOneItCannotUse) {
  const ProxyEnvironment http{SecretBuffer("http://ada:s3cret@proxy.example:3128"), "other.example"};
  const auto through = proxy_route(http, "api.example");
  ASSERT_TRUE(through.has_value());
  ASSERT_TRUE(through->has_value());
  EXPECT_EQ((*through)->host, "proxy.example");
  EXPECT_EQ((*through)->port, 3128);
  EXPECT_EQ((*through)->authorization.view(), "Basic YWRhOnMzY3JldA==");
  EXPECT_FALSE(proxy_route(ProxyEnvironment{SecretBuffer("socks5://proxy.example"), ""}, "api.example"));
  EXPECT_FALSE(proxy_route(ProxyEnvironment{SecretBuffer("https://proxy.example"), ""}, "api.example"));
}

}  // namespace
}  // namespace lumivare::capture
