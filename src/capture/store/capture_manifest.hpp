#pragma once
// manifest.json: the file form of a `CaptureManifest`. The writer produces
// one fixed compact text per record; the reader takes back exactly what
// the writer can produce and refuses anything doubtful, so a damaged file
// is left out rather than half-read.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/atomic_file.hpp"
#include "base/command_error.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

// The record as compact JSON: every member of every nested record, in
// declared order, absent values as null, no whitespace anywhere and no
// line break at the end.
std::string encode_capture_manifest(const CaptureManifest& record);

// Writes captures_dir/<id>/manifest.json atomically, as the record is: it
// touches no member (callers set updatedAt). The recording's folder must be
// a real directory and an existing manifest.json a regular file (a link
// that leads nowhere is replaced); otherwise capture_storage_unavailable.
// A failed atomic write is local_storage_unavailable.
Result<void> write_capture_manifest(const std::filesystem::path& captures_dir, const CaptureManifest& record,
                                    const AtomicWriteSeams& seams = {});
// The same, telling a failure after the rename apart (the file then holds
// `record`).
AtomicWriteResult write_capture_manifest_reporting(const std::filesystem::path& captures_dir,
                                                   const CaptureManifest& record, const AtomicWriteSeams& seams = {});
// The same checks and write in two halves (PreparedAtomicWrite), so that
// the caller can hold its lock around the rename alone.
std::expected<PreparedAtomicWrite, AtomicWriteFailure> prepare_capture_manifest(
    const std::filesystem::path& captures_dir, const CaptureManifest& record, const AtomicWriteSeams& seams = {});

// Why a manifest was refused. It never reaches a user or a file: callers
// only learn that the file was refused.
struct ManifestRefusal {
  std::string description;
};

// Reads the bytes of a manifest.json under the record rules: members
// matched exactly, unknown members skipped (and lost at the next save), a
// member of the record given twice refused, null only where a member is
// optional, integers within their width, the declared default for an
// absent member, nothing but whitespace after the object. Values are not
// checked for meaning: the state is any text, ids and times as they are.
std::expected<CaptureManifest, ManifestRefusal> parse_capture_manifest(std::string_view bytes);

}  // namespace lumivare::capture
