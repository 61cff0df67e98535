#pragma once
// The packet pass of the verification on a thread of its own, beside the
// encoder: every page is handed over as soon as it has been written to the
// file, so decoding the stream back costs no time after the encoding. A
// bounded queue keeps the memory small: the encoder waits while it is full.
// Either side stops the other: a fault found by the verifier fails the next
// hand-over, and an encoder that gives up ends the thread by destroying the
// verifier, which joins it on every path.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace lumivare::capture {

class PacketVerifierThread {
 public:
  // Starts the thread for a stream of `total` samples. A thread that
  // cannot be started counts as a failed verification.
  explicit PacketVerifierThread(std::uint64_t total, std::size_t queue_bytes = kQueueBytes);
  // Drops what is still queued and joins the thread.
  ~PacketVerifierThread();
  PacketVerifierThread(const PacketVerifierThread&) = delete;
  PacketVerifierThread& operator=(const PacketVerifierThread&) = delete;

  // Queues a copy of the bytes, waiting while the queue is full. False once
  // the verifier has found a fault (or could not start, or was finished).
  bool hand_over(std::span<const unsigned char> bytes);

  // No more bytes: waits until everything handed over has been checked.
  // The lower-case hexadecimal SHA-256 of all the bytes when the stream
  // decoded completely, else nothing. Once only.
  std::optional<std::string> finish();

  static constexpr std::size_t kQueueBytes = std::size_t{256} * 1024;

 private:
  void run(std::uint64_t total) noexcept;
  void join() noexcept;

  const std::size_t queue_bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<unsigned char>> queue_;
  std::size_t queued_bytes_ = 0;
  bool closed_ = false;     // no more bytes will come
  bool abandoned_ = false;  // the encoder gave up: stop at once
  bool failed_ = false;     // the verifier found a fault, or never ran
  std::optional<std::string> digest_;
  std::thread thread_;
};

}  // namespace lumivare::capture
