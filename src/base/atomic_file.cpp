#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/unique_fd.hpp"

namespace lumivare {
namespace {

std::mutex seams_mutex;  // guards seams; tests only
AtomicWriteSeams seams;

bool seam_fires(std::function<bool()> AtomicWriteSeams::*which) {
  std::lock_guard lock(seams_mutex);
  const auto& seam = seams.*which;
  return seam && seam();
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool sync_directory(const std::filesystem::path& folder) {
  UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory) return false;
  if (seam_fires(&AtomicWriteSeams::fail_directory_sync)) return false;
  return ::fsync(directory.get()) == 0;
}

}  // namespace

std::filesystem::path atomic_temporary_path(const std::filesystem::path& target, std::string_view uuid) {
  const std::string name = target.filename().string();
  const auto dot = name.rfind('.');
  std::string temporary;
  if (dot != std::string::npos && dot != 0 && name != "..") {
    temporary = name.substr(0, dot + 1);
  } else {
    temporary = name + ".";
  }
  temporary.append(uuid);
  temporary.append(".tmp");
  return target.parent_path() / temporary;
}

AtomicWriteResult write_json_atomically_reporting(const std::filesystem::path& target, std::string_view payload) {
  const auto failed = [](bool target_replaced = false) {
    return std::unexpected(AtomicWriteFailure{new_command_error(errors::local_storage_unavailable), target_replaced});
  };

  const std::filesystem::path folder = target.parent_path();
  if (folder.empty() || !target.has_filename()) return failed();

  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return failed();
  // A link in the folder's place is refused rather than followed: the mode
  // of whatever it points to is none of this program's business.
  if (::fchmodat(AT_FDCWD, folder.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0) return failed();

  const auto uuid = uuid_v4();
  if (!uuid) return failed();
  const std::filesystem::path temporary = atomic_temporary_path(target, *uuid);

  UniqueFd file;
  do {
    file.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  } while (!file && errno == EINTR);
  if (!file) return failed();

  // From here on every failure removes the temporary file; after the rename
  // the name no longer exists and the removal finds nothing.
  const auto abandon = [&](bool target_replaced = false) {
    file.reset();
    ::unlink(temporary.c_str());
    return failed(target_replaced);
  };

  if (!write_all(file.get(), payload)) return abandon();
  if (::fsync(file.get()) != 0) return abandon();
  if (seam_fires(&AtomicWriteSeams::fail_before_rename)) return abandon();
  if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon();
  if (!sync_directory(folder)) return abandon(true);
  // The data was flushed before the rename; a failing close loses nothing.
  if (!file.close()) return failed(true);
  return {};
}

Result<void> write_json_atomically(const std::filesystem::path& target, std::string_view payload) {
  return plain_write_result(write_json_atomically_reporting(target, payload));
}

Result<void> plain_write_result(AtomicWriteResult written) {
  if (!written) return std::unexpected(std::move(written.error().error));
  return {};
}

void set_atomic_write_seams_for_testing(AtomicWriteSeams replacement) {
  std::lock_guard lock(seams_mutex);
  seams = std::move(replacement);
}

}  // namespace lumivare
