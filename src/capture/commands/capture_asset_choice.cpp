#include "capture/commands/capture_asset_choice.hpp"

#include <fcntl.h>

#include <functional>
#include <utility>

#include "base/errors.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/capture_progress.hpp"
#include "capture/store/capture_recovery.hpp"
#include "capture/store/capture_states.hpp"

namespace lumivare::capture {
namespace {

// The shared frame: the operation lock (the store is not reconciled
// first), the owner's record and the precondition; `change` edits the copy,
// which is then saved.
Result<CaptureManifest> choose_asset(CaptureStore& store, const CaptureOwner& owner, std::string_view id,
                                     const std::function<Result<void>(CaptureManifest&)>& change) {
  auto operation = store.begin_operation();
  if (!operation) return std::unexpected(std::move(operation.error()));
  auto record = find_owned_capture(store, owner, id);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!asset_choice_allowed(*record)) return fail(errors::capture_state_changed);
  if (auto changed = change(*record); !changed) return std::unexpected(std::move(changed.error()));
  return save_capture(store, std::move(*record));
}

}  // namespace

Result<CaptureManifest> use_original_blocking(CaptureStore& store, const CaptureOwner& owner, std::string_view id) {
  return choose_asset(store, owner, id, [&store, id](CaptureManifest& record) -> Result<void> {
    std::optional<CaptureAsset> asset = wav_asset_from_capture(record);
    if (!asset || !upload_asset_is_valid(*asset)) return storage_failure();
    auto folder = resolve_capture_dir(store, id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    // The size comes from the opened file itself (a regular file, not a
    // link), not from a second lookup of the path.
    std::uint64_t size = 0;
    auto audio = open_regular_file(*folder / "audio.wav", O_RDONLY, size);
    if (!audio) return std::unexpected(std::move(audio.error()));
    if (size != asset->sizeBytes) return storage_failure();
    record.asset = std::move(*asset);
    record.compression = CaptureCompression{CompressionState::ready, std::nullopt};
    return {};
  });
}

Result<CaptureManifest> retry_compression_blocking(CaptureStore& store, const CaptureOwner& owner,
                                                   std::string_view id) {
  return choose_asset(store, owner, id, [](CaptureManifest& record) -> Result<void> {
    record.asset.reset();
    record.compression = CaptureCompression{CompressionState::pending, std::nullopt};
    return {};
  });
}

}  // namespace lumivare::capture
