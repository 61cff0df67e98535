#include "service/file_body_source.hpp"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/fd_io.hpp"
#include "base/saturating.hpp"
#include "runtime/runtime.hpp"

namespace lumivare::service {

struct FileBodySource::Shared {
  enum class Ahead { none, reading, ready, failed };

  Shared(UniqueFd opened, std::uint64_t from, std::uint64_t bytes, std::size_t chunk_bytes,
         runtime::CancellationToken stop)
      : file(std::move(opened)),
        offset(from),
        length(bytes),
        chunk_limit(std::max<std::size_t>(1, chunk_bytes)),
        token(std::move(stop)),
        chunk(chunk_limit),
        ahead_chunk(chunk_limit) {}

  const UniqueFd file;
  const std::uint64_t offset;
  const std::uint64_t length;
  const std::size_t chunk_limit;
  const runtime::CancellationToken token;

  mutable std::mutex mutex;
  // The chunk being handed over, and the one read ahead. A read on the pool
  // owns `ahead_chunk` while `ahead` is reading.
  std::vector<char> chunk;
  std::vector<char> ahead_chunk;
  std::size_t chunk_size = 0;
  std::size_t chunk_used = 0;
  std::size_t ahead_size = 0;
  Ahead ahead = Ahead::none;
  std::uint64_t requested = 0;
  bool waiting = false;
  bool closed = false;
  std::function<void()> wake;
};

namespace {

using Shared = FileBodySource::Shared;

// On the pool: one chunk into `into`, unless the token was cancelled.
void read_ahead(const std::shared_ptr<Shared>& shared, char* into, std::uint64_t at, std::size_t size) {
  const bool read = !shared->token.is_cancelled() &&
                    pread_exact(shared->file.get(), into, size, static_cast<off_t>(shared->offset + at));
  std::function<void()> wake;
  {
    std::lock_guard lock(shared->mutex);
    shared->ahead_size = size;
    shared->ahead = read ? Shared::Ahead::ready : Shared::Ahead::failed;
    if (shared->waiting) {
      shared->waiting = false;
      wake = shared->wake;
    }
  }
  if (wake) wake();
}

// Starts the read of the next chunk, when the body has one.
void start_read_locked(const std::shared_ptr<Shared>& shared) noexcept {
  if (shared->closed || shared->requested >= shared->length) return;
  const std::uint64_t at = shared->requested;
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(shared->chunk_limit, shared->length - at));
  shared->requested += size;
  shared->ahead = Shared::Ahead::reading;
  try {
    runtime::detail::submit_blocking(
        [shared, into = shared->ahead_chunk.data(), at, size] { read_ahead(shared, into, at, size); });
  } catch (...) {
    shared->ahead = Shared::Ahead::failed;
  }
}

}  // namespace

FileBodySource::FileBodySource(UniqueFd file, std::uint64_t offset, std::uint64_t length, std::size_t chunk_bytes,
                               runtime::CancellationToken token, Streamed streamed)
    : shared_(std::make_shared<Shared>(std::move(file), offset, length, chunk_bytes, std::move(token))),
      streamed_callback_(std::move(streamed)) {
  // The first chunk is read while the request connects.
  std::lock_guard lock(shared_->mutex);
  start_read_locked(shared_);
}

FileBodySource::~FileBodySource() {
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
  shared_->wake = nullptr;
}

void FileBodySource::when_ready(std::function<void()> wake) noexcept {
  std::lock_guard lock(shared_->mutex);
  shared_->wake = std::move(wake);
}

std::uint64_t FileBodySource::bytes_requested() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->requested;
}

std::optional<std::size_t> FileBodySource::read(std::span<char> room) noexcept {
  std::size_t copied = 0;
  {
    std::lock_guard lock(shared_->mutex);
    Shared& shared = *shared_;
    if (shared.chunk_used == shared.chunk_size) {
      if (streamed_ >= shared.length) return 0;
      switch (shared.ahead) {
        case Shared::Ahead::failed:
          return std::nullopt;
        case Shared::Ahead::none:
          start_read_locked(shared_);
          if (shared.ahead != Shared::Ahead::reading) return std::nullopt;
          shared.waiting = true;
          return kNotReady;
        case Shared::Ahead::reading:
          shared.waiting = true;
          return kNotReady;
        case Shared::Ahead::ready:
          std::swap(shared.chunk, shared.ahead_chunk);
          shared.chunk_size = shared.ahead_size;
          shared.chunk_used = 0;
          shared.ahead = Shared::Ahead::none;
          // The next chunk is read while this one goes out.
          start_read_locked(shared_);
          break;
      }
    }
    copied = std::min(room.size(), shared.chunk_size - shared.chunk_used);
    std::memcpy(room.data(), shared.chunk.data() + shared.chunk_used, copied);
    shared.chunk_used += copied;
  }
  streamed_ = saturating_add(streamed_, static_cast<std::uint64_t>(copied));
  if (streamed_callback_) streamed_callback_(streamed_);
  return copied;
}

}  // namespace lumivare::service
