#pragma once
// The strict reader for every JSON text the program takes in: its own files
// (preferences.json, manifest.json, upload-queue.json, the transcript
// lines), the session text from the keyring and the service's replies.
//
// nlohmann's own parser is lenient in ways that would let a damaged or
// hostile text through: it skips a byte-order mark, keeps the last of two
// members with the same name, nests without limit and turns an integer
// past 64 bits into a float. This reader drives nlohmann's lexer through a
// handler of ours and refuses all of that:
//
// - a UTF-8 byte-order mark at the start (it is not whitespace);
// - bytes that are not valid UTF-8, anywhere, and the NUL character
//   (nlohmann's lexer would take it for the end of the text);
// - a member name given twice in one object, compared as unescaped bytes
//   (so "a" and "\u0061" are the same name), unless the limits ask for
//   repeated names to be marked instead (see DuplicateMembers);
// - arrays and objects nested more than `max_depth` levels (the outermost
//   array or object is level 1);
// - anything after the value but JSON whitespace (space, tab, CR, LF);
// - an integer outside the signed and unsigned 64-bit ranges, and a number
//   with fraction or exponent outside the 64-bit float range.
//
// Numbers keep their kind: a non-negative integer becomes number_unsigned,
// a negative one number_integer, and a number written with a fraction or
// an exponent number_float (1.0 stays a float).

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumivare {

// Why a text was refused: one short English clause, such as
// "duplicate member `id`" or "trailing characters after the JSON value".
// Readers pass it on as their description of the mismatch.
struct JsonError {
  std::string description;

  friend bool operator==(const JsonError&, const JsonError&) = default;
};

enum class DuplicateMembers {
  // A repeated member name refuses the whole text.
  refuse,
  // For record files whose readers skip unknown members, and may therefore
  // meet an unknown name repeated: the member is kept once, its value
  // replaced by a value of type nlohmann::json::value_t::discarded (the
  // values given are all dropped). RecordReader refuses such a member when
  // the record reads it and skips it otherwise. Never hand a text parsed
  // this way to anything but a record reader.
  mark,
};

struct StrictJsonLimits {
  std::size_t max_depth = 128;
  DuplicateMembers duplicates = DuplicateMembers::refuse;
};

std::expected<nlohmann::json, JsonError> parse_strict_json(std::string_view text, StrictJsonLimits limits = {});

}  // namespace lumivare
