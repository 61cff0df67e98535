/*
 * Turns parsed JSON values into typed C++ values, or into an error text that says what was wrong.
 * The free read functions check one value each; the typed methods of RecordReader find a member by
 * name and hand it to such a function through two shared templates, one for members that must be
 * there and one for those that may be absent. A discarded value stands for a member that occurred
 * more than once and is reported as an error. Arrays come back as views into the parsed value,
 * which must outlive them.
 */
#include "base/json_record.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/json_writer.hpp"
#include "base/pass_on.hpp"

namespace lumivare {
namespace {

using json = nlohmann::json;

// These phrases end the sentence "..., expected ..." in the error texts, which is why they carry
// their article.
constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectBool = "a boolean";
constexpr std::string_view kExpectU64 = "an unsigned 64-bit integer";
constexpr std::string_view kExpectU32 = "an unsigned 32-bit integer";
constexpr std::string_view kExpectU16 = "an unsigned 16-bit integer";
constexpr std::string_view kExpectU8 = "an unsigned 8-bit integer";
constexpr std::string_view kExpectI64 = "a signed 64-bit integer";
constexpr std::string_view kExpectNumber = "a number";
constexpr std::string_view kExpectObject = "an object";
constexpr std::string_view kExpectArray = "an array";

// Booleans, numbers and strings show their value, while objects and arrays are named by kind only,
// so their content stays out of the message. Each case must ask get_ptr for its own type: for a
// type that does not fit it gives null, which is dereferenced here unchecked.
std::string describe_found(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", *value.get_ptr<const bool*>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", *value.get_ptr<const std::uint64_t*>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", *value.get_ptr<const std::int64_t*>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", format_json_f64(*value.get_ptr<const double*>()));
    case json::value_t::string: {
      std::string out = "string ";
      append_json_string(out, *value.get_ptr<const std::string*>());
      return out;
    }
    case json::value_t::object:
      return "object";
    case json::value_t::array:
      return "array";
    case json::value_t::binary:
      return "binary data";
    // RecordReader::find reports a repeated member by name before any read function sees it, so
    // this wording serves values that are passed to those functions directly.
    case json::value_t::discarded:
    default:
      return "a repeated member";
  }
}

// For a value of the wrong JSON kind: `true` given to read_u8 yields "invalid type: boolean
// `true`, expected an unsigned 8-bit integer".
std::unexpected<std::string> mismatch(const json& found, std::string_view expected) {
  return std::unexpected(describe_type_mismatch(found, expected));
}

// For the right kind of value outside the limits: 300 given to read_u8 yields "invalid value:
// integer `300`, expected an unsigned 8-bit integer".
std::unexpected<std::string> out_of_range(const json& found, std::string_view expected) {
  return std::unexpected(fmt::format("invalid value: {}, expected {}", describe_found(found), expected));
}

// Serves the unsigned widths alike, with `max` as the largest value allowed. A floating-point
// value is a type mismatch even when it is whole, such as 3.0.
JsonRead<std::uint64_t> read_unsigned(const json& value, std::uint64_t max, std::string_view expected) {
  if (value.is_number_unsigned()) {
    const std::uint64_t number = *value.get_ptr<const std::uint64_t*>();
    if (number > max) return out_of_range(value, expected);
    return number;
  }
  if (value.is_number_integer()) {  // signed, as the unsigned case is taken above
    // The strict reader gives non-negative integers as unsigned; a signed
    // one that is not negative comes from values built in code.
    const std::int64_t number = *value.get_ptr<const std::int64_t*>();
    // The sign is tested first: -1 cast to unsigned is 18446744073709551615, which would pass the
    // limit that read_u64 sets.
    if (number < 0 || static_cast<std::uint64_t>(number) > max) return out_of_range(value, expected);
    return static_cast<std::uint64_t>(number);
  }
  return mismatch(value, expected);
}

// The limit comes from the target type itself, so the final cast cannot lose bits: for
// std::uint8_t, 255 passes and 256 is refused before the cast.
template <class Narrow>
JsonRead<Narrow> read_narrow(const json& value, std::string_view expected) {
  const JsonRead<std::uint64_t> number = read_unsigned(value, std::numeric_limits<Narrow>::max(), expected);
  if (!number) return std::unexpected(number.error());
  return static_cast<Narrow>(*number);
}

