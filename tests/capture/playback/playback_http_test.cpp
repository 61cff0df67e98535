/*
 * Runs the playback server's text functions over tables of strings, with no socket or file
 * involved. A Range value is parsed against a file size, a request head is judged against the
 * listening port, and a response head is written out as text. In the two tables each row stands
 * alone, and its input goes into the trace so that a failing row can be told from its neighbours.
 * The status test compares complete strings, which fixes the order of the headers as well as their
 * text.
 */
#include "capture/playback/playback_http.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivare::capture {
namespace {

TEST(PlaybackRangeTest, ReadsOneBytesRange) {
  struct Case {
    std::optional<std::string_view> range;
    std::uint64_t size;
    PlaybackRange expected;
  };
  // Takes a length, not a last position: "bytes=0-1" covers two bytes, so it is part(0, 2).
  const auto part = [](std::uint64_t start, std::uint64_t length) {
    return PlaybackRange{.start = start, .length = length, .kind = RangeKind::part};
  };
  // Start and length matter here too, because the whole struct is compared with the parser's
  // answer.
  const PlaybackRange none{.start = 0, .length = 0, .kind = RangeKind::unsatisfiable};
  // An end past the file is clipped: 10-5000 of 1000 bytes leaves 1000 - 10 = 990. A suffix counts
  // back from the end, so -100 starts at 900, and -2000 is cut to the full file but still counts
  // as a part. 2^64 as a start does not fit std::uint64_t and is unsatisfiable, while 2^64 - 1 as
  // an end fits and is clipped to 999. An empty file cannot satisfy even "bytes=0-".
  const std::vector<Case> cases{
      {std::nullopt, 1000, {.start = 0, .length = 1000, .kind = RangeKind::whole}},
      {"bytes=0-", 1000, part(0, 1000)},
      {"bytes=0-999", 1000, part(0, 1000)},
      {"bytes=10-5000", 1000, part(10, 990)},
      {"bytes=-100", 1000, part(900, 100)},
      {"bytes=-2000", 1000, part(0, 1000)},
      {"BYTES=0-1", 1000, part(0, 2)},
      {"bytes=1000-", 1000, none},
      {"bytes=5-4", 1000, none},
      {"bytes=0-1,5-6", 1000, none},
      {"items=0-1", 1000, none},
      {"bytes=-0", 1000, none},
      {"bytes=-", 1000, none},
      {"bytes 0-1", 1000, none},
      {"bytes=0", 1000, none},
      {"bytes=+1-2", 1000, none},
      {"bytes= 1-2", 1000, none},
      {"bytes=18446744073709551616-", 1000, none},
      {"bytes=0-18446744073709551615", 1000, part(0, 1000)},
      {"bytes=0-", 0, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range ? std::string(*c.range) : "no range");
    EXPECT_EQ(parse_playback_range(c.range, c.size), c.expected);
  }
}

TEST(PlaybackHeadTest, ChecksTheRequestLineBeforeTheHeaders) {
  const std::string token = "0d6f8a52-3c1e-4b7a-9f10-2a4c6e8b0d13";
  // Must name the port handed to judge_playback_head below; the row with 5001 is refused for that
  // reason alone.
  const std::string host = "Host: 127.0.0.1:5000\r\n";
  struct Case {
    std::string head;
    int status;  // 0: accepted
  };
  // The row "GET /" with a malformed header line gives 404, not 400, which shows that the target
  // is judged first. A Range value may have 128 characters: "bytes=" takes 6, so 122 digits pass
  // and 123 do not. The digits need not form a usable range at this stage. A second Host, Origin,
  // Range or Content-Length is refused even when both values agree.
  const std::vector<Case> cases{
      {"GET /" + token + " HTTP/1.1\r\n" + host + "\r\n", 0},
      {"HEAD /" + token + " HTTP/1.0\r\n" + host + "Range: bytes=0-1\r\n\r\n", 0},
      {"GET /" + token + " HTTP/1.1\r\n" + host + "Origin: lumivare://localhost\r\n\r\n", 0},
      {"GET /" + token + " HTTP/1.1\r\n" + host + "Origin: http://localhost\r\n\r\n", 0},
      {"GET /" + token + " HTTP/1.1\r\n" + host + "Origin: https://localhost\r\n\r\n", 0},
      {"GET /" + token + " HTTP/1.1\r\n" + host + "Content-Length: 0\r\nX-Other: anything\r\n\r\n", 0},
      {"GET /" + token + " HTTP/1.1\r\nhOsT:  127.0.0.1:5000 \t\r\n\r\n", 0},
      {"POST /" + token + " HTTP/1.1\r\nHost: localhost:5000\r\n\r\n", 405},
      {"get /" + token + " HTTP/1.1\r\n" + host + "\r\n", 405},
      {"GET /" + token + " HTTP/2.0\r\n" + host + "\r\n", 400},
      {"GET  /" + token + " HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET /" + token + "\r\n" + host + "\r\n", 400},
      {"GET /" + token + "?x=1 HTTP/1.1\r\n" + host + "\r\n", 404},
      {"GET /0D6F8A52-3C1E-4B7A-9F10-2A4C6E8B0D13 HTTP/1.1\r\n" + host + "\r\n", 404},
      {"GET / HTTP/1.1\r\nBad Line\r\n\r\n", 404},
      {"GET /" + token + " HTTP/1.1\r\nHost: localhost:5000\r\n\r\n", 400},
      {"GET /" + token + " HTTP/1.1\r\nHost: 127.0.0.1:5001\r\n\r\n", 400},
      {"GET /" + token + " HTTP/1.1\r\n\r\n", 400},
      {"GET /" + token + " HTTP/1.1\r\n" + host + host + "\r\n", 400},
      {"GET /" + token + " HTTP/1.1\r\n" + host + "Origin: a\r\nOrigin: a\r\n\r\n", 400},
      {"GET /" + token + " HTTP/1.1\r\n" + host + "Range: a\r\nRange: a\r\n\r\n", 400},
      {"GET /" + token + " HTTP/1.1\r\n" + host + "Range: bytes=" + std::string(123, '1') + "\r\n\r\n", 400},
      {"GET /" + token + " HTTP/1.1\r\n" + host + "Range: bytes=" + std::string(122, '1') + "\r\n\r\n", 0},
      {"GET /" + token + " HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\n", 400},
      {"GET /" + token + " HTTP/1.1\r\n" + host + "Content-Length: 0\r\nContent-Length: 0\r\n\r\n", 400},
      {"GET /" + token + " HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", 400},
      {"GET /" + token + " HTTP/1.1\r\n" + host + "No colon\r\n\r\n", 400},
      {"GET /" + token + " HTTP/1.1\r\n" + host + ": empty name\r\n\r\n", 400},
      {"GET /" + token + " HTTP/1.1\r\n" + host + "Bad_Name: x\r\n\r\n", 400},
      {"GET /" + token + " HTTP/1.1\r\n" + host + "X: a\x01z\r\n\r\n", 400},
      {"GET /" + token + " HTTP/1.1\r\n" + host + "X: a\x7fz\r\n\r\n", 400},
      {"GET /" + token + " HTTP/1.1\r\n" + host + "X: caf\xc3\xa9\r\n\r\n", 400},
      {"GET /" + token + " HTTP/1.1\r\n" + host + "Origin: https://example.com\r\n\r\n", 403},
      {"GET /" + token + " HTTP/1.1\r\n" + host + "Origin: null\r\n\r\n", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    // The error is the HTTP status itself, which leaves 0 free to mean accepted.
    auto judged = judge_playback_head(c.head, 5000);
    EXPECT_EQ(judged ? 0 : judged.error(), c.status);
  }
}

TEST(PlaybackStatusTest, WritesTheFixedHeadersInOrder) {
  // Without an origin neither the Access-Control-Allow-Origin line nor Vary appears. The extra
  // lines bring their own line ends, and the function adds the closing blank line.
  EXPECT_EQ(write_playback_status(404, std::nullopt, "Content-Length: 0\r\n"),
            "HTTP/1.1 404 Not Found\r\nConnection: close\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Length: 0\r\n\r\n");
  // With an origin, its two lines go between the fixed headers and the caller's extra lines.
  EXPECT_EQ(write_playback_status(416, "lumivare://localhost", "Content-Length: 0\r\nContent-Range: bytes */9\r\n"),
            "HTTP/1.1 416 Range Not Satisfiable\r\nConnection: close\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nAccess-Control-Allow-Origin: lumivare://localhost\r\nVary: Origin\r\n"
            "Content-Length: 0\r\nContent-Range: bytes */9\r\n\r\n");
}

}  // namespace
}  // namespace lumivare::capture
