#pragma once
// What the upload commands, the upload task, the transfer and the
// processing follow-up share: the media choice, the pause check, the
// pausable service call, the retry rule, the owner check, the id check of
// every path that carries a stored id, and the store's operations run on
// the blocking pool.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "capture/store/capture_details.hpp"
#include "capture/store/capture_types.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"
#include "service/session_access.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::capture {

class CaptureStore;

struct UploadMedia {
  std::filesystem::path path;
  CaptureAsset asset;
};

// The file an upload sends and its asset: the effective asset, valid, and
// allowed (a plan, an admission attempt or a finished optimization), as a
// regular file (no link) of the asset's size. Blocks on the file system.
Result<UploadMedia> choose_upload_media(CaptureStore& store, const CaptureOwner& owner, std::string_view id);

// capture_upload_paused when `token` is cancelled.
Result<void> upload_pause_error(const runtime::CancellationToken& token);

// authorized_api_request for `identity`, unless `token` is (or becomes)
// cancelled first: then the request is dropped and the answer is
// capture_upload_paused.
runtime::Task<Result<nlohmann::json>> call_api_unless_paused(AppState& state, service::SessionIdentity identity,
                                                             runtime::CancellationToken token, std::string method,
                                                             std::string path, std::optional<nlohmann::json> body);

// Whether a failure may pass: the service's transient codes, and any
// failure with HTTP status 408, 429 or 500 and above.
bool is_retryable_upload_error(const CommandError& error) noexcept;

// The signed-in identity, when its origin (trailing "/" aside),
// account and user are the recording's owner; signed_out or
// capture_owner_changed otherwise.
runtime::Task<Result<service::SessionIdentity>> check_upload_owner_unchanged(AppState& state,
                                                                             const CaptureOwner& owner);

// The path `before` + id + `after` for an id read from a stored record or a
// reply: only a UUID (any common form) is put into a path, as one encoded
// segment; anything else is capture_upload_invalid.
Result<std::string> upload_api_path(std::string_view before, std::string_view id, std::string_view after = {});

// The store's guarded update and lookup on the blocking pool (both flush or
// wait for files under the store's locks).
runtime::Task<Result<CaptureManifest>> update_owned_capture_async(std::shared_ptr<CaptureStore> store,
                                                                  CaptureOwner owner, std::string id,
                                                                  CaptureChange change);
runtime::Task<Result<CaptureManifest>> load_capture_async(std::shared_ptr<CaptureStore> store, CaptureOwner owner,
                                                          std::string id);

}  // namespace lumivare::capture
