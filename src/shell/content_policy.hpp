#pragma once
// The content-security policy of a served page: the configured policy with
// the page's script hashes and fresh nonces added.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.hpp"

namespace lumivare::shell {

// The markers that the build puts into a page where a nonce belongs; every
// occurrence is replaced by a new number when the page is served. The asset
// generator (web/scripts/embed-assets.mjs) writes the same texts.
inline constexpr std::string_view kScriptNoncePlaceholder = "__LUMIVARE_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__LUMIVARE_STYLE_NONCE__";

struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;
  friend bool operator==(const PolicyDirective&, const PolicyDirective&) = default;
};

// Directives separated by ";", each a name and its sources separated by
// white space; empty directives are skipped.
std::vector<PolicyDirective> parse_policy(std::string_view policy);

// Each directive's name and sources joined by blanks, directives joined by
// "; ", in the given order.
std::string write_policy(std::span<const PolicyDirective> directives);

// A random unsigned 64-bit number for one nonce, or nothing when the random
// source fails.
using NonceSource = std::function<std::optional<std::uint64_t>()>;

// Numbers from the operating system's random source.
std::optional<std::uint64_t> os_nonce();

struct SecuredPage {
  std::string page;    // with every placeholder replaced
  std::string policy;  // the header value
};

// Replaces each nonce placeholder of `page` with its own new number and
// adds to "script-src" (and "style-src") "'self'" when missing, one
// "'nonce-N'" source per replaced placeholder and the hash sources of that
// kind. A directive with nothing to add is left as configured. Nothing when
// the nonce source fails.
std::optional<SecuredPage> secure_page(std::string page, std::string_view policy, std::span<const HashSource> hashes,
                                       const NonceSource& nonces);

}  // namespace lumivare::shell
