/*
 * Gathers the checks and calls that the steps of an upload have in common. Before anything is
 * sent, the media choice ties the stored record to a real file and the owner check ties it to the
 * signed-in account. Service calls give way to the cancellation token, and a failure is sorted
 * into transient or final. The async wrappers take the store's blocking work off the coroutine and
 * own what they carry there.
 */
#include "capture/upload/upload_shared.hpp"

#include <fcntl.h>

#include <array>
#include <utility>

#include "base/crypto.hpp"
#include "base/pass_on.hpp"
#include "capture/commands/capture_frame.hpp"
#include "capture/commands/capture_owner_resolution.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/capture_progress.hpp"
#include "capture/store/capture_recovery.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/upload/upload_errors.hpp"
#include "core/app_state.hpp"
#include "service/api_url.hpp"

namespace lumivare::capture {
namespace {

// Codes that count as transient by themselves, whatever the HTTP status and also without one.
constexpr std::array<std::string_view, 10> kRetryableCodes{"rate_limited",
                                                           "gateway_error",
                                                           "service_timeout",
                                                           "network_unavailable",
                                                           "service_unavailable",
                                                           "job_dispatch_failed",
                                                           "multipart_part_failed",
                                                           "multipart_abort_pending",
                                                           "orchestrator_init_failed",
                                                           "multipart_complete_failed"};

}  // namespace

Result<UploadMedia> choose_upload_media(CaptureStore& store, const CaptureOwner& owner, std::string_view id) {
  auto record = get_capture_with_live_status(store, owner, id);
  if (!record) return pass_on(record);
  const auto asset = effective_capture_asset(*record);
  if (!asset || !upload_asset_is_valid(*asset)) return fail(upload_errors::compression_required_asset);
  // Once a plan exists or an admission was attempted, the compression state no longer matters, so
  // a begun upload can go on. Without either, anything but ready is told to wait.
  if (!record->upload && !record->admissionAttempted && record->compression.state != CompressionState::ready) {
    return fail(upload_errors::compression_required_wait);
  }
  auto folder = resolve_capture_dir(store, id);
  if (!folder) return pass_on(folder);
  std::filesystem::path path = *folder / asset->fileName;
  std::uint64_t size = 0;
  // Opened without following a link and examined through the descriptor.
  auto opened = open_regular_file(path, O_RDONLY, size);
  if (!opened) return pass_on(opened);
  // The match is exact: one byte more or less is a storage failure. Only the path and asset are
  // returned, so this holds for the moment of the check.
  if (size != asset->sizeBytes) return storage_failure();
  return UploadMedia{std::move(path), *asset};
}

Result<void> upload_pause_error(const runtime::CancellationToken& token) {
  if (token.is_cancelled()) return fail(upload_errors::capture_upload_paused);
  return {};
}

runtime::Task<Result<nlohmann::json>> call_api_unless_paused(AppState& state, service::SessionIdentity identity,
                                                             runtime::CancellationToken token, std::string method,
                                                             std::string path, std::optional<nlohmann::json> body) {
  // Checked before the request is built, so a pause already in effect sends nothing.
  if (token.is_cancelled()) co_return fail(upload_errors::capture_upload_paused);
  auto request =
      service::authorized_api_request(state, std::move(identity), std::move(method), std::move(path), std::move(body));
  // Two layers come back: an empty outer one means the token won, while the inner Result carries
  // the service's own answer or error through unchanged.
  auto answered = co_await runtime::with_cancellation(std::move(token), std::move(request));
  if (!answered) co_return fail(upload_errors::capture_upload_paused);
  co_return std::move(*answered);
}

bool is_retryable_upload_error(const CommandError& error) noexcept {
  for (const std::string_view code : kRetryableCodes) {
    if (error.code == code) return true;
  }
  // With an unlisted code only the status decides: 503 may pass, 404 may not, and a failure
  // without a status is final.
  if (!error.status) return false;
  const std::uint16_t status = *error.status;
  return status == 408 || status == 429 || status >= 500;
}

runtime::Task<Result<service::SessionIdentity>> check_upload_owner_unchanged(AppState& state,
                                                                             const CaptureOwner& owner) {
  auto identity = co_await service::require_session(state);
  if (!identity) co_return pass_on(identity);
  // Both origins are brought to one form before they are compared. Another user within the same
  // account is enough to refuse.
  if (capture_owner_origin(owner.apiOrigin) != capture_owner_origin(state.config.apiBaseUrl) ||
      owner.accountId != identity->accountId || owner.userId != identity->userId) {
    co_return fail(upload_errors::capture_owner_changed_upload);
  }
  co_return std::move(*identity);
}

Result<std::string> upload_api_path(std::string_view before, std::string_view id, std::string_view after) {
  // Only the id is checked and encoded; `before` and `after` go in as given.
  if (!is_uuid_text(id)) return fail(upload_errors::capture_upload_invalid);
  std::string path(before);
  path += service::api_path_segment(id);
  path += after;
  return path;
}

runtime::Task<Result<CaptureManifest>> update_owned_capture_async(std::shared_ptr<CaptureStore> store,
                                                                  CaptureOwner owner, std::string id,
                                                                  CaptureChange change) {
  if (!store) co_return fail(errors::native_state_unavailable);
  // The body runs on the blocking pool, so it owns its owner, id and change, and its handle keeps
  // the store alive.
  CaptureBody<CaptureManifest> body = [store, owner = std::move(owner), id = std::move(id),
                                       change = std::move(change)] {
    return update_owned_capture(*store, owner, id, change);
  };
  // An empty turn, since this work neither waits for the account lock nor holds it.
  AccountTurn no_turn;
  co_return co_await run_capture_body(std::move(no_turn), std::move(body));
}

runtime::Task<Result<CaptureManifest>> load_capture_async(std::shared_ptr<CaptureStore> store, CaptureOwner owner,
                                                          std::string id) {
  if (!store) co_return fail(errors::native_state_unavailable);
  CaptureBody<CaptureManifest> body = [store, owner = std::move(owner), id = std::move(id)] {
    return get_capture_with_live_status(*store, owner, id);
  };
  AccountTurn no_turn;
  co_return co_await run_capture_body(std::move(no_turn), std::move(body));
}

}  // namespace lumivare::capture
