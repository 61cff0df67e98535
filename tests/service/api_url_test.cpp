#include "service/api_url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumivare::service {
namespace {

constexpr const char* kOrigin = "https://api.example.test";

struct UrlCase {
  const char* origin;
  const char* path;
  const char* expected;  // a URL, or the error code
};

class ResolveApiUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ResolveApiUrl, JoinsOrRefuses) {
  const UrlCase& c = GetParam();
  const auto url = resolve_api_url(c.origin, c.path);
  if (url) {
    EXPECT_EQ(*url, c.expected);
  } else {
    EXPECT_EQ(url.error().code, c.expected);
    EXPECT_FALSE(url.error().status.has_value());
    EXPECT_FALSE(url.error().details.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ResolveApiUrl,
    ::testing::Values(
        // The prefix is compared byte for byte before anything else.
        UrlCase{kOrigin, "/api/", "https://api.example.test/api/"}, UrlCase{kOrigin, "/api", "invalid_api_path"},
        UrlCase{kOrigin, "/apix/x", "invalid_api_path"}, UrlCase{kOrigin, "", "invalid_api_path"},
        UrlCase{kOrigin, "/API/x", "invalid_api_path"}, UrlCase{kOrigin, "api/x", "invalid_api_path"},
        UrlCase{"not a url", "/api", "invalid_api_path"},
        // "#" and the backslash are refused anywhere, query included.
        UrlCase{kOrigin, "/api/a#b", "invalid_api_path"}, UrlCase{kOrigin, "/api/a\\b", "invalid_api_path"},
        UrlCase{kOrigin, "/api/x?q=#", "invalid_api_path"},
        // Dot segments could walk the request out of /api/: refused in any
        // spelling, while dots inside a segment are fine.
        UrlCase{kOrigin, "/api/../admin", "invalid_api_path"}, UrlCase{kOrigin, "/api/./x", "invalid_api_path"},
        UrlCase{kOrigin, "/api/x/..", "invalid_api_path"}, UrlCase{kOrigin, "/api/%2e%2e/admin", "invalid_api_path"},
        UrlCase{kOrigin, "/api/.%2E/admin", "invalid_api_path"}, UrlCase{kOrigin, "/api/%2E/x", "invalid_api_path"},
        UrlCase{kOrigin, "/api/a/../../x?y=1", "invalid_api_path"},
        UrlCase{kOrigin, "/api/.../x", "https://api.example.test/api/.../x"},
        UrlCase{kOrigin, "/api/file.txt", "https://api.example.test/api/file.txt"},
        UrlCase{kOrigin, "/api/x?next=../..", "https://api.example.test/api/x?next=../.."},
        // Queries stay; raw characters a URL cannot hold are encoded.
        UrlCase{kOrigin, "/api/qa?x=1", "https://api.example.test/api/qa?x=1"},
        UrlCase{kOrigin, "/api/a b?q=c d", "https://api.example.test/api/a%20b?q=c%20d"},
        UrlCase{kOrigin, "/api/{id}", "https://api.example.test/api/%7Bid%7D"},
        UrlCase{kOrigin, "/api/caf\xc3\xa9", "https://api.example.test/api/caf%C3%A9"},
        UrlCase{kOrigin, "/api/100%", "https://api.example.test/api/100%25"},
        UrlCase{kOrigin, "/api/a%2Fb", "https://api.example.test/api/a%2Fb"},
        UrlCase{kOrigin, "/api//x", "https://api.example.test/api//x"}));

INSTANTIATE_TEST_SUITE_P(
    Origins, ResolveApiUrl,
    ::testing::Values(
        // The API path replaces a path of the origin's own.
        UrlCase{"https://api.example.test/base/path?q=1", "/api/x", "https://api.example.test/api/x"},
        UrlCase{"https://127.0.0.1:8443", "/api/x", "https://127.0.0.1:8443/api/x"},
        UrlCase{"https://API.Example.test:443", "/api/x", "https://API.Example.test:443/api/x"},
        UrlCase{"not a url", "/api/x", "network_unavailable"}, UrlCase{"", "/api/x", "network_unavailable"},
        UrlCase{"https:", "/api/x", "network_unavailable"},
        UrlCase{"https://host:99999", "/api/x", "network_unavailable"},
        // Opaque origins equal nothing, not even themselves.
        UrlCase{"lumivare://host", "/api/x", "invalid_api_origin"},
        UrlCase{"mailto:someone@example.test", "/api/x", "invalid_api_origin"},
        // Credentials in the origin carry over into the URL: refused.
        UrlCase{"https://user@api.example.test", "/api/x", "invalid_api_origin"},
        UrlCase{"https://user:pw@api.example.test", "/api/x", "invalid_api_origin"},
        UrlCase{"https://:pw@api.example.test", "/api/x", "invalid_api_origin"},
        UrlCase{"https://@api.example.test", "/api/x", "https://@api.example.test/api/x"}));

TEST(ApiPathSegment, EncodesEverythingThatCouldChangeTheUrl) {
  EXPECT_EQ(api_path_segment("3f1c2a4e-0b6d-4f5e-9a7b-1c2d3e4f5a6b"), "3f1c2a4e-0b6d-4f5e-9a7b-1c2d3e4f5a6b");
  EXPECT_EQ(api_path_segment("a/b?c#d"), "a%2Fb%3Fc%23d");
  EXPECT_EQ(api_path_segment("x\\y z%"), "x%5Cy%20z%25");
  EXPECT_EQ(api_path_segment("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(api_path_segment("file.txt_~-"), "file.txt_~-");
}

TEST(ApiPathSegment, ValuesCannotLeaveTheirSegment) {
  // A value that is only dots stays a dot segment, which the resolver
  // refuses; every other value joins as exactly one segment.
  for (const std::string value : {"..", ".", "../admin", "a/../../b", "%2e%2e", "?x=1", "#top"}) {
    const auto url = resolve_api_url(kOrigin, "/api/documents/" + api_path_segment(value) + "/parts");
    if (!url) {
      EXPECT_EQ(url.error().code, "invalid_api_path") << value;
      continue;
    }
    const std::string prefix = "https://api.example.test/api/documents/";
    ASSERT_EQ(url->substr(0, prefix.size()), prefix) << value;
    const std::string rest = url->substr(prefix.size());
    EXPECT_EQ(rest.find('/'), rest.size() - std::string("/parts").size()) << value;
    EXPECT_EQ(rest.find_first_of("?#"), std::string::npos) << value;
  }
}

TEST(ApiRequestTimeout, OnlyTheQuestionPathWaitsLonger) {
  EXPECT_EQ(api_request_timeout("/api/qa"), std::chrono::seconds(95));
  EXPECT_EQ(api_request_timeout("/api/qa/sessions"), std::chrono::seconds(25));
  EXPECT_EQ(api_request_timeout("/api/qa?x=1"), std::chrono::seconds(25));
  EXPECT_EQ(api_request_timeout("/api/qa/"), std::chrono::seconds(25));
  EXPECT_EQ(api_request_timeout("/api/documents"), std::chrono::seconds(25));
}

}  // namespace
}  // namespace lumivare::service
