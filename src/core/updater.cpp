/*
 * Finds out whether a release is on offer, without downloading it. UpdaterBuilder validates
 * endpoints, headers, key and running version, and build copies them into an Updater. Its check
 * asks the endpoints in turn, reads the manifest, verifies the signature and only then compares
 * versions. The order matters: the trusted comment counts only once the global signature over it
 * has been verified, and the version decides only after that. Failures travel as UpdaterFailure
 * values.
 */
#include "core/updater.hpp"

#include <boost/url/parse.hpp>

#include <charconv>
#include <tuple>

#include "base/json_record.hpp"
#include "base/strict_json.hpp"
#include "base/text.hpp"
#include "core/update_fetch.hpp"

namespace lumivare {
namespace {

bool is_alnum_or_hyphen(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Numbers without leading zeros ("0" itself is fine).
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || !is_ascii_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // A number beyond 64 bits, such as 18446744073709551616, is refused here, not wrapped.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits at dots: "alpha.1" gives "alpha" and "1". An empty part is refused, which covers empty
// text, "a..b" and a trailing dot. With numbers_strict, used for pre-releases, "01" is refused
// too; build metadata may have it.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, bool numbers_strict) {
  std::vector<std::string> out;
  for (;;) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty()) return std::nullopt;
    for (char c : part) {
      if (!is_alnum_or_hyphen(c)) return std::nullopt;
    }
    if (numbers_strict && is_ascii_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

bool is_https_address(std::string_view address) {
  const auto url = boost::urls::parse_absolute_uri(address);
  return url && url->scheme() == "https" && url->has_authority() && !url->host().empty();
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion out;
  // Build metadata is cut off first because it may itself contain a hyphen: in "1.0.0+a-b" there
  // is no pre-release. Only the first hyphen of the rest splits, so "1.0.0-x-y" has the single
  // identifier "x-y".
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    out.build = std::move(*build);
    text = text.substr(0, plus);
  }
  if (const auto minus = text.find('-'); minus != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(minus + 1), true);
    if (!pre) return std::nullopt;
    out.pre_release = std::move(*pre);
    text = text.substr(0, minus);
  }
  std::uint64_t* parts[] = {&out.major, &out.minor, &out.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return out;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (const auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      std::is_neq(order)) {
    return order;
  }
  // A release sorts above its own pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const std::string& left = a.pre_release[i];
    const std::string& right = b.pre_release[i];
    // Identifiers stay text, so numbers too long for 64 bits still compare correctly: "9" sorts
    // below "10" because it is shorter.
    const bool left_number = is_ascii_digits(left);
    const bool right_number = is_ascii_digits(right);
    std::strong_ordering order = std::strong_ordering::equal;
    if (left_number && right_number) {
      // Without leading zeros, a longer number is the larger one.
      order = std::pair(left.size(), std::string_view(left)) <=> std::pair(right.size(), std::string_view(right));
    } else if (left_number != right_number) {
      // A numeric identifier sorts below one with letters or hyphens, so 1.0.0-1 comes before
      // 1.0.0-alpha.
      order = left_number ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = left.compare(right) <=> 0;
    }
    if (std::is_neq(order)) return order;
  }
  // All shared identifiers are equal, so the longer list wins: 1.0.0-alpha is below 1.0.0-alpha.1.
  // Equal here does not mean operator== holds, since that compares build metadata as well.
  return a.pre_release.size() <=> b.pre_release.size();
}

// The result views the argument, so the comment must outlive it. "timestamp:1\tversion:1.2.0"
// gives "1.2.0".
std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view prefix = "version:";
  std::optional<std::string_view> found;
  for (;;) {
    const auto tab = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, tab);
    if (field.starts_with(prefix)) {
      // A second version field voids the first, even when both state the same version.
      if (found) return std::nullopt;
      found = field.substr(prefix.size());
    }
    if (tab == std::string_view::npos) return found;
    trusted_comment.remove_prefix(tab + 1);
  }
}

std::string fill_endpoint_template(std::string_view endpoint, std::string_view target, std::string_view arch) {
  std::string out(endpoint);
  const auto replace_all = [&out](std::string_view placeholder, std::string_view value) {
    // The search resumes behind the inserted value, so a value that contains its own placeholder
    // cannot make the loop endless. For linux and x86_64, "{{target}}-{{arch}}.json" becomes
    // "linux-x86_64.json".
    for (auto at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + value.size())) {
      out.replace(at, placeholder.size(), value);
    }
  };
  replace_all("{{target}}", target);
  replace_all("{{arch}}", arch);
  return out;
}

std::expected<UpdateRelease, UpdaterFailure> read_update_manifest(std::string_view body,
                                                                  std::string_view platform_key) {
  const auto failure = [](std::string what) { return std::unexpected(UpdaterFailure{std::move(what)}); };
  auto parsed = parse_strict_json(body, StrictJsonLimits{.max_depth = 32});
  if (!parsed) return failure("manifest: " + parsed.error().description);
  auto record = read_record(*parsed);
  if (!record) return failure("manifest: " + record.error());
  auto version = record->required_string("version");
  if (!version) return failure("manifest: " + version.error());

  // The version was read from the top level in both layouts; only the address and signature may
  // come from a platform entry.
  auto platforms = record->optional_record("platforms");
  if (!platforms) return failure("manifest: " + platforms.error());
  std::optional<RecordReader> release = *record;
  // Once "platforms" is present, the entry for this platform is required; there is no falling back
  // to a top-level address.
  if (*platforms) {
    auto entry = (*platforms)->required_record(platform_key);
    if (!entry) return failure("manifest platforms: " + entry.error());
    release = *entry;
  }
  auto url = release->required_string("url");
  if (!url) return failure("manifest: " + url.error());
  auto signature = release->required_string("signature");
  if (!signature) return failure("manifest: " + signature.error());
  return UpdateRelease{std::move(*version), std::move(*url), std::move(*signature)};
}