// The words "on" and "off" give "one of `on`, `off`". read_word uses the phrase both for a value
// that is no string and for an unknown word.
std::string words_phrase(std::span<const std::string_view> words) {
  std::string out = "one of ";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", words[i]);
  }
  return out;
}

// The name of the first member marked as repeated inside a free-form value.
const std::string* find_repeated_member(const json& value) {
  // Searches depth first and stops at the first mark. The pointer it returns is to a key inside
  // `value`, so it holds only as long as `value` does; scalars and empty containers end the
  // recursion with null.
  if (value.is_object()) {
    for (const auto& [name, member] : *value.get_ptr<const json::object_t*>()) {
      if (member.is_discarded()) return &name;
      if (const std::string* inner = find_repeated_member(member)) return inner;
    }
  } else if (value.is_array()) {
    for (const auto& element : *value.get_ptr<const json::array_t*>()) {
      if (const std::string* inner = find_repeated_member(element)) return inner;
    }
  }
  return nullptr;
}

std::unexpected<std::string> missing(std::string_view name) {
  return std::unexpected(fmt::format("missing member `{}`", name));
}

}  // namespace

std::string describe_type_mismatch(const json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_found(found), expected);
}

JsonRead<std::string> read_string(const json& value) {
  if (!value.is_string()) return mismatch(value, kExpectString);
  return *value.get_ptr<const std::string*>();
}

// Null and an empty string stay apart: null gives no value, "" gives a present, empty text.
JsonRead<std::optional<std::string>> read_optional_string(const json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return mismatch(value, kExpectString);
  return std::optional<std::string>(*value.get_ptr<const std::string*>());
}

JsonRead<bool> read_bool(const json& value) {
  if (!value.is_boolean()) return mismatch(value, kExpectBool);
  return *value.get_ptr<const bool*>();
}

JsonRead<std::uint64_t> read_u64(const json& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), kExpectU64);
}

JsonRead<std::uint32_t> read_u32(const json& value) { return read_narrow<std::uint32_t>(value, kExpectU32); }

JsonRead<std::uint16_t> read_u16(const json& value) { return read_narrow<std::uint16_t>(value, kExpectU16); }

JsonRead<std::uint8_t> read_u8(const json& value) { return read_narrow<std::uint8_t>(value, kExpectU8); }

// Null is taken out first because read_u64 would refuse it. Its error is passed on unchanged, so
// the text does not say that null would do as well.
JsonRead<std::optional<std::uint64_t>> read_optional_u64(const json& value) {
  if (value.is_null()) return std::optional<std::uint64_t>();
  const JsonRead<std::uint64_t> number = read_u64(value);
  if (!number) return std::unexpected(number.error());
  return std::optional<std::uint64_t>(*number);
}

JsonRead<std::int64_t> read_i64(const json& value) {
  // is_number_integer() holds for unsigned values too: test those first.
  if (value.is_number_unsigned()) {
    const std::uint64_t number = *value.get_ptr<const std::uint64_t*>();
    // 9223372036854775807 is the largest value that fits; the next one would turn negative in the
    // cast below, so it is refused here.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return out_of_range(value, kExpectI64);
    }
    return static_cast<std::int64_t>(number);
  }
  // What is left is stored as signed already and needs no range check.
  if (value.is_number_integer()) return *value.get_ptr<const std::int64_t*>();
  return mismatch(value, kExpectI64);
}

// Integers count as numbers too, so 3 reads as 3.0. Above 2^53 not every integer has an exact
// double: 9007199254740993 becomes 9007199254740992.
JsonRead<double> read_f64(const json& value) {
  if (value.is_number_float()) return *value.get_ptr<const double*>();
  if (value.is_number_unsigned()) return static_cast<double>(*value.get_ptr<const std::uint64_t*>());
  if (value.is_number_integer()) return static_cast<double>(*value.get_ptr<const std::int64_t*>());
  return mismatch(value, kExpectNumber);
}

JsonRead<std::optional<double>> read_optional_f64(const json& value) {
  if (value.is_null()) return std::optional<double>();
  const JsonRead<double> number = read_f64(value);
  if (!number) return std::unexpected(number.error());
  return std::optional<double>(*number);
}

