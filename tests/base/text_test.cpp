/*
 * Exercises the UTF-8 helpers: counting and truncating in UTF-16 units, trimming, validating and
 * repairing, and a few ASCII-only checks. Inputs are spelled as raw bytes, so the results do not
 * depend on the source file's encoding. Malformed input is part of the contract: counting treats a
 * broken sequence as one replacement character, while trimming passes it through untouched.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumivare {
namespace {

// U+1F600, four bytes, two UTF-16 units.
const std::string kEmoji = "\xF0\x9F\x98\x80";
// "e" followed by U+0301 COMBINING ACUTE ACCENT.
const std::string kDecomposedE = "e\xCC\x81";

TEST(Text, CountsUtf16UnitsAndScalars) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t units;
    std::size_t scalars;
  };
  // Units and scalars part only above U+FFFF, where one scalar takes two units: the flag is two
  // such scalars, so 4 units and 2 scalars. Literals are split after some hex escapes because a
  // following letter such as b would be read as another hex digit.
  const Case cases[] = {
      {"empty", "", 0, 0},
      {"ASCII", "abc", 3, 3},
      {"two-byte", "\xC3\xA9", 1, 1},
      {"three-byte", "\xE2\x82\xAC", 1, 1},
      {"emoji", kEmoji, 2, 1},
      {"combining mark", kDecomposedE, 2, 2},
      {"flag (two regional indicators)", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 4, 2},
      {"invalid byte counts as one replacement",
       "a\xFF"
       "b",
       3, 3},
      {"truncated sequence counts once", "\xF0\x9F\x98", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16_length(c.text), c.units);
    EXPECT_EQ(scalar_count(c.text), c.scalars);
  }
  std::string many;
  for (int i = 0; i < 120; ++i) many += kEmoji;
  EXPECT_EQ(utf16_length(many), 240u);
}

TEST(Text, TruncatesOnCharacterBoundaries) {
  struct Case {
    std::string text;
    std::size_t max_units;
    std::string kept;
  };
  // The limit is an upper bound: two emoji cut at 3 units keep only the first, 2 units long, since
  // half a surrogate pair is never kept. Boundaries are those of scalars, not of what a reader
  // sees as one character, so "e" loses its combining accent at 1 unit.
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a" + kEmoji, 2, "a"},  // the emoji would need units 2 and 3
      {"a" + kEmoji, 3, "a" + kEmoji},
      {kEmoji + kEmoji, 3, kEmoji},
      {"\xC3\xA9\xC3\xA9", 1, "\xC3\xA9"},
      {kDecomposedE, 1, "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.max_units));
    EXPECT_EQ(truncate_utf16(c.text, c.max_units), c.kept);
  }
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string trimmed;
  };
  // Zero width space, zero width joiner and the byte-order mark look blank but lack Unicode's
  // White_Space property, so they stay. NEL and no-break space have it and go.
  const Case cases[] = {
      {"ASCII spaces", "  ab  ", "ab"},
      {"tabs and line breaks", "\t\n\v\f\rab\r\n", "ab"},
      {"inner space kept", " a b ", "a b"},
      {"NEL and no-break space",
       "\xC2\x85\xC2\xA0"
       "ab\xC2\xA0",
       "ab"},
      {"ogham, en quad, hair space",
       "\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A"
       "ab",
       "ab"},
      {"line and paragraph separators", "ab\xE2\x80\xA8\xE2\x80\xA9", "ab"},
      {"narrow no-break, math, ideographic",
       "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80"
       "ab",
       "ab"},
      {"only white space", " \xE3\x80\x80 ", ""},
      {"empty", "", ""},
      {"zero width space is not white space",
       "\xE2\x80\x8B"
       "ab",
       "\xE2\x80\x8B"
       "ab"},
      {"BOM is not white space",
       "\xEF\xBB\xBF"
       "ab",
       "\xEF\xBB\xBF"
       "ab"},
      {"U+200B..U+200D kept at the end", "ab\xE2\x80\x8D", "ab\xE2\x80\x8D"},
      {"combining mark kept", " " + kDecomposedE + " ", kDecomposedE},
      {"invalid bytes are not white space", " \xFF ", "\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed);
  }
}

TEST(Text, ValidatesUtf8) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // The valid row joins the lowest character of two, three and four bytes, U+0080, U+0800 and
  // U+10000, to the highest of all, U+10FFFF. Several refused rows sit one step outside: E0 9F BF
  // would be U+07FF in three bytes, and F4 90 80 80 would be U+110000.
  const Case cases[] = {
      {"ASCII with NUL", std::string("a\0b", 3), true},
      {"all lengths", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true},
      {"continuation alone", "\x80", false},
      {"overlong two-byte", "\xC1\xBF", false},
      {"overlong three-byte", "\xE0\x9F\xBF", false},
      {"surrogate", "\xED\xBF\xBF", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"truncated at end", "a\xE2\x82", false},
      {"lead followed by ASCII",
       "\xC3"
       "a",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
  }
  // Only the incomplete sequence is replaced; the ASCII letter that interrupts it is kept.
  EXPECT_EQ(replace_invalid_utf8("a\xC3"
                                 "b\xF0\x9F\x98"
                                 "c"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c");
  std::string appended;
  append_utf8(appended, 0x1F600);
  // A surrogate has no UTF-8 form, so U+FFFD is appended in its place.
  append_utf8(appended, 0xD800);
  EXPECT_EQ(appended, kEmoji + "\xEF\xBF\xBD");
}

TEST(Text, AsciiHelpers) {
  EXPECT_EQ(ascii_lowercase("AbC-\xC3\x89"), "abc-\xC3\x89");
  EXPECT_TRUE(is_lower_hex("0123456789abcdef", 16));
  EXPECT_FALSE(is_lower_hex("0123456789abcdeF", 16));
  // The length must match exactly, even when the digits are fine.
  EXPECT_FALSE(is_lower_hex("0123456789abcdef", 15));
  EXPECT_FALSE(is_lower_hex("g", 1));
  // Empty text passes when length 0 is asked for, whereas is_ascii_digits below refuses empty
  // text.
  EXPECT_TRUE(is_lower_hex("", 0));
  EXPECT_TRUE(is_ascii_digits("0123456789"));
  EXPECT_FALSE(is_ascii_digits(""));
  EXPECT_FALSE(is_ascii_digits("12a"));
  EXPECT_FALSE(is_ascii_digits("\xD9\xA1"));  // ARABIC-INDIC DIGIT ONE
}

}  // namespace
}  // namespace lumivare
