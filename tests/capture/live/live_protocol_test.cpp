/*
 * Checks the text side of the live transcript protocol, with no socket, recording or shared state,
 * so the tests can run in any order. One group builds the upgrade request from a base URL and
 * looks at its host, port, target and headers. Another turns a refused handshake or an "ended"
 * reason into the words shown to the user. The rest reads the service's JSON messages, good and
 * bad, and compares the control messages sent back byte for byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "capture/live/live_protocol.hpp"

namespace lumivare::capture {
namespace {

const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kStream = "6f9619ff-8b86-4011-b42d-00c04fc964ff";

// Matches the name in its exact case and gives the first hit. The fallback text equals no expected
// value, so an absent header fails the comparison with a readable message.
std::string header(const LiveUpgradeRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return "<missing>";
}

TEST(LiveUpgradeRequest, IsWssWithTheQueryInOrderAndTheSevenHeaders) {
  // The base URL ends in a slash on purpose: the target below must still start with a single one.
  auto request =
      build_live_upgrade_request("https://api.example.test/", kId, 48000, 0, "tok", "LumivareDesktop/1.0.0 (linux)");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->host, "api.example.test");
  EXPECT_EQ(request->port, 443);
  EXPECT_EQ(request->target, "/api/transcripts/live?captureId=" + kId + "&sampleRate=48000&offsetMs=0");
  std::vector<std::string> names;
  for (const auto& [key, value] : request->headers) names.push_back(key);
  // Comparing the whole list pins the order and the count, so an added, dropped or moved header
  // fails here.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Connection", "Upgrade", "Sec-WebSocket-Version",
                                             "Sec-WebSocket-Key", "Authorization", "User-Agent"}));
  EXPECT_EQ(header(*request, "Host"), "api.example.test");
  // The bearer value is read from its own field and not through header(), unlike the other values
  // checked here.
  EXPECT_EQ(request->authorization.view(), "Bearer tok");
  EXPECT_EQ(header(*request, "User-Agent"), "LumivareDesktop/1.0.0 (linux)");
}

TEST(LiveUpgradeRequest, KeepsAnExplicitPortButNot443) {
  auto other = build_live_upgrade_request("https://127.0.0.1:8443", kId, 16000, 7716, "t", "ua");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(header(*other, "Host"), "127.0.0.1:8443");
  EXPECT_EQ(other->port, 8443);
  EXPECT_NE(other->target.find("offsetMs=7716"), std::string::npos);
  // 443 is the default port of https, so Host leaves it out even when the URL spells it out; 8443
  // above stays.
  auto default_port = build_live_upgrade_request("https://api.example.test:443", kId, 16000, 0, "t", "ua");
  ASSERT_TRUE(default_port.has_value());
  EXPECT_EQ(header(*default_port, "Host"), "api.example.test");
  auto v6 = build_live_upgrade_request("https://[::1]:9000", kId, 16000, 0, "t", "ua");
  ASSERT_TRUE(v6.has_value());
  // The host used to connect has no brackets, but the Host header needs them to keep the address
  // apart from the port.
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(header(*v6, "Host"), "[::1]:9000");
}

TEST(LiveUpgradeRequest, RefusesPlainHttpAndBadHeaderValues) {
  EXPECT_FALSE(build_live_upgrade_request("http://api.example.test", kId, 16000, 0, "t", "ua").has_value());
  EXPECT_FALSE(build_live_upgrade_request("ftp://api.example.test", kId, 16000, 0, "t", "ua").has_value());
  // A line break inside the token would end the header early and let the rest pass as a new header
  // line, so the build must fail.
  EXPECT_FALSE(build_live_upgrade_request("https://api.example.test", kId, 16000, 0, "to\r\nken", "ua").has_value());
  // The literal is split because a hex escape takes every hex digit that follows: written as one
  // piece, the "a" would become part of the control character.
  EXPECT_FALSE(build_live_upgrade_request("https://api.example.test", kId, 16000, 0, "t",
                                          "u\x01"
                                          "a")
                   .has_value());
}

TEST(LiveRefusals, MapToTheirWords) {
  const std::string daily = R"({"error":"live_daily_limit"})";
  struct Case {
    std::optional<unsigned> status;
    std::string body;
    std::string_view word;
  };
  // Only status 429 together with the exact error code gives "daily_limit"; the same body under
  // 403 or 500 does not. The padded rows probe the size limit: the JSON is 28 bytes, so 8164
  // spaces make 8192 bytes, which is still read, and one more space makes it "unavailable". An
  // empty status stands for a handshake that got no HTTP answer.
  const Case cases[] = {
      {429, daily, "daily_limit"},
      {429, R"({"error":"live_daily_limit","other":1})", "daily_limit"},
      {403, daily, "unavailable"},
      {429, R"({"error":"LIVE_DAILY_LIMIT"})", "unavailable"},
      {429, daily + std::string(8193 - daily.size(), ' '), "unavailable"},
      {429, daily + std::string(8192 - daily.size(), ' '), "daily_limit"},
      {429, "", "unavailable"},
      {429, R"({"error":5})", "unavailable"},
      {401, "", "session_expired"},
      {500, daily, "unavailable"},
      {std::nullopt, "", "unavailable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(live_handshake_error_reason({c.status, c.body}), c.word) << c.status.value_or(0) << " " << c.body.size();
  }
}

TEST(LiveReasons, KeepKnownWordsAndDropPausedAndStopped) {
  // There are three outcomes: a known word is kept, "paused" and "stopped" give no reason since
  // they are normal ends, and anything else, a different case included, becomes "unavailable".
  EXPECT_EQ(normalize_live_reason("daily_limit"), "daily_limit");
  EXPECT_EQ(normalize_live_reason("segment_limit"), "segment_limit");
  EXPECT_EQ(normalize_live_reason("paused"), std::nullopt);
  EXPECT_EQ(normalize_live_reason("stopped"), std::nullopt);
  EXPECT_EQ(normalize_live_reason("preview_limit"), "unavailable");
  EXPECT_EQ(normalize_live_reason("signed_out"), "unavailable");
  EXPECT_EQ(normalize_live_reason("Daily_limit"), "unavailable");
}

TEST(LiveWire, ReadsTheFiveVariants) {
  auto status = deserialize_live_wire(R"({"type":"status","state":"listening","streamId":")" + kStream +
                                      R"(","offsetMs":0,"extra":true})");
  // The pointer-like test comes first so that a failed parse stops the test here and is never
  // dereferenced.
  ASSERT_TRUE(status && std::holds_alternative<WireStatus>(*status));
  EXPECT_EQ(std::get<WireStatus>(*status).state, "listening");
  auto transcript = deserialize_live_wire(R"({"type":"transcript","segmentId":"a:1","text":"","final":true,)"
                                          R"("startMs":null,"endMs":null})");
  ASSERT_TRUE(transcript && std::holds_alternative<WireTranscript>(*transcript));
  // A null time reads as absent, not as 0, which would be a valid position.
  EXPECT_FALSE(std::get<WireTranscript>(*transcript).startMs.has_value());
  auto ended = deserialize_live_wire(R"({"type":"ended","reason":"segment_limit","reconnect":true})");
  ASSERT_TRUE(ended && std::holds_alternative<WireEnded>(*ended));
  EXPECT_TRUE(std::get<WireEnded>(*ended).reconnect);
  // The reason is not checked against known words at this level, and unknown fields of a pong are
  // ignored.
  EXPECT_TRUE(deserialize_live_wire(R"({"type":"gap","reason":"whatever"})").has_value());
  EXPECT_TRUE(deserialize_live_wire(R"({"type":"pong","anything":[1,2]})").has_value());
}

TEST(LiveWire, RefusesWhatIsNotAMessage) {
  // Each entry breaks one rule: type unknown, missing, repeated or not a string, trailing text, a
  // required field absent, or a value of the wrong kind. The offsets must be plain unsigned
  // integers, so 1.0 and 1e3 fail although their values are whole, and 18446744073709551616 is one
  // more than 64 bits can hold.
  const std::string refused[] = {
      R"({"type":"nope"})",
      R"({"state":"listening"})",
      R"("status")",
      R"({"type":"pong"} x)",
      R"({"type":"pong","type":"pong"})",
      R"({"type":5})",
      R"(["pong"])",  // the positional form is not read
      R"([])",
      R"({"type":"ended","reason":"stopped"})",  // reconnect is required
      R"({"type":"status","state":"listening","streamId":"s","offsetMs":-1})",
      R"({"type":"status","state":"listening","streamId":"s","offsetMs":1.0})",
      R"({"type":"status","state":"listening","streamId":"s","offsetMs":1e3})",
      R"({"type":"status","state":"listening","streamId":"s","offsetMs":18446744073709551616})",
      R"({"type":"status","state":null,"streamId":"s","offsetMs":0})",
      R"({"type":"transcript","segmentId":"a:1","text":"t","final":1})",
      "null",
      "true",
  };
  for (const std::string& text : refused) EXPECT_FALSE(deserialize_live_wire(text).has_value()) << text;
  // Brackets nested 129 deep are valid JSON, so the refusal comes from the depth alone; likewise
  // the last text is well formed and fails for its length.
  std::string deep;
  for (int i = 0; i < 129; ++i) deep += "[";
  for (int i = 0; i < 129; ++i) deep += "]";
  EXPECT_FALSE(deserialize_live_wire(R"({"type":"pong","x":)" + deep + "}").has_value());
  EXPECT_FALSE(deserialize_live_wire(R"({"type":"pong","x":")" + std::string(65536, 'a') + "\"}").has_value());
}

TEST(LiveControlMessages, AreCompact) {
  EXPECT_EQ(live_control_message(LiveControl::stop), R"({"type":"stop"})");
  EXPECT_EQ(live_control_message(LiveControl::pause), R"({"type":"pause"})");
  EXPECT_EQ(live_control_message(LiveControl::stop).size(), 15U);
  EXPECT_EQ(live_control_message(LiveControl::pause).size(), 16U);
}

}  // namespace
}  // namespace lumivare::capture
