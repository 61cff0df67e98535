#pragma once
// The body of one part attempt: the media file from the part's offset, for
// the part's length. The file is read one chunk (at most 64 KiB) ahead on
// the blocking pool, so the HTTP client's thread only copies bytes that are
// already in memory; when the chunk is not in yet, the client waits for it
// without holding its thread. A file that ends before the length, a failed
// read or a cancelled pause token fails the body (the transfer then ends
// with a transport error).
//
// The source owns its descriptor and buffers through state that a read
// still running on the pool shares, so the client may drop the source (an
// abandoned attempt) at any time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "base/unique_fd.hpp"
#include "capture/store/capture_store.hpp"
#include "runtime/cancellation.hpp"
#include "service/http_request.hpp"

namespace lumivare::capture {

// How the bytes handed over move the upload's progress figure: to
// `confirmed` plus the bytes streamed, while the entry's change count is
// still `change` (a newer attempt takes the figure over). No entry, no
// figure.
struct PartProgress {
  std::shared_ptr<UploadProgress> entry;
  std::uint64_t confirmed = 0;
  std::uint64_t change = 0;
};

class PartBodySource final : public service::RequestBodySource {
 public:
  PartBodySource(UniqueFd file, std::uint64_t offset, std::uint64_t length, runtime::CancellationToken token,
                 PartProgress progress);
  ~PartBodySource() override;
  PartBodySource(const PartBodySource&) = delete;
  PartBodySource& operator=(const PartBodySource&) = delete;

  std::optional<std::size_t> read(std::span<char> room) noexcept override;
  void when_ready(std::function<void()> wake) noexcept override;

  // Bytes asked of the file so far (handed over, in memory or being read).
  std::uint64_t bytes_requested() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  PartProgress progress_;
  std::uint64_t streamed_ = 0;
};

}  // namespace lumivare::capture
