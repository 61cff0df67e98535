#pragma once
// A named pipe fed in real time, standing in for a microphone behind an
// ALSA `file` PCM, and the configuration that makes it the default PCM.

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace lumivare::capture::testing {

inline constexpr std::uint32_t kPipeRate = 48'000;

// The .asoundrc lines of a default PCM reading raw 48 kHz mono samples
// from `fifo` (a `file` PCM over a `null` slave).
inline std::string piped_default_pcm(const std::filesystem::path& fifo) {
  return "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n  infile \"" + fifo.string() +
         "\"\n  format \"raw\"\n  hint { show on description \"Lumivare Test Microphone\" }\n}\n";
}

// Writes a 440 Hz tone into the pipe in pieces of 2048 frames (4096 bytes,
// so each write reaches the reader whole), one piece per 2048 / 48,000 s.
// It reopens the pipe whenever its reader goes (every open of the device
// opens the pipe anew).
class PipeFeeder {
 public:
  explicit PipeFeeder(std::filesystem::path fifo) : fifo_(std::move(fifo)), thread_([this] { run(); }) {}
  ~PipeFeeder() {
    stop_.store(true);
    // A feeder waiting in open() for a reader is let through.
    const int unblock = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (unblock >= 0) ::close(unblock);
  }
  // Paused: the pipe stays open and nothing is written.
  void pause(bool paused) { paused_.store(paused); }
  // Closes the pipe now and for as long as the feeder is paused.
  void hang_up() { hang_up_.store(true); }

 private:
  void run() {
    ::pthread_setname_np(::pthread_self(), "pipe-feeder");
    std::array<std::int16_t, 2048> piece{};
    std::uint64_t index = 0;
    const auto period = std::chrono::microseconds(1'000'000LL * 2048 / kPipeRate);
    while (!stop_.load()) {
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) continue;
      hang_up_.store(false);
      // Paced on a schedule from the open, so a feeder that was held up
      // catches up instead of falling behind real time.
      auto next = std::chrono::steady_clock::now();
      while (!stop_.load()) {
        if (hang_up_.load()) break;
        if (paused_.load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          next = std::chrono::steady_clock::now();
          continue;
        }
        for (std::int16_t& sample : piece) {
          sample = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(index++) / kPipeRate));
        }
        if (::write(fd, piece.data(), sizeof piece) != static_cast<ssize_t>(sizeof piece)) break;
        next += period;
        std::this_thread::sleep_until(next);
      }
      ::close(fd);
      while (hang_up_.load() && !stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::filesystem::path fifo_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> hang_up_{false};
  std::thread thread_;
};

}  // namespace lumivare::capture::testing
