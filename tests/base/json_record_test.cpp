/*
 * Checks how typed values are read out of parsed JSON and the exact wording of each refusal. Text
 * goes through the strict parser, a RecordReader is set over the resulting object, and its getters
 * return either a value or a description of the mismatch. A table covers types, ranges and
 * absence; later tests cover defaults, nesting, repeated names and unknown members. The last test
 * applies the same rules to values that stand alone instead of being members of a record.
 */
#include "base/json_record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "base/strict_json.hpp"

namespace lumivare {
namespace {

using json = nlohmann::json;

// A helper that returns a value cannot use ASSERT, so a parse failure is recorded and null is
// returned. The error is read only when the expectation fails, since the streamed part is not
// evaluated otherwise.
json parse(std::string_view text, StrictJsonLimits limits = {}) {
  auto parsed = parse_strict_json(text, limits);
  EXPECT_TRUE(parsed.has_value()) << parsed.error().description;
  return parsed ? *parsed : json();
}

// Reads member "v" of the object text with one getter and answers either
// "ok" or the description of the mismatch.
using Getter = std::function<std::string(const RecordReader&)>;

// The getters return different result types. Reducing each to a string gives them one type, so a
// single table can hold them all.
template <class Read>
Getter getter(Read read) {
  return [read](const RecordReader& record) -> std::string {
    const auto result = read(record);
    return result ? std::string("ok") : result.error();
  };
}

TEST(RecordReader, AppliesTheRecordRulesMemberByMember) {
  constexpr std::array<std::string_view, 3> kThemes{"system", "light", "dark"};
  const Getter u8 = getter([](const RecordReader& r) { return r.required_u8("v"); });
  const Getter u16 = getter([](const RecordReader& r) { return r.required_u16("v"); });
  const Getter u32 = getter([](const RecordReader& r) { return r.required_u32("v"); });
  const Getter u64 = getter([](const RecordReader& r) { return r.required_u64("v"); });
  const Getter i64 = getter([](const RecordReader& r) { return r.required_i64("v"); });
  const Getter f64 = getter([](const RecordReader& r) { return r.required_f64("v"); });
  const Getter text = getter([](const RecordReader& r) { return r.required_string("v"); });
  const Getter optional_text = getter([](const RecordReader& r) { return r.optional_string("v"); });
  const Getter flag = getter([](const RecordReader& r) { return r.required_bool("v"); });
  // The fallback is for an absent member only; the table shows that an explicit null is refused.
  const Getter flag_or = getter([](const RecordReader& r) { return r.bool_or("v", true); });
  const Getter theme = getter([&](const RecordReader& r) { return r.word_or("v", kThemes, 0); });
  // This one and the next differ on null: record_if_present refuses it, optional_record takes it
  // as no record. Both accept an absent member.
  const Getter nested = getter([](const RecordReader& r) { return r.record_if_present("v"); });
  const Getter nested_or_null = getter([](const RecordReader& r) { return r.optional_record("v"); });
  const Getter list = getter([](const RecordReader& r) { return r.required_array("v"); });

  struct Case {
    const char* text;
    // Refers to the getters above, which must outlive the table.
    const Getter& read;
    std::string outcome;
  };
  // Integer limits come in pairs, such as 255 and 256 for eight bits. A number of the right kind
  // but out of range is an invalid value, anything else an invalid type. So 1.0 is refused as an
  // integer although it is whole, while 50 is accepted where a floating-point number is read.
  // Names are matched by case, so "V" leaves `v` missing.
  const Case cases[] = {
      {R"({"v":255})", u8, "ok"},
      {R"({"v":256})", u8, "invalid value: integer `256`, expected an unsigned 8-bit integer"},
      {R"({"v":65535})", u16, "ok"},
      {R"({"v":65536})", u16, "invalid value: integer `65536`, expected an unsigned 16-bit integer"},
      {R"({"v":1.0})", u16, "invalid type: floating point `1.0`, expected an unsigned 16-bit integer"},
      {R"({"v":4294967295})", u32, "ok"},
      {R"({"v":4294967296})", u32, "invalid value: integer `4294967296`, expected an unsigned 32-bit integer"},
      {R"({"v":18446744073709551615})", u64, "ok"},
      {R"({"v":-1})", u64, "invalid value: integer `-1`, expected an unsigned 64-bit integer"},
      {R"({"v":"5"})", u64, "invalid type: string \"5\", expected an unsigned 64-bit integer"},
      {R"({"v":null})", u64, "invalid type: null, expected an unsigned 64-bit integer"},
      {R"({})", u64, "missing member `v`"},
      {R"({"V":1})", u64, "missing member `v`"},
      {R"({"v":-9223372036854775808})", i64, "ok"},
      {R"({"v":9223372036854775808})", i64,
       "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer"},
      {R"({"v":50})", f64, "ok"},
      {R"({"v":true})", f64, "invalid type: boolean `true`, expected a number"},
      {R"({"v":"a"})", text, "ok"},
      {R"({"v":null})", text, "invalid type: null, expected a string"},
      {R"({"v":["a"]})", text, "invalid type: array, expected a string"},
      {R"({"v":"say \"hi\""})", flag, R"(invalid type: string "say \"hi\"", expected a boolean)"},
      {R"({"v":1})", flag, "invalid type: integer `1`, expected a boolean"},
      {R"({"v":null})", optional_text, "ok"},
      {R"({})", optional_text, "ok"},
      {R"({"v":3})", optional_text, "invalid type: integer `3`, expected a string"},
      {R"({})", flag_or, "ok"},
      {R"({"v":null})", flag_or, "invalid type: null, expected a boolean"},
      {R"({"v":"dark"})", theme, "ok"},
      {R"({"v":"Dark"})", theme, "unknown value `Dark`, expected one of `system`, `light`, `dark`"},
      {R"({"v":2})", theme, "invalid type: integer `2`, expected one of `system`, `light`, `dark`"},
      {R"({"v":{}})", nested, "ok"},
      {R"({})", nested, "ok"},
      {R"({"v":null})", nested, "invalid type: null, expected an object"},
      {R"({"v":null})", nested_or_null, "ok"},
      {R"({"v":[]})", nested_or_null, "invalid type: array, expected an object"},
      {R"({"v":[1,2]})", list, "ok"},
      {R"({"v":{}})", list, "invalid type: object, expected an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const json value = parse(c.text);
    // get_ref throws if the value is not an object, so each text in the table has to be one.
    EXPECT_EQ(c.read(RecordReader(value.get_ref<const json::object_t&>())), c.outcome);
  }
}

TEST(RecordReader, ReadsValuesDefaultsAndNestedRecords) {
  constexpr std::array<std::string_view, 3> kThemes{"system", "light", "dark"};
  const json value = parse(R"({"theme":"dark","extra":{"deep":[1,2]},"notifications":{"attention":false},)"
                           R"("progressPct":50,"label":null,"markers":[{"atMs":5}]})");
  const auto record = read_record(value);
  ASSERT_TRUE(record.has_value());

  // The result is the position in the list, not the word: "dark" stands at 2. The absent "locale"
  // gives the fallback position 0.
  EXPECT_EQ(record->word_or("theme", kThemes, 0).value(), 2u);
  EXPECT_EQ(record->word_or("locale", kThemes, 0).value(), 0u);
  EXPECT_EQ(record->bool_or("pinned", false).value(), false);
  // The label is null and startMs is absent, and both read as no value.
  EXPECT_EQ(record->optional_string("label").value(), std::nullopt);
  EXPECT_EQ(record->optional_u64("startMs").value(), std::nullopt);

  const double pct = record->required_f64("progressPct").value();
  EXPECT_EQ(pct, 50.0);

  const auto notifications = record->record_if_present("notifications").value();
  ASSERT_TRUE(notifications.has_value());
  // A member that is present wins over the default, so false is returned although the fallback is
  // true. The absent captureFinished takes its fallback.
  EXPECT_EQ(notifications->bool_or("attention", true).value(), false);
  EXPECT_EQ(notifications->bool_or("captureFinished", true).value(), true);

  const auto markers = record->required_array("markers").value();
  ASSERT_EQ(markers.size(), 1u);
  // Array elements arrive as plain JSON values, so each must be turned into a record before its
  // members can be read.
  const auto marker = read_record(markers[0]);
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->required_u64("atMs").value(), 5u);