JsonRead<std::optional<json>> read_optional_value(const json& value) {
  if (value.is_null()) return std::optional<json>();
  // The value is copied whole, without a reader going through its members, so marks nested in it
  // have to be found here. With `b` repeated inside {"a": {"b": 1}} the error is "duplicate member
  // `b`", without the path to it.
  if (const std::string* repeated = find_repeated_member(value)) {
    return std::unexpected(fmt::format("duplicate member `{}`", *repeated));
  }
  return std::optional<json>(value);
}

// Answers the position in `words`, not the text, so the order of the list is part of what the
// caller relies on: with "on" and "off", the text "off" gives 1. The comparison is exact, letter
// case included, and a word listed twice gives its first position.
JsonRead<std::size_t> read_word(const json& value, std::span<const std::string_view> words) {
  if (!value.is_string()) return mismatch(value, words_phrase(words));
  const std::string& text = *value.get_ptr<const std::string*>();
  const auto found = std::find(words.begin(), words.end(), text);
  if (found == words.end())
    return std::unexpected(fmt::format("unknown value `{}`, expected {}", text, words_phrase(words)));
  return static_cast<std::size_t>(found - words.begin());
}

// Checks only that the value is an object; its members are looked at when a method of the reader
// asks for them.
JsonRead<RecordReader> read_record(const json& value) {
  if (!value.is_object()) return mismatch(value, kExpectObject);
  return RecordReader(*value.get_ptr<const json::object_t*>());
}

// The span points at the elements inside `value` and copies none of them. Their types are still
// unchecked, and an empty array gives an empty span, not an error.
JsonRead<std::span<const json>> read_array(const json& value) {
  if (!value.is_array()) return mismatch(value, kExpectArray);
  const json::array_t& array = *value.get_ptr<const json::array_t*>();
  return std::span<const json>(array.data(), array.size());
}

// There are three answers: an error for a repeated member, a null pointer for an absent one, and
// otherwise a pointer to the value. Callers must test the result before the pointer. A member
// whose value is JSON null is present and gives a pointer that is not null.
JsonRead<const json*> RecordReader::find(std::string_view name) const {
  const auto found = object_->find(name);
  if (found == object_->end()) return nullptr;
  if (found->second.is_discarded()) return std::unexpected(fmt::format("duplicate member `{}`", name));
  return &found->second;
}

JsonRead<const json*> RecordReader::required(std::string_view name) const {
  JsonRead<const json*> member = find(name);
  // Only absence is turned into an error here; an error from `find` passes through as it is, and a
  // JSON null counts as present.
  if (member && *member == nullptr) return missing(name);
  return member;
}

namespace {

// A member that must be present, read by `read`.
template <class T, class Read>
JsonRead<T> read_required(const RecordReader& record, std::string_view name, Read read) {
  const JsonRead<const json*> member = record.required(name);
  if (!member) return std::unexpected(member.error());
  // One star opens the result, the other follows the pointer, which `required` never leaves null
  // on success.
  return read(**member);
}

// A member that may be absent, in which case it reads as `absent`.
template <class T, class Read>
JsonRead<T> read_if_present(const RecordReader& record, std::string_view name, T absent, Read read) {
  const JsonRead<const json*> member = record.find(name);
  if (!member) return std::unexpected(member.error());
  // Absence ends here without a call to `read`. A JSON null does go to `read`, which decides
  // whether null is allowed.
  if (*member == nullptr) return absent;
  return read(**member);
}

}  // namespace

JsonRead<std::string> RecordReader::required_string(std::string_view name) const {
  return read_required<std::string>(*this, name, read_string);
}

// Absence and null both give no value: the template handles the first, read_optional_string the
// second.
JsonRead<std::optional<std::string>> RecordReader::optional_string(std::string_view name) const {
  return read_if_present<std::optional<std::string>>(*this, name, std::nullopt, read_optional_string);
}

JsonRead<bool> RecordReader::required_bool(std::string_view name) const {
  return read_required<bool>(*this, name, read_bool);
}

// The fallback stands in for absence only: an explicit null reaches read_bool and is a type
// mismatch.
JsonRead<bool> RecordReader::bool_or(std::string_view name, bool fallback) const {
  return read_if_present<bool>(*this, name, fallback, read_bool);
}

JsonRead<std::uint64_t> RecordReader::required_u64(std::string_view name) const {
  return read_required<std::uint64_t>(*this, name, read_u64);
}

JsonRead<std::uint32_t> RecordReader::required_u32(std::string_view name) const {
  return read_required<std::uint32_t>(*this, name, read_u32);
}

