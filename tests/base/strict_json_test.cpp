/*
 * Fixes the border between texts parse_strict_json accepts and those it refuses, along with the
 * error descriptions callers see. One table holds refusals and another holds accepted texts close
 * to the same limits, such as depth 129 against depth 128. The remaining tests cover what those
 * tables cannot: the kind each number is stored as, a caller's own depth limit, and the mode that
 * marks repeated names instead of refusing them.
 */
#include "base/strict_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace lumivare {
namespace {

using json = nlohmann::json;

// The innermost pair is empty and still counts as a level: nested_arrays(2) is "[[]]", depth 2.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct Refusal {
  const char* name;
  std::string text;
  std::string description;  // empty: any description will do
};

TEST(StrictJson, RefusesWhatTheLenientParserLetsThrough) {
  const Refusal cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark before the JSON value"},
      {"byte-order mark after whitespace", " \xEF\xBB\xBF{}", ""},
      {"duplicate member", R"({"x":1,"x":2})", "duplicate member `x`"},
      {"duplicate with equal values", R"({"x":1,"x":1})", "duplicate member `x`"},
      {"duplicate after unescaping", R"({"a":1,"\u0061":2})", "duplicate member `a`"},
      {"duplicate nested in array", R"([{"id":"a"},{"id":"b","id":"c"}])", "duplicate member `id`"},
      {"duplicate nested in object", R"({"outer":{"inner":{"k":1,"k":null}}})", "duplicate member `k`"},
      {"depth 129", nested_arrays(129), "nesting deeper than 128 levels"},
      {"depth 129 of objects", std::string(128, '[') + "{\"a\":1}" + std::string(128, ']'),
       "nesting deeper than 128 levels"},
      {"trailing brace", "{}}", "trailing characters after the JSON value"},
      {"trailing value", "1 2", "trailing characters after the JSON value"},
      {"trailing letter", "true x", "trailing characters after the JSON value"},
      {"trailing NUL", std::string("{}\0", 3), "NUL character at byte 2"},
      {"NUL then more", std::string("1\0garbage", 9), "NUL character at byte 1"},
      {"raw NUL in a string", std::string("\"a\0\"", 4), "NUL character at byte 2"},
      {"trailing form feed", "{}\f", "trailing characters after the JSON value"},
      {"trailing vertical tab", "{}\v", "trailing characters after the JSON value"},
      {"trailing no-break space", "{}\xC2\xA0", "trailing characters after the JSON value"},
      {"2^64", "18446744073709551616", "integer `18446744073709551616` out of range for 64 bits"},
      {"-2^63-1", "-9223372036854775809", "integer `-9223372036854775809` out of range for 64 bits"},
      {"huge integer in a member", R"({"size":100000000000000000000000})", ""},
      {"float overflow", "1e400", "number `1e400` out of range for a 64-bit float"},
      {"invalid UTF-8 in a string", "[\"a\xFF\"]", "invalid UTF-8 at byte 3"},
      {"overlong encoding", "\"\xC0\xAF\"", "invalid UTF-8 at byte 1"},
      {"UTF-8 surrogate", "\"\xED\xA0\x80\"", "invalid UTF-8 at byte 1"},
      {"truncated sequence", "\"\xE2\x82\"", "invalid UTF-8 at byte 1"},
      {"lone escaped surrogate", R"("\ud800")", ""},
      {"raw control character", "\"a\x01\"", ""},
      {"empty text", "", "no JSON value in the text"},
      {"whitespace only", " \t\r\n", "no JSON value in the text"},
      {"NaN", "NaN", ""},
      {"Infinity", "[Infinity]", ""},
      {"comment", "{} // note", ""},
      {"single quotes", "{'a':1}", ""},
      {"trailing comma", "[1,]", ""},
      {"leading zero", "01", ""},
      {"unterminated", "{\"a\":", ""},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_strict_json(c.text);
    // The dump is evaluated only on failure, when a value exists, and shows what was wrongly
    // accepted.
    ASSERT_FALSE(parsed.has_value()) << parsed->dump();
    EXPECT_FALSE(parsed.error().description.empty());
    // Rows with an empty description leave the wording open, but the check above still demands
    // some text.
    if (!c.description.empty()) {
      EXPECT_EQ(parsed.error().description, c.description);
    }
  }
}

