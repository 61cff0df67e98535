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
  Shared(UniqueFd opened, std::uint64_t from, std::uint64_t bytes, std::size_t read_bytes,
         runtime::CancellationToken stop, bool reads_in_place)
      : file(std::move(opened)),
        offset(from),
        length(bytes),
        read_limit(std::max<std::size_t>(1, read_bytes)),
        capacity(static_cast<std::size_t>(
            std::max<std::uint64_t>(1, std::min<std::uint64_t>(bytes, std::max(kFileBodyWindowBytes, read_limit))))),
        // The filler starts again once this much of the window is free
        // (or all that is left of the body), so that its wake-ups are few.
        refill_room(std::max(read_limit, capacity / 2)),
        token(std::move(stop)),
        in_place(reads_in_place) {}

  const UniqueFd file;
  const std::uint64_t offset;
  const std::uint64_t length;
  const std::size_t read_limit;
  const std::size_t capacity;
  const std::size_t refill_room;
  const runtime::CancellationToken token;

  mutable std::mutex mutex;
  // A ring: `ready` bytes from `head` are in memory for the client; the
  // filler's read in flight (`reading` bytes) writes right after them, into
  // room that neither side touches until the read is published. Only one
  // filler runs at a time (`filling`), so only it picks that room. Made on
  // the first read ahead: a body read in place never needs it.
  std::vector<char> window;
  // The client reads in place while the window is empty and no filler runs
  // (then `requested` is exactly what it was handed); false once the file
  // system turned such a read down.
  bool in_place;
  std::uint64_t read_in_place = 0;
  std::size_t head = 0;
  std::size_t ready = 0;
  std::size_t reading = 0;
  std::uint64_t requested = 0;
  std::size_t largest_read = 0;
  bool filling = false;
  bool failed = false;
  bool waiting = false;
  bool closed = false;
  std::function<void()> wake;

  std::size_t free_room_locked() const noexcept { return capacity - ready - reading; }
  std::uint64_t left_locked() const noexcept { return length - requested; }
  // The call owed to a waiting client, taken under the lock to be made
  // outside it.
  std::function<void()> take_wake_locked() {
    if (!waiting) return {};
    waiting = false;
    return wake;
  }
};

namespace {

using Shared = FileBodySource::Shared;

// On the pool: reads into the window until it is full, the body is all
// asked for, a read fails or the source is dropped.
void fill(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    const std::uint64_t left = shared->left_locked();
    if (shared->closed || left == 0 || shared->free_room_locked() < std::min<std::uint64_t>(shared->read_limit, left)) {
      shared->filling = false;
      return;
    }
    const std::size_t tail = (shared->head + shared->ready) % shared->capacity;
    const auto size = static_cast<std::size_t>(
        std::min<std::uint64_t>({shared->read_limit, left, shared->free_room_locked(), shared->capacity - tail}));
    const std::uint64_t at = shared->requested;
    shared->requested += size;
    shared->reading = size;
    shared->largest_read = std::max(shared->largest_read, size);
    char* into = shared->window.data() + tail;
    lock.unlock();

    const bool read = !shared->token.is_cancelled() &&
                      pread_exact(shared->file.get(), into, size, static_cast<off_t>(shared->offset + at));

    lock.lock();
    shared->reading = 0;
    if (read) {
      shared->ready += size;
    } else {
      shared->failed = true;
      shared->filling = false;
    }
    if (auto wake = shared->take_wake_locked()) {
      lock.unlock();
      wake();
      lock.lock();
    }
    if (!read) return;
  }
}

// Starts the filler when none runs, the body has more to read and enough of
// the window is free. False when it could not be queued.
bool start_fill_locked(const std::shared_ptr<Shared>& shared) noexcept {
  if (shared->filling || shared->failed || shared->closed) return true;
  const std::uint64_t left = shared->left_locked();
  if (left == 0 || shared->free_room_locked() < std::min<std::uint64_t>(shared->refill_room, left)) return true;
  shared->filling = true;
  try {
    if (shared->window.empty()) shared->window.resize(shared->capacity);
    runtime::detail::submit_blocking([shared] { fill(shared); });
  } catch (...) {
    shared->filling = false;
    shared->failed = true;
    return false;
  }
  return true;
}

