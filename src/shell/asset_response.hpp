#pragma once
// How a request on the program's own page origin is answered from the
// embedded asset table: which key a path means, the content type, and the
// policy header of pages.

#include <optional>
#include <string>
#include <string_view>

#include "shell/asset_table.hpp"
#include "shell/content_policy.hpp"

namespace lumivare::shell {

// The key names tried for a request path, in order: the path's own key,
// then with ".html", then with "/index.html", then "/index.html". The path
// is taken without its query: one trailing "/" is dropped, the rest is
// percent-decoded (ill-formed UTF-8 becomes U+FFFD), and an empty path
// names "index.html".
std::string request_path_key(std::string_view request_path);

struct ResolvedAsset {
  std::string key;
  std::string body;
};

// The first of the candidate keys above that the table holds with a
// readable stream, or nothing.
std::optional<ResolvedAsset> resolve_asset(const EmbeddedAssetTable& table, std::string_view request_path);

// The content type: from the body's leading bytes when they identify a
// known format, otherwise from the extension of the requested path; an
// unknown extension gives "text/html", no extension
// "application/octet-stream".
std::string_view content_type_for(std::string_view request_path, std::string_view body);

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // only for pages
  std::string body;
};

// The whole answer to one request: 200 with the asset (pages secured with
// `policy` and their hash sources), or 500 when not even the main page can
// be served.
AssetResponse respond_to_asset_request(const EmbeddedAssetTable& table, std::string_view policy,
                                       std::string_view request_path, const NonceSource& nonces = os_nonce);

}  // namespace lumivare::shell
