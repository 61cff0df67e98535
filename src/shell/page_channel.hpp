#pragma once
// The rules of the channel between the page and the shell, free of any
// toolkit: what a page message holds, which calls the shell accepts from
// where, the permission catalogue of the shell's own commands, event names
// and the listeners a page has registered.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell_error.hpp"

namespace lumivare::shell {

// The program's own page origin: a URI scheme of its own whose requests
// the shell answers from the embedded assets.
inline constexpr std::string_view kPageScheme = "lumivare";
inline constexpr std::string_view kPageOrigin = "lumivare://localhost";
// The page's origin in each form a request from it may carry: the custom
// scheme its assets come from, and the http and https forms of its host.
inline constexpr std::array<std::string_view, 3> kPageOrigins{kPageOrigin, "http://localhost", "https://localhost"};

// True when `uri` is on the program's own page origin (exactly that scheme
// and host, no port, no user).
bool is_page_origin_uri(std::string_view uri) noexcept;

// The path of a page-origin URI as the webview asks for it, still
// percent-encoded, without query or fragment; "/" when it has none.
std::string_view page_request_path(std::string_view uri) noexcept;

// One message the page scripts post to the shell.
struct PageMessage {
  enum class Kind { invoke, alert, confirm, open_link };
  Kind kind = Kind::invoke;
  std::string key;                                      // the invoke key the page was given
  std::string command;                                  // invoke: the command's name
  nlohmann::json arguments = nlohmann::json::object();  // invoke: absent or null becomes {}
  std::optional<std::uint64_t> base;                    // invoke: the last reply in parts the page holds
  std::string text;                                     // alert, confirm: the message
  std::string url;                                      // open_link: the link's absolute URL
};

// The message's JSON text as the page scripts write it, or nothing when it
// is not one.
std::optional<PageMessage> parse_page_message(std::string_view text);

// Compares in time independent of where the texts differ.
bool invoke_key_matches(std::string_view expected, std::string_view given) noexcept;

// A grant of the configuration: a permission of the shell's catalogue and
// the exact labels of the windows it applies to.
struct PermissionRequest {
  std::string permission;
  std::vector<std::string> windows;
};

// A shell command that pages may call, with the windows it applies to.
struct ResolvedPermission {
  std::string command;
  std::vector<std::string> windows;
  friend bool operator==(const ResolvedPermission&, const ResolvedPermission&) = default;
};

// The shell's catalogue: the command a permission name allows, or nothing
// for a name the shell does not know.
std::optional<std::string_view> command_for_permission(std::string_view permission) noexcept;

// Resolves every grant through the catalogue; an unknown permission name
// fails.
ShellResult<std::vector<ResolvedPermission>> resolve_permissions(std::span<const PermissionRequest> grants);

// Where a call comes from: the label of the window whose main frame sent it
// and whether that frame shows the program's own page origin.
struct CallOrigin {
  std::string_view window;
  bool own_origin = false;
};

// The shell's own commands are named "plugin:<service>|<command>".
bool is_shell_command(std::string_view name) noexcept;

// "Command {} not allowed by ACL".
std::string not_allowed_by_acl_text(std::string_view command);

// Whether a shell command may run for this caller: allowed only from the
// program's own pages of a window that a grant for exactly this command
// names.
bool shell_command_allowed(std::span<const ResolvedPermission> permissions, std::string_view command,
                           const CallOrigin& origin);

// Program commands are accepted only from the program's own pages in one
// of `windows`.
bool program_command_allowed(std::span<const std::string> windows, const CallOrigin& origin);

// Event names: one or more ASCII letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name) noexcept;

// The listeners one page registered, by event name. The page keeps the
// handlers themselves; the shell only needs to know whom to tell.
class EventListeners {
 public:
  void add(const std::string& event, std::uint64_t id) { listeners_[event].insert(id); }
  // Answers whether the listener was registered.
  bool remove(const std::string& event, std::uint64_t id);
  bool has(std::string_view event) const;
  void clear() noexcept { listeners_.clear(); }

 private:
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
};

// The script that hands one event to the page's listeners. `name` must be a
// valid event name; `payload_json` is JSON text.
std::string event_delivery_script(std::string_view name, std::string_view payload_json);

// What the page's scripts receive for a call: {"ok":true,"value":...} or
// {"ok":false,"error":...}, as JSON text.
std::string reply_envelope(bool ok, const nlohmann::json& value);
// The envelope of a success whose value is already compact JSON text,
// written around the text in its own buffer: a large reply is not copied.
std::string reply_envelope_text(std::string value_text);

}  // namespace lumivare::shell
