// The progress summaries of one owner's recordings.

#include "capture/store/capture_progress.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/errors.hpp"
#include "capture/store/capture_store.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;

constexpr std::array<std::string_view, 3> kUploadStageWords{"preparing", "sending", "confirming"};

// The running upload's progress for the summary, or null. A poisoned map
// only drops the transfer, a poisoned progress lock only zeroes its count.
json transfer_of(CaptureStore& store, const CaptureManifest& record, const CaptureOwner& owner) {
  auto uploads = store.in_flight_uploads->lock();
  if (!uploads) return nullptr;
  const UploadProgressEntry* entry = find_upload_progress_entry(**uploads, record.id);
  if (entry == nullptr || !entry->progress || !capture_owner_eq(entry->owner, owner)) return nullptr;
  std::uint64_t sent = 0;
  if (auto counters = entry->progress->counters.lock()) sent = (**counters).bytesSent;
  const std::uint8_t stage = entry->progress->stage.load(std::memory_order_relaxed);
  json transfer = json::object();
  transfer["bytesSent"] = std::min(sent, record.sizeBytes);
  // The upload only ever stores 0, 1 or 2.
  transfer["stage"] = kUploadStageWords[std::min<std::size_t>(stage, kUploadStageWords.size() - 1)];
  return transfer;
}

}  // namespace

Result<std::vector<nlohmann::json>> list_capture_summaries(CaptureStore& store, const CaptureOwner& owner) {
  auto operation = store.operation_lock.lock();
  if (!operation) return fail(errors::capture_storage_unavailable);
  if (auto reconciled = reconcile_active_capture(store); !reconciled) {
    return std::unexpected(std::move(reconciled.error()));
  }

  std::vector<CaptureManifest> owned;
  {
    auto records = store.records->lock();
    if (!records) return fail(errors::capture_storage_unavailable);
    for (const auto& [id, record] : **records) {
      if (capture_owner_eq(record.owner, owner)) owned.push_back(record);
    }
  }
  // Newest first; the map's ascending id order stays among equal times.
  std::stable_sort(owned.begin(), owned.end(),
                   [](const CaptureManifest& a, const CaptureManifest& b) { return a.createdAt > b.createdAt; });

  auto slot = store.active_capture.lock();
  if (!slot) return fail(errors::capture_storage_unavailable);
  const std::optional<ActiveCapture>& active = **slot;

  std::vector<json> summaries;
  summaries.reserve(owned.size());
  for (CaptureManifest& record : owned) {
    float level = 0.0F;
    if (active && active->id == record.id) {
      const WriterSnapshot snapshot = active->writer.snapshot();
      apply_writer_status(record, snapshot);
      level = snapshot.inputLevel;
    }
    json summary = capture_to_json(record, level);
    summary["transfer"] = transfer_of(store, record, owner);
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

}  // namespace lumivare::capture
