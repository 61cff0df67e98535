/*
 * Walks UTF-8 text one scalar at a time to validate, repair, measure, cut and trim it, and offers
 * a few byte-wise ASCII checks beside that. The walkers share one decoder: each starts at byte 0
 * and advances by the length of the step it got back. That length is at least 1 even for
 * ill-formed input, so the loops end and damaged bytes need no separate error path. Functions that
 * return a view point into the caller's storage, which must outlive the result.
 */
#include "base/text.hpp"

namespace lumivare {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

constexpr bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

}  // namespace

// Reads the lead byte for the length and the top bits, then shifts in six bits per continuation
// byte. `pos` must lie inside the text, since the lead byte is read unchecked.
Utf8Scalar decode_utf8_scalar(std::string_view text, std::size_t pos) noexcept {
  const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte_at(pos);
  if (lead < 0x80) return {lead, 1, true};

  // The range allowed for the second byte depends on the lead byte; this is
  // what rules out overlong forms, surrogates and values past U+10FFFF.
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    // E0 80 80 would spell U+0000 in three bytes, so after E0 the second byte must start at A0.
    // After ED it must stop at 9F, because ED A0 80 would be the surrogate U+D800.
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5 to FF can start no sequence and is consumed alone.
    return {kReplacement, 1, false};
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= text.size()) return {kReplacement, i, false};
    const unsigned char next = byte_at(pos + i);
    const bool allowed = i == 1 ? (next >= second_low && next <= second_high) : is_continuation(next);
    // The offending byte is not consumed: E2 41 gives a replacement of length 1, and the next step
    // still sees the 'A'.
    if (!allowed) return {kReplacement, i, false};
    // For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length, true};
}

std::string_view first_characters(std::string_view text, std::size_t count) noexcept {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
    pos += decode_utf8_scalar(text, pos).length;
  }
  return text.substr(0, pos);
}

void append_utf8(std::string& out, char32_t scalar) {
  if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) scalar = kReplacement;
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();) {
    // ASCII bytes skip the decoder; a zero byte counts as valid here.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Utf8Scalar step = decode_utf8_scalar(text, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  // Only a starting size: a single bad byte becomes the three bytes of U+FFFD, so the result can
  // outgrow the input.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Scalar step = decode_utf8_scalar(text, pos);
    if (step.valid) {
      out.append(text.substr(pos, step.length));
    } else {
      append_utf8(out, kReplacement);
    }
    pos += step.length;
  }
  return out;
}

std::size_t utf16_length(std::string_view utf8) noexcept {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const Utf8Scalar step = decode_utf8_scalar(utf8, pos);
    // Scalars from U+10000 up need a surrogate pair. An ill-formed sequence decodes to U+FFFD and
    // counts one unit.
    units += step.value >= 0x10000 ? 2 : 1;
    pos += step.length;
  }
  return units;
}

std::size_t scalar_count(std::string_view utf8) noexcept {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < utf8.size(); ++count) pos += decode_utf8_scalar(utf8, pos).length;
  return count;
}

std::string_view truncate_utf16(std::string_view utf8, std::size_t max_units) noexcept {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const Utf8Scalar step = decode_utf8_scalar(utf8, pos);
    const std::size_t width = step.value >= 0x10000 ? 2 : 1;
    // With `max_units` 2, "a" followed by U+1F600 would make 1 + 2 = 3 units, so the cut falls
    // after the "a" and one unit stays unused.
    if (units + width > max_units) break;
    units += width;
    pos += step.length;
  }
  return utf8.substr(0, pos);
}

bool is_unicode_whitespace(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view utf8) noexcept {
  // One forward pass: decoding backwards is not well defined over
  // ill-formed bytes, and the texts are short.
  std::size_t begin = utf8.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const Utf8Scalar step = decode_utf8_scalar(utf8, pos);
    if (!(step.valid && is_unicode_whitespace(step.value))) {
      // `begin` still equal to the size means no character has been kept yet; `end` moves on with
      // each later one, so inner whitespace stays.
      if (begin == utf8.size()) begin = pos;
      end = pos + step.length;
    }
    pos += step.length;
  }
  // Empty or all-whitespace text leaves `end` at 0; returning here keeps `end - begin` from
  // wrapping around.
  if (begin >= end) return utf8.substr(0, 0);
  return utf8.substr(begin, end - begin);
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte characters are all 0x80 or above, so they never fall in this range and
    // the UTF-8 stays intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_http_token_char(char c) noexcept {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return extra.find(c) != std::string_view::npos;
}

bool is_lower_hex(std::string_view text, std::size_t length) noexcept {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_ascii_digits(std::string_view text) noexcept {
  // Without this the loop would accept an empty text.
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace lumivare
