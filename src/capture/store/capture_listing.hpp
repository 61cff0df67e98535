#pragma once
// The list of one owner's recordings the web interface sees: each record's
// JSON (capture_json.hpp) with the running writer's counters and the
// progress of running uploads folded in, as JSON values or as kept texts.

#include <vector>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "capture/store/capture_summary_text.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

class CaptureStore;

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
