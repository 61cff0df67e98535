// The bridge's replies in parts. The split finds the parts of any text
// without reading outside it; and for a reply value as the core writes it
// (compact JSON), the page's rebuilding of the parts form, without a base
// and then against the first reply as its base, gives back the value the
// whole text parses to.

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "shell/reply_composer.hpp"

using namespace lumivare;
using nlohmann::json;

namespace {

// What the page's bridge does with one reply: the value with each part put
// in its place, taken from the base's parts when the source is a number.
// The reply's own parts, in order, become what a later reply may name.
json rebuild(const std::string& wire, const std::vector<json>& base_parts, std::vector<json>& parts) {
  const json reply = json::parse(wire, nullptr, false);
  fuzz::check(!reply.is_discarded() && reply.is_object() && reply.value("ok", false), "a reply that does not parse");
  if (!reply.contains("parts")) return reply.at("value");
  json value = reply.at("value");
  for (const json& part : reply.at("parts")) {
    fuzz::check(part.is_array() && part.size() == 3, "a part of another shape");
    const json& source = part[2];
    json piece = source;
    if (source.is_number_unsigned()) {
      fuzz::check(source.get<std::size_t>() < base_parts.size(), "a part names no part of its base");
      piece = base_parts[source.get<std::size_t>()];
    }
    const std::int64_t index = part[1].get<std::int64_t>();
    json& place = part[0].is_null() ? value : value[part[0].get<std::string>()];
    if (index < 0) {
      place = piece;
    } else {
      fuzz::check(place.is_array() && static_cast<std::size_t>(index) < place.size(), "a part outside its array");
      place[static_cast<std::size_t>(index)] = piece;
    }
    parts.push_back(std::move(piece));
  }
  return value;
}

// Composes a copy of `value_text` made in a frame of its own, which is gone
// when the composer next reads what it kept: as the page's channel hands
// it a text that dies with its caller's frame.
[[gnu::noinline]] std::string compose_copy(shell::ReplyComposer& composer, std::optional<std::uint64_t> base,
                                           const std::string& value_text) {
  return composer.compose("capture_status", base, std::string(value_text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const json parsed = json::parse(text, nullptr, false);
  // The split trusts the text to be JSON (the core wrote it), so only in
  // JSON is every part an object; in any text it stays inside the text.
  std::size_t after = 0;
  for (const shell::ReplyPart& part : shell::find_reply_parts(text)) {
    fuzz::check(part.begin >= after && part.begin < part.end && part.end <= text.size(), "a part outside the text");
    fuzz::check(parsed.is_discarded() || (text[part.begin] == '{' && text[part.end - 1] == '}'),
                "a part of JSON that is not an object");
    after = part.end;
  }
  if (parsed.is_discarded()) return 0;
  const std::string value_text = parsed.dump(-1, ' ', false, json::error_handler_t::replace);
  const json expected = json::parse(value_text);
  shell::ReplyComposer composer(1);
  std::vector<json> first_parts;
  const json first = rebuild(compose_copy(composer, std::nullopt, value_text), {}, first_parts);
  fuzz::check(first == expected, "the rebuilt reply differs from the value");
  std::vector<json> second_parts;
  const json second = rebuild(compose_copy(composer, 1, value_text), first_parts, second_parts);
  fuzz::check(second == expected, "the reply rebuilt on its base differs from the value");
  return 0;
}