JsonRead<std::uint16_t> RecordReader::required_u16(std::string_view name) const {
  return read_required<std::uint16_t>(*this, name, read_u16);
}

JsonRead<std::uint8_t> RecordReader::required_u8(std::string_view name) const {
  return read_required<std::uint8_t>(*this, name, read_u8);
}

JsonRead<std::optional<std::uint64_t>> RecordReader::optional_u64(std::string_view name) const {
  return read_if_present<std::optional<std::uint64_t>>(*this, name, std::nullopt, read_optional_u64);
}

JsonRead<std::int64_t> RecordReader::required_i64(std::string_view name) const {
  return read_required<std::int64_t>(*this, name, read_i64);
}

JsonRead<double> RecordReader::required_f64(std::string_view name) const {
  return read_required<double>(*this, name, read_f64);
}

JsonRead<std::optional<double>> RecordReader::optional_f64(std::string_view name) const {
  return read_if_present<std::optional<double>>(*this, name, std::nullopt, read_optional_f64);
}

JsonRead<json> RecordReader::required_value(std::string_view name) const {
  return read_required<json>(*this, name, [](const json& member) -> JsonRead<json> {
    // Null is a valid result here and must be taken out first: read_optional_value turns it into
    // an empty optional, which the last line of this lambda would then dereference.
    if (member.is_null()) return json(nullptr);
    JsonRead<std::optional<json>> value = read_optional_value(member);
    if (!value) return pass_on(value);
    return std::move(**value);
  });
}

// The result does not tell an absent member from a null one; both give no value.
JsonRead<std::optional<json>> RecordReader::optional_value(std::string_view name) const {
  return read_if_present<std::optional<json>>(*this, name, std::nullopt, read_optional_value);
}

JsonRead<std::size_t> RecordReader::required_word(std::string_view name,
                                                  std::span<const std::string_view> words) const {
  return read_required<std::size_t>(*this, name, [&](const json& member) { return read_word(member, words); });
}

// An unknown word is still an error and does not give the fallback. The fallback is returned as
// passed in, with no check against `words`, so it need not be a position in the list.
JsonRead<std::size_t> RecordReader::word_or(std::string_view name, std::span<const std::string_view> words,
                                            std::size_t fallback) const {
  return read_if_present<std::size_t>(*this, name, fallback,
                                      [&](const json& member) { return read_word(member, words); });
}

JsonRead<RecordReader> RecordReader::required_record(std::string_view name) const {
  return read_required<RecordReader>(*this, name, read_record);
}

namespace {

// Holds the one difference between the two methods below: whether an explicit null counts as no
// record or as a type mismatch.
JsonRead<std::optional<RecordReader>> read_record_or_null(const json& value, bool null_allowed) {
  if (value.is_null() && null_allowed) return std::optional<RecordReader>();
  JsonRead<RecordReader> record = read_record(value);
  if (!record) return pass_on(record);
  return std::optional<RecordReader>(*record);
}

}  // namespace

// Accepts both ways of leaving a record out: {} and {"a": null} each give no record for "a".
JsonRead<std::optional<RecordReader>> RecordReader::optional_record(std::string_view name) const {
  return read_if_present<std::optional<RecordReader>>(
      *this, name, std::nullopt, [](const json& member) { return read_record_or_null(member, true); });
}

// Stricter than optional_record: {} gives no record for "a", but {"a": null} fails with "invalid
// type: null, expected an object".
JsonRead<std::optional<RecordReader>> RecordReader::record_if_present(std::string_view name) const {
  return read_if_present<std::optional<RecordReader>>(
      *this, name, std::nullopt, [](const json& member) { return read_record_or_null(member, false); });
}

JsonRead<std::span<const json>> RecordReader::required_array(std::string_view name) const {
  return read_required<std::span<const json>>(*this, name, read_array);
}

// Compares names only and stops at the first one not listed. A listed member that is repeated
// passes here and is reported once it is read, so this check does not replace the reads. An empty
// object always passes; with an empty list nothing else does.
JsonRead<void> RecordReader::refuse_unknown_members(std::span<const std::string_view> known) const {
  for (const auto& [name, member] : *object_) {
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      return std::unexpected(fmt::format("unknown member `{}`", name));
    }
  }
  return {};
}

}  // namespace lumivare
