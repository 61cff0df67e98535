// The playback server's request head, as it judges what it read (at most
// 8 KiB), then the byte range against files of several sizes and the
// response head it writes. A part lies inside the file and is not empty.

#include <fmt/format.h>

#include "capture/playback/playback_http.hpp"
#include "fuzz_check.hpp"
#include "runtime/loopback_http.hpp"

using namespace lumivare;
using namespace lumivare::capture;

namespace {
// Handed to the judge as the server's own port; no socket is opened here. It is fixed so that an
// input is judged the same on every run.
constexpr std::uint16_t kPort = 43128;
// The small sizes sit at the edges of the range arithmetic: with 0 no part can pass the check
// below, and with 1 the only part that can is start 0, length 1.
constexpr std::uint64_t kSizes[] = {0, 1, 2, 44, 1'000, 32'044, 1ULL << 30};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > runtime::kLoopbackMaxHeadBytes) return 0;
  auto request = judge_playback_head(fuzz::as_text(data, size), kPort);
  if (!request) {
    // The error is itself the HTTP status, so it goes straight into the response head.
    const int code = request.error();
    fuzz::check(code == 400 || code == 403 || code == 404 || code == 405, "a refusal of another status");
    (void)write_playback_status(code, std::nullopt, "");
    return 0;
  }
  fuzz::check(is_allowed_playback_origin(request->origin), "a request from another origin was accepted");
  // A view into the request's own string, so the request has to outlive the loop.
  const std::optional<std::string_view> origin =
      request->origin ? std::optional<std::string_view>(*request->origin) : std::nullopt;
  for (const std::uint64_t file_size : kSizes) {
    const std::optional<std::string_view> range =
        request->range ? std::optional<std::string_view>(*request->range) : std::nullopt;
    const PlaybackRange chosen = parse_playback_range(range, file_size);
    switch (chosen.kind) {
      case RangeKind::whole:
        // Unlike a part, a whole file may be empty: size 0 passes with start 0 and length 0.
        fuzz::check(chosen.start == 0 && chosen.length == file_size, "the whole file is not the file");
        (void)write_playback_status(200, origin, fmt::format("Content-Length: {}\r\n", chosen.length));
        break;
      case RangeKind::part:
        // The start is compared first, so the subtraction cannot wrap below zero, and subtracting
        // avoids the overflow that start + length could meet. For size 44 and start 40 the length
        // may be 1 to 4; at 4 the last byte written below is 43.
        fuzz::check(chosen.length >= 1 && chosen.start < file_size && chosen.length <= file_size - chosen.start,
                    "a part outside the file");
        (void)write_playback_status(206, origin,
                                    fmt::format("Content-Range: bytes {}-{}/{}\r\n", chosen.start,
                                                chosen.start + chosen.length - 1, file_size));
        break;
      case RangeKind::unsatisfiable:
        (void)write_playback_status(416, origin, fmt::format("Content-Range: bytes */{}\r\n", file_size));
        break;
    }
  }
  return 0;
}
