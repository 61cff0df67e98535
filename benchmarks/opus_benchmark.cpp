// Times the optimization of 1, 10 and 60 minutes of speech-like audio
// against opusenc with the same settings (48 kb/s VBR, complexity 5, voice,
// 20 ms frames), in alternated rounds, and prints min, median and max of
// wall time, CPU time and peak resident size of each, and the ratios. Each
// encoder runs as a process of its own started by /usr/bin/time, so its
// figures are its own. Not a test: it prints figures.
//
//   opus_benchmark [--rounds N] [--seconds S] [--rate HZ] [folder]
//   (defaults: 3 rounds, 60, 600 and 3600 s, 48000 and 16000 Hz, the
//   temporary folder)

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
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

// Runs `argv` under /usr/bin/time, which forks it from its own small
// process: the peak resident size is the command's alone, not that of a
// copy of this benchmark.
Run measure(const fs::path& folder, std::vector<std::string> argv) {
  const fs::path figures = folder / "bench-time.txt";
  std::vector<std::string> full{"/usr/bin/time", "-f", "%e %U %S %M", "-o", figures.string()};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (std::string& arg : full) args.push_back(arg.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Run run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(figures);
  double user = 0;
  double sys = 0;
  in >> run.wall_s >> user >> sys >> run.peak_kib;
  run.cpu_s = user + sys;
  return run;
}

std::uint64_t size_of(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

void print_row(const char* name, const std::vector<double>& values, const char* unit) {
  const Spread s = spread(values);
  std::printf("    %-22s min %8.3f  median %8.3f  max %8.3f %s\n", name, s.min, s.median, s.max, unit);
}

// One length of audio: our encoder and opusenc in turn, `rounds` times.
void bench(const fs::path& self, const fs::path& folder, std::uint32_t rate, std::uint64_t seconds, int rounds) {
  const fs::path wav = folder / "bench.wav";
  const fs::path ours = folder / "bench.opus";
  const fs::path theirs = folder / "bench-opusenc.opus";
  const std::uint64_t frames = static_cast<std::uint64_t>(rate) * seconds;
  write_speech_wav(wav, rate, frames);
  auto digest = lumivare::capture::sha256_file_hex(wav);
  if (!digest) {
    std::printf("cannot digest %s\n", wav.c_str());
    return;
  }
  const std::vector<std::string> our_command{self.string(),
                                             "--encode",
                                             wav.string(),
                                             ours.string(),
                                             std::to_string(rate),
                                             std::to_string(size_of(wav)),
                                             std::to_string(frames * 1000 / rate),
                                             *digest};
  const std::vector<std::string> their_command{
      "/usr/bin/opusenc", "--quiet", "--bitrate", "48",         "--vbr",        "--comp", "5",
      "--framesize",      "20",      "--speech",  wav.string(), theirs.string()};
  std::vector<double> our_wall, our_cpu, our_rss, their_wall, their_cpu, their_rss, wall_ratio, cpu_ratio;
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    fs::remove(ours);
    fs::remove(theirs);
    // Alternate which goes first, so a drift of the machine falls on both.
    Run a, b;
    if (round % 2 == 0) {
      a = measure(folder, our_command);
      b = measure(folder, their_command);
    } else {
      b = measure(folder, their_command);
      a = measure(folder, our_command);
    }
    if (a.status != 0 || b.status != 0) ++failures;
    our_wall.push_back(a.wall_s);
    our_cpu.push_back(a.cpu_s);
    our_rss.push_back(a.peak_kib / 1024.0);
    their_wall.push_back(b.wall_s);
    their_cpu.push_back(b.cpu_s);
    their_rss.push_back(b.peak_kib / 1024.0);
    wall_ratio.push_back(b.wall_s > 0 ? a.wall_s / b.wall_s : 0);
    cpu_ratio.push_back(b.cpu_s > 0 ? a.cpu_s / b.cpu_s : 0);
  }
  std::printf("%6u Hz %5llu s, %d rounds%s; bytes ours %llu, opusenc %llu\n", rate,
              static_cast<unsigned long long>(seconds), rounds, failures != 0 ? " (some runs FAILED)" : "",
              static_cast<unsigned long long>(size_of(ours)), static_cast<unsigned long long>(size_of(theirs)));
  print_row("ours wall", our_wall, "s");
  print_row("opusenc wall", their_wall, "s");
  print_row("ratio wall", wall_ratio, "");
  print_row("ours cpu", our_cpu, "s");
  print_row("opusenc cpu", their_cpu, "s");
  print_row("ratio cpu", cpu_ratio, "");
  print_row("ours peak RSS", our_rss, "MiB");
  print_row("opusenc peak RSS", their_rss, "MiB");
  std::fflush(stdout);
  fs::remove(wav);
  fs::remove(ours);
  fs::remove(theirs);
  fs::remove(folder / "bench-time.txt");
}

// --encode WAV OUT RATE SIZE DURATION_MS SHA256: our encoder alone, in a
// process of its own.
int encode_only(char** argv) {
  CaptureManifest record;
  record.sampleRate = static_cast<std::uint32_t>(std::stoul(argv[2]));
  record.sizeBytes = std::stoull(argv[3]);
  record.durationMs = std::stoull(argv[4]);
  record.mediaSha256 = std::string(argv[5]);
  auto asset = lumivare::capture::encode_wav_to_ogg_opus(argv[0], argv[1], record);
  return asset ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::string_view(argv[1]) == "--encode") return encode_only(argv + 2);
  fs::path folder = fs::temp_directory_path();
  int rounds = 3;
  std::vector<std::uint64_t> lengths{60, 600, 3600};
  std::vector<std::uint32_t> rates{48'000, 16'000};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--seconds" && i + 1 < argc) {
      lengths = {std::stoull(argv[++i])};
    } else if (arg == "--rate" && i + 1 < argc) {
      rates = {static_cast<std::uint32_t>(std::stoul(argv[++i]))};
    } else {
      folder = arg;
    }
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");
  for (const std::uint32_t rate : rates) {
    for (const std::uint64_t seconds : lengths) bench(self, folder, rate, seconds, rounds);
  }
  return 0;
}
