// The browser's form encoding of query parameters, both ways.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/form_encoding.hpp"

namespace lumivare {
namespace {

// Using std::string instead of const char* lets a case hold a NUL byte, as the one built with an
// explicit length of 2 does.
struct EncodeCase {
  std::string text;
  std::string encoded;
};

TEST(FormEncoding, EncodesEachByteAsBrowsersDo) {
  // Letters, digits and * - . _ stay as they are, and a space becomes a plus. The other bytes here
  // become a percent sign and two uppercase hex digits, one byte at a time: C3 A9 gives %C3%A9.
  const std::vector<EncodeCase> cases = {
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"*-._", "*-._"},
      {"a b", "a+b"},
      {"/projects", "%2Fprojects"},
      {"a b&c", "a+b%26c"},
      {"~!'()", "%7E%21%27%28%29"},
      {"=+?#%", "%3D%2B%3F%23%25"},
      {"{id}", "%7Bid%7D"},
      {"\xC3\xA9", "%C3%A9"},                // é
      {"\xF0\x9F\x8E\x99", "%F0%9F%8E%99"},  // a character outside the BMP
      {std::string("\0\x7F", 2), "%00%7F"},
      {"\n\t", "%0A%09"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(form_encode_component(text), encoded) << text;
}

TEST(FormEncoding, JoinsParametersInOrder) {
  EXPECT_EQ(form_encode({}), "");
  EXPECT_EQ(form_encode({{"limit", "50"}, {"q", "a b&c"}}), "limit=50&q=a+b%26c");
  // An empty name or value still keeps its equals sign.
  EXPECT_EQ(form_encode({{"a b", ""}, {"", "x"}}), "a+b=&=x");
  std::string query = "limit=1";
  append_form_parameter(query, "destination", "/recordings/abc/qa");
  EXPECT_EQ(query, "limit=1&destination=%2Frecordings%2Fabc%2Fqa");
}

TEST(FormEncoding, DecodesQueriesAsBrowsersDo) {
  // Empty pieces between ampersands are dropped, and only the first equals sign splits, so "a=b=c"
  // gives the value "b=c". A percent sign without two hex digits after it stays as text, and a
  // repeated name keeps both entries in order.
  const std::vector<std::pair<std::string, std::vector<FormParameter>>> cases = {
      {"", {}},
      {"&&", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a", {{"a", ""}}},
      {"a=", {{"a", ""}}},
      {"=x", {{"", "x"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"q=a+b%26c", {{"q", "a b&c"}}},
      {"%2Fx=%2fy", {{"/x", "/y"}}},
      {"a=%", {{"a", "%"}}},
      {"a=%4", {{"a", "%4"}}},
      {"a=%zz", {{"a", "%zz"}}},
      {"a=%C3%A9", {{"a", "\xC3\xA9"}}},
      {"a=%FF", {{"a", "\xEF\xBF\xBD"}}},  // ill-formed UTF-8 becomes U+FFFD
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const auto& [query, parameters] : cases) EXPECT_EQ(form_decode(query), parameters) << query;
}

TEST(FormEncoding, DecodingUndoesEncoding) {
  const std::vector<FormParameter> parameters = {
      {"destination", "/documents/x_y-z/qa"}, {"q", "50% off & more + less"}, {"emoji", "\xF0\x9F\x8E\x99"}};
  // The second value holds a percent sign, an ampersand, a plus and spaces, which all have a
  // meaning in a query. Its plus must be written as %2B, or it would come back as a space.
  EXPECT_EQ(form_decode(form_encode(parameters)), parameters);
}

}  // namespace
}  // namespace lumivare
