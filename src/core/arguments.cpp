/*
 * Reads single members of a command's JSON argument object as typed values, or answers a Rejection
 * that names the key and the command. Every reader looks its key up through find, which folds an
 * absent member and a null one into the same null pointer. The required readers turn that pointer
 * into a rejection, the optional ones into an empty optional. A present value of the wrong kind is
 * rejected by both, with the reason its read function gave.
 */
#include <fmt/format.h>

#include "base/json_record.hpp"
#include "core/dispatcher.hpp"

namespace lumivare {

std::string Arguments::describe_expected(const nlohmann::json& found, std::string_view expected) {
  return describe_type_mismatch(found, expected);
}

// The missing-key text becomes the reason inside mismatch's text, so the command is named twice:
// "invalid args `kind` for command `desktop_open_legal`: command desktop_open_legal missing
// required key kind".
Rejection Arguments::missing(std::string_view key) const {
  return mismatch(key, fmt::format("command {} missing required key {}", command_, key));
}

Rejection Arguments::mismatch(std::string_view key, std::string_view reason) const {
  return Rejection::text(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

// Arguments that are not a JSON object count as having no members. The pointer leads into object_,
// so it must not outlive it.
const nlohmann::json* Arguments::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  const auto found = object_.find(key);
  if (found == object_.end() || found->is_null()) return nullptr;
  return &*found;
}

namespace {
// A required argument: absent or null is the missing-key text, anything
// else goes through `read`.
template <class T, class Read>
std::expected<T, Rejection> read_required(const Arguments& args, const nlohmann::json* member, std::string_view key,
                                          Read read) {
  if (member == nullptr) return std::unexpected(args.missing(key));
  auto value = read(*member);
  if (!value) return std::unexpected(args.mismatch(key, value.error()));
  return std::move(*value);
}

template <class T, class Read>
std::expected<std::optional<T>, Rejection> read_optional(const Arguments& args, const nlohmann::json* member,
                                                         std::string_view key, Read read) {
  // A success that holds an empty optional, not an error.
  if (member == nullptr) return std::optional<T>();
  auto value = read(*member);
  if (!value) return std::unexpected(args.mismatch(key, value.error()));
  return std::optional<T>(std::move(*value));
}
}  // namespace

std::expected<std::string, Rejection> Arguments::text(std::string_view key) const {
  return read_required<std::string>(*this, find(key), key, read_string);
}

std::expected<std::optional<std::string>, Rejection> Arguments::optional_text(std::string_view key) const {
  return read_optional<std::string>(*this, find(key), key, read_string);
}

std::expected<bool, Rejection> Arguments::boolean(std::string_view key) const {
  return read_required<bool>(*this, find(key), key, read_bool);
}

std::expected<std::optional<std::uint64_t>, Rejection> Arguments::optional_u64(std::string_view key) const {
  return read_optional<std::uint64_t>(*this, find(key), key, read_u64);
}

// Takes a value of any JSON type, so it never rejects; the caller gets a copy.
std::expected<std::optional<nlohmann::json>, Rejection> Arguments::optional_value(std::string_view key) const {
  const nlohmann::json* member = find(key);
  if (member == nullptr) return std::optional<nlohmann::json>();
  return std::optional<nlohmann::json>(*member);
}

// read_word answers a position in `words`, and the result is the list's own entry there. The
// lambda borrows `words` only for the length of this call.
std::expected<std::string, Rejection> Arguments::word(std::string_view key,
                                                      std::span<const std::string_view> words) const {
  return read_required<std::string>(*this, find(key), key, [&](const nlohmann::json& value) -> JsonRead<std::string> {
    auto index = read_word(value, words);
    if (!index) return std::unexpected(index.error());
    return std::string(words[*index]);
  });
}

}  // namespace lumivare
