#pragma once
// A streamed request body read from a file: `length` bytes from `offset`.
// The file is read one chunk ahead on the blocking pool, so the HTTP
// client's thread only copies bytes that are already in memory; when the
// chunk is not in yet, the client waits for it without holding its thread.
// A file that ends before the length, a failed read or a cancelled token
// fails the body (the transfer then ends with a transport error).
//
// The source owns its descriptor and buffers through state that a read
// still running on the pool shares, so the client may drop the source (an
// abandoned transfer) at any time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "base/unique_fd.hpp"
#include "runtime/cancellation.hpp"
#include "service/http_request.hpp"

namespace lumivare::service {

class FileBodySource final : public RequestBodySource {
 public:
  // Told the bytes handed over so far after each piece, on the client's
  // thread: it must be quick and never throw.
  using Streamed = std::function<void(std::uint64_t)>;

  // Each read of the file takes at most `chunk_bytes` (at least 1).
  FileBodySource(UniqueFd file, std::uint64_t offset, std::uint64_t length, std::size_t chunk_bytes,
                 runtime::CancellationToken token = {}, Streamed streamed = {});
  ~FileBodySource() override;
  FileBodySource(const FileBodySource&) = delete;
  FileBodySource& operator=(const FileBodySource&) = delete;

  std::optional<std::size_t> read(std::span<char> room) noexcept override;
  void when_ready(std::function<void()> wake) noexcept override;

  // Bytes asked of the file so far (handed over, in memory or being read).
  std::uint64_t bytes_requested() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  Streamed streamed_callback_;
  std::uint64_t streamed_ = 0;
};

}  // namespace lumivare::service
