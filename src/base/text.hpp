#pragma once
// Text helpers over UTF-8 held in std::string / std::string_view.
//
// Lengths that the user sees limits for are counted in UTF-16 code units
// (a character outside the Basic Multilingual Plane counts two), because
// that is how the web interface measures the same texts.
//
// Where a function meets bytes that are not valid UTF-8 it treats each
// maximal ill-formed subsequence as one U+FFFD REPLACEMENT CHARACTER, the
// same way a browser's decoder does, so the helpers never fail.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumivare {

// One step of decoding: the scalar value at a position and the number of
// bytes it takes. An ill-formed sequence gives U+FFFD, valid == false, and
// the length of its maximal ill-formed subpart (at least 1).
struct Utf8Scalar {
  char32_t value;
  std::size_t length;
  bool valid;
};

// Decodes the scalar that starts at byte `pos` (pos < text.size()).
Utf8Scalar decode_utf8_scalar(std::string_view text, std::size_t pos) noexcept;

// The first `count` Unicode scalar values of a UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) noexcept;

// Appends the UTF-8 encoding of a scalar value (a surrogate or a value past
// U+10FFFF is appended as U+FFFD).
void append_utf8(std::string& out, char32_t scalar);

bool is_valid_utf8(std::string_view text) noexcept;

// The text with every ill-formed sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

// The number of UTF-16 code units of the text.
std::size_t utf16_length(std::string_view utf8) noexcept;

// The number of Unicode scalar values (code points) of the text.
std::size_t scalar_count(std::string_view utf8) noexcept;

// The longest prefix of the text that fits in `max_units` UTF-16 code
// units. It ends on a scalar boundary, never inside a character's bytes;
// a combining mark is a character of its own and may be cut from its base.
std::string_view truncate_utf16(std::string_view utf8, std::size_t max_units) noexcept;

// True for the characters with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t scalar) noexcept;

// The text without leading and trailing White_Space characters.
std::string_view trim_unicode_whitespace(std::string_view utf8) noexcept;

// The text with A-Z turned into a-z; every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

// True when the texts are equal once A-Z are taken as a-z.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

// A character of an HTTP token (RFC 9110's tchar): a header name, a method.
bool is_http_token_char(char c) noexcept;

// True when the text is exactly `length` characters of 0-9 and a-f.
bool is_lower_hex(std::string_view text, std::size_t length) noexcept;

// True when the text is one or more of the ASCII digits 0-9.
bool is_ascii_digits(std::string_view text) noexcept;

}  // namespace lumivare
