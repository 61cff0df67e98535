/*
 * Parses a policy, extends it for one page and writes it back as a header value. secure_page first
 * replaces the placeholders and keeps the numbers drawn, then add_sources puts those same numbers
 * into the directives, so page and header agree. It works on its own copy of the page, and a
 * failing nonce source ends the call before any policy is written.
 */
#include "shell/content_policy.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/crypto.hpp"

namespace lumivare::shell {
namespace {

bool is_policy_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && is_policy_space(text[pos])) ++pos;
    std::size_t end = pos;
    while (end < text.size() && !is_policy_space(text[end])) ++end;
    // After trailing white space both positions are at the end, and no empty word is stored.
    if (end > pos) words.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// Replaces every occurrence of `placeholder` with a new number; the numbers
// used, in order, or nothing when the source fails.
std::optional<std::vector<std::uint64_t>> replace_placeholders(std::string& page, std::string_view placeholder,
                                                               const NonceSource& nonces) {
  std::vector<std::uint64_t> used;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder, from)) {
    const auto nonce = nonces();
    // The new text is built in `out`, so `page` is still unchanged at this point.
    if (!nonce) return std::nullopt;
    out.append(page, from, at - from);
    // Decimal, as in add_sources: the browser compares the nonce in the page with the policy's as
    // text.
    out += std::to_string(*nonce);
    used.push_back(*nonce);
    // Continues behind the placeholder in the old text, so inserted digits are never searched.
    from = at + placeholder.size();
  }
  if (used.empty()) return used;
  out.append(page, from, std::string::npos);
  page = std::move(out);
  return used;
}

void add_sources(std::vector<PolicyDirective>& directives, std::string_view name,
                 const std::vector<std::uint64_t>& nonces, std::span<const HashSource> hashes, HashKind kind) {
  std::vector<std::string> added;
  added.reserve(nonces.size() + hashes.size());
  for (const std::uint64_t nonce : nonces) added.push_back("'nonce-" + std::to_string(nonce) + "'");
  for (const HashSource& hash : hashes) {
    if (hash.kind == kind) added.emplace_back(hash.source);
  }
  // Returning before the lookup avoids creating an empty directive, which would replace
  // "default-src" for this kind of content in the browser.
  if (added.empty()) return;
  auto directive =
      std::find_if(directives.begin(), directives.end(), [&](const PolicyDirective& d) { return d.name == name; });
  if (directive == directives.end()) {
    directives.push_back(PolicyDirective{std::string(name), {}});
    // push_back may have moved the elements, so the old iterator can't be used any more.
    directive = directives.end() - 1;
  }
  auto& sources = directive->sources;
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
  sources.insert(sources.end(), added.begin(), added.end());
}

}  // namespace

std::vector<PolicyDirective> parse_policy(std::string_view policy) {
  std::vector<PolicyDirective> directives;
  std::size_t pos = 0;
  // `pos` may equal the size: an empty policy, or one ending in ";", gives a last empty piece
  // without words, and `end + 1` then ends the loop.
  while (pos <= policy.size()) {
    std::size_t end = policy.find(';', pos);
    if (end == std::string_view::npos) end = policy.size();
    auto words = split_words(policy.substr(pos, end - pos));
    if (!words.empty()) {
      PolicyDirective directive{std::move(words.front()), {}};
      // The name was moved out of the first word, so the sources start at the second: "img-src
      // 'self' data:" gives two.
      directive.sources.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
      directives.push_back(std::move(directive));
    }
    pos = end + 1;
  }
  return directives;
}

std::string write_policy(std::span<const PolicyDirective> directives) {
  std::string out;
  for (const PolicyDirective& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const std::string& source : directive.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

std::optional<std::uint64_t> os_nonce() {
  std::array<std::byte, sizeof(std::uint64_t)> bytes{};
  if (!random_bytes(bytes)) return std::nullopt;
  std::uint64_t value = 0;
  // The first byte ends up highest: 01 followed by 02 gives 0x0102, or 258. Zero is a valid
  // number; failure is told only by the empty optional.
  for (const std::byte b : bytes) value = (value << 8) | static_cast<std::uint64_t>(b);
  return value;
}

std::optional<SecuredPage> secure_page(std::string page, std::string_view policy, std::span<const HashSource> hashes,
                                       const NonceSource& nonces) {
  auto directives = parse_policy(policy);
  const auto script_nonces = replace_placeholders(page, kScriptNoncePlaceholder, nonces);
  // An empty list only means that the page has no such placeholder; a missing one means that the
  // source failed.
  if (!script_nonces) return std::nullopt;
  const auto style_nonces = replace_placeholders(page, kStyleNoncePlaceholder, nonces);
  if (!style_nonces) return std::nullopt;
  add_sources(directives, "script-src", *script_nonces, hashes, HashKind::script);
  add_sources(directives, "style-src", *style_nonces, hashes, HashKind::style);
  return SecuredPage{std::move(page), write_policy(directives)};
}

}  // namespace lumivare::shell
