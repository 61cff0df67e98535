/*
 * Turns a raw request head into a typed request or a refusal status, a Range value into a byte
 * span, and an answer into head text. The first broken rule picks the status, and the request line
 * is settled before the headers are read. The range stays text in the request because it can be
 * resolved only once the caller knows the file's size. The functions share no state.
 */
#include "capture/playback/playback_http.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "runtime/loopback_http.hpp"
#include "shell/page_channel.hpp"

namespace lumivare::capture {
namespace {

constexpr std::size_t kMaxRangeBytes = 128;

// Codes outside this list read as "Internal Server Error", so a new status needs its own case
// here.
std::string_view reason_phrase(int code) noexcept {
  switch (code) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Internal Server Error";
  }
}

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Narrower than HTTP's own token rule: a name with an underscore is refused.
bool is_header_name(std::string_view name) noexcept {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string_view trim_blanks(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_clean_value(std::string_view value) noexcept {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // char may be signed, so without the cast a byte such as 0x80 could compare as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
  });
}

// Digits only, fitting in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) noexcept {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value over 18446744073709551615 gives an out-of-range error, so it is refused rather than
  // wrapped.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool is_allowed_playback_origin(std::optional<std::string_view> origin) noexcept {
  if (!origin) return true;
  return std::find(shell::kPageOrigins.begin(), shell::kPageOrigins.end(), *origin) != shell::kPageOrigins.end();
}

std::expected<PlaybackRequest, int> judge_playback_head(std::string_view head, std::uint16_t port) {
  if (!head.ends_with("\r\n\r\n")) return std::unexpected(400);
  if (std::any_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return std::unexpected(400);
  }
  // The closing CRLF CRLF is cut off so that the lines read below are the request line and the
  // headers alone.
  runtime::HeadLineIterator lines{head.substr(0, head.size() - 4)};
  const auto request_line = runtime::next_head_line(lines);
  if (!request_line) return std::unexpected(400);

  // Exactly three parts at single spaces.
  const std::size_t first = request_line->find(' ');
  // Without a first space both positions are npos and the line is refused. For "GET /x HTTP/1.1"
  // they are 3 and 6, so the target starts at 4 and is 2 long.
  const std::size_t second = first == std::string_view::npos ? first : request_line->find(' ', first + 1);
  if (second == std::string_view::npos || request_line->find(' ', second + 1) != std::string_view::npos) {
    return std::unexpected(400);
  }
  const std::string_view method = request_line->substr(0, first);
  const std::string_view target = request_line->substr(first + 1, second - first - 1);
  const std::string_view version = request_line->substr(second + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::unexpected(400);
  PlaybackRequest request;
  if (method == "GET") {
    request.method = PlaybackMethod::get;
  } else if (method == "HEAD") {
    request.method = PlaybackMethod::head;
  } else {
    // The version was checked first, so a POST with an unknown version gets 400, not 405.
    return std::unexpected(405);
  }
  if (!target.starts_with('/') || !is_uuid_v4(target.substr(1))) return std::unexpected(404);
  request.token = std::string(target.substr(1));

  std::optional<std::string_view> host;
  bool content_length = false;
  while (auto line = runtime::next_head_line(lines)) {
    auto split = runtime::split_header_line(*line);
    if (!split) return std::unexpected(400);
    const std::string_view name = split->first;
    const std::string_view value = trim_blanks(split->second);
    if (!is_header_name(name) || !is_clean_value(value)) return std::unexpected(400);
    // Together with the Content-Length rule below, this refuses requests that announce a body, so
    // nothing after the head has to be read.
    if (equals_ignoring_case(name, "transfer-encoding")) return std::unexpected(400);
    if (equals_ignoring_case(name, "content-length")) {
      if (content_length || value != "0") return std::unexpected(400);
      content_length = true;
    } else if (equals_ignoring_case(name, "range")) {
      if (request.range || value.size() > kMaxRangeBytes) return std::unexpected(400);
      request.range = std::string(value);
    } else if (equals_ignoring_case(name, "origin")) {
      if (request.origin) return std::unexpected(400);
      request.origin = std::string(value);
    } else if (equals_ignoring_case(name, "host")) {
      if (host) return std::unexpected(400);
      host = value;
    }
  }
  if (!host || *host != fmt::format("127.0.0.1:{}", port)) return std::unexpected(400);
  if (!is_allowed_playback_origin(request.origin)) return std::unexpected(403);
  return request;
}

PlaybackRange parse_playback_range(std::optional<std::string_view> range, std::uint64_t size) {
  if (!range) return PlaybackRange{.start = 0, .length = size, .kind = RangeKind::whole};
  constexpr PlaybackRange unsatisfiable{.start = 0, .length = 0, .kind = RangeKind::unsatisfiable};
  // An empty file has no last byte, and size - 1 below would wrap around.
  if (size == 0) return unsatisfiable;
  const std::size_t equals = range->find('=');
  if (equals == std::string_view::npos || !equals_ignoring_case(range->substr(0, equals), "bytes")) {
    return unsatisfiable;
  }
  const std::string_view byte_range = range->substr(equals + 1);
  const std::size_t dash = byte_range.find('-');
  if (dash == std::string_view::npos) return unsatisfiable;
  const std::string_view first_text = byte_range.substr(0, dash);
  // A list such as "0-1,5-6" splits at its first dash and leaves "1,5-6" here, which parse_number
  // refuses, so several ranges are unsatisfiable.
  const std::string_view last_text = byte_range.substr(dash + 1);
  std::uint64_t start = 0;
  std::uint64_t end = size - 1;
  if (!first_text.empty()) {
    auto first = parse_number(first_text);
    if (!first) return unsatisfiable;
    start = *first;
    if (!last_text.empty()) {
      auto last = parse_number(last_text);
      if (!last) return unsatisfiable;
      // An end past the file is cut back: with size 1000, "900-5000" ends at 999 and gives 100
      // bytes.
      end = std::min(*last, size - 1);
    }
  } else {
    auto suffix = parse_number(last_text);
    if (!suffix || *suffix == 0) return unsatisfiable;
    // Counts from the end of the file: with size 1000, "-200" starts at 800, and "-5000" starts at
    // 0 where the subtraction would wrap.
    start = *suffix > size ? 0 : size - *suffix;
  }
  // Refuses a start at or past the end ("1000-" for size 1000) and a reversed range ("5-2"), which
  // also keeps the unsigned length below from wrapping.
  if (start >= size || end < start) return unsatisfiable;
  return PlaybackRange{.start = start, .length = end - start + 1, .kind = RangeKind::part};
}

std::string write_playback_status(int code, std::optional<std::string_view> origin, std::string_view headers) {
  std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n", code,
      reason_phrase(code));
  // The answer differs by Origin, and Vary tells caches not to reuse it for another one.
  if (origin) head += fmt::format("Access-Control-Allow-Origin: {}\r\nVary: Origin\r\n", *origin);
  head += headers;
  head += "\r\n";
  return head;
}

}  // namespace lumivare::capture
