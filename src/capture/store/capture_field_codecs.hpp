#pragma once
// The kinds of value the rows of capture_fields.hpp name, each in its three
// forms: read from manifest.json under the record rules, written into
// manifest.json, and shown in the page's JSON; and the reading, writing and
// page JSON of a whole record, made from its rows. Only the store's reader,
// writer and page JSON include this.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "base/pass_on.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

// A whole record by its rows: read from the object `from` into `to` (a
// record as it is made, so absent members keep their initial values),
// stopping at the first refusal; written as an object of every member in
// row order; and the page's object of its `page` rows, members in
// ascending byte order of their names.
template <class Record>
JsonRead<void> read_fields(const RecordReader& from, Record& to);
template <class Record>
void write_fields(JsonWriter& out, const Record& record);
template <class Record>
nlohmann::json page_fields(const Record& record);

namespace fields {

// The `shown` column.
struct page {};
struct file {};

template <class T>
JsonRead<void> read_into(JsonRead<T> read, T& to) {
  if (!read) return pass_on(read);
  to = std::move(*read);
  return {};
}

struct text {
  static JsonRead<void> read(const RecordReader& from, const char* name, std::string& to) {
    return read_into(from.required_string(name), to);
  }
  static void write(JsonWriter& out, const std::string& value) { out.string(value); }
  static nlohmann::json show(const std::string& value) { return value; }
};

struct optional_text {
  static JsonRead<void> read(const RecordReader& from, const char* name, std::optional<std::string>& to) {
    return read_into(from.optional_string(name), to);
  }
  static void write(JsonWriter& out, const std::optional<std::string>& value) { out.optional_string(value); }
  static nlohmann::json show(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  }
};

// The unsigned integers, each read within its own width.
template <class Unsigned, JsonRead<Unsigned> (RecordReader::*Required)(std::string_view) const>
struct unsigned_integer {
  static JsonRead<void> read(const RecordReader& from, const char* name, Unsigned& to) {
    return read_into((from.*Required)(name), to);
  }
  static void write(JsonWriter& out, Unsigned value) { out.u64(value); }
  static nlohmann::json show(Unsigned value) { return value; }
};
using u8 = unsigned_integer<std::uint8_t, &RecordReader::required_u8>;
using u16 = unsigned_integer<std::uint16_t, &RecordReader::required_u16>;
using u32 = unsigned_integer<std::uint32_t, &RecordReader::required_u32>;
using u64 = unsigned_integer<std::uint64_t, &RecordReader::required_u64>;

struct flag {
  static JsonRead<void> read(const RecordReader& from, const char* name, bool& to) {
    return read_into(from.bool_or(name, to), to);
  }
  static void write(JsonWriter& out, bool value) { out.boolean(value); }
  static nlohmann::json show(bool value) { return value; }
};

struct optional_f64 {
  static JsonRead<void> read(const RecordReader& from, const char* name, std::optional<double>& to) {
    return read_into(from.optional_f64(name), to);
  }
  // null for NaN and the infinities as well, in both forms.
  static void write(JsonWriter& out, std::optional<double> value) { out.optional_f64(value); }
  static nlohmann::json show(std::optional<double> value) {
    return value && std::isfinite(*value) ? nlohmann::json(*value) : nlohmann::json(nullptr);
  }
};

struct state_word {
  static JsonRead<void> read(const RecordReader& from, const char* name, RecordState& to) {
    JsonRead<std::string> read = from.required_string(name);
    if (!read) return pass_on(read);
    to = RecordState(*read);
    return {};
  }
  static void write(JsonWriter& out, const RecordState& value) { out.string(value.word()); }
  static nlohmann::json show(const RecordState& value) { return value.word(); }
};

// An enum's words, found by its type.
inline std::span<const std::string_view> words_of(AssetFormat /*type*/) { return kAssetFormatWords; }
inline std::span<const std::string_view> words_of(CompressionState /*type*/) { return kCompressionStateWords; }

struct word {
  template <class Enum>
  static JsonRead<void> read(const RecordReader& from, const char* name, Enum& to) {
    JsonRead<std::size_t> index = from.required_word(name, words_of(Enum{}));
    if (!index) return pass_on(index);
    to = static_cast<Enum>(*index);
    return {};
  }
  template <class Enum>
  static void write(JsonWriter& out, Enum value) {
    out.string(words_of(value)[static_cast<std::size_t>(value)]);
  }
  template <class Enum>
  static nlohmann::json show(Enum value) {
    return words_of(value)[static_cast<std::size_t>(value)];
  }
};

struct record {
  template <class Record>
  static JsonRead<void> read(const RecordReader& from, const char* name, Record& to) {
    JsonRead<RecordReader> object = from.required_record(name);
    if (!object) return pass_on(object);
    return read_fields(*object, to);
  }
  template <class Record>
  static void write(JsonWriter& out, const Record& value) {
    write_fields(out, value);
  }
  template <class Record>
  static nlohmann::json show(const Record& value) {
    return page_fields(value);
  }
};

struct optional_record {
  template <class Record>
  static JsonRead<void> read(const RecordReader& from, const char* name, std::optional<Record>& to) {
    JsonRead<std::optional<RecordReader>> object = from.optional_record(name);
    if (!object) return pass_on(object);
    if (!*object) return {};
    Record read;
    if (auto members = read_fields(**object, read); !members) return members;
    to = std::move(read);
    return {};
  }
  template <class Record>
  static void write(JsonWriter& out, const std::optional<Record>& value) {
    if (value) {
      write_fields(out, *value);
    } else {
      out.null();
    }
  }
  template <class Record>
  static nlohmann::json show(const std::optional<Record>& value) {
    return value ? page_fields(*value) : nlohmann::json(nullptr);
  }
};

// Written and shown as `record`; only its reading differs.
struct record_or_initial : record {
  template <class Record>
  static JsonRead<void> read(const RecordReader& from, const char* name, Record& to) {
    JsonRead<std::optional<RecordReader>> object = from.record_if_present(name);
    if (!object) return pass_on(object);
    if (!*object) return {};
    return read_fields(**object, to);
  }
};

struct record_list {
  template <class Record>
  static JsonRead<void> read(const RecordReader& from, const char* name, std::vector<Record>& to) {
    JsonRead<std::span<const nlohmann::json>> elements = from.required_array(name);
    if (!elements) return pass_on(elements);
    to.reserve(elements->size());
    for (const nlohmann::json& element : *elements) {
      JsonRead<RecordReader> object = read_record(element);
      if (!object) return pass_on(object);
      Record read;
      if (auto members = read_fields(*object, read); !members) return members;
      to.push_back(std::move(read));
    }
    return {};
  }
  template <class Record>
  static void write(JsonWriter& out, const std::vector<Record>& values) {
    out.begin_array();
    for (const Record& value : values) write_fields(out, value);
    out.end_array();
  }
  template <class Record>
  static nlohmann::json show(const std::vector<Record>& values) {
    nlohmann::json shown = nlohmann::json::array();
    for (const Record& value : values) shown.push_back(page_fields(value));
    return shown;
  }
};

}  // namespace fields

