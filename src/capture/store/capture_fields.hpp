#pragma once
// The members of the recording record and of its nested records, one row
// each, in the order they take in manifest.json:
//
//   X(name, Type, initial, codec, shown)
//
// name:    the member's name in memory, in manifest.json and in the page's
//          JSON.
// Type:    its C++ type.
// initial: its value in a new record, and what an absent member reads as
//          where the codec lets it be absent.
// codec:   the kind of value, which says how manifest.json holds it and how
//          the page sees it (capture_field_codecs.hpp):
//          text               a string; required
//          optional_text      a string or null; absent reads as none
//          u8, u16, u32, u64  an integer within the type's width; required
//          flag               true or false; absent reads as `initial`
//          optional_f64       a number or null; absent reads as none; a
//                             value that is not finite is written as null
//          state_word         the recording state's word, any string
//          word               one of the enum's words
//          record             an object of the nested record's rows;
//                             required
//          optional_record    the same, or null; absent reads as none
//          record_or_initial  the same; absent reads as `initial`, null is
//                             refused
//          record_list        an array of such objects; required
// shown:   page, the page's JSON of the record holds the member as the
//          codec shows it; file, it is in manifest.json only (what the page
//          shows made from it, such as the effective asset, the upload's
//          total size, the processing or the service's recording id, is
//          written by hand in capture_json.cpp).
//
// The record types (capture_types.hpp), the strict reader, the writer of
// manifest.json and the generated part of the page's JSON are all made
// from these rows, and so are the page's record types
// (web/src/bridge/records.ts, written by `node scripts/make-records.mjs` in
// web/). A new member is one row here, and a codec when it is a new kind of
// value. The script reads the rows as text: keep one row a line.

// clang-format off
#define LUMIVARE_CAPTURE_OWNER_FIELDS(X)                                                                         \
  X(apiOrigin,           std::string,                       {},                         text,              file) \
  X(accountId,           std::string,                       {},                         text,              file) \
  X(userId,              std::string,                       {},                         text,              file)

#define LUMIVARE_CAPTURE_MARKER_FIELDS(X)                                                                        \
  X(id,                  std::string,                       {},                         text,              page) \
  X(atMs,                std::uint64_t,                     0,                          u64,               page) \
  X(label,               std::optional<std::string>,        {},                         optional_text,     page) \
  X(createdAt,           std::string,                       {},                         text,              page) \
  X(synced,              bool,                              false,                      flag,              page)

#define LUMIVARE_CAPTURE_PART_FIELDS(X)                                                                          \
  X(partNumber,          std::uint32_t,                     0,                          u32,               file) \
  X(etag,                std::string,                       {},                         text,              file)

#define LUMIVARE_CAPTURE_PROCESSING_FIELDS(X)                                                                    \
  X(stage,               std::string,                       {},                         text,              page) \
  X(progressPct,         std::optional<double>,             {},                         optional_f64,      page) \
  X(checkedAt,           std::string,                       {},                         text,              page)

#define LUMIVARE_CAPTURE_UPLOAD_FIELDS(X)                                                                        \
  X(recordingId,         std::string,                       {},                         text,              file) \
  X(jobId,               std::string,                       {},                         text,              file) \
  X(uploadId,            std::string,                       {},                         text,              file) \
  X(uploadUrl,           std::string,                       {},                         text,              file) \
  X(partSizeBytes,       std::uint64_t,                     0,                          u64,               file) \
  X(partCount,           std::uint32_t,                     0,                          u32,               file) \
  X(parts,               std::vector<CapturePart>,          {},                         record_list,       file) \
  X(completed,           bool,                              false,                      flag,              file) \
  X(processing,          std::optional<CaptureProcessing>,  {},                         optional_record,   file)

#define LUMIVARE_CAPTURE_ASSET_FIELDS(X)                                                                         \
  X(format,              AssetFormat,                       AssetFormat::wav,           word,              page) \
  X(fileName,            std::string,                       {},                         text,              page) \
  X(contentType,         std::string,                       {},                         text,              page) \
  X(sizeBytes,           std::uint64_t,                     0,                          u64,               page) \
  X(sha256,              std::string,                       {},                         text,              page) \
  X(sampleRate,          std::uint32_t,                     0,                          u32,               page) \
  X(channels,            std::uint16_t,                     0,                          u16,               page) \
  X(durationMs,          std::uint64_t,                     0,                          u64,               page)

#define LUMIVARE_CAPTURE_COMPRESSION_FIELDS(X)                                                                   \
  X(state,               CompressionState,                  CompressionState::pending,  word,              page) \
  X(error,               std::optional<std::string>,        {},                         optional_text,     page)

#define LUMIVARE_CAPTURE_MANIFEST_FIELDS(X)                                                                      \
  X(version,             std::uint8_t,                      1,                          u8,                file) \
  X(id,                  std::string,                       {},                         text,              page) \
  X(owner,               CaptureOwner,                      {},                         record,            file) \
  X(title,               std::string,                       {},                         text,              page) \
  X(state,               RecordState,                       {},                         state_word,        page) \
  X(createdAt,           std::string,                       {},                         text,              page) \
  X(updatedAt,           std::string,                       {},                         text,              page) \
  X(durationMs,          std::uint64_t,                     0,                          u64,               page) \
  X(sizeBytes,           std::uint64_t,                     0,                          u64,               file) \
  X(sampleRate,          std::uint32_t,                     0,                          u32,               file) \
  X(channels,            std::uint16_t,                     1,                          u16,               file) \
  X(deviceName,          std::string,                       {},                         text,              page) \
  X(mediaSha256,         std::optional<std::string>,        {},                         optional_text,     file) \
  X(projectId,           std::optional<std::string>,        {},                         optional_text,     page) \
  X(markers,             std::vector<CaptureMarker>,        {},                         record_list,       page) \
  X(upload,              std::optional<CaptureUpload>,      {},                         optional_record,   file) \
  X(admissionAttempted,  bool,                              false,                      flag,              file) \
  X(liveRequested,       bool,                              false,                      flag,              page) \
  X(asset,               std::optional<CaptureAsset>,       {},                         optional_record,   file) \
  X(compression,         CaptureCompression,                {},                         record_or_initial, page) \
  X(error,               std::optional<std::string>,        {},                         optional_text,     page)
// clang-format on
