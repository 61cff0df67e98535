// The live transcript's inbound messages, as the connection loop reads
// each text message of the service (at most 64 KiB) and judges a
// transcript's segment, and a refused handshake's body as the session
// reads it for the daily limit.

#include <variant>

#include "capture/live/live_protocol.hpp"
#include "capture/live/transcript_segment.hpp"
#include "fuzz_check.hpp"

using namespace lumivare;
using namespace lumivare::capture;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxLiveMessage) return 0;
  const std::string_view text = fuzz::as_text(data, size);
  if (auto wire = deserialize_live_wire(text)) {
    if (const auto* transcript = std::get_if<WireTranscript>(&*wire)) {
      (void)segment_id_is_valid(transcript->segmentId);
      (void)segment_text_and_times_are_valid(transcript->text, transcript->startMs, transcript->endMs);
    } else if (const auto* ended = std::get_if<WireEnded>(&*wire)) {
      (void)normalize_live_reason(ended->reason);
    } else if (const auto* gap = std::get_if<WireGap>(&*wire)) {
      (void)normalize_live_reason(gap->reason);
    }
  }
  const LiveConnectFailure refused{429U, std::string(text.substr(0, kMaxRefusalBody))};
  const std::string_view reason = live_handshake_error_reason(refused);
  fuzz::check(reason == "daily_limit" || reason == "unavailable", "a refusal of another reason");
  return 0;
}
