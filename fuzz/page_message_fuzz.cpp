// The page's messages to the shell (the bridge's invocations, dialogs and
// links), as the shell reads each one before it looks at its key. A message
// is a JSON object with string members "kind" and "key" and, by kind, the
// string "cmd" (with "args", absent or null read as {}, and "base", a
// reply's number above 0), "message" or "url"; other members are ignored.
// What the reader takes is exactly what the text says, and writing it again
// reads back to the same message; everything else is refused, nothing
// between.

#include <string>

#include <nlohmann/json.hpp>

#include "base/json_writer.hpp"
#include "base/strict_json.hpp"
#include "fuzz_check.hpp"
#include "shell/page_channel.hpp"

using namespace lumivare;
using Kind = shell::PageMessage::Kind;

namespace {

const std::string* string_member(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// The kind's word and the member that kind needs, or nothing for a word
// the shell does not know.
struct KindWord {
  Kind kind;
  const char* word;
  const char* member;
};
constexpr KindWord kKinds[] = {
    {Kind::invoke, "invoke", "cmd"},
    {Kind::alert, "alert", "message"},
    {Kind::confirm, "confirm", "message"},
    {Kind::open_link, "open", "url"},
};

const KindWord* kind_of(const std::string& word) {
  for (const KindWord& entry : kKinds) {
    if (word == entry.word) return &entry;
  }
  return nullptr;
}

const KindWord& entry_of(Kind kind) {
  for (const KindWord& entry : kKinds) {
    if (entry.kind == kind) return entry;
  }
  std::abort();
}

// Whether the text is a message the shell takes, judged from its members
// alone.
bool is_a_message(const nlohmann::json& object) {
  const std::string* kind = string_member(object, "kind");
  if (kind == nullptr || string_member(object, "key") == nullptr) return false;
  const KindWord* entry = kind_of(*kind);
  if (entry == nullptr || string_member(object, entry->member) == nullptr) return false;
  if (entry->kind != Kind::invoke) return true;
  const auto base = object.find("base");
  return base == object.end() || (base->is_number_unsigned() && base->get<std::uint64_t>() != 0);
}

// The message as the page writes it.
std::string written(const shell::PageMessage& message) {
  const KindWord& entry = entry_of(message.kind);
  JsonWriter writer;
  writer.begin_object().key("kind").string(entry.word).key("key").string(message.key);
  switch (message.kind) {
    case Kind::invoke:
      writer.key("cmd").string(message.command).key("args").write_value(message.arguments);
      if (message.base) writer.key("base").u64(*message.base);
      break;
    case Kind::alert:
    case Kind::confirm:
      writer.key("message").string(message.text);
      break;
    case Kind::open_link:
      writer.key("url").string(message.url);
      break;
  }
  writer.end_object();
  return writer.take();
}

bool same(const shell::PageMessage& a, const shell::PageMessage& b) {
  return a.kind == b.kind && a.key == b.key && a.command == b.command && a.arguments == b.arguments &&
         a.base == b.base && a.text == b.text && a.url == b.url;
}

// Every member the message holds is the text's own.
void check_taken_from(const shell::PageMessage& message, const nlohmann::json& object) {
  const KindWord& entry = entry_of(message.kind);
  fuzz::check(*string_member(object, "kind") == entry.word, "the kind is not the text's");
  fuzz::check(*string_member(object, "key") == message.key, "the key is not the text's");
  const std::string& member = *string_member(object, entry.member);
  switch (message.kind) {
    case Kind::invoke: {
      fuzz::check(member == message.command, "the command is not the text's");
      const auto args = object.find("args");
      const bool empty = args == object.end() || args->is_null();
      fuzz::check(message.arguments == (empty ? nlohmann::json::object() : *args), "the arguments are not the text's");
      const auto base = object.find("base");
      fuzz::check(base == object.end() ? !message.base : message.base == base->get<std::uint64_t>(),
                  "the base is not the text's");
      break;
    }
    case Kind::alert:
    case Kind::confirm:
      fuzz::check(member == message.text, "the dialog's text is not the text's");
      break;
    case Kind::open_link:
      fuzz::check(member == message.url, "the link is not the text's");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto message = shell::parse_page_message(text);
  auto parsed = parse_strict_json(text);
  const bool expected = parsed && parsed->is_object() && is_a_message(*parsed);
  fuzz::check(message.has_value() == expected, message ? "a message that is not one is taken" : "a message is refused");
  if (!message) return 0;
  check_taken_from(*message, *parsed);

  const std::string again_text = written(*message);
  auto again = shell::parse_page_message(again_text);
  fuzz::check(again.has_value(), "the message written again is refused");
  fuzz::check(same(*again, *message), "the message written again reads differently");
  fuzz::check(written(*again) == again_text, "the message is written differently again");
  (void)shell::invoke_key_matches("k3y-0f-the-page", message->key);
  return 0;
}
