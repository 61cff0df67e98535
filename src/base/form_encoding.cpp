/*
 * Converts between name and value pairs and the text of a form query. Encoding works byte by byte
 * and joins the pairs in their order; decoding splits at the separators first and decodes each
 * piece afterwards, so an escaped "&" or "=" inside a value never splits it.
 */
#include "base/form_encoding.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace lumivare {
namespace {

bool stays_as_is(unsigned char byte) noexcept {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '*' ||
         byte == '-' || byte == '.' || byte == '_';
}

// Answers -1 for anything but a hexadecimal digit, so callers test the result before computing
// with it.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_component(std::string_view text) {
  // "+" is a space in a form; a "%2B" still decodes to "+".
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  // The repair comes last, since a multi-byte character is whole only once its escapes are bytes.
  return replace_invalid_utf8(percent_decode(spaced));
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%4" at the end is copied as it stands, while "%41"
    // gives 4 * 16 + 1 = 65, an "A".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return bytes;
}

std::string form_encode_component(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 127 too: 0xC3
    // becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (stays_as_is(byte)) {
      out.push_back(c);
    } else if (byte == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 0xF]);
    }
  }
  return out;
}

void append_form_parameter(std::string& query, std::string_view name, std::string_view value) {
  if (!query.empty()) query.push_back('&');
  query += form_encode_component(name);
  query.push_back('=');
  query += form_encode_component(value);
}

std::string form_encode(const std::vector<FormParameter>& parameters) {
  std::string query;
  for (const auto& [name, value] : parameters) append_form_parameter(query, name, value);
  return query;
}

std::vector<FormParameter> form_decode(std::string_view query) {
  std::vector<FormParameter> parameters;
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      const std::string_view name = piece.substr(0, equals);
      const std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
      parameters.emplace_back(decode_component(name), decode_component(value));
    }
    // For "a=1&b" the pieces start at 0 and 4; the last one ends at 5, so `start` becomes 6 and
    // the loop stops.
    start = end + 1;
  }
  return parameters;
}

}  // namespace lumivare
