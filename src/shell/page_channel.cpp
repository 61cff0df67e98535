/*
 * Judges what the page sends and writes the texts that go back to it. A message becomes a
 * PageMessage whose kind settles which fields are filled; its key is only extracted there, and
 * invoke_key_matches has to compare it separately. Grants pass through the catalogue into pairs of
 * command and windows, and the permission checks look only at those pairs and the caller's origin.
 * EventListeners alone keeps state between calls, and it takes no lock.
 */
#include "shell/page_channel.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/json_members.hpp"
#include "base/json_writer.hpp"
#include "base/strict_json.hpp"

namespace lumivare::shell {
namespace {

// Both views point at string literals, so a command handed out by command_for_permission stays
// valid after the call.
struct CatalogueEntry {
  std::string_view permission;
  std::string_view command;
};

// Every permission the shell knows. Only what the configuration grants is
// ever allowed; a command without an entry here can never be granted.
constexpr std::array<CatalogueEntry, 3> kCatalogue = {{
    {"event:allow-listen", "plugin:event|listen"},
    {"event:allow-unlisten", "plugin:event|unlisten"},
    {"window:allow-start-dragging", "plugin:window|start_dragging"},
}};

}  // namespace

bool is_page_origin_uri(std::string_view uri) noexcept {
  if (!uri.starts_with(kPageOrigin)) return false;
  const std::string_view rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string_view page_request_path(std::string_view uri) noexcept {
  const std::size_t authority = uri.find("://");
  if (authority == std::string_view::npos) return "/";
  std::string_view rest = uri.substr(authority + 3);
  const std::size_t path_start = rest.find_first_of("/?#");
  if (path_start == std::string_view::npos || rest[path_start] != '/') return "/";
  rest = rest.substr(path_start);
  const std::size_t path_end = rest.find_first_of("?#");
  return rest.substr(0, path_end);
}

std::optional<PageMessage> parse_page_message(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& object = *parsed;
  const std::string* kind = json_string_at(object, "kind");
  const std::string* key = json_string_at(object, "key");
  if (kind == nullptr || key == nullptr) return std::nullopt;
  PageMessage message;
  message.key = *key;
  if (*kind == "invoke") {
    const std::string* command = json_string_at(object, "cmd");
    if (command == nullptr) return std::nullopt;
    message.kind = PageMessage::Kind::invoke;
    message.command = *command;
    const auto args = object.find("args");
    if (args != object.end() && !args->is_null()) message.arguments = *args;
    if (const auto base = object.find("base"); base != object.end()) {
      // The composer writes base 0 for a reply built on no earlier one, so 0 is no usable id. A
      // zero, negative, fractional or null base rejects the whole message.
      if (!base->is_number_unsigned() || base->get<std::uint64_t>() == 0) return std::nullopt;
      message.base = base->get<std::uint64_t>();
    }
  } else if (*kind == "alert" || *kind == "confirm") {
    const std::string* body = json_string_at(object, "message");
    if (body == nullptr) return std::nullopt;
    message.kind = *kind == "alert" ? PageMessage::Kind::alert : PageMessage::Kind::confirm;
    message.text = *body;
  } else if (*kind == "open") {
    const std::string* url = json_string_at(object, "url");
    if (url == nullptr) return std::nullopt;
    message.kind = PageMessage::Kind::open_link;
    message.url = *url;
  } else {
    return std::nullopt;
  }
  return message;
}

bool invoke_key_matches(std::string_view expected, std::string_view given) noexcept {
  // An empty expected key matches nothing, not even an empty given one. A difference in length
  // returns early.
  if (expected.empty() || expected.size() != given.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Differing bits pile up and are never cleared, so one unequal byte is enough: 'a' ^ 'b'
    // leaves 3 whatever follows.
    difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
  }
  return difference == 0;
}

std::optional<std::string_view> command_for_permission(std::string_view permission) noexcept {
  for (const CatalogueEntry& entry : kCatalogue) {
    if (entry.permission == permission) return entry.command;
  }
  return std::nullopt;
}

// All or nothing: the first unknown name discards what was already resolved. Repeated grants stay
// separate entries, and one without windows allows nothing.
ShellResult<std::vector<ResolvedPermission>> resolve_permissions(std::span<const PermissionRequest> grants) {
  std::vector<ResolvedPermission> resolved;
  for (const PermissionRequest& grant : grants) {
    const auto command = command_for_permission(grant.permission);
    if (!command) return shell_failure(fmt::format("unknown permission {}", grant.permission));
    resolved.push_back(ResolvedPermission{std::string(*command), grant.windows});
  }
  return resolved;
}

bool is_shell_command(std::string_view name) noexcept { return name.starts_with("plugin:"); }

std::string not_allowed_by_acl_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

bool shell_command_allowed(std::span<const ResolvedPermission> permissions, std::string_view command,
                           const CallOrigin& origin) {
  if (!origin.own_origin) return false;
  // One entry has to match both command and window; grants for different windows are never
  // combined. Labels compare exactly, without wildcards.
  return std::any_of(permissions.begin(), permissions.end(), [&](const ResolvedPermission& permission) {
    return permission.command == command &&
           std::find(permission.windows.begin(), permission.windows.end(), origin.window) != permission.windows.end();
  });
}

bool program_command_allowed(std::span<const std::string> windows, const CallOrigin& origin) {
  return origin.own_origin && std::find(windows.begin(), windows.end(), origin.window) != windows.end();
}

// The ranges are spelled out, so the result doesn't depend on the locale. Quotes and backslashes
// stay out, which event_delivery_script relies on.
bool is_valid_event_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

bool EventListeners::remove(const std::string& event, std::uint64_t id) {
  const auto found = listeners_.find(event);
  if (found == listeners_.end() || found->second.erase(id) == 0) return false;
  // has() looks only for the name, so an empty set left behind would still count as a listener.
  if (found->second.empty()) listeners_.erase(found);
  return true;
}

bool EventListeners::has(std::string_view event) const { return listeners_.find(event) != listeners_.end(); }

// The leading test makes the script do nothing where the bridge object is absent. The payload goes
// in unescaped as an expression.
std::string event_delivery_script(std::string_view name, std::string_view payload_json) {
  // The name holds only characters that need no escaping in a JS string.
  return fmt::format("window.__LUMIVARE_INTERNALS__&&window.__LUMIVARE_INTERNALS__.emit(\"{}\",{});", name,
                     payload_json);
}

std::string reply_envelope(bool ok, const nlohmann::json& value) {
  JsonWriter writer;
  writer.begin_object().key("ok").boolean(ok).key(ok ? "value" : "error").write_value(value).end_object();
  return writer.take();
}

std::string reply_envelope_text(std::string value_text) {
  constexpr std::string_view kOpening = R"({"ok":true,"value":)";
  // Room for the opening and the closing brace up front, so neither insertion reallocates: a
  // 3-byte value needs 3 + 19 + 1 = 23 bytes. The value itself isn't checked.
  value_text.reserve(value_text.size() + kOpening.size() + 1);
  value_text.insert(0, kOpening);
  value_text.push_back('}');
  return value_text;
}

}  // namespace lumivare::shell
