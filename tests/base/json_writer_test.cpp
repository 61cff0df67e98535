/*
 * Compares the JSON writer's output byte for byte with spelled-out texts: string escaping, float
 * formatting, records built call by call, and free-form nlohmann values. The float test and the
 * last test also pass written text to parse_strict_json, so a change to either the writer or the
 * strict reader can fail here. Invalid UTF-8 and non-finite floats have defined output, U+FFFD and
 * null, rather than being errors.
 */
#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/strict_json.hpp"

namespace lumivare {
namespace {

using json = nlohmann::json;

// append_json_string adds to what the string already holds, so starting from an empty one leaves
// just its own output, surrounding quotes included.
std::string as_json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

TEST(JsonWriter, EscapesExactlyTheRequiredCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::string written;
  };
  // The NUL row passes a length because a plain literal would end at the NUL. The last two rows
  // differ in how much one U+FFFD covers: E2 82 is a valid start of a character cut short by z and
  // becomes one, while ED may not be followed by A0, so ED, A0 and 80 become one each.
  const Case cases[] = {
      {"quotation mark and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"NUL", std::string("\0", 1), R"("\u0000")"},
      {"U+0001", "\x01", R"("\u0001")"},
      {"U+000B", "\x0B", R"("\u000b")"},
      {"U+001F", "\x1F", R"("\u001f")"},
      {"space and solidus stay", " /", R"(" /")"},
      {"DEL stays raw", "\x7F", "\"\x7F\""},
      {"non-ASCII stays raw", "\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\""},
      {"title with quote, line feed, U+0001", "a\"b\nc\x01\xC3\xBC", "\"a\\\"b\\nc\\u0001\xC3\xBC\""},
      {"invalid byte replaced", "a\xFFz", "\"a\xEF\xBF\xBDz\""},
      {"truncated sequence replaced once", "\xE2\x82z", "\"\xEF\xBF\xBDz\""},
      {"UTF-8 surrogate replaced per byte", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(as_json_string(c.text), c.written);
  }
}

TEST(JsonWriter, FormatsFloatsAsShortestRoundTripText) {
  struct Case {
    double value;
    const char* written;
  };
  // Plain notation runs from 0.00001 up to below 1e16; 0.000001 and 1e16 themselves already take
  // an exponent. Whole values in plain notation keep ".0", which makes them read back as floats
  // and not integers. Widening 0.1f gives a different double from 0.1, hence its longer text.
  const Case cases[] = {
      {42.0, "42.0"},
      {0.5, "0.5"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e15, "1000000000000000.0"},
      {1.5e15, "1500000000000000.0"},
      {0.000001, "1e-6"},
      {2.5e16, "2.5e+16"},
      {1e16, "1e+16"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-42.5, "-42.5"},
      {123.456, "123.456"},
      {0.1, "0.1"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {99.99999999999999, "99.99999999999999"},
      {1e100, "1e+100"},
      {1.2345e-300, "1.2345e-300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(format_json_f64(c.value), c.written);
    // NaN and the infinities are written as null, from which nlohmann cannot get a double, so only
    // finite values are read back.
    if (std::isfinite(c.value)) {
      // What is written reads back as the same value.
      const auto back = parse_strict_json(c.written);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(back->get<double>(), c.value);
      // -0.0 == 0.0 holds, so the comparison above would miss a lost minus sign.
      EXPECT_EQ(std::signbit(back->get<double>()), std::signbit(c.value));
    }
  }
}

TEST(JsonWriter, WritesRecordsInDeclaredOrderCompactly) {
  JsonWriter w;
  w.begin_object();
  w.key("zeta").u64(18446744073709551615u);
  // Written as a subtraction because 9223372036854775808 alone does not fit a signed 64-bit
  // literal.
  w.key("alpha").i64(-9223372036854775807 - 1);
  w.key("id").string("a");
  w.key("none").null();
  w.key("flag").boolean(false);
  // An absent optional still writes its key, with null as the value.
  w.key("label").optional_string(std::nullopt);
  w.key("pct").optional_f64(50.0);
  w.key("nan").f64(std::nan(""));
  w.key("list").begin_array();
  // The elements mix filled and empty containers with a plain number, so the commas must come out
  // right after a closing bracket as well as after a scalar.
  w.begin_object().key("n").u64(1).end_object();
  w.begin_object().end_object();
  w.begin_array().end_array();
  w.optional_u64(7);
  w.end_array();
  w.key("tail").boolean(true);
  w.end_object();
  EXPECT_EQ(w.take(), R"({"zeta":18446744073709551615,"alpha":-9223372036854775808,"id":"a","none":null,"flag":false,)"
                      R"("label":null,"pct":50.0,"nan":null,"list":[{"n":1},{},[],7],"tail":true})");
  // take() leaves the writer empty.
  EXPECT_EQ(w.text(), "");
}

TEST(JsonWriter, WritesFreeFormValuesSortedAndNeverThrows) {
  // Members are inserted with status first, yet nlohmann's default object orders its keys, so
  // status comes out last.
  json value = json::object();
  value["status"] = nullptr;
  value["code"] = "x";
  value["details"] = json{{"b", 1}, {"a", json::array({1.0, -2, true, "\xFF"})}};
  value["message"] = std::string("bad \xC3 byte");
  // nlohmann's dump throws on these bytes; the writer must not.
  EXPECT_THROW((void)value.dump(), json::type_error);
  EXPECT_EQ(to_json_text(value),
            "{\"code\":\"x\",\"details\":{\"a\":[1.0,-2,true,\"\xEF\xBF\xBD\"],\"b\":1},"
            "\"message\":\"bad \xEF\xBF\xBD byte\",\"status\":null}");

  // Embedded in a record, a free-form value takes its place like any other.
  JsonWriter w;
  w.begin_object().key("user").write_value(json{{"id", "u"}}).key("n").u64(1).end_object();
  EXPECT_EQ(w.take(), R"({"user":{"id":"u"},"n":1})");

  // Neither kind has a JSON form of its own: a discarded value becomes null, and binary data
  // becomes an array of its byte values.
  EXPECT_EQ(to_json_text(json(json::value_t::discarded)), "null");
  EXPECT_EQ(to_json_text(json::binary({1, 2})), "[1,2]");
}

TEST(JsonWriter, WhatItWritesTheStrictReaderReadsBack) {
  const std::string texts[] = {
      R"({"a":[1,2.5,"x\u0001y",null,{"b":false}],"c":"\u00e9\/"})",
      R"([18446744073709551615,-9223372036854775808,1e-7,1e300])",
      R"("\ud83d\ude00 \u2028")",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto first = parse_strict_json(text);
    ASSERT_TRUE(first.has_value());
    const std::string written = to_json_text(*first);
    const auto second = parse_strict_json(written);
    ASSERT_TRUE(second.has_value()) << written;
    EXPECT_EQ(*second, *first);
    // The source spelling may change on the first write, for example \/ becomes a plain solidus,
    // so the text is compared only between the first and second writes.
    EXPECT_EQ(to_json_text(*second), written);
  }
}

}  // namespace
}  // namespace lumivare
