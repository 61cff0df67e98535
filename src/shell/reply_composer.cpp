#include "shell/reply_composer.hpp"

#include <cstring>
#include <iterator>
#include <memory>

#include <fmt/format.h>

#include "shell/page_channel.hpp"

namespace lumivare::shell {
namespace {

// A forward-only reader of JSON text that finds where values end. It
// trusts the text to be JSON (the program wrote it) and only gives up,
// answering false, where it could not go on.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::size_t at() const noexcept { return at_; }
  std::string_view rest() const noexcept { return text_.substr(at_); }
  void skip(std::size_t count) noexcept { at_ += count; }
  bool done() const noexcept { return at_ >= text_.size(); }
  char peek() const noexcept { return done() ? '\0' : text_[at_]; }

  void skip_space() noexcept {
    while (!done() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
  }

  bool take(char expected) noexcept {
    skip_space();
    if (peek() != expected) return false;
    ++at_;
    return true;
  }

  // Past the string that starts here; false when it does not end.
  bool skip_string() noexcept {
    if (peek() != '"') return false;
    std::size_t from = at_ + 1;
    for (;;) {
      const void* found = std::memchr(text_.data() + from, '"', text_.size() - from);
      if (found == nullptr) return false;
      const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
      std::size_t backslashes = 0;
      while (quote - backslashes > at_ + 1 && text_[quote - backslashes - 1] == '\\') ++backslashes;
      from = quote + 1;
      if (backslashes % 2 == 0) {
        at_ = from;
        return true;
      }
    }
  }

  // Past the value that starts here (after any space); false when the
  // text ends inside it.
  bool skip_value() noexcept {
    skip_space();
    if (peek() == '"') return skip_string();
    if (peek() != '{' && peek() != '[') {
      // A number, true, false or null: up to the next delimiter.
      const std::size_t start = at_;
      while (!done() && std::strchr(",]} \t\n\r", text_[at_]) == nullptr) ++at_;
      return at_ != start;
    }
    std::size_t depth = 0;
    while (!done()) {
      const char c = text_[at_];
      if (c == '"') {
        if (!skip_string()) return false;
        continue;
      }
      ++at_;
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return true;
      }
    }
    return false;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

struct Found {
  std::vector<ReplyPart> parts;
  std::span<const std::string_view> earlier;
};

// Past the value that starts here, kept as a part of `member` when it is an
// object. A value that opens with the whole text of the earlier part of the
// same number is that text: the scanner would stop at its last byte too.
bool scan_value(Scanner& scanner, std::string_view member, std::int64_t index, Found& found) {
  scanner.skip_space();
  const std::size_t begin = scanner.at();
  if (scanner.peek() != '{') return scanner.skip_value();
  const std::size_t number = found.parts.size();
  const bool repeated = number < found.earlier.size() && scanner.rest().starts_with(found.earlier[number]);
  if (repeated) {
    scanner.skip(found.earlier[number].size());
  } else if (!scanner.skip_value()) {
    return false;
  }
  found.parts.push_back(ReplyPart{begin, scanner.at(), member, index, repeated});
  return true;
}

// The object elements of the array that starts here, as parts of `member`.
bool scan_array(Scanner& scanner, std::string_view member, Found& found) {
  if (!scanner.take('[')) return false;
  if (scanner.take(']')) return true;
  for (std::int64_t index = 0;; ++index) {
    if (!scan_value(scanner, member, index, found)) return false;
    if (scanner.take(']')) return true;
    if (!scanner.take(',')) return false;
  }
}

bool scan_object(Scanner& scanner, std::string_view text, Found& found) {
  if (!scanner.take('{')) return false;
  if (scanner.take('}')) return true;
  for (;;) {
    scanner.skip_space();
    const std::size_t name_begin = scanner.at();
    if (!scanner.skip_string()) return false;
    const std::string_view member = text.substr(name_begin, scanner.at() - name_begin);
    if (!scanner.take(':')) return false;
    scanner.skip_space();
    if (scanner.peek() == '[') {
      if (!scan_array(scanner, member, found)) return false;
    } else if (!scan_value(scanner, member, -1, found)) {
      return false;
    }
    if (scanner.take('}')) return true;
    if (!scanner.take(',')) return false;
  }
}

}  // namespace

std::vector<ReplyPart> find_reply_parts(std::string_view text, std::span<const std::string_view> earlier) {
  Found found{{}, earlier};
  Scanner scanner(text);
  scanner.skip_space();
  const bool whole = scanner.peek() == '{' ? scan_object(scanner, text, found) : scan_array(scanner, {}, found);
  scanner.skip_space();
  if (!whole || !scanner.done()) found.parts.clear();
  return std::move(found.parts);
}

const ReplyComposer::Kept* ReplyComposer::find(std::string_view command, std::uint64_t id) const {
  const auto found = kept_.find(command);
  if (found == kept_.end()) return nullptr;
  for (const Kept& kept : found->second) {
    if (kept.id == id) return &kept;
  }
  return nullptr;
}

std::string ReplyComposer::compose(std::string_view command, std::optional<std::uint64_t> base,
                                   std::string value_text) {
  if (value_text.size() < minimum_size_) return reply_envelope_text(std::move(value_text));
  const Kept* from = base ? find(command, *base) : nullptr;
  // The parts found here are kept as views into this text, so it goes to
  // the heap first: moving what owns it then never moves its bytes, as a
  // move of a short string held in itself would.
  auto owned = std::make_unique<std::string>(std::move(value_text));
  const std::string_view text = *owned;
  const std::vector<ReplyPart> parts =
      find_reply_parts(text, from != nullptr ? std::span(from->parts) : std::span<const std::string_view>());
  if (parts.empty()) return reply_envelope_text(std::move(*owned));

  Kept kept{next_id_++, {}, {}};
  kept.parts.reserve(parts.size());
  // The value with its parts written as 0 goes straight into the envelope;
  // the list of parts follows it.
  std::string wire = fmt::format(R"({{"ok":true,"id":{},"base":{},"value":)", kept.id, from != nullptr ? from->id : 0);
  std::string listing;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const ReplyPart& part = parts[i];
    const std::string_view part_text = text.substr(part.begin, part.end - part.begin);
    wire.append(text.substr(copied, part.begin - copied));
    wire.push_back('0');
    copied = part.end;

    // The base part in the same place first: a poll mostly repeats the
    // last one element for element.
    std::optional<std::size_t> same;
    if (from != nullptr) {
      if (part.repeated || (i < from->parts.size() && from->parts[i] == part_text)) {
        same = i;
      } else {
        for (std::size_t j = 0; j < from->parts.size() && !same; ++j) {
          if (from->parts[j] == part_text) same = j;
        }
      }
    }
    listing.append(i == 0 ? "[" : ",[");
    listing.append(part.member.empty() ? std::string_view("null") : part.member);
    fmt::format_to(std::back_inserter(listing), ",{},", part.index);
    if (same) {
      fmt::format_to(std::back_inserter(listing), "{}", *same);
    } else {
      listing.append(part_text);
    }
    listing.push_back(']');
    kept.parts.push_back(part_text);
  }
  wire.append(text.substr(copied));
  wire.append(R"(,"parts":[)").append(listing).append("]}");

  kept.text = std::move(owned);
  std::deque<Kept>& list = kept_[std::string(command)];
  list.push_back(std::move(kept));
  while (list.size() > kKeptPerCommand) list.pop_front();
  return wire;
}

}  // namespace lumivare::shell
