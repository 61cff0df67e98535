#pragma once
// A named pipe fed in real time, standing in for a microphone behind an
// ALSA `file` PCM, and the configuration that makes it the default PCM.
//
// Two traits of the `file` PCM shape the feeder. Each read of the capture
// worker becomes one read of the pipe, and whatever that read returns, the
// PCM answers the whole period it was asked for (the rest is stale data):
// so the feeder writes exactly what one read asks for (2048 mono frames),
// or the microphone runs faster than real time. And a read of a pipe that
// has no writer returns at once with nothing, which the PCM turns into
// stale periods as fast as they are asked for: a flood that stops the
// recording as one that could not keep up. So the feeder never lets go of
// the pipe while readers come and go (every open of the device, the probe
// of its formats included, opens the pipe anew); only hang_up() closes it.

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace lumivare::capture::testing {

inline constexpr std::uint32_t kPipeRate = 48'000;
inline constexpr std::size_t kPipePieceFrames = 2048;

// The .asoundrc lines of a default PCM reading raw 48 kHz mono samples
// from `fifo` (a `file` PCM over a `null` slave).
inline std::string piped_default_pcm(const std::filesystem::path& fifo) {
  return "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n  infile \"" + fifo.string() +
         "\"\n  format \"raw\"\n  hint { show on description \"Lumivare Test Microphone\" }\n}\n";
}

// Writes a 440 Hz tone into the pipe in pieces of 2048 frames (4096 bytes,
// so each write reaches the reader whole), one piece per 2048 / 48,000 s.
class PipeFeeder {
 public:
  explicit PipeFeeder(std::filesystem::path fifo) : fifo_(std::move(fifo)) {
    // A write to a pipe whose reader went must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    thread_ = std::thread([this] { run(); });
  }
  ~PipeFeeder() {
    stop_.store(true);
    // A feeder waiting in open() for its first reader is let through.
    const int unblock = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (unblock >= 0) ::close(unblock);
  }
  PipeFeeder(const PipeFeeder&) = delete;
  PipeFeeder& operator=(const PipeFeeder&) = delete;

  // Paused: the pipe stays open and nothing is written.
  void pause(bool paused) { paused_.store(paused); }
  // Closes the pipe now (a reader waiting in its read sees the end) and
  // keeps it closed for as long as the feeder is paused.
  void hang_up() { hang_up_.store(true); }

 private:
  void run() {
    ::pthread_setname_np(::pthread_self(), "pipe-feeder");
    while (!stop_.load()) {
      // Waits for the first reader; later readers find the pipe open.
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) continue;
      feed(fd);
      ::close(fd);
      while (paused_.load() && !stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      hang_up_.store(false);
    }
  }

  void feed(int fd) {
    const auto period = std::chrono::microseconds(1'000'000LL * kPipePieceFrames / kPipeRate);
    // Paced on a schedule from the first piece a reader takes, so a feeder
    // that was held up catches up instead of falling behind real time.
    auto next = std::chrono::steady_clock::now();
    while (!stop_.load() && !hang_up_.load()) {
      if (paused_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        next = std::chrono::steady_clock::now();
        continue;
      }
      for (std::size_t i = 0; i < piece_.size(); ++i) {
        piece_[i] = static_cast<std::int16_t>(
            8000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(index_ + i) / kPipeRate));
      }
      if (::write(fd, piece_.data(), sizeof piece_) != static_cast<ssize_t>(sizeof piece_)) {
        // No reader at the moment: the pipe stays open for the next one,
        // which gets the tone from its own start on.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        next = std::chrono::steady_clock::now();
        continue;
      }
      index_ += piece_.size();
      next += period;
      std::this_thread::sleep_until(next);
    }
  }

  std::filesystem::path fifo_;
  std::array<std::int16_t, kPipePieceFrames> piece_{};
  std::uint64_t index_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> hang_up_{false};
  std::thread thread_;
};

}  // namespace lumivare::capture::testing
