/*
 * Turns values into compact JSON text by appending to one string. JsonWriter's calls add
 * punctuation and scalars to its buffer, while a single flag, after_value_, records whether the
 * next key or value must be preceded by a comma. Strings pass through append_json_string, which
 * escapes and repairs them, and floats through format_json_f64, which rearranges the digits from
 * std::to_chars. A whole nlohmann value is written by the recursive write_node, which places its
 * own commas, so write_value touches the flag only around the complete value.
 */
#include "base/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/text.hpp"

namespace lumivare {
namespace {

// Also used for single bytes: std::to_chars treats an unsigned 8-bit value as a number, so 65
// gives "65" and not the letter A.
template <class Integer>
void append_integer(std::string& out, Integer value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // 24 characters hold every 64-bit integer.
  out.append(digits, end);
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
      return;
    }
  }
}

constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

// Each round copies a run of plain ASCII, then handles the one character that stopped it: an
// escape for ASCII, a decoding step for anything from 0x80 up. The text is appended to whatever
// `out` already holds.
void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Copy runs of plain ASCII in one go; texts are mostly that.
    std::size_t run = pos;
    while (run < text.size()) {
      const auto c = static_cast<unsigned char>(text[run]);
      // Bytes from 0x80 up end the run because they must be checked as UTF-8 before they may be
      // copied.
      if (c >= 0x80 || needs_escape(c)) break;
      ++run;
    }
    out.append(text.substr(pos, run - pos));
    pos = run;
    // The run may have reached the end of the text, and then there is no character at `pos` to
    // read.
    if (pos == text.size()) break;

    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      append_escape(out, c);
      ++pos;
      continue;
    }
    const Utf8Scalar step = decode_utf8_scalar(text, pos);
    if (step.valid) {
      out.append(text.substr(pos, step.length));
    } else {
      // One replacement character stands for all `step.length` bytes of the bad sequence, which
      // are then skipped together. The loop relies on that length never being zero.
      append_utf8(out, 0xFFFD);
    }
    pos += step.length;
  }
  out.push_back('"');
}

// Splits the scientific form into sign, digits and exponent, then puts the point back where the
// exponent says. For 42 to_chars gives "4.2e+01": digits "42", exponent 1, so two integer digits
// and the result "42.0".
std::string format_json_f64(double value) {
  if (!std::isfinite(value)) return "null";

  // to_chars without a precision gives the shortest text that reads back
  // as the same double; its scientific form ("-4.2e+01", "0e+00") is
  // then laid out by the rules in the header.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "null";  // Not reached: 64 characters hold any double.
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));

  std::string out;
  // The sign is taken from the text, not from a comparison with zero, so -0.0 keeps its minus.
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  // The scientific format always writes an exponent, so the 'e' is always found.
  const std::size_t e_pos = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  const std::string_view exponent_text = text.substr(e_pos + 1);
  // std::from_chars accepts a leading minus but not a plus; without this skip it would fail and
  // leave the exponent at 0.
  const char* exponent_begin = exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0);
  std::from_chars(exponent_begin, exponent_text.data() + exponent_text.size(), exponent);

  if (exponent >= -5 && exponent <= 15) {
    // The point itself accounts for one place, hence one zero fewer than the exponent's size:
    // 0.00001 has exponent -5 and gets four zeros before its digit 1.
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      // An exponent of n means n + 1 digits before the point. 1e15 has the single digit 1, so 15
      // zeros fill it up to 16; 2.5 has digits "25" and exponent 0, so the point goes after the 2.
      const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= integer_digits) {
        out += digits;
        out.append(integer_digits - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, integer_digits);
        out.push_back('.');
        out.append(digits, integer_digits);
      }
    }
    return out;
  }

  out.push_back(digits.front());
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  // The sign is written here in both cases, since append_integer gives no plus; the exponent then
  // follows as an absolute value.
  out.push_back(exponent < 0 ? '-' : '+');
  append_integer(out, std::abs(exponent));
  return out;
}

std::string to_json_text(const nlohmann::json& value) {
  JsonWriter writer;
  writer.write_value(value);
  return writer.take();
}

JsonWriter::JsonWriter(std::size_t reserve_bytes) { out_.reserve(reserve_bytes); }

// Called before every key and value, but not before a closing bracket. The flag is false at the
// start, after an opening bracket and after a key, so no comma appears there.
void JsonWriter::separate() {
  if (after_value_) out_.push_back(',');
}

