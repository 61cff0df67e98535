/*
 * Writes a recording summary in two steps: encode_summary turns the record into three runs of JSON
 * members, and append_summary_text joins those runs with the values that belong to one call. The
 * runs are split by name order, so the two inserted members fall into their sorted places without
 * another sort. The second step only copies text, so one encoded record can serve many calls.
 */
#include "capture/store/capture_summary_text.hpp"

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_writer.hpp"
#include "capture/store/capture_json.hpp"

namespace lumivare::capture {
namespace {

constexpr std::string_view kLiveMember = "liveTranscript";
constexpr std::string_view kTransferMember = "transfer";

void append_member(std::string& out, std::string_view name, std::string_view value_text) {
  if (!out.empty()) out.push_back(',');
  append_json_string(out, name);
  out.push_back(':');
  out.append(value_text);
}

}  // namespace

EncodedSummary encode_summary(const CaptureManifest& record, float level) {
  EncodedSummary encoded;
  encoded.id = record.id;
  encoded.createdAt = record.createdAt;
  encoded.state = record.state;
  encoded.liveRequested = record.liveRequested;
  encoded.sizeBytes = record.sizeBytes;
  const nlohmann::json object = capture_to_json(record, level);
  for (const auto& [name, value] : object.items()) {
    // Byte order picks the part: a name such as "liveRequested" goes to head ('R' sorts before
    // 'T'), "sizeBytes" to middle. A record member named "transfer" would land in tail and appear
    // twice in the output.
    std::string& part = name < kLiveMember ? encoded.head : name < kTransferMember ? encoded.middle : encoded.tail;
    append_member(part, name, to_json_text(value));
  }
  return encoded;
}

void append_summary_text(std::string& out, const SummaryText& summary, const std::optional<std::string>& live) {
  const EncodedSummary& record = *summary.record;
  out.push_back('{');
  // Taken after the brace because `out` may already hold earlier text; a size still equal to
  // `start` means no comma is due.
  const std::size_t start = out.size();
  const auto join = [&](std::string_view members) {
    if (members.empty()) return;
    if (out.size() != start) out.push_back(',');
    out.append(members);
  };
  const auto member = [&](std::string_view name, std::string_view value_text) {
    if (out.size() != start) out.push_back(',');
    append_json_string(out, name);
    out.push_back(':');
    out.append(value_text);
  };
  join(record.head);
  if (live) member(kLiveMember, *live);
  join(record.middle);
  member(kTransferMember, summary.transfer);
  join(record.tail);
  out.push_back('}');
}

}  // namespace lumivare::capture
