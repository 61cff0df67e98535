#pragma once
// What the web interface sees of a recording: the record's JSON with a few
// derived values (the effective asset, the compression sizes, whether the
// details are locked, the bytes already uploaded, the input level), and the
// list of one owner's recordings with the running writer's counters and the
// progress of running uploads folded in.
//
// The JSON objects are assembled member by member, so their members come
// out in ascending byte order of the names.

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "capture/store/capture_summary_text.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

class CaptureStore;

// The WAV itself as an upload asset, built from the record; nothing while
// the record has no mediaSha256.
std::optional<CaptureAsset> wav_asset_from_capture(const CaptureManifest& record);

// The asset an upload sends: the stored asset; else, once an upload was
// planned or admission attempted, the WAV asset; else none.
std::optional<CaptureAsset> effective_capture_asset(const CaptureManifest& record);

// The bytes an upload sends: the effective asset's size, else the record's.
std::uint64_t capture_upload_total_bytes(const CaptureManifest& record);

// The bytes the service has confirmed: 0 without an upload, the total once
// it completed, otherwise the sizes of the distinct confirmed parts within
// the plan (the last part being the remainder), never above the total.
std::uint64_t capture_upload_sent_bytes(const CaptureManifest& record);

// The record's JSON for the web interface, without "transfer". `level` is
// the microphone's input level (0 when no writer runs); a level that is not
// finite becomes 0, others are clamped to 0..1. Cannot fail.
nlohmann::json capture_to_json(const CaptureManifest& record, float level);

// Every recording of `owner`, newest createdAt first (equal times in
// ascending id order), each with "transfer" set to its running upload's
// progress or null. The active recording shows the writer's current
// counters and input level; the stored records are not changed.
// Reconciles the store with a writer that stopped by itself first.
Result<std::vector<nlohmann::json>> list_capture_summaries(CaptureStore& store, const CaptureOwner& owner);

// The records of that listing, in its order, as the records themselves
// (the active one with the writer's current counters).
Result<std::vector<CaptureManifest>> list_owned_captures(CaptureStore& store, const CaptureOwner& owner);

// The same listing as JSON texts, each the text of the summary above. A
// record whose revision has not changed since the last listing keeps its
// text; only the running recording and changed records are written again.
Result<std::vector<SummaryText>> list_capture_summary_texts(CaptureStore& store, const CaptureOwner& owner);

}  // namespace lumivare::capture