JsonWriter& JsonWriter::begin_object() {
  separate();
  out_.push_back('{');
  after_value_ = false;
  return *this;
}

// A closed container, even an empty one, is a complete value of its parent. Setting the flag here
// is why one flag is enough for any depth, with no stack of open containers.
JsonWriter& JsonWriter::end_object() {
  out_.push_back('}');
  after_value_ = true;
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separate();
  out_.push_back('[');
  after_value_ = false;
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_.push_back(']');
  after_value_ = true;
  return *this;
}

// The comma between members is written before the key; clearing the flag afterwards keeps the
// member's value from getting another one after the colon.
JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_.push_back(':');
  after_value_ = false;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  separate();
  append_json_string(out_, text);
  after_value_ = true;
  return *this;
}

JsonWriter& JsonWriter::optional_string(const std::optional<std::string>& text) {
  return text ? string(*text) : null();
}

JsonWriter& JsonWriter::u64(std::uint64_t value) {
  separate();
  append_integer(out_, value);
  after_value_ = true;
  return *this;
}

JsonWriter& JsonWriter::i64(std::int64_t value) {
  separate();
  append_integer(out_, value);
  after_value_ = true;
  return *this;
}

JsonWriter& JsonWriter::optional_u64(std::optional<std::uint64_t> value) { return value ? u64(*value) : null(); }

JsonWriter& JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  after_value_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  after_value_ = true;
  return *this;
}

JsonWriter& JsonWriter::f64(double value) {
  separate();
  out_ += format_json_f64(value);
  after_value_ = true;
  return *this;
}

JsonWriter& JsonWriter::optional_f64(std::optional<double> value) { return value ? f64(*value) : null(); }

JsonWriter& JsonWriter::write_value(const nlohmann::json& value) {
  separate();
  write_node(value);
  after_value_ = true;
  return *this;
}

// Writes straight to out_ without separate() or after_value_, so it must be entered through
// write_value or from itself. It recurses once per nesting level, so stack use grows with the
// depth of the value.
void JsonWriter::write_node(const nlohmann::json& value) {
  using value_t = nlohmann::json::value_t;
  switch (value.type()) {
    case value_t::object: {
      out_.push_back('{');
      bool first = true;
      for (const auto& [name, member] : *value.get_ptr<const nlohmann::json::object_t*>()) {
        // std::exchange answers the old value and stores false, so only the first member goes
        // without a comma.
        if (!std::exchange(first, false)) out_.push_back(',');
        append_json_string(out_, name);
        out_.push_back(':');
        write_node(member);
      }
      out_.push_back('}');
      return;
    }
    case value_t::array: {
      out_.push_back('[');
      bool first = true;
      for (const auto& element : *value.get_ptr<const nlohmann::json::array_t*>()) {
        if (!std::exchange(first, false)) out_.push_back(',');
        write_node(element);
      }
      out_.push_back(']');
      return;
    }
    case value_t::string:
      append_json_string(out_, *value.get_ptr<const std::string*>());
      return;
    case value_t::boolean:
      out_ += *value.get_ptr<const bool*>() ? "true" : "false";
      return;
    case value_t::number_integer:
      append_integer(out_, *value.get_ptr<const std::int64_t*>());
      return;
    // Kept apart from the signed case so that values above 2^63-1 survive; read as signed,
    // 18446744073709551615 would come out as -1.
    case value_t::number_unsigned:
      append_integer(out_, *value.get_ptr<const std::uint64_t*>());
      return;
    case value_t::number_float:
      out_ += format_json_f64(*value.get_ptr<const double*>());
      return;
    case value_t::binary: {
      // Not produced by any reader of JSON text; written as its bytes so
      // that the writer has an answer for every value it can be given.
      out_.push_back('[');
      bool first = true;
      for (const std::uint8_t byte : value.get_binary()) {
        if (!std::exchange(first, false)) out_.push_back(',');
        append_integer(out_, byte);
      }
      out_.push_back(']');
      return;
    }
    case value_t::null:
    case value_t::discarded:
    default:
      out_ += "null";
      return;
  }
}

// A moved-from string has unspecified content, hence the explicit clear. The flag is reset too, or
// the next text would begin with a comma.
std::string JsonWriter::take() noexcept {
  std::string out = std::move(out_);
  out_.clear();
  after_value_ = false;
  return out;
}

}  // namespace lumivare