TEST(StrictJson, AcceptsTheEdgesOfTheRules) {
  struct Accepted {
    const char* name;
    std::string text;
    json expected;
  };
  // Names must be unique only within one object, so siblings and nested objects may reuse id, and
  // case makes names distinct. The expected value for depth 128 comes from nlohmann's own parser,
  // which has no such limit.
  const Accepted cases[] = {
      {"surrounding JSON whitespace", " \t\r\n{\"a\":1} \t\r\n", json{{"a", 1}}},
      {"bare string", R"("text")", json("text")},
      {"bare number", "42", json(42)},
      {"bare true", "true", json(true)},
      {"bare null", "null", json(nullptr)},
      {"depth 128", nested_arrays(128), json::parse(nested_arrays(128))},
      {"names differing in case", R"({"a":1,"A":2})", json{{"a", 1}, {"A", 2}}},
      {"same name in sibling objects", R"([{"id":1},{"id":2}])", json::array({json{{"id", 1}}, json{{"id", 2}}})},
      {"same name at two levels", R"({"id":{"id":1}})", json{{"id", json{{"id", 1}}}}},
      {"non-ASCII and escaped pair", "\"\xC3\xA9\\ud83d\\ude00\"", json("\xC3\xA9\xF0\x9F\x98\x80")},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_strict_json(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().description;
    // nlohmann compares numbers by value across kinds: json(42) is signed and the parsed 42
    // unsigned, yet they are equal. This table therefore cannot notice a wrong number kind;
    // KeepsEachNumberInItsKind does.
    EXPECT_EQ(*parsed, c.expected);
  }
}

// The spelling decides the kind, not the value: an integer without a minus sign is unsigned even
// where it would fit a signed type, one with a minus sign is signed, and a fraction or exponent
// makes a float, so 50 is unsigned but 1e2 is a float.
TEST(StrictJson, KeepsEachNumberInItsKind) {
  const auto parsed =
      parse_strict_json(R"([18446744073709551615,-9223372036854775808,0,-0,1.0,50,1e2,-1.5,9223372036854775807])");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().description;
  const json& a = *parsed;
  ASSERT_TRUE(a[0].is_number_unsigned());
  EXPECT_EQ(a[0].get<std::uint64_t>(), UINT64_MAX);
  // is_number_integer() is also true for unsigned values, so the second condition is what proves
  // this one is signed.
  ASSERT_TRUE(a[1].is_number_integer() && !a[1].is_number_unsigned());
  EXPECT_EQ(a[1].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(a[2].is_number_unsigned());
  EXPECT_TRUE(a[3].is_number_integer());
  EXPECT_EQ(a[3].get<std::int64_t>(), 0);
  ASSERT_TRUE(a[4].is_number_float());
  EXPECT_EQ(a[4].get<double>(), 1.0);
  EXPECT_TRUE(a[5].is_number_unsigned());
  ASSERT_TRUE(a[6].is_number_float());
  EXPECT_EQ(a[6].get<double>(), 100.0);
  EXPECT_TRUE(a[7].is_number_float());
  EXPECT_TRUE(a[8].is_number_unsigned());
}

TEST(StrictJson, DepthLimitIsConfigurable) {
  // Scalars add no level: {"a":[1]} is an object and an array, depth 2, while {"a":[[1]]} reaches
  // 3.
  const StrictJsonLimits shallow{.max_depth = 2};
  EXPECT_TRUE(parse_strict_json(R"({"a":[1]})", shallow).has_value());
  const auto deep = parse_strict_json(R"({"a":[[1]]})", shallow);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().description, "nesting deeper than 2 levels");
  // Far past the default the reader still answers, without recursing.
  const auto very_deep = parse_strict_json(nested_arrays(100000));
  ASSERT_FALSE(very_deep.has_value());
  EXPECT_EQ(very_deep.error().description, "nesting deeper than 128 levels");
}

TEST(StrictJson, MarkModeKeepsRepeatedNamesAsDiscardedMembers) {
  // Only the duplicate rule is set here; the depth limit stays at its default of 128, which the
  // end of this test relies on.
  const StrictJsonLimits mark{.duplicates = DuplicateMembers::mark};
  const auto parsed =
      parse_strict_json(R"({"notes":1,"id":"a","notes":{"x":[1,{"y":2}]},"notes":3,"tail":true})", mark);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().description;
  // Five name and value pairs leave three members: notes, id and tail.
  ASSERT_EQ(parsed->size(), 3u);
  // Neither the first value of notes nor the last one survives. The discarded marker tells a
  // caller that the name was repeated, which a missing member would not.
  EXPECT_TRUE(parsed->at("notes").is_discarded());
  EXPECT_EQ(parsed->at("id"), "a");
  // The members after a dropped container land in the right object.
  EXPECT_EQ(parsed->at("tail"), true);

  // The depth limit still counts inside a dropped value.
  const std::string deep_duplicate = R"({"a":1,"a":)" + nested_arrays(128) + "}";
  const auto deep = parse_strict_json(deep_duplicate, mark);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().description, "nesting deeper than 128 levels");
}

}  // namespace
}  // namespace lumivare
