/*
 * Turns a requested path into a URL on the web application's origin and hands it to the system
 * browser. desktop_open_web copies the identity and builds the link under the session lock, then
 * opens it with the lock released. web_link_for classifies the path first: a public page is
 * resolved directly, while a workspace or item page becomes a parameter of the "/open" link. Both
 * routes go through resolve_web_url, which compares the resolved origin with the configured one.
 */
#include "service/commands/open_web.hpp"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/errors.hpp"
#include "base/form_encoding.hpp"
#include "base/json_members.hpp"
#include "base/pass_on.hpp"
#include "base/text.hpp"
#include "core/app_state.hpp"
#include "service/api_url.hpp"
#include "service/session_access.hpp"
#include "shell/app_handle.hpp"

namespace lumivare::service {
namespace {

constexpr std::size_t kMaxIdBytes = 100;

// Matched against the whole path, so "/login/" and "/login?x=1" are not public pages.
constexpr std::array<std::string_view, 3> kPublicPages{"/login", "/signup", "/forgot-password"};
// "/settings/plans" needs its own entry, as is_item_page accepts only projects, documents and
// recordings.
constexpr std::array<std::string_view, 8> kWorkspacePages{"/dashboard",  "/projects", "/meetings", "/documents",
                                                          "/recordings", "/qa",       "/settings", "/settings/plans"};

// An item id or account value: 1 to 100 bytes of the URL-safe base64
// alphabet.
bool is_link_id(std::string_view text) noexcept {
  if (text.empty() || text.size() > kMaxIdBytes) return false;
  for (const char c : text) {
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// Keeps empty pieces: "/documents/d1" gives "", "documents", "d1", and a trailing slash adds an
// empty fourth piece.
std::vector<std::string_view> split_at_slashes(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      pieces.push_back(path.substr(start));
      return pieces;
    }
    pieces.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

// "/recordings/r1/artifacts" passes and "/projects/p1/qa" does not, since a project has no view
// below it. The first piece must be empty, which means the path starts with "/". A query cannot
// slip in behind the id, because "?" is outside the id alphabet.
bool is_item_page(std::string_view path) {
  const std::vector<std::string_view> pieces = split_at_slashes(path);
  if (pieces.size() != 3 && pieces.size() != 4) return false;
  if (!pieces[0].empty() || !is_link_id(pieces[2])) return false;
  const std::string_view kind = pieces[1];
  if (pieces.size() == 3) return kind == "projects" || kind == "documents" || kind == "recordings";
  const std::string_view view = pieces[3];
  if (kind == "documents") return view == "qa";
  if (kind == "recordings") return view == "qa" || view == "artifacts";
  return false;
}

struct WebOrigin {
  std::string scheme;
  std::string host;
  std::uint32_t port = 0;
  friend bool operator==(const WebOrigin&, const WebOrigin&) = default;
};

// The (scheme, host, port) of a URL, the port defaulted by the scheme;
// nothing for a scheme without such an origin, without a host, or with a
// port past 65535.
std::optional<WebOrigin> origin_of(const boost::urls::url_view_base& url) {
  // Scheme and host are lowercased because their case carries no meaning in a URL; otherwise equal
  // origins would compare as different.
  WebOrigin origin{ascii_lowercase(url.scheme()), ascii_lowercase(url.encoded_host()), 0};
  const auto fallback = default_port(origin.scheme);
  if (!fallback || origin.host.empty()) return std::nullopt;
  origin.port = *fallback;
  if (url.has_port() && !url.port().empty()) {
    origin.port = 0;
    for (const char digit : url.port()) {
      origin.port = origin.port * 10 + static_cast<std::uint32_t>(digit - '0');
      // Tested after each digit, so the value stays far below the 32-bit limit however long the
      // port text is. "65536" reaches 6553, then 65536, and is refused.
      if (origin.port > 0xFFFF) return std::nullopt;
    }
  }
  return origin;
}

}  // namespace

WebDestination classify_web_destination(std::string_view path) {
  for (const std::string_view page : kPublicPages) {
    if (path == page) return WebDestination::public_page;
  }
  if (path.size() > kMaxWebDestinationBytes) return WebDestination::unsupported;
  for (const std::string_view page : kWorkspacePages) {
    if (path == page) return WebDestination::workspace_page;
  }
  return is_item_page(path) ? WebDestination::workspace_page : WebDestination::unsupported;
}

Result<std::string> resolve_web_url(std::string_view origin, std::string_view path) {
  // "//host/x" would name another host, and browsers read "\" as "/", so both are refused before
  // parsing.
  if (path.empty() || path.front() != '/' || path.starts_with("//") ||
      path.find_first_of("\\#") != std::string_view::npos) {
    return fail(errors::invalid_link_not_permitted);
  }
  const auto base = boost::urls::parse_absolute_uri(origin);
  const auto reference = boost::urls::parse_relative_ref(path);
  if (!base || !reference) return fail(errors::network_unavailable);
  boost::urls::url resolved;
  if (!boost::urls::resolve(*base, *reference, resolved)) return fail(errors::network_unavailable);

  // Checks the result rather than the input: whatever the path resolved to must have the base's
  // scheme, host and port. A default port written out equals one left out, because origin_of fills
  // it in.
  const auto expected = origin_of(*base);
  const auto actual = origin_of(resolved);
  if (!expected || !actual || *expected != *actual) return fail(errors::invalid_link_not_permitted);
  return std::string(resolved.buffer());
}

Result<std::string> web_link_for(std::string_view origin, std::string_view path,
                                 const std::optional<WebIdentity>& identity) {
  const WebDestination destination = classify_web_destination(path);
  if (destination == WebDestination::unsupported) return fail(errors::invalid_link_unsupported);
  if (destination == WebDestination::public_page) return resolve_web_url(origin, path);

  if (!identity) return fail(errors::signed_out_open_page);
  // Both values come from the session, and an empty, overlong or oddly spelled one fails here
  // instead of ending up in a link.
  if (!is_link_id(identity->accountId) || !is_link_id(identity->userId)) return fail(errors::invalid_link_account);

  // The path starts with "/", so resolving replaces any path the configured origin has.
  auto hand_off = resolve_web_url(origin, "/open");
  if (!hand_off) return hand_off;
  auto parsed = boost::urls::parse_absolute_uri(*hand_off);
  if (!parsed) return fail(errors::network_unavailable);
  boost::urls::url link(*parsed);

  std::string query;
  append_form_parameter(query, "accountId", identity->accountId);
  append_form_parameter(query, "userId", identity->userId);
  append_form_parameter(query, "destination", path);
  // The query is built by the form rules above; the URL library only
  // stores it, so "/" stays "%2F" as the web application expects.
  link.set_encoded_query(query);

  // "/open?" and the three parameter names with their separators take 37 characters, leaving 263
  // for the values. Two ids of 100 bytes leave 63 for the destination, where each "/" counts as
  // three. Exactly 300 still passes.
  if (link.encoded_path().size() + 1 + link.encoded_query().size() > kMaxHandOffLinkChars) {
    return fail(errors::invalid_link_too_long);
  }
  return std::string(link.buffer());
}

runtime::Task<Result<nlohmann::json>> desktop_open_web(shell::AppHandle* app, AppState& state, std::string path) {
  // Declared outside the block so that the link outlives the lock.
  Result<std::string> link;
  {
    // Held until the link is built, so that the account and the user in it
    // belong to one session.
    auto guard = co_await lock_session(state);
    std::optional<WebIdentity> identity;
    if (guard->session) {
      // A session whose user has no string "id" leaves the identity empty, so workspace pages then
      // answer as if signed out.
      if (const std::string* id = json_string_at(guard->session->user, "id"); id != nullptr) {
        identity = WebIdentity{guard->session->accountId, *id};
      }
    }
    link = web_link_for(state.config.webBaseUrl, path, identity);
  }
  // Link errors are reported before the shell is looked at, so a bad path gives the same error
  // with or without an `app`.
  if (!link) co_return pass_on(link);
  if (app == nullptr || !app->open_url(*link)) co_return fail(errors::browser_unavailable);
  co_return nlohmann::json(nullptr);
}

}  // namespace lumivare::service
