#include "uploads/raw_upload.hpp"

#include <fcntl.h>

#include <utility>

#include "base/unique_fd.hpp"
#include "core/app_state.hpp"
#include "service/api_sender.hpp"
#include "service/api_url.hpp"
#include "service/file_body_source.hpp"
#include "service/http_client.hpp"
#include "service/http_request.hpp"
#include "service/service_error.hpp"
#include "uploads/upload_errors.hpp"

namespace lumivare::uploads {
namespace {

runtime::Task<Result<void>> put_and_settle(std::shared_ptr<service::HttpClient> client, service::HttpRequest request) {
  auto reply = co_await client->send(std::move(request));
  if (!reply) co_return std::unexpected(service::network_unavailable_error(reply.error()));
  const std::uint16_t status = reply->status();
  if (status >= 200 && status <= 299) co_return Result<void>();
  auto read = co_await service::read_api_response(std::move(*reply));
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return std::unexpected(service::map_service_error(read->status, read->body));
}

}  // namespace

runtime::Task<Result<void>> send_raw_upload(AppState& state, RawUpload upload, const SecretBuffer& token,
                                            runtime::CancellationToken cancel) {
  auto url = service::resolve_api_url(state.config.apiBaseUrl, upload.path);
  if (!url) co_return std::unexpected(std::move(url.error()));
  // The body reads by offset through a descriptor of its own, so nothing
  // the caller does with its descriptor moves the position under the
  // upload, and the client may still run the body briefly after an
  // abandoned upload has returned and the caller has closed its one.
  UniqueFd own(::fcntl(upload.file, F_DUPFD_CLOEXEC, 0));
  if (!own) co_return fail(upload_errors::file_unavailable_upload);

  service::HttpRequest request("PUT", std::move(*url));
  service::set_bearer_auth(request, token.view());
  service::set_request_header(request, "Content-Type", upload.mime);
  service::set_request_header(request, "Content-Length", std::to_string(upload.total_bytes));
  service::suppress_default_header(request, "Accept");
  request.set_streamed_body(service::StreamedBody{
      std::make_shared<service::FileBodySource>(std::move(own), 0, upload.total_bytes, kRawUploadChunkBytes),
      upload.total_bytes, kRawUploadChunkBytes});
  request.set_timeout_beyond_client_limit(upload.time_limit);

  auto sent =
      co_await runtime::with_cancellation(std::move(cancel), put_and_settle(state.http_client, std::move(request)));
  if (!sent) co_return fail(upload_errors::upload_cancelled);
  co_return std::move(*sent);
}

}  // namespace lumivare::uploads
