#pragma once
// Fixtures shared by the recording store's tests: throw-away folders,
// records, WAV headers and a way to run a check as an unprivileged user.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/crypto.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture::testing {

// The account that runs permission checks: "nobody" on Debian.
inline constexpr uid_t kUnprivilegedId = 65534;

// A folder under the system's temporary folder (or under `parent`), removed
// with everything in it when the fixture goes. Its path is canonical.
class TempDir {
 public:
  TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
  explicit TempDir(const std::filesystem::path& parent) {
    std::string pattern = (parent / "lumivare-store-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempDir() {
    // Folders a test made read-only or unsearchable must be opened up again
    // before they can be removed.
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, error);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string read_prefix(const std::filesystem::path& path, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  std::string out(size, '\0');
  in.read(out.data(), static_cast<std::streamsize>(size));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

inline std::string new_id() { return *uuid_v4(); }

inline CaptureOwner owner_a() { return {"https://api.example.test", "account-a", "user-a"}; }
inline CaptureOwner owner_b() { return {"https://api.example.test", "account-b", "user-b"}; }

// A record as capture_start makes it, with fixed times.
inline CaptureManifest new_record(std::string id, CaptureOwner owner = owner_a()) {
  CaptureManifest record;
  record.version = 1;
  record.id = std::move(id);
  record.owner = std::move(owner);
  record.title = "Weekly sync";
  record.state = "starting";
  record.createdAt = "2026-01-02T03:04:05.678Z";
  record.updatedAt = "2026-01-02T03:04:05.678Z";
  record.channels = 1;
  record.deviceName = "Microphone";
  return record;
}

// A stopped recording of one second, saved with its digest.
inline CaptureManifest saved_record(std::string id = "6f1c2a3e-8b4d-4c5e-9f60-7a8b9c0d1e2f") {
  CaptureManifest record = new_record(std::move(id));
  record.state = "saved_local";
  record.durationMs = 1000;
  record.sizeBytes = 32044;
  record.sampleRate = 16000;
  record.mediaSha256 = std::string(64, 'a');
  return record;
}

// An upload plan of `count` parts of `part_size` bytes, `parts` confirmed.
inline CaptureUpload upload_plan(std::uint64_t part_size, std::uint32_t count,
                                 const std::vector<std::uint32_t>& parts) {
  CaptureUpload upload;
  upload.recordingId = "rec-1";
  upload.jobId = "job-1";
  upload.uploadId = "up-1";
  upload.uploadUrl = "/parts";
  upload.partSizeBytes = part_size;
  upload.partCount = count;
  for (const std::uint32_t number : parts) upload.parts.push_back({number, "e"});
  return upload;
}

// A canonical 44-byte 16-bit PCM header.
struct WavFormat {
  std::uint32_t rate = 16000;
  std::uint16_t channels = 1;
  std::uint16_t bits = 16;
  std::uint16_t format = 1;
  std::uint32_t fmt_size = 16;
  std::string_view riff = "RIFF";
  std::string_view data_tag = "data";
  std::uint32_t riff_size = 0;
  std::uint32_t data_size = 0;
};

inline std::string wav_header(const WavFormat& f) {
  std::string out;
  const auto put16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  };
  const auto put32 = [&](std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  out += f.riff;
  put32(f.riff_size);
  out += "WAVEfmt ";
  put32(f.fmt_size);
  put16(f.format);
  put16(f.channels);
  put32(f.rate);
  put32(f.rate * f.channels * (f.bits / 8));
  put16(static_cast<std::uint16_t>(f.channels * (f.bits / 8)));
  put16(f.bits);
  out += f.data_tag;
  put32(f.data_size);
  return out;
}

inline std::uint32_t u32_at(std::string_view bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  return v;
}

// Makes a file of `size` bytes that begins with `prefix`, without writing
// the rest (a sparse file: the remainder reads as zeros).
inline void make_sparse_file(const std::filesystem::path& path, std::string_view prefix, std::uint64_t size) {
  write_file(path, prefix);
  std::filesystem::resize_file(path, size);
}

// Gives the whole tree to the unprivileged account, so that the mode bits a
// test sets are what decides its access.
inline void give_to_unprivileged(const std::filesystem::path& root) {
  if (::geteuid() != 0) return;
  ::lchown(root.c_str(), kUnprivilegedId, kUnprivilegedId);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    ::lchown(entry.path().c_str(), kUnprivilegedId, kUnprivilegedId);
  }
}

// Runs `check` in a child process as the unprivileged account (when the
// tests run as root, where permission checks would pass silently) and
// answers its exit status: 0 when `check` returned true. The child does
// nothing but the check and leaves with _exit.
inline int run_unprivileged(const std::function<bool()>& check) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 || ::setuid(kUnprivilegedId) != 0) {
        ::_exit(3);
      }
    }
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace lumivare::capture::testing
