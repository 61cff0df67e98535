// The export's copy of a recording's audio.wav, measured against
// `dd if=audio.wav of=copy bs=8192 conv=fsync` on the same file system, in
// one run and both from a warm cache (the source is read once before each
// copy). Each copy runs in a fresh process, so its peak resident memory is
// its own: the export is run on a small WAV and on the large one, to show
// that its memory does not grow with the file.
//
//   export_benchmark [--dir PATH] [--wav-bytes N] [--keep]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"
#include "capture/commands/capture_export.hpp"
#include "capture/store/capture_files.hpp"

namespace {

namespace fs = std::filesystem;

struct Run {
  double seconds = 0;
  long peak_rss_kib = 0;
  bool ok = false;
};

// A dense file of `size` bytes: a WAV header, then noise (no holes, nothing
// a file system could shortcut).
bool write_source(const fs::path& path, std::uint64_t size) {
  lumivare::UniqueFd out(::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600));
  if (!out) return false;
  std::mt19937_64 noise(42);
  std::array<std::uint64_t, 8192> block{};
  std::uint64_t left = size;
  while (left > 0) {
    for (auto& word : block) word = noise();
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof(block)));
    if (::write(out.get(), block.data(), take) != static_cast<ssize_t>(take)) return false;
    left -= take;
  }
  return ::fsync(out.get()) == 0 && out.close();
}

void warm(const fs::path& path) {
  lumivare::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::array<char, 1 << 16> buffer{};
  while (in && ::read(in.get(), buffer.data(), buffer.size()) > 0) {
  }
}

// Runs `body` in a child process and answers its wall time and peak RSS.
template <class Body>
Run in_child(Body body) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) ::_exit(body() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) return {};
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_rss_kib = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

Run export_copy(const fs::path& source, const fs::path& target) {
  warm(source);
  return in_child([&] {
    std::uint64_t size = 0;
    auto opened = lumivare::capture::open_regular_file(source, O_RDONLY, size);
    return opened && lumivare::capture::copy_export_file(opened->get(), target).has_value();
  });
}

Run dd_copy(const fs::path& source, const fs::path& target) {
  warm(source);
  return in_child([&] {
    const std::string in = "if=" + source.string();
    const std::string out = "of=" + target.string();
    ::execlp("dd", "dd", in.c_str(), out.c_str(), "bs=8192", "conv=fsync", "status=none", static_cast<char*>(nullptr));
    return false;
  });
}

double mb_per_s(std::uint64_t bytes, const Run& run) { return static_cast<double>(bytes) / 1e6 / run.seconds; }

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = fs::temp_directory_path() / "lumivare-export-benchmark";
  std::uint64_t wav_bytes = std::uint64_t{1} << 30;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--wav-bytes" && i + 1 < argc) {
      wav_bytes = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr, "usage: export_benchmark [--dir PATH] [--wav-bytes N] [--keep]\n");
      return 2;
    }
  }
  constexpr std::uint64_t kSmallBytes = 16 << 20;
  fs::create_directories(dir);
  const fs::path small = dir / "small.wav";
  const fs::path large = dir / "audio.wav";
  if (!write_source(small, kSmallBytes) || !write_source(large, wav_bytes)) {
    std::fprintf(stderr, "could not write the source files in %s\n", dir.c_str());
    return 1;
  }

  std::printf("file system of %s, source %llu bytes, warm cache\n", dir.c_str(),
              static_cast<unsigned long long>(wav_bytes));
  const Run small_export = export_copy(small, dir / "small-export.wav");
  long large_rss = 0;
  // Two rounds, alternating, so neither copy always runs on the file
  // system's state the other left.
  for (int round = 1; round <= 2; ++round) {
    const Run large_export = export_copy(large, dir / "export.wav");
    fs::remove(dir / "export.wav");
    const Run large_dd = dd_copy(large, dir / "dd-copy.wav");
    fs::remove(dir / "dd-copy.wav");
    if (!small_export.ok || !large_export.ok || !large_dd.ok) {
      std::fprintf(stderr, "a copy failed\n");
      return 1;
    }
    large_rss = large_export.peak_rss_kib;
    std::printf(
        "round %d: export (8 KiB blocks, fsync, rename) %.2f s, %.1f MB/s, peak RSS %ld KiB; "
        "dd bs=8192 conv=fsync %.2f s, %.1f MB/s; export/dd %.2f\n",
        round, large_export.seconds, mb_per_s(wav_bytes, large_export), large_export.peak_rss_kib, large_dd.seconds,
        mb_per_s(wav_bytes, large_dd), mb_per_s(wav_bytes, large_export) / mb_per_s(wav_bytes, large_dd));
  }
  std::printf("export peak RSS: %ld KiB for a %llu-byte WAV, %ld KiB for the %llu-byte one\n",
              small_export.peak_rss_kib, static_cast<unsigned long long>(kSmallBytes), large_rss,
              static_cast<unsigned long long>(wav_bytes));
  if (!keep) fs::remove_all(dir);
  return 0;
}
