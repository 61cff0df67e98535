#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/atomic_file.hpp"
#include "base/errors.hpp"
#include "base/json_writer.hpp"
#include "base/unique_fd.hpp"
#include "capture/store/capture_field_codecs.hpp"
#include "capture/store/capture_manifest.hpp"

namespace lumivare::capture {
namespace {

// The target must be a regular file when anything is reachable there. A
// link is refused when it leads somewhere (the write would replace the link,
// not what it points to, and the caller may have meant that file), and is
// fine when it leads nowhere: the rename then puts a regular file in its
// place.
Result<void> check_manifest_target(const std::filesystem::path& target) {
  UniqueFd entry(::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry) {
    if (errno == ENOENT) return {};
    return fail(errors::capture_storage_unavailable);
  }
  struct stat own {};
  if (::fstat(entry.get(), &own) != 0) return fail(errors::capture_storage_unavailable);
  if (S_ISREG(own.st_mode)) return {};
  if (S_ISLNK(own.st_mode)) {
    struct stat followed {};
    if (::stat(target.c_str(), &followed) != 0 && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)) return {};
  }
  return fail(errors::capture_storage_unavailable);
}

}  // namespace

std::string encode_capture_manifest(const CaptureManifest& record) {
  JsonWriter out(128);
  write_fields(out, record);
  return out.take();
}

std::expected<PreparedAtomicWrite, AtomicWriteFailure> prepare_capture_manifest(
    const std::filesystem::path& captures_dir, const CaptureManifest& record, const AtomicWriteSeams& seams) {
  const auto refused = [] {
    return std::unexpected(AtomicWriteFailure{new_command_error(errors::capture_storage_unavailable)});
  };
  const std::filesystem::path folder = captures_dir / record.id;
  {
    // O_NOFOLLOW makes a link in the folder's place fail to open, even one
    // that leads to a directory.
    UniqueFd directory(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory) return refused();
    struct stat info {};
    if (::fstat(directory.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return refused();
  }
  const std::filesystem::path target = folder / "manifest.json";
  if (auto checked = check_manifest_target(target); !checked) {
    return std::unexpected(AtomicWriteFailure{std::move(checked.error())});
  }
  return prepare_json_atomically(target, encode_capture_manifest(record), seams);
}

AtomicWriteResult write_capture_manifest_reporting(const std::filesystem::path& captures_dir,
                                                   const CaptureManifest& record, const AtomicWriteSeams& seams) {
  auto prepared = prepare_capture_manifest(captures_dir, record, seams);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (auto replaced = prepared->replace_target(); !replaced) return replaced;
  return prepared->finish();
}

Result<void> write_capture_manifest(const std::filesystem::path& captures_dir, const CaptureManifest& record,
                                    const AtomicWriteSeams& seams) {
  return plain_write_result(write_capture_manifest_reporting(captures_dir, record, seams));
}

}  // namespace lumivare::capture