// All or nothing: one bad address leaves the stored list as it was. The unfilled templates are
// kept, and check fills them again with the same target and arch.
bool UpdaterBuilder::set_endpoints(std::vector<std::string> endpoints) {
  if (endpoints.empty()) return false;
  for (const auto& endpoint : endpoints) {
    // Placeholders are filled in before the address is used.
    if (!is_https_address(fill_endpoint_template(endpoint, config_.target, config_.arch))) return false;
  }
  endpoints_ = std::move(endpoints);
  return true;
}

bool UpdaterBuilder::add_header(std::string name, std::string value) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_http_token_char(c)) return false;
  }
  // A line break in the value would end the header line early; a tab is allowed. Reading the bytes
  // as unsigned keeps those from 0x80 on, negative in a signed char, from counting as control
  // characters.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  headers_.emplace_back(std::move(name), std::move(value));
  return true;
}

// Everything is copied, so the builder stays usable afterwards. Parsing key and running version
// here means check never meets an invalid one.
std::optional<Updater> UpdaterBuilder::build() const {
  if (endpoints_.empty()) return std::nullopt;
  const auto key = parse_minisign_public_key(trim_unicode_whitespace(public_key_));
  if (!key) return std::nullopt;
  const auto running = parse_semantic_version(config_.current_version);
  if (!running) return std::nullopt;
  Updater updater;
  updater.config_ = config_;
  updater.endpoints_ = endpoints_;
  updater.public_key_ = *key;
  updater.headers_ = headers_;
  updater.comparison_ = comparison_;
  updater.running_ = *running;
  return updater;
}

std::expected<void, UpdaterFailure> Updater::verify_release_signature(const UpdateRelease& release) const {
  const std::string_view text = trim_unicode_whitespace(release.signature);
  // A blank signature counts as success here and leaves the decision to the caller, so success
  // alone does not prove that a release is signed.
  if (text.empty()) return {};
  const auto signature = parse_minisign_signature(text);
  if (!signature) return std::unexpected(UpdaterFailure{"signature cannot be read"});
  // The global signature covers the signature and its trusted comment, not the manifest's address.
  // The release file is not at hand, so its own signature is not checked.
  if (!verify_minisign_global_signature(public_key_, *signature)) {
    return std::unexpected(UpdaterFailure{"signature not made with the update key"});
  }
  // Without this, any signature ever made with the key would vouch for
  // whatever version a manifest claims.
  if (config_.require_signed_version && signed_version(signature->trusted_comment) != release.version) {
    return std::unexpected(UpdaterFailure{"signature does not state the offered version"});
  }
  return {};
}

bool Updater::is_offered(const SemanticVersion& offered, const UpdateRelease& release) const {
  // A comparison set by the caller ends the matter, and allow_downgrades is not consulted.
  if (comparison_) return comparison_(running_, release);
  const auto order = compare_precedence(offered, running_);
  // With 1.2.0 running, 1.1.0 is offered only when downgrades are allowed. 1.2.0+b1 has equal
  // precedence and is not offered either way.
  return config_.allow_downgrades ? std::is_neq(order) : std::is_gt(order);
}

// The coroutine reads members after each suspension, so the Updater must outlive the task.
runtime::Task<std::expected<std::optional<UpdateRelease>, UpdaterFailure>> Updater::check() const {
  using Outcome = std::expected<std::optional<UpdateRelease>, UpdaterFailure>;
  std::vector<std::pair<std::string, std::string>> headers = headers_;
  headers.emplace_back("Accept", "application/json");
  const std::string platform_key = config_.target + "-" + config_.arch;

  // Each endpoint that fails overwrites this, so the caller sees the failure of the last one
  // tried.
  UpdaterFailure last{"no endpoint"};
  // Endpoints are tried in order; the first that answers decides.
  for (const auto& endpoint : endpoints_) {
    const std::string url = fill_endpoint_template(endpoint, config_.target, config_.arch);
    // A named job: g++ 12 mishandles a temporary with non-trivial members
    // inside a co_await expression.
    auto fetch = [url, headers, config = config_] { return fetch_manifest_blocking(url, headers, config); };
    // The job owns copies of the address, headers and configuration, so the pool thread shares no
    // data with this coroutine.
    auto fetched = co_await runtime::run_blocking(std::move(fetch));
    if (!fetched) {
      last = fetched.error();
      continue;
    }
    // No update is a final answer: later endpoints are not asked. A transport failure or a status
    // other than 200 and 204 moves on to the next one.
    if (fetched->status == 204) co_return Outcome(std::nullopt);
    if (fetched->status != 200) {
      last = UpdaterFailure{"HTTP status " + std::to_string(fetched->status)};
      continue;
    }
    // From here on the endpoint has answered, so an unreadable manifest, version or signature ends
    // the check instead of trying another endpoint.
    auto release = read_update_manifest(fetched->body, platform_key);
    if (!release) co_return std::unexpected(release.error());
    const auto offered = parse_semantic_version(release->version);
    if (!offered) co_return std::unexpected(UpdaterFailure{"manifest version is not a semantic version"});
    // The signature is judged before the version decides anything, so a
    // forged manifest cannot even make the check answer "no update".
    if (auto verified = verify_release_signature(*release); !verified) co_return std::unexpected(verified.error());
    if (!is_offered(*offered, *release)) co_return Outcome(std::nullopt);
    co_return Outcome(std::move(*release));
  }
  co_return std::unexpected(last);
}

}  // namespace lumivare
