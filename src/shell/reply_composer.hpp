#pragma once
// Large replies in parts. A page that polls a listing twice a second gets
// hundreds of kilobytes each time, nearly all of it what it got the last
// time; carried whole, the engine copies every byte several times on both
// sides of its process boundary, and the page parses all of it again.
//
// A large reply's parts are the object values of its top-level members and
// the object elements of its top-level arrays (or of the arrays those
// members hold). The page's bridge names the last reply of the same command
// it still holds (its base); each part of the new reply that is the same
// text as a part of that base is sent as the base part's number, and the
// bridge puts the value it parsed then in its place. The value the page
// gets is the one the whole text parses to, with the repeated parts shared
// between replies (the bridge freezes them).
//
// What goes to the bridge in place of {"ok":true,"value":V}:
//   {"ok":true,"id":N,"base":B,"value":S,"parts":[[member,index,source],...]}
// N numbers this reply; B is the base's number, or 0 when nothing is
// reused; S is V with every part written as 0; each part's member is the
// top-level member's name (null when V is an array), its index the element
// it is in that array (-1 for the member's own value), and its source the
// part's value itself or the number of the base's part with the same text.
// Parts are numbered in the order they come in the text.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumivare::shell {

// One part of a JSON text: where its value lies, and where it goes.
struct ReplyPart {
  std::size_t begin = 0;  // the value's first byte in the text
  std::size_t end = 0;    // one past its last byte
  // The member's name as it is written in the text, quotes and escapes
  // included; empty for an element of a top-level array.
  std::string_view member;
  std::int64_t index = -1;  // the element of the array it is in, or -1
  // The same bytes as the earlier text's part of the same number.
  bool repeated = false;
};

// The parts of a JSON text as the channel splits it, in text order; empty
// when the text is not an object or array, or when it is not well formed
// enough to split (nothing is then shared). `earlier` holds the parts this
// function found in an earlier text (whole objects each): where this one holds the same bytes as the earlier part of
// the same number, the part ends where that one did, so it is taken without
// reading through it (a poll repeats nearly all of the last one).
std::vector<ReplyPart> find_reply_parts(std::string_view text, std::span<const std::string_view> earlier = {});

// The replies a page has been sent in parts, by command. One per page: its
// numbers mean nothing to another document. Main thread only.
class ReplyComposer {
 public:
  // Texts below this size go whole: splitting them would save nothing.
  static constexpr std::size_t kMinimumSize = std::size_t{32} * 1024;
  // The replies kept per command for the bridge to name as its base.
  static constexpr std::size_t kKeptPerCommand = 2;

  // A smaller size lets a test show the parts with replies short enough to read.
  explicit ReplyComposer(std::size_t minimum_size = kMinimumSize) noexcept : minimum_size_(minimum_size) {}

  // What the bridge receives for a success of `command` whose value is
  // `value_text` (compact JSON), when its base for the command is `base`:
  // the parts form for a large text with parts, the whole envelope
  // otherwise.
  std::string compose(std::string_view command, std::optional<std::uint64_t> base, std::string value_text);

  // A new document starts without bases.
  void clear() noexcept { kept_.clear(); }

 private:
  struct Kept {
    std::uint64_t id = 0;
    // On the heap, so that its bytes stay where `parts` views them however
    // the record moves, short texts held inside the string included.
    std::unique_ptr<const std::string> text;
    std::vector<std::string_view> parts;  // into `*text`
  };
  const Kept* find(std::string_view command, std::uint64_t id) const;

  std::size_t minimum_size_;
  std::uint64_t next_id_ = 1;
  std::map<std::string, std::deque<Kept>, std::less<>> kept_;
};

}  // namespace lumivare::shell
