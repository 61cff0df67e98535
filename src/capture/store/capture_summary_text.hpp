#pragma once
// Recording summaries kept as JSON text. capture_status is polled twice a
// second while a recording runs, and most recordings do not change between
// polls: each record's JSON is written once per stored revision and reused,
// and a poll writes only the members that change on every call ("level" and
// the counters of the running recording, "transfer", "liveTranscript").
//
// The text is exactly what writing the same summary as a JSON value gives:
// the members in ascending byte order of their names, the record's JSON cut
// where "liveTranscript" and "transfer" go.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

// One record's JSON (capture_to_json) as text, with what a listing needs of
// the record without looking at it again.
struct EncodedSummary {
  std::string id;
  std::string createdAt;
  RecordState state;
  bool liveRequested = false;
  std::uint64_t sizeBytes = 0;  // the record's own, which caps "transfer"
  // The members before "liveTranscript", those between it and "transfer",
  // and those after, each as `"name":value` pairs joined by commas.
  std::string head;
  std::string middle;
  std::string tail;
};

EncodedSummary encode_summary(const CaptureManifest& record, float level);

// One element of a listing: the record's text and this call's "transfer"
// as JSON text ("null" or the object).
struct SummaryText {
  std::shared_ptr<const EncodedSummary> record;
  std::string transfer;
};

// The summary's JSON text appended to `out`, with "liveTranscript" when
// `live` (JSON text) is given.
void append_summary_text(std::string& out, const SummaryText& summary, const std::optional<std::string>& live);

// The texts kept between listings: by record id, for the revision they
// were written from.
struct CachedSummary {
  std::uint64_t revision = 0;
  std::shared_ptr<const EncodedSummary> text;
};
using SummaryCache = std::map<std::string, CachedSummary, std::less<>>;

}  // namespace lumivare::capture
