// Recovery of the recording store at start-up, measured: a captures folder
// of 200 recordings, one of them cut off by a crash while recording with a
// 1 GiB audio.wav, is recovered twice in fresh processes: the first start
// after the crash (repair, digest and rewrite of the interrupted recording)
// and the next start (nothing left to repair). Each run reports its wall
// time and the peak resident memory of the recovering process.
//
// By default the large WAV is a sparse file (the header, then holes that
// read as zeros), so the figure measures our streaming digest and the
// kernel's page cache rather than a disk. --dense writes every byte;
// --cold then asks the kernel to drop that file's cached pages (only that
// file's), so the digest reads it from the disk.
//
//   recovery_benchmark [--dir PATH] [--recordings N] [--wav-bytes N] [--dense [--cold]] [--keep]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.hpp"
#include "base/unique_fd.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_recovery.hpp"

namespace {

using lumivare::capture::CaptureListing;
using lumivare::capture::CaptureManifest;

struct Options {
  std::filesystem::path dir;
  std::size_t recordings = 200;
  std::uint64_t wav_bytes = 1'073'741'824;
  bool dense = false;
  bool cold = false;
  bool keep = false;
};

std::string wav_header(std::uint32_t rate) {
  std::string out;
  const auto put16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  };
  const auto put32 = [&](std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  out += "RIFF";
  put32(36);  // stale sizes, as a writer that died leaves them
  out += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(1);
  put32(rate);
  put32(rate * 2);
  put16(2);
  put16(16);
  out += "data";
  put32(0);
  return out;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

bool write_file(const std::filesystem::path& path, std::string_view bytes) {
  lumivare::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  return fd && write_all(fd.get(), bytes.data(), bytes.size());
}

bool make_large_wav(const std::filesystem::path& path, std::uint64_t size, bool dense, bool cold) {
  lumivare::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return false;
  const std::string header = wav_header(48000);
  if (!write_all(fd.get(), header.data(), header.size())) return false;
  if (!dense) return ::ftruncate(fd.get(), static_cast<off_t>(size)) == 0;
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761U) >> 24);
  std::uint64_t left = size - header.size();
  while (left > 0) {
    const std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
    if (!write_all(fd.get(), block.data(), n)) return false;
    left -= n;
  }
  if (::fsync(fd.get()) != 0) return false;
  return !cold || ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED) == 0;
}

CaptureManifest record_for(const std::string& id, std::string state, std::uint64_t data_bytes) {
  CaptureManifest record;
  record.id = id;
  record.owner = {"https://api.lumivare.com", "account-benchmark", "user-benchmark"};
  record.title = "Benchmark recording";
  record.state = std::move(state);
  record.createdAt = "2026-01-02T03:04:05.678Z";
  record.updatedAt = record.createdAt;
  record.sampleRate = 48000;
  record.durationMs = data_bytes / 2 * 1000 / 48000;
  record.sizeBytes = data_bytes + 44;
  record.deviceName = "Microphone";
  if (record.state == "saved_local") record.mediaSha256 = std::string(64, 'a');
  return record;
}

bool prepare(const Options& options) {
  std::error_code error;
  std::filesystem::create_directories(options.dir, error);
  if (error) return false;
  if (!write_file(options.dir / "recorder.lock", "")) return false;
  const std::string small_audio = wav_header(48000) + std::string(96'000, '\x03');  // one second
  for (std::size_t i = 0; i < options.recordings; ++i) {
    const std::string id = *lumivare::uuid_v4();
    const bool interrupted = i == options.recordings / 2;
    const std::filesystem::path folder = options.dir / id;
    std::filesystem::create_directory(folder, error);
    if (error) return false;
    const std::uint64_t data = interrupted ? 0 : 96'000;  // the crashed writer never saved its counters
    const CaptureManifest record = record_for(id, interrupted ? "recording" : "saved_local", data);
    if (!write_file(folder / "manifest.json", lumivare::capture::encode_capture_manifest(record))) return false;
    const bool audio_ok = interrupted
                              ? make_large_wav(folder / "audio.wav", options.wav_bytes, options.dense, options.cold)
                              : write_file(folder / "audio.wav", small_audio);
    if (!audio_ok) return false;
  }
  return true;
}

// Runs inside the measured process: one recovery of `dir`.
int recover_once(const std::filesystem::path& dir) {
  const auto started = std::chrono::steady_clock::now();
  auto listing = CaptureListing::open(dir);
  if (!listing) {
    std::fprintf(stderr, "listing failed: %s\n", listing.error().message.c_str());
    return 1;
  }
  auto records = lumivare::capture::recover_captures(dir, *listing);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  if (!records) {
    std::fprintf(stderr, "recovery failed: %s\n", records.error().message.c_str());
    return 1;
  }
  std::size_t interrupted = 0;
  for (const auto& [id, record] : *records) interrupted += record.state == "interrupted" ? 1 : 0;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("  records %zu (interrupted %zu), wall %.3f s, user %.3f s, system %.3f s, peak RSS %ld KiB\n",
              records->size(), interrupted, std::chrono::duration<double>(elapsed).count(),
              static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6,
              static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6,
              usage.ru_maxrss);
  return 0;
}

// A fresh process per run, so its peak memory is recovery's alone.
bool run_measured(const char* self, const std::filesystem::path& dir) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::execl(self, self, "--recover-only", dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--recover-only") == 0) return recover_once(argv[2]);

  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--dir" && has_value) {
      options.dir = argv[++i];
    } else if (arg == "--recordings" && has_value) {
      options.recordings = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--wav-bytes" && has_value) {
      options.wav_bytes = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--dense") {
      options.dense = true;
    } else if (arg == "--cold") {
      options.cold = true;
    } else if (arg == "--keep") {
      options.keep = true;
    } else {
      std::fprintf(stderr, "usage: %s [--dir PATH] [--recordings N] [--wav-bytes N] [--dense [--cold]] [--keep]\n",
                   argv[0]);
      return 2;
    }
  }
  if (options.recordings == 0 || options.wav_bytes < 44 || options.wav_bytes > 1'073'741'824) {
    std::fprintf(stderr, "need at least one recording and a WAV of 44 bytes to 1 GiB\n");
    return 2;
  }
  bool made_dir = false;
  if (options.dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumivare-recovery-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    options.dir = std::filesystem::canonical(pattern) / "captures";
    made_dir = true;
  }

  std::printf("recovery benchmark: %zu recordings in %s, one interrupted with a %s WAV of %llu bytes\n",
              options.recordings, options.dir.c_str(),
              options.dense ? (options.cold ? "dense, uncached" : "dense, cached") : "sparse",
              static_cast<unsigned long long>(options.wav_bytes));
  if (!prepare(options)) {
    std::fprintf(stderr, "could not prepare the captures folder\n");
    return 1;
  }
  std::printf("first start after the crash (repair, digest, rewrite):\n");
  const bool first = run_measured(argv[0], options.dir);
  std::printf("next start (nothing to repair):\n");
  const bool second = first && run_measured(argv[0], options.dir);

  if (!options.keep) {
    std::error_code error;
    std::filesystem::remove_all(made_dir ? options.dir.parent_path() : options.dir, error);
  }
  return first && second ? 0 : 1;
}