  // A free-form value comes back whole, with its nested content unchanged; a null one counts as no
  // value, as the next check shows.
  EXPECT_EQ(record->optional_value("extra").value(), json::parse(R"({"deep":[1,2]})"));
  EXPECT_EQ(record->optional_value("label").value(), std::nullopt);
}

TEST(RecordReader, RefusesKnownMembersGivenTwiceAndSkipsRepeatedUnknownOnes) {
  // With this setting the parser lets repeated names through and leaves the refusal to the reader.
  // Here notes is repeated but never asked for, so reading id still succeeds.
  const StrictJsonLimits mark{.duplicates = DuplicateMembers::mark};
  const json value = parse(R"({"id":"a","notes":1,"notes":2,"title":"x","title":"y"})", mark);
  const RecordReader record(value.get_ref<const json::object_t&>());
  EXPECT_EQ(record.required_string("id").value(), "a");
  const auto title = record.required_string("title");
  ASSERT_FALSE(title.has_value());
  EXPECT_EQ(title.error(), "duplicate member `title`");
  // A repeated member is not treated as an absent one, so the optional getter must fail too.
  EXPECT_EQ(record.optional_string("title").error(), "duplicate member `title`");

  // A free-form member refuses a repeated name anywhere inside it.
  const json with_free_form = parse(R"({"user":{"id":"u","meta":{"k":1,"k":2}}})", mark);
  const RecordReader session(with_free_form.get_ref<const json::object_t&>());
  // The repeated k sits inside meta, a level below the value asked for, so the search has to cover
  // the full depth. The error names the inner member, not user.
  EXPECT_EQ(session.required_value("user").error(), "duplicate member `k`");
}

TEST(RecordReader, RefusesUnknownMembersOnlyWhenAsked) {
  constexpr std::array<std::string_view, 2> kKnown{"id", "text"};
  const json value = parse(R"({"id":"a","text":"t","notes":1})");
  const RecordReader record(value.get_ref<const json::object_t&>());
  // Known members can be read while an unknown one is present. Only the separate call below turns
  // notes into an error.
  EXPECT_EQ(record.required_string("text").value(), "t");
  EXPECT_EQ(record.refuse_unknown_members(kKnown).error(), "unknown member `notes`");
  // The parsed temporary lives until the end of this full expression, so the reader may refer to
  // it here but could not be kept for later.
  EXPECT_TRUE(
      RecordReader(parse(R"({"id":"a"})").get_ref<const json::object_t&>()).refuse_unknown_members(kKnown).has_value());
}

TEST(ValueReaders, ReadTheCommandArgumentTypes) {
  // Zero is a value and must not be confused with the absence that null stands for in the next
  // check.
  EXPECT_EQ(read_optional_u64(json::parse("0")).value(), std::optional<std::uint64_t>(0));
  EXPECT_EQ(read_optional_u64(json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(read_optional_u64(json::parse("-1")).error(),
            "invalid value: integer `-1`, expected an unsigned 64-bit integer");
  EXPECT_EQ(read_optional_u64(json::parse("1.5")).error(),
            "invalid type: floating point `1.5`, expected an unsigned 64-bit integer");
  EXPECT_EQ(read_optional_string(json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(read_string(json(nullptr)).error(), "invalid type: null, expected a string");
  EXPECT_EQ(read_bool(json::parse(R"("a")")).error(), R"(invalid type: string "a", expected a boolean)");
  EXPECT_EQ(read_optional_value(json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(read_optional_value(json::parse("[1]")).value(), json::parse("[1]"));
  constexpr std::array<std::string_view, 2> kProviders{"google", "apple"};
  // As with word_or, the answer is a position, 1 for "apple". The trailing space in the next check
  // makes it a different word, since nothing is trimmed.
  EXPECT_EQ(read_word(json("apple"), kProviders).value(), 1u);
  EXPECT_EQ(read_word(json("apple "), kProviders).error(), "unknown value `apple `, expected one of `google`, `apple`");
  EXPECT_EQ(read_record(json::parse("[]")).error(), "invalid type: array, expected an object");
  // Integers held as signed values (built in code) are read by value.
  EXPECT_EQ(read_u8(json(std::int64_t{7})).value(), 7);
  // Signed storage alone is no reason to refuse, as the 7 above shows; -7 fails because it lies
  // below the range.
  EXPECT_EQ(read_u8(json(std::int64_t{-7})).error(), "invalid value: integer `-7`, expected an unsigned 8-bit integer");
}

}  // namespace
}  // namespace lumivare
