#pragma once
// desktop_open_web: opening a page of the web application in the system
// browser. Only a fixed set of destinations is accepted. The public pages
// open directly; every workspace and item page opens through the web
// application's "/open" hand-off, whose query names the account, the user
// and the destination so the browser can continue the same account. No
// token or other secret ever goes into a link, and nothing is sent to the
// service.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "core/command_handles.hpp"
#include "runtime/runtime.hpp"

namespace lumivare::service {

// The longest destination accepted, in bytes.
inline constexpr std::size_t kMaxWebDestinationBytes = 160;
// The longest hand-off link: its path, "?" and query (the origin not
// counted).
inline constexpr std::size_t kMaxHandOffLinkChars = 300;

enum class WebDestination { unsupported, public_page, workspace_page };

// The class of a destination path, compared exactly: the three public
// pages, the workspace pages and the item pages (which count as workspace
// pages); every other path, and one longer than 160 bytes, is unsupported.
WebDestination classify_web_destination(std::string_view path);

// The absolute URL of `path` on the web application origin: the path must
// start with "/" but not "//" and hold neither "\" nor "#", and must stay
// on the origin (invalid_link); an origin or reference that cannot be read
// gives network_unavailable.
Result<std::string> resolve_web_url(std::string_view origin, std::string_view path);

// Who the hand-off link names.
struct WebIdentity {
  std::string accountId;
  std::string userId;
};

// The URL to open for `path`: the public page itself, or the hand-off link
// for a workspace or item page (signed_out without an identity). Every
// error of the command but the browser's.
Result<std::string> web_link_for(std::string_view origin, std::string_view path,
                                 const std::optional<WebIdentity>& identity);

// The whole command: the identity of the held session (taken under
// session_lock, released before the browser is asked), the link, and the
// system browser through the shell's opener (browser_unavailable when it
// fails). Answers JSON null.
runtime::Task<Result<nlohmann::json>> desktop_open_web(shell::AppHandle* app, AppState& state, std::string path);

}  // namespace lumivare::service
