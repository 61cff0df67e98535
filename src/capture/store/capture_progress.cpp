// The progress summaries of one owner's recordings.

#include "capture/store/capture_progress.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/errors.hpp"
#include "base/json_writer.hpp"
#include "capture/store/capture_store.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;

constexpr std::array<std::string_view, 3> kUploadStageWords{"preparing", "sending", "confirming"};

// The running upload's progress for the summary, or null. A poisoned map
// only drops the transfer, a poisoned progress lock only zeroes its count.
json transfer_of(CaptureStore& store, std::string_view id, std::uint64_t size_bytes, const CaptureOwner& owner) {
  auto uploads = store.in_flight_uploads->lock();
  if (!uploads) return nullptr;
  const UploadProgressEntry* entry = find_upload_progress_entry(**uploads, id);
  if (entry == nullptr || !entry->progress || !capture_owner_eq(entry->owner, owner)) return nullptr;
  std::uint64_t sent = 0;
  if (auto counters = entry->progress->counters.lock()) sent = (**counters).bytesSent;
  const std::uint8_t stage = entry->progress->stage.load(std::memory_order_relaxed);
  json transfer = json::object();
  transfer["bytesSent"] = std::min(sent, size_bytes);
  // The upload only ever stores 0, 1 or 2.
  transfer["stage"] = kUploadStageWords[std::min<std::size_t>(stage, kUploadStageWords.size() - 1)];
  return transfer;
}

// Newest first; the map's ascending id order stays among equal times.
template <class T, class CreatedAt>
void sort_newest_first(std::vector<T>& items, CreatedAt created_at) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return created_at(a) > created_at(b); });
}

// One owned record of a text listing: the text kept for its revision, or a
// copy to write it from.
struct ListedRecord {
  std::uint64_t revision = 0;
  bool writer = false;  // the running recording, written on every listing
  std::shared_ptr<const EncodedSummary> text;
  std::optional<CaptureManifest> copy;

  const std::string& created_at() const { return text ? text->createdAt : copy->createdAt; }
};

// One record of a listing, with the active writer's counters applied, and
// its input level (0 but for the active recording).
struct OwnedRecord {
  CaptureManifest record;
  float level = 0.0F;
};

// What a listing needs of the running writer: its recording's id and its
// counters, read under the slot lock, which is then released at once. The
// quit guard asks for that lock on the main thread, so no listing holds it
// while it waits for the records or writes summaries.
struct RunningWriter {
  std::string id;
  WriterSnapshot snapshot;
};

Result<std::optional<RunningWriter>> running_writer(CaptureStore& store) {
  auto slot = store.active_capture.lock();
  if (!slot) return fail(errors::capture_storage_unavailable);
  const std::optional<ActiveCapture>& active = **slot;
  if (!active) return std::optional<RunningWriter>();
  return RunningWriter{active->id, active->writer.snapshot()};
}

// The owner's records newest first, under the operation lock the caller
// holds; reconciles the store first.
Result<std::vector<OwnedRecord>> owned_records(CaptureStore& store, const CaptureOwner& owner) {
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
  sort_newest_first(owned, [](const CaptureManifest& record) -> const std::string& { return record.createdAt; });

  auto active = running_writer(store);
  if (!active) return std::unexpected(std::move(active.error()));

  std::vector<OwnedRecord> listed;
  listed.reserve(owned.size());
  for (CaptureManifest& record : owned) {
    float level = 0.0F;
    if (*active && (*active)->id == record.id) {
      apply_writer_status(record, (*active)->snapshot);
      level = (*active)->snapshot.inputLevel;
    }
    listed.push_back(OwnedRecord{std::move(record), level});
  }
  return listed;
}

}  // namespace

Result<std::vector<nlohmann::json>> list_capture_summaries(CaptureStore& store, const CaptureOwner& owner) {
  auto operation = store.operation_lock.lock();
  if (!operation) return fail(errors::capture_storage_unavailable);
  auto listed = owned_records(store, owner);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<json> summaries;
  summaries.reserve(listed->size());
  for (const OwnedRecord& item : *listed) {
    json summary = capture_to_json(item.record, item.level);
    summary["transfer"] = transfer_of(store, item.record.id, item.record.sizeBytes, owner);
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

Result<std::vector<CaptureManifest>> list_owned_captures(CaptureStore& store, const CaptureOwner& owner) {
  auto operation = store.operation_lock.lock();
  if (!operation) return fail(errors::capture_storage_unavailable);
  auto listed = owned_records(store, owner);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<CaptureManifest> records;
  records.reserve(listed->size());
  for (OwnedRecord& item : *listed) records.push_back(std::move(item.record));
  return records;
}

Result<std::vector<SummaryText>> list_capture_summary_texts(CaptureStore& store, const CaptureOwner& owner) {
  auto operation = store.operation_lock.lock();
  if (!operation) return fail(errors::capture_storage_unavailable);
  if (auto reconciled = reconcile_active_capture(store); !reconciled) {
    return std::unexpected(std::move(reconciled.error()));
  }
  // Taken out for the listing and put back with this listing's texts, so
  // texts of removed records do not stay.
  SummaryCache kept;
  if (auto cache = store.summary_texts.lock()) kept = std::move(**cache);

  auto active = running_writer(store);
  if (!active) return std::unexpected(std::move(active.error()));

  std::vector<ListedRecord> listed;
  {
    auto records = store.records->lock();
    if (!records) return fail(errors::capture_storage_unavailable);
    for (const auto& [id, record] : **records) {
      if (!capture_owner_eq(record.owner, owner)) continue;
      ListedRecord item{record.revision.value(), *active && (*active)->id == id, nullptr, std::nullopt};
      const auto found = kept.find(id);
      if (!item.writer && item.revision != 0 && found != kept.end() && found->second.revision == item.revision) {
        item.text = found->second.text;
      } else {
        item.copy = record;
      }
      listed.push_back(std::move(item));
    }
  }
  sort_newest_first(listed, [](const ListedRecord& item) -> const std::string& { return item.created_at(); });

  std::vector<SummaryText> summaries;
  SummaryCache next;
  summaries.reserve(listed.size());
  for (ListedRecord& item : listed) {
    if (!item.text) {
      float level = 0.0F;
      if (item.writer) {
        apply_writer_status(*item.copy, (*active)->snapshot);
        level = (*active)->snapshot.inputLevel;
      }
      item.text = std::make_shared<const EncodedSummary>(encode_summary(*item.copy, level));
    }
    if (!item.writer && item.revision != 0) next.emplace(item.text->id, CachedSummary{item.revision, item.text});
    summaries.push_back(
        SummaryText{item.text, to_json_text(transfer_of(store, item.text->id, item.text->sizeBytes, owner))});
  }
  if (auto cache = store.summary_texts.lock()) **cache = std::move(next);
  return summaries;
}

}  // namespace lumivare::capture