// for_each_field(record, visit) calls visit(name, member, codec, shown) for
// the record's rows in order, while visit returns true; the record may be
// const. One overload per record.
#define LUMIVARE_VISIT_FIELD(name, Type, initial, codec, shown) \
  &&visit(#name, record.name, fields::codec{}, fields::shown{})
#define LUMIVARE_FIELD_VISITOR(Record, ROWS)                    \
  template <class Visited, class Visit>                         \
  requires std::is_same_v<std::remove_const_t<Visited>, Record> \
  bool for_each_field(Visited& record, Visit&& visit) { return true ROWS(LUMIVARE_VISIT_FIELD); }
LUMIVARE_FIELD_VISITOR(CaptureOwner, LUMIVARE_CAPTURE_OWNER_FIELDS)
LUMIVARE_FIELD_VISITOR(CaptureMarker, LUMIVARE_CAPTURE_MARKER_FIELDS)
LUMIVARE_FIELD_VISITOR(CapturePart, LUMIVARE_CAPTURE_PART_FIELDS)
LUMIVARE_FIELD_VISITOR(CaptureProcessing, LUMIVARE_CAPTURE_PROCESSING_FIELDS)
LUMIVARE_FIELD_VISITOR(CaptureUpload, LUMIVARE_CAPTURE_UPLOAD_FIELDS)
LUMIVARE_FIELD_VISITOR(CaptureAsset, LUMIVARE_CAPTURE_ASSET_FIELDS)
LUMIVARE_FIELD_VISITOR(CaptureCompression, LUMIVARE_CAPTURE_COMPRESSION_FIELDS)
LUMIVARE_FIELD_VISITOR(CaptureManifest, LUMIVARE_CAPTURE_MANIFEST_FIELDS)
#undef LUMIVARE_FIELD_VISITOR
#undef LUMIVARE_VISIT_FIELD

template <class Record>
JsonRead<void> read_fields(const RecordReader& from, Record& to) {
  JsonRead<void> result;
  for_each_field(to, [&](const char* name, auto& member, auto codec, auto /*shown*/) {
    result = decltype(codec)::read(from, name, member);
    return result.has_value();
  });
  return result;
}

template <class Record>
void write_fields(JsonWriter& out, const Record& record) {
  out.begin_object();
  for_each_field(record, [&](const char* name, const auto& member, auto codec, auto /*shown*/) {
    out.key(name);
    decltype(codec)::write(out, member);
    return true;
  });
  out.end_object();
}

template <class Record>
nlohmann::json page_fields(const Record& record) {
  nlohmann::json shown = nlohmann::json::object();
  for_each_field(record, [&](const char* name, const auto& member, auto codec, auto in) {
    if constexpr (std::is_same_v<decltype(in), fields::page>) shown[name] = decltype(codec)::show(member);
    return true;
  });
  return shown;
}

}  // namespace lumivare::capture
