#include "capture/store/capture_listing.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "base/errors.hpp"
#include "base/json_writer.hpp"
#include "base/pass_on.hpp"
#include "capture/store/capture_json.hpp"
#include "capture/store/capture_store.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;

constexpr std::array<std::string_view, 3> kUploadStageWords{"preparing", "sending", "confirming"};

// The running upload's progress for the summary, or null. A poisoned map
// only drops the transfer, a poisoned progress lock only zeroes its count.
json transfer_of(CaptureStore& store, std::string_view id, std::uint64_t size_bytes, const CaptureOwner& owner) {
  const std::optional<UploadTransfer> running = store.upload_transfer(id, owner);
  if (!running) return nullptr;
  json transfer = json::object();
  transfer["bytesSent"] = std::min(running->bytesSent, size_bytes);
  transfer["stage"] = kUploadStageWords[static_cast<std::size_t>(running->stage)];
  return transfer;
}

// Newest first; the map's ascending id order stays among equal times.
template <class T, class CreatedAt>
void sort_newest_first(std::vector<T>& items, CreatedAt created_at) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return created_at(a) > created_at(b); });
}

// One owned record of a text listing: the text kept for its revision, or a
// copy to write it from. The copy is held apart, so the sort moves a few
// words per record, not whole records.
struct ListedRecord {
  std::uint64_t revision = 0;
  bool writer = false;  // the running recording, written on every listing
  std::shared_ptr<const EncodedSummary> text;
  std::unique_ptr<CaptureManifest> copy;

  const std::string& created_at() const { return text ? text->createdAt : copy->createdAt; }
};

// One record of a listing, with the active writer's counters applied, and
// its input level (0 but for the active recording).
struct OwnedRecord {
  CaptureManifest record;
  float level = 0.0F;
};

// The owner's records newest first, under the operation lock the caller
// holds; reconciles the store first.
Result<std::vector<OwnedRecord>> owned_records(CaptureStore& store, const CaptureOwner& owner) {
  if (auto reconciled = reconcile_active_capture(store); !reconciled) {
    return pass_on(reconciled);
  }

  auto copied = store.read_records([&owner](const CaptureRecords& records) -> Result<std::vector<CaptureManifest>> {
    std::vector<CaptureManifest> owned;
    for (const auto& [id, record] : records) {
      if (capture_owner_eq(record.owner, owner)) owned.push_back(record);
    }
    return owned;
  });
  if (!copied) return pass_on(copied);
  std::vector<CaptureManifest> owned = std::move(*copied);
  sort_newest_first(owned, [](const CaptureManifest& record) -> const std::string& { return record.createdAt; });

  // Read under the slot lock, which is then released at once: the quit
  // guard asks for it on the main thread.
  auto active = store.running_writer();
  if (!active) return pass_on(active);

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
  auto operation = store.begin_operation();
  if (!operation) return pass_on(operation);
  auto listed = owned_records(store, owner);
  if (!listed) return pass_on(listed);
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
  auto operation = store.begin_operation();
  if (!operation) return pass_on(operation);
  auto listed = owned_records(store, owner);
  if (!listed) return pass_on(listed);
  std::vector<CaptureManifest> records;
  records.reserve(listed->size());
  for (OwnedRecord& item : *listed) records.push_back(std::move(item.record));
  return records;
}

Result<std::vector<SummaryText>> list_capture_summary_texts(CaptureStore& store, const CaptureOwner& owner) {
  auto operation = begin_reconciled_operation(store);
  if (!operation) return pass_on(operation);
  // Taken out for the listing and put back with this listing's texts, so
  // texts of removed records do not stay.
  SummaryCache kept = store.take_summary_texts();

  // Read under the slot lock, which is then released at once: the quit
  // guard asks for it on the main thread.
  auto active = store.running_writer();
  if (!active) return pass_on(active);

  auto collected = store.read_records([&](const CaptureRecords& records) -> Result<std::vector<ListedRecord>> {
    std::vector<ListedRecord> listed;
    for (const auto& [id, record] : records) {
      if (!capture_owner_eq(record.owner, owner)) continue;
      ListedRecord item{record.revision.value(), *active && (*active)->id == id, nullptr, nullptr};
      const auto found = kept.find(id);
      if (!item.writer && item.revision != 0 && found != kept.end() && found->second.revision == item.revision) {
        item.text = found->second.text;
      } else {
        item.copy = std::make_unique<CaptureManifest>(record);
      }
      listed.push_back(std::move(item));
    }
    return listed;
  });
  if (!collected) return pass_on(collected);
  std::vector<ListedRecord> listed = std::move(*collected);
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
    if (!item.writer && item.revision != 0) {
      // The entry of the last listing moves over with its key, so a text
      // kept again costs no allocation.
      auto entry = kept.extract(item.text->id);
      if (entry.empty()) {
        next.emplace(item.text->id, CachedSummary{item.revision, item.text});
      } else {
        entry.mapped() = CachedSummary{item.revision, item.text};
        next.insert(std::move(entry));
      }
    }
    summaries.push_back(
        SummaryText{item.text, to_json_text(transfer_of(store, item.text->id, item.text->sizeBytes, owner))});
  }
  store.keep_summary_texts(std::move(next));
  return summaries;
}

}  // namespace lumivare::capture
