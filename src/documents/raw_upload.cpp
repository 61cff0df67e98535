#include "documents/raw_upload.hpp"

#include <fcntl.h>

#include <utility>

#include "base/pass_on.hpp"
#include "base/unique_fd.hpp"
#include "documents/upload_errors.hpp"
#include "service/file_body_source.hpp"
#include "service/http_request.hpp"
#include "service/streamed_sender.hpp"

namespace lumivare::documents {

runtime::Task<Result<void>> send_raw_upload(AppState& state, service::SessionIdentity identity, RawUpload upload,
                                            runtime::CancellationToken cancel) {
  const int file = upload.file;
  const std::uint64_t total_bytes = upload.total_bytes;
  service::StreamedRequest request;
  request.path = std::move(upload.path);
  request.content_type = std::move(upload.mime);
  request.time_limit = upload.time_limit;
  request.read_success_body = false;
  request.open_body = [file, total_bytes]() -> Result<service::StreamedBody> {
    // The body reads by offset through a descriptor of its own, so nothing
    // the caller does with its descriptor moves the position under the
    // upload, and the client may still run the body briefly after an
    // abandoned upload has returned and the caller has closed its one.
    UniqueFd own(::fcntl(file, F_DUPFD_CLOEXEC, 0));
    if (!own) return fail(upload_errors::file_unavailable_upload);
    return service::StreamedBody{
        std::make_shared<service::FileBodySource>(std::move(own), 0, total_bytes, kRawUploadChunkBytes), total_bytes,
        kRawUploadHandOverBytes};
  };
  // One send: a 401 is the reply, and a failure is not sent again.
  service::StreamedSendRules rules(upload_errors::upload_cancelled);
  rules.sends = 1;
  rules.cancel = std::move(cancel);

  auto sent =
      co_await service::send_authorized_stream(state, std::move(identity), std::move(request), std::move(rules));
  if (!sent) co_return pass_on(sent);
  co_return Result<void>();
}

}  // namespace lumivare::documents
