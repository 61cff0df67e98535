#pragma once
// A streamed request body read from a file: `length` bytes from `offset`,
// in reads of at most `read_bytes` each.
//
// By default the file is read ahead on the blocking pool into a window of
// bounded size, and the client is handed whatever of the window is already
// in memory, however many reads that spans. One job on the pool fills the
// window until it is full and starts again once the client has taken half
// of it, so a fast client costs a wake-up of the pool per half window, not
// per read; when nothing is in yet, the client waits for it without holding
// its thread.
//
// With `FileBodyReads::in_place_when_cached`, while the file's pages are in
// memory the client's own call reads them straight into the client's
// buffer, with reads that never wait for the disk: no copy and no other
// thread. Only where such a read would wait (or the file system cannot read
// that way) does the pool fill the window; once the client has drained it,
// it reads in place again.
// A file that ends before the length, a failed read or a cancelled token
// fails the body (the transfer then ends with a transport error).
//
// The source owns its descriptor and window through state that a read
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

// The most bytes of a body held in memory ahead of the client (less for a
// shorter body).
inline constexpr std::size_t kFileBodyWindowBytes = std::size_t{1024} * 1024;

enum class FileBodyReads {
  // Every read on the pool: the client's thread never touches the file, so
  // a read that something holds up (a file-access hook such as an on-access
  // scanner) holds up no other request.
  ahead_on_pool,
  // The client's call reads what is in memory itself, with reads that never
  // wait for the disk; the pool reads the rest. For files the program has
  // just read in full itself, where the copy and the hand-offs are what cost.
  in_place_when_cached,
};

class FileBodySource final : public RequestBodySource {
 public:
  // Told the bytes handed over so far after each piece, on the client's
  // thread: it must be quick and never throw.
  using Streamed = std::function<void(std::uint64_t)>;

  // Each read of the file takes at most `read_bytes` (at least 1).
  FileBodySource(UniqueFd file, std::uint64_t offset, std::uint64_t length, std::size_t read_bytes,
                 runtime::CancellationToken token = {}, Streamed streamed = {},
                 FileBodyReads reads = FileBodyReads::ahead_on_pool);
  ~FileBodySource() override;
  FileBodySource(const FileBodySource&) = delete;
  FileBodySource& operator=(const FileBodySource&) = delete;

  std::optional<std::size_t> read(std::span<char> room) noexcept override;
  void when_ready(std::function<void()> wake) noexcept override;

  // Bytes asked of the file so far (handed over, in memory or being read).
  std::uint64_t bytes_requested() const;
  // The most bytes one read of the file has asked for so far.
  std::size_t largest_file_read() const;
  // Bytes read by the client's own calls, straight into its buffer.
  std::uint64_t bytes_read_in_place() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  Streamed streamed_callback_;
  std::uint64_t streamed_ = 0;
};

}  // namespace lumivare::service
