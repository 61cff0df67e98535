// Times the optimization of an hour of speech-like audio against opusenc,
// at 48 kHz and at 16 kHz, and reports the peak memory of our encoder for
// one minute and for one hour. Each run is a child process, so its wall and
// CPU times and its peak resident size are its own. Not a test: it prints
// figures.
//
//   opus_benchmark [folder]   (default: the system's temporary folder)

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "../tests/capture/store/store_test_support.hpp"
#include "capture/audio/ogg_opus_encoder.hpp"
#include "capture/store/capture_files.hpp"

namespace {

namespace fs = std::filesystem;
using lumivare::capture::CaptureManifest;

// Voiced syllables of about 180 ms with pauses, a wandering pitch and a
// little noise.
void write_speech_wav(const fs::path& path, std::uint32_t rate, std::uint64_t frames) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto data_bytes = static_cast<std::uint32_t>(frames * 2);
  const std::string header = lumivare::capture::testing::wav_header(
      lumivare::capture::testing::WavFormat{.rate = rate, .riff_size = 36 + data_bytes, .data_size = data_bytes});
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  std::mt19937 noise_source(7);
  std::normal_distribution<double> noise(0.0, 0.01);
  std::vector<std::int16_t> block(4096);
  double phase = 0;
  for (std::uint64_t done = 0; done < frames;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), frames - done));
    for (std::size_t i = 0; i < count; ++i) {
      const double t = static_cast<double>(done + i) / rate;
      const double syllable = std::fmod(t, 0.31);
      const double envelope = syllable < 0.18 ? std::sin(std::numbers::pi * syllable / 0.18) : 0.0;
      const double pitch = 140 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t);
      phase += 2 * std::numbers::pi * pitch / rate;
      double voice = 0;
      for (int h = 1; h <= 8; ++h) {
        if (pitch * h < rate / 2.0) voice += std::sin(h * phase) / h;
      }
      const double sample = 0.35 * envelope * voice + noise(noise_source);
      block[i] = static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0, 1.0) * 32767));
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(count * 2));
    done += count;
  }
}

struct Run {
  double wall_s = 0;
  double cpu_s = 0;
  long peak_kib = 0;
  int status = -1;
};

// Runs `child` in a forked process and measures it.
template <class F>
Run measure(F child) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(child());
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Run run;
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu_s = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  run.peak_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::uint64_t size_of(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

void bench(const fs::path& folder, std::uint32_t rate, std::uint64_t seconds, bool with_opusenc) {
  const fs::path wav = folder / "bench.wav";
  const fs::path ours = folder / "bench.opus";
  const fs::path theirs = folder / "bench-opusenc.opus";
  const std::uint64_t frames = static_cast<std::uint64_t>(rate) * seconds;
  write_speech_wav(wav, rate, frames);
  CaptureManifest record;
  record.sampleRate = rate;
  record.sizeBytes = size_of(wav);
  record.durationMs = frames * 1000 / rate;
  auto digest = lumivare::capture::sha256_file_hex(wav);
  if (!digest) {
    std::printf("cannot digest %s\n", wav.c_str());
    return;
  }
  record.mediaSha256 = *digest;

  fs::remove(ours);
  const Run encoded = measure([&] {
    auto asset = lumivare::capture::encode_wav_to_ogg_opus(wav, ours, record);
    return asset ? 0 : 1;
  });
  std::printf("%6u Hz %5llu s  ours:    status %d  wall %7.2f s  cpu %7.2f s  peak RSS %6.1f MiB  %10llu bytes\n",
              rate, static_cast<unsigned long long>(seconds), encoded.status, encoded.wall_s, encoded.cpu_s,
              encoded.peak_kib / 1024.0, static_cast<unsigned long long>(size_of(ours)));
  if (with_opusenc) {
    fs::remove(theirs);
    const Run reference = measure([&] {
      ::execlp("opusenc", "opusenc", "--quiet", "--bitrate", "48", "--vbr", "--comp", "5", "--framesize", "20",
               "--speech", wav.c_str(), theirs.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
    std::printf("%6u Hz %5llu s  opusenc: status %d  wall %7.2f s  cpu %7.2f s  peak RSS %6.1f MiB  %10llu bytes\n",
                rate, static_cast<unsigned long long>(seconds), reference.status, reference.wall_s, reference.cpu_s,
                reference.peak_kib / 1024.0, static_cast<unsigned long long>(size_of(theirs)));
    std::printf("%6u Hz %5llu s  ratio ours/opusenc: wall %.2f  cpu %.2f  size %.3f\n", rate,
                static_cast<unsigned long long>(seconds), encoded.wall_s / reference.wall_s,
                encoded.cpu_s / reference.cpu_s,
                static_cast<double>(size_of(ours)) / static_cast<double>(size_of(theirs)));
  }
  fs::remove(wav);
  fs::remove(ours);
  fs::remove(theirs);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  for (const std::uint32_t rate : {48'000U, 16'000U}) {
    bench(folder, rate, 60, false);
    bench(folder, rate, 3600, true);
  }
  return 0;
}
