// Reading sign-in addresses: origins with default ports, and form-encoded
// queries decoded as browsers do.

#include "service/commands/sign_in_url.hpp"

#include <gtest/gtest.h>

namespace lumivare::service {
namespace {

// Checks how a sign-in address is read in two stages: parse_absolute_url splits it into parts, and
// decode_form_pairs turns a raw query string into ordered name and value pairs. The tests call
// these functions directly and share no state. Origins are compared on parsed addresses, so
// unreadable text is refused before any comparison.
TEST(SignInUrl, OriginsFillInDefaultPortsAndCompareSchemeHostAndPort) {
  const auto base = parse_absolute_url("https://API.example.test");
  ASSERT_TRUE(base);
  EXPECT_EQ(base->path, "/");
  struct Case {
    const char* url;
    bool same;
  };
  // For https, port 443, an empty port after the colon and no port at all compare equal. A data
  // address still parses, but matches no https origin.
  for (const Case& c : {Case{"https://api.example.test:443/x", true}, Case{"https://api.example.test:/x", true},
                        Case{"HTTPS://api.EXAMPLE.test/x", true}, Case{"http://api.example.test/x", false},
                        Case{"https://api.example.test:8443/x", false}, Case{"https://other.example.test/x", false},
                        Case{"data:text/plain,hi", false}}) {
    const auto url = parse_absolute_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(same_origin(*url, *base), c.same) << c.url;
  }
  // 70000 is above the highest port, 65535.
  for (const char* unreadable : {"https://api.example.test:70000/", "https:///nohost", "/relative", "https://a b/",
                                 "https://api.example.test\\@evil.test/"}) {
    EXPECT_FALSE(parse_absolute_url(unreadable)) << unreadable;
  }
  const auto parts = parse_absolute_url("https://u:p@h.test/a/b?q=1#f");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->user, "u");
  EXPECT_EQ(parts->password, "p");
  EXPECT_EQ(parts->path, "/a/b");
  EXPECT_EQ(parts->query, "q=1");
  EXPECT_TRUE(parts->has_fragment);
}

TEST(SignInUrl, FormPairsDecodeLikeABrowser) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(decode_form_pairs(""), Pairs{});
  EXPECT_EQ(decode_form_pairs("a=1&&b=&c"), (Pairs{{"a", "1"}, {"b", ""}, {"c", ""}}));
  // The plus becomes a space before %2B is decoded, so the encoded plus survives.
  EXPECT_EQ(decode_form_pairs("id=a+b%20c%2Bd"), (Pairs{{"id", "a b c+d"}}));
  EXPECT_EQ(decode_form_pairs("x=%zz%4"), (Pairs{{"x", "%zz%4"}}));
  EXPECT_EQ(decode_form_pairs("x=a=b"), (Pairs{{"x", "a=b"}}));
  // 0xFF can't occur in UTF-8, so it becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(decode_form_pairs("x=%FF"), (Pairs{{"x", "\xEF\xBF\xBD"}}));
}

}  // namespace
}  // namespace lumivare::service
