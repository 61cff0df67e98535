/*
 * Turns a request path into a complete response. The path becomes a key, the key a decompressed
 * body, and the content type is then chosen from that body and the requested path. A body found
 * under a key ending in ".html" also goes through secure_page, which fills in its nonces and
 * yields the policy header. The table is only read and each response owns its body, so requests
 * share no mutable state here.
 */
#include "shell/asset_response.hpp"

#include <array>
#include <cstdint>

#include "base/form_encoding.hpp"
#include "base/text.hpp"

namespace lumivare::shell {
namespace {

constexpr std::string_view kIndexKey = "/index.html";

bool is_sniff_space(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

// The prefix must be in upper case, since only the text is folded: "<h1" matches "<H1", but a
// lower-case prefix would match nothing.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The web's rules for recognising an HTML document by its first bytes:
// after leading white space, one of these tags (any case) followed by a
// blank or ">".
bool looks_like_html(std::string_view body) {
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  std::size_t start = 0;
  while (start < body.size() && is_sniff_space(static_cast<unsigned char>(body[start]))) ++start;
  const std::string_view rest = body.substr(start);
  for (const std::string_view tag : kTags) {
    // The size check comes before the index, so a body that ends right after the tag does not
    // match. The byte after the tag keeps "<B" from matching "<BODY>", where it is "O", so the
    // order of the tags does not matter.
    if (starts_with_ascii_nocase(rest, tag) && rest.size() > tag.size() &&
        (rest[tag.size()] == ' ' || rest[tag.size()] == '>')) {
      return true;
    }
  }
  return false;
}

std::optional<std::string_view> sniff_content_type(std::string_view body) {
  const auto starts = [&](std::string_view magic) { return body.starts_with(magic); };
  if (starts(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (starts("wOF2") || starts("wOFF")) return "application/font-woff";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // RIFF also carries other formats, so bytes 8 to 11 must say WEBP; the size check keeps substr
  // in range.
  if (body.size() >= 12 && starts("RIFF") && body.substr(8, 4) == "WEBP") return "image/webp";
  if (looks_like_html(body)) return "text/html";
  return std::nullopt;
}

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

// Extensions must be listed in lower case, because content_type_for lowers the requested one
// before it compares.
constexpr std::array<ExtensionType, 20> kExtensionTypes = {{
    {"css", "text/css"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"mjs", "text/javascript"},
    {"otf", "font/otf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"webp", "image/webp"},
    {"woff", "application/font-woff"},
    {"woff2", "application/font-woff"},
}};

// The extension of the path's last segment; a leading dot alone (".env")
// is part of the name, not an extension.
std::optional<std::string_view> path_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A name that ends in a dot gives an empty extension rather than none, so "file." counts as an
  // unknown extension in content_type_for.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

std::string request_path_key(std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string name = replace_invalid_utf8(percent_decode(request_path));
  if (name.empty()) return std::string(kIndexKey);
  // Taking one slash off and putting one back gives "about" and "/about" the same key, "/about".
  if (name.front() == '/') name.erase(0, 1);
  return "/" + name;
}

std::optional<ResolvedAsset> resolve_asset(const EmbeddedAssetTable& table, std::string_view request_path) {
  const std::string key = request_path_key(request_path);
  // For "/about" these are "/about", "/about.html", "/about/index.html" and "/index.html".
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html", std::string(kIndexKey)};
  for (const std::string& candidate : candidates) {
    // A damaged stream looks the same as an absent key here, so the search moves on to the next
    // candidate. The key returned is the one that matched, not the one asked for.
    if (auto body = find_asset(table, candidate)) return ResolvedAsset{candidate, std::move(*body)};
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view request_path, std::string_view body) {
  // The body outranks the extension: when a missing "/app.js" is answered with the main page, a
  // leading "<!DOCTYPE html>" still makes it "text/html".
  if (const auto sniffed = sniff_content_type(body)) return *sniffed;
  const auto extension = path_extension(request_path);
  if (!extension) return "application/octet-stream";
  const std::string lower = ascii_lowercase(*extension);
  for (const ExtensionType& known : kExtensionTypes) {
    if (known.extension == lower) return known.type;
  }
  return "text/html";
}

AssetResponse respond_to_asset_request(const EmbeddedAssetTable& table, std::string_view policy,
                                       std::string_view request_path, const NonceSource& nonces) {
  auto resolved = resolve_asset(table, request_path);
  if (!resolved) return AssetResponse{500, "text/plain", std::nullopt, {}};
  AssetResponse response;
  // Must come before the branches below, which move the body away.
  response.content_type = std::string(content_type_for(request_path, resolved->body));
  // Tests the key that was found, so a request for "/about" answered from "/about.html" is secured
  // as well.
  if (resolved->key.ends_with(".html")) {
    const auto hashes = hash_sources_for(table, resolved->key);
    auto secured = secure_page(std::move(resolved->body), policy, hashes, nonces);
    if (!secured) return AssetResponse{500, "text/plain", std::nullopt, {}};
    response.body = std::move(secured->page);
    response.content_security_policy = std::move(secured->policy);
  } else {
    response.body = std::move(resolved->body);
  }
  return response;
}

}  // namespace lumivare::shell
