// The live transcript's inbound messages, as the connection loop reads
// each text message of the service (at most 64 KiB) and judges a
// transcript's segment, and a refused handshake's body as the session
// reads it for the daily limit.
//
// What the reader takes is a message of one of its types whose members are
// the text's own, and writing it again reads back to the same message; a
// reason it keeps is one of its words; a refusal is read as one of its two
// reasons.

#include <algorithm>
#include <array>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/json_writer.hpp"
#include "base/strict_json.hpp"
#include "capture/live/live_protocol.hpp"
#include "capture/live/transcript_segment.hpp"
#include "fuzz_check.hpp"

using namespace lumivare;
using namespace lumivare::capture;

namespace {

// The message as the service writes it.
struct Writer {
  JsonWriter& out;
  void operator()(const WireStatus& status) const {
    out.key("type").string("status").key("state").string(status.state).key("streamId").string(status.streamId);
    out.key("offsetMs").u64(status.offsetMs);
  }
  void operator()(const WireTranscript& transcript) const {
    out.key("type").string("transcript").key("segmentId").string(transcript.segmentId);
    out.key("text").string(transcript.text).key("final").boolean(transcript.final);
    out.key("startMs").optional_u64(transcript.startMs).key("endMs").optional_u64(transcript.endMs);
  }
  void operator()(const WireEnded& ended) const {
    out.key("type").string("ended").key("reason").string(ended.reason).key("reconnect").boolean(ended.reconnect);
  }
  void operator()(const WireGap& gap) const { out.key("type").string("gap").key("reason").string(gap.reason); }
  void operator()(const WirePong&) const { out.key("type").string("pong"); }
};

std::string written(const Wire& wire) {
  JsonWriter out;
  out.begin_object();
  std::visit(Writer{out}, wire);
  out.end_object();
  return out.take();
}

struct Same {
  bool operator()(const WireStatus& a, const WireStatus& b) const {
    return a.state == b.state && a.streamId == b.streamId && a.offsetMs == b.offsetMs;
  }
  bool operator()(const WireTranscript& a, const WireTranscript& b) const {
    return a.segmentId == b.segmentId && a.text == b.text && a.final == b.final && a.startMs == b.startMs &&
           a.endMs == b.endMs;
  }
  bool operator()(const WireEnded& a, const WireEnded& b) const {
    return a.reason == b.reason && a.reconnect == b.reconnect;
  }
  bool operator()(const WireGap& a, const WireGap& b) const { return a.reason == b.reason; }
  bool operator()(const WirePong&, const WirePong&) const { return true; }
  template <class A, class B>
  bool operator()(const A&, const B&) const {
    return false;
  }
};

// The members of the written message, each as the text gave it (an absent
// time and a null one are the same).
void check_taken_from(const Wire& wire, const nlohmann::json& object) {
  const auto written_members = nlohmann::json::parse(written(wire));
  for (const auto& [name, value] : written_members.items()) {
    const auto given = object.find(name);
    const bool same = given == object.end() ? value.is_null() : *given == value;
    fuzz::check(same, "a member of the message is not the text's");
  }
}

void check_reason(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kWords{"unavailable",    "daily_limit",     "segment_limit",
                                                          "capture_limit",  "connection_lost", "slow_connection",
                                                          "session_expired"};
  const auto word = normalize_live_reason(text);
  if (!word) {
    fuzz::check(text == "paused" || text == "stopped", "a reason dropped that is not a pause or a stop");
    return;
  }
  fuzz::check(std::find(kWords.begin(), kWords.end(), *word) != kWords.end(), "a reason that is not a word");
  fuzz::check(*word == text || *word == "unavailable", "a reason turned into another word");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxLiveMessage) return 0;
  const std::string_view text = fuzz::as_text(data, size);
  if (auto wire = deserialize_live_wire(text)) {
    auto parsed = parse_strict_json(text);
    fuzz::check(parsed && parsed->is_object(), "a message taken from a text that is no JSON object");
    check_taken_from(*wire, *parsed);
    const std::string again_text = written(*wire);
    auto again = deserialize_live_wire(again_text);
    fuzz::check(again.has_value(), "the message written again is refused");
    fuzz::check(std::visit(Same{}, *again, *wire), "the message written again reads differently");
    fuzz::check(written(*again) == again_text, "the message is written differently again");

    if (const auto* transcript = std::get_if<WireTranscript>(&*wire)) {
      (void)segment_id_is_valid(transcript->segmentId);
      (void)segment_text_and_times_are_valid(transcript->text, transcript->startMs, transcript->endMs);
    } else if (const auto* ended = std::get_if<WireEnded>(&*wire)) {
      check_reason(ended->reason);
    } else if (const auto* gap = std::get_if<WireGap>(&*wire)) {
      check_reason(gap->reason);
    }
  }
  const LiveConnectFailure refused{429U, std::string(text.substr(0, kMaxRefusalBody))};
  const std::string_view reason = live_handshake_error_reason(refused);
  fuzz::check(reason == "daily_limit" || reason == "unavailable", "a refusal of another reason");
  return 0;
}