// On the client's thread, with no filler running and the window empty:
// reads what the page cache holds of the next bytes straight into `room`,
// in reads of at most the read size. Nothing read yet and nothing in memory
// (or no such reads on this file system) answers none, and the caller turns
// to the pool; a failure or an early end fails the body.
std::optional<std::size_t> read_in_place(Shared& shared, std::span<char> room, bool& turn_to_pool) noexcept {
  std::uint64_t at = 0;
  std::size_t wanted = 0;
  {
    std::lock_guard lock(shared.mutex);
    at = shared.requested;
    wanted = static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), shared.left_locked()));
  }
  std::size_t got = 0;
  std::size_t largest = 0;
  bool failed = false;
  while (got < wanted) {
    const std::size_t size = std::min(shared.read_limit, wanted - got);
    largest = std::max(largest, size);
    const auto read =
        pread_from_cache(shared.file.get(), room.data() + got, size, static_cast<off_t>(shared.offset + at + got));
    if (read.outcome == CachedRead::read) {
      got += read.bytes;
      // A short read: the rest is not in memory yet.
      if (read.bytes < size) break;
      continue;
    }
    if (read.outcome == CachedRead::not_in_memory || read.outcome == CachedRead::unsupported) {
      if (read.outcome == CachedRead::unsupported) {
        std::lock_guard lock(shared.mutex);
        shared.in_place = false;
      }
      turn_to_pool = got == 0;
    } else {
      // Failed, or the file ended before the length.
      failed = true;
    }
    break;
  }
  std::lock_guard lock(shared.mutex);
  shared.largest_read = std::max(shared.largest_read, largest);
  if (failed) {
    shared.failed = true;
    return std::nullopt;
  }
  shared.requested += got;
  shared.read_in_place += got;
  return got;
}

}  // namespace

FileBodySource::FileBodySource(UniqueFd file, std::uint64_t offset, std::uint64_t length, std::size_t read_bytes,
                               runtime::CancellationToken token, Streamed streamed, FileBodyReads reads)
    : shared_(std::make_shared<Shared>(std::move(file), offset, length, read_bytes, std::move(token),
                                       reads == FileBodyReads::in_place_when_cached)),
      streamed_callback_(std::move(streamed)) {
  // Without reads in place, the window fills while the request connects.
  std::lock_guard lock(shared_->mutex);
  if (!shared_->in_place) (void)start_fill_locked(shared_);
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

std::size_t FileBodySource::largest_file_read() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->largest_read;
}

std::uint64_t FileBodySource::bytes_read_in_place() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->read_in_place;
}

std::optional<std::size_t> FileBodySource::read(std::span<char> room) noexcept {
  std::size_t copied = 0;
  bool own_read = false;
  {
    std::lock_guard lock(shared_->mutex);
    Shared& shared = *shared_;
    if (streamed_ >= shared.length) return 0;
    // A cancelled body stops at once, whatever is still in memory.
    if (shared.failed || shared.token.is_cancelled()) return std::nullopt;
    if (shared.ready == 0 && !shared.filling && shared.in_place) {
      own_read = true;
    } else if (shared.ready == 0) {
      if (!start_fill_locked(shared_)) return std::nullopt;
      shared.waiting = true;
      return kNotReady;
    } else {
      copied = std::min(room.size(), shared.ready);
      const std::size_t first = std::min(copied, shared.capacity - shared.head);
      std::memcpy(room.data(), shared.window.data() + shared.head, first);
      std::memcpy(room.data() + first, shared.window.data(), copied - first);
      shared.head = (shared.head + copied) % shared.capacity;
      shared.ready -= copied;
      // Reading in place, the window is refilled only when a read in place
      // finds the file not in memory.
      if (!shared.in_place && !start_fill_locked(shared_)) return std::nullopt;
    }
  }
  if (own_read) {
    bool turn_to_pool = false;
    const auto got = read_in_place(*shared_, room, turn_to_pool);
    if (!got) return std::nullopt;
    if (turn_to_pool) {
      std::lock_guard lock(shared_->mutex);
      if (!start_fill_locked(shared_)) return std::nullopt;
      shared_->waiting = true;
      return kNotReady;
    }
    copied = *got;
  }
  streamed_ = saturating_add(streamed_, static_cast<std::uint64_t>(copied));
  if (streamed_callback_) streamed_callback_(streamed_);
  return copied;
}

}  // namespace lumivare::service
