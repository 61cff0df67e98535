#pragma once
// The writer of the program's JSON bytes: compact text (no space, tab or
// line break anywhere, none at the end) in exactly the order the caller
// writes it. Records whose files have fixed bytes (preferences.json,
// manifest.json, the session text, upload-queue.json, the transcript
// lines) are written member by member through JsonWriter; free-form values
// go through write_value.
//
// Texts are written as JSON strings, escaped exactly so:
// - the quotation mark as \" and the backslash as \\;
// - U+0008, U+0009, U+000A, U+000C, U+000D as \b, \t, \n, \f, \r;
// - every other character below U+0020 as \u00 and two lower-case
//   hexadecimal digits (U+0001 gives \u0001, U+001F gives \u001f);
// - everything else, the solidus, U+007F and all non-ASCII characters
//   included, as its UTF-8 bytes unchanged.
// Bytes that are not valid UTF-8 are written as U+FFFD (each maximal
// ill-formed sequence once), so writing never fails and what is written
// is always readable.
//
// Floats are written by format_json_f64 below.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumivare {

// Appends `text` as a JSON string, quotation marks included, with the
// escapes above.
void append_json_string(std::string& out, std::string_view text);

// A 64-bit float as JSON text:
// - "null" when it is NaN or infinite;
// - otherwise the shortest decimal that reads back as the same value,
//   with "-" when the sign bit is set (so -0.0 gives "-0.0");
// - when the decimal exponent of the leading digit is between -5 and 15
//   inclusive, positionally with at least one digit after the point:
//   42 -> "42.0", 0.5 -> "0.5", 0.00001 -> "0.00001", 0 -> "0.0",
//   1e15 -> "1000000000000000.0";
// - otherwise the leading digit, "." and the other digits when there are
//   any, "e", the exponent's sign and its digits without leading zeros:
//   0.000001 -> "1e-6", 2.5e16 -> "2.5e+16", 1e16 -> "1e+16".
std::string format_json_f64(double value);

// Compact JSON text of a free-form value (see JsonWriter::write_value).
std::string to_json_text(const nlohmann::json& value);

// Writes one JSON value into a growing buffer. The caller gives the
// structure: begin_object, then key and a value for each member, then
// end_object; begin_array, values, end_array. Commas and colons are put in
// by the writer. The writer does not check the structure; an object member
// without key, or an unclosed container, gives text that is not JSON.
class JsonWriter {
 public:
  // The buffer starts at `reserve_bytes` and grows as needed.
  explicit JsonWriter(std::size_t reserve_bytes = 128);

  JsonWriter& begin_object();  // {
  JsonWriter& end_object();    // }
  JsonWriter& begin_array();   // [
  JsonWriter& end_array();     // ]

  // "name": (escaped like any text).
  JsonWriter& key(std::string_view name);

  // A JSON string with the escapes above.
  JsonWriter& string(std::string_view text);
  // The string, or null when there is no text.
  JsonWriter& optional_string(const std::optional<std::string>& text);

  // Decimal digits without leading zeros; "-" before a negative i64.
  JsonWriter& u64(std::uint64_t value);
  JsonWriter& i64(std::int64_t value);
  // The number, or null when there is none.
  JsonWriter& optional_u64(std::optional<std::uint64_t> value);

  JsonWriter& boolean(bool value);  // true or false
  JsonWriter& null();               // null

  // format_json_f64: null for NaN and infinities.
  JsonWriter& f64(double value);
  // The number, or null when there is none (or it is not finite).
  JsonWriter& optional_f64(std::optional<double> value);

  // A free-form value: objects with their members in nlohmann's order
  // (ascending bytes of the names, the program's order for objects
  // assembled member by member), arrays in order, texts escaped as above,
  // integers in decimal, floats by format_json_f64. A value marked as
  // discarded is written as null. Never throws on any content.
  JsonWriter& write_value(const nlohmann::json& value);

  // The text written so far.
  const std::string& text() const noexcept { return out_; }
  // Hands the text over; the writer is empty afterwards.
  std::string take() noexcept;

 private:
  void separate();
  void write_node(const nlohmann::json& value);

  std::string out_;
  // Set after a complete value, so the next key or value needs a comma.
  bool after_value_ = false;
};

}  // namespace lumivare
