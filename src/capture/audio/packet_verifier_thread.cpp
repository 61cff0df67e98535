/*
 * Bytes travel from the caller through a bounded queue to a worker thread, which hashes and
 * decodes them in the order they were queued. One mutex guards the queue, its byte count and the
 * flags, and one condition variable serves both sides, the producer waiting for room and the
 * worker for data. Finishing closes the queue and joins the worker before the digest is taken.
 */
#include "capture/audio/packet_verifier_thread.hpp"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "base/crypto.hpp"
#include "capture/audio/opus_verification.hpp"

namespace lumivare::capture {

PacketVerifierThread::PacketVerifierThread(std::uint64_t total, std::size_t queue_bytes) : queue_bytes_(queue_bytes) {
  try {
    thread_ = std::thread([this, total] { run(total); });
  } catch (const std::system_error&) {
    failed_ = true;
  }
}

PacketVerifierThread::~PacketVerifierThread() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  changed_.notify_all();
  join();
}

void PacketVerifierThread::join() noexcept {
  if (thread_.joinable()) thread_.join();
}

bool PacketVerifierThread::hand_over(std::span<const unsigned char> bytes) {
  std::unique_lock lock(mutex_);
  // One piece larger than the whole queue still goes in, alone.
  changed_.wait(lock,
                [&] { return failed_ || closed_ || queue_.empty() || queued_bytes_ + bytes.size() <= queue_bytes_; });
  if (failed_ || closed_) return false;
  queue_.emplace_back(bytes.begin(), bytes.end());
  queued_bytes_ += bytes.size();
  lock.unlock();
  changed_.notify_all();
  return true;
}

std::optional<std::string> PacketVerifierThread::finish() {
  {
    std::lock_guard lock(mutex_);
    // The digest is moved out by the first call, so a second one gets nothing.
    if (closed_) return std::nullopt;
    closed_ = true;
  }
  changed_.notify_all();
  join();
  std::lock_guard lock(mutex_);
  if (failed_) return std::nullopt;
  return std::move(digest_);
}

void PacketVerifierThread::run(std::uint64_t total) noexcept {
  (void)::pthread_setname_np(::pthread_self(), "lumivare-verify");
  std::optional<std::string> digest;
  bool faulty = false;
  try {
    OpusPacketPass pass(total);
    Sha256 hash;
    for (;;) {
      std::vector<unsigned char> piece;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return abandoned_ || closed_ || !queue_.empty(); });
        // Abandoning wins over queued data, whereas closing lets the queue drain first.
        if (abandoned_) return;
        if (queue_.empty()) break;  // closed, and everything checked
        piece = std::move(queue_.front());
        queue_.pop_front();
        queued_bytes_ -= piece.size();
      }
      // Room is announced before the slow hashing and decoding, which run without the lock so that
      // the producer can refill the queue meanwhile.
      changed_.notify_all();
      hash.update(std::as_bytes(std::span(piece)));
      if (!pass.feed(piece)) {
        faulty = true;
        break;
      }
    }
    if (!faulty && pass.complete()) digest = hash.finish_hex();
  } catch (...) {
    digest.reset();
  }
  {
    std::lock_guard lock(mutex_);
    // Result and failure flag change together under the lock. The notification after it is needed
    // for a producer waiting on a full queue, which nobody would empty any more.
    failed_ = !digest;
    digest_ = std::move(digest);
  }
  changed_.notify_all();
}

}  // namespace lumivare::capture
