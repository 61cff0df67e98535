#pragma once
// Typed reading of parsed JSON: one value as a given type (the argument
// types of the commands), and the members of a record (the program's files,
// the session, the service's replies).
//
// Every reader answers the value or a description of the mismatch, one
// English clause that callers put into their own error or rejection text:
//   invalid type: string "a", expected a boolean
//   invalid type: null, expected a string
//   invalid value: integer `256`, expected an unsigned 8-bit integer
//   invalid type: floating point `1.0`, expected an unsigned 16-bit integer
//   unknown value `Dark`, expected one of `system`, `light`, `dark`
//   missing member `deviceId`
//   duplicate member `id`
//   unknown member `notes`
// The found value is described as null, boolean `true`, integer `-1`,
// floating point `1.5`, string "text" (escaped as JSON), object or array.
//
// Kinds are never converted: a string of digits is not a number, 1 is not
// true, and an integer member refuses 1.0. Only the f64 readers take
// integers too.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/pass_on.hpp"

namespace lumivare {

template <class T>
using JsonRead = std::expected<T, std::string>;

class RecordReader;

// "invalid type: {found}, expected {expected}".
std::string describe_type_mismatch(const nlohmann::json& found, std::string_view expected);

// One value as a type. The optional readers take null as "no value".
JsonRead<std::string> read_string(const nlohmann::json& value);
JsonRead<std::optional<std::string>> read_optional_string(const nlohmann::json& value);
JsonRead<bool> read_bool(const nlohmann::json& value);
// Unsigned integers: a JSON integer without sign in the type's range; a
// negative integer is an invalid value, a float an invalid type.
JsonRead<std::uint64_t> read_u64(const nlohmann::json& value);
JsonRead<std::uint32_t> read_u32(const nlohmann::json& value);
JsonRead<std::uint16_t> read_u16(const nlohmann::json& value);
JsonRead<std::uint8_t> read_u8(const nlohmann::json& value);
JsonRead<std::optional<std::uint64_t>> read_optional_u64(const nlohmann::json& value);
// A JSON integer from -2^63 to 2^63-1.
JsonRead<std::int64_t> read_i64(const nlohmann::json& value);
// Any JSON number; an integer is converted to the nearest double.
JsonRead<double> read_f64(const nlohmann::json& value);
JsonRead<std::optional<double>> read_optional_f64(const nlohmann::json& value);
// Any value, copied; null gives no value. A member marked as repeated
// (DuplicateMembers::mark) anywhere inside is refused.
JsonRead<std::optional<nlohmann::json>> read_optional_value(const nlohmann::json& value);
// A string equal, byte for byte, to one of `words`; answers its index.
JsonRead<std::size_t> read_word(const nlohmann::json& value, std::span<const std::string_view> words);
// An object, to be read member by member.
JsonRead<RecordReader> read_record(const nlohmann::json& value);
// An array; its elements are read one by one with the readers above.
JsonRead<std::span<const nlohmann::json>> read_array(const nlohmann::json& value);

// The members of one JSON object, read by name. Names are matched exactly
// (bytes, case included); members the caller never asks for are skipped.
// Each getter follows the record rules:
// - required_*: an absent member is "missing member `name`";
// - optional_*: absent and null both give no value;
// - *_or: absent gives the declared default, null is refused;
// - every other member refuses null, and integers outside its width.
// The reader views the object; it must outlive the reader.
class RecordReader {
 public:
  explicit RecordReader(const nlohmann::json::object_t& object) noexcept : object_(&object) {}

  // The member's value, or nullptr when it is absent. A member that the
  // text gave twice (marked by DuplicateMembers::mark) is refused here.
  JsonRead<const nlohmann::json*> find(std::string_view name) const;
  // As find, with an absent member refused.
  JsonRead<const nlohmann::json*> required(std::string_view name) const;

  JsonRead<std::string> required_string(std::string_view name) const;
  JsonRead<std::optional<std::string>> optional_string(std::string_view name) const;

  JsonRead<bool> required_bool(std::string_view name) const;
  JsonRead<bool> bool_or(std::string_view name, bool fallback) const;

  JsonRead<std::uint64_t> required_u64(std::string_view name) const;
  JsonRead<std::uint32_t> required_u32(std::string_view name) const;
  JsonRead<std::uint16_t> required_u16(std::string_view name) const;
  JsonRead<std::uint8_t> required_u8(std::string_view name) const;
  JsonRead<std::optional<std::uint64_t>> optional_u64(std::string_view name) const;
  JsonRead<std::int64_t> required_i64(std::string_view name) const;

  JsonRead<double> required_f64(std::string_view name) const;
  JsonRead<std::optional<double>> optional_f64(std::string_view name) const;

  // A free-form member of any JSON type, null included, copied.
  JsonRead<nlohmann::json> required_value(std::string_view name) const;
  // A free-form member; absent or null gives no value.
  JsonRead<std::optional<nlohmann::json>> optional_value(std::string_view name) const;

  JsonRead<std::size_t> required_word(std::string_view name, std::span<const std::string_view> words) const;
  JsonRead<std::size_t> word_or(std::string_view name, std::span<const std::string_view> words,
                                std::size_t fallback) const;

  JsonRead<RecordReader> required_record(std::string_view name) const;
  // Absent or null: no record.
  JsonRead<std::optional<RecordReader>> optional_record(std::string_view name) const;
  // Absent: no record (the caller takes its default); null is refused.
  JsonRead<std::optional<RecordReader>> record_if_present(std::string_view name) const;

  JsonRead<std::span<const nlohmann::json>> required_array(std::string_view name) const;

  // For the few records that allow no other members: refuses the first
  // member (in name order) that is not one of `known`.
  JsonRead<void> refuse_unknown_members(std::span<const std::string_view> known) const;

  const nlohmann::json::object_t& members() const noexcept { return *object_; }

 private:
  const nlohmann::json::object_t* object_;
};

}  // namespace lumivare
