#pragma once
// The raw upload of a document's bytes: a PUT through the service's sender
// of streamed bodies (not the JSON sender), with the file streamed from its
// open descriptor, read ahead on the blocking pool (never on the client's
// thread, which a slow disk would otherwise stall for every request).

#include <chrono>

#include "base/command_error.hpp"
#include "documents/upload_job.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"
#include "service/session_access.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::documents {

// The most bytes read from the file at once.
inline constexpr std::size_t kRawUploadChunkBytes = 4096;
// The most bytes handed to the HTTP client at once: as many reads as are in
// memory, so that the transfer is not cut into a TLS record and a wake-up
// per read.
inline constexpr std::size_t kRawUploadHandOverBytes = 65'536;

struct RawUpload {
  std::string path;  // "/api/documents/{documentId}/raw"
  std::string mime;
  std::uint64_t total_bytes = 0;
  // The file opened for the checks; it is read from offset 0 through a
  // descriptor of the upload's own, whatever the caller does with this one.
  int file = -1;
  std::chrono::milliseconds time_limit{std::chrono::seconds(600)};
};

// Sends the file with the access token of `identity` (its session errors
// are returned; the token's copy is wiped when the upload ends): success
// for a 2xx reply (its body is not read); the mapped service error for
// another status; network_unavailable for a transport failure or the time
// limit. When `cancel` fires first the transfer and its connection are
// abandoned and the result is upload_cancelled. There is no token refresh
// and no resend.
runtime::Task<Result<void>> send_raw_upload(AppState& state, service::SessionIdentity identity, RawUpload upload,
                                            runtime::CancellationToken cancel);

}  // namespace lumivare::documents
