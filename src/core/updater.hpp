#pragma once
// The updater service: fetches the release manifest for this platform from a
// configured endpoint, with extra request headers and a caller-supplied
// version comparison, and reports an offered release or none. It never
// downloads or installs anything.
//
// The manifest is a JSON object. Either its member "platforms" maps
// "<target>-<arch>" to {"url", "signature"}, beside the top-level
// "version"; or the object itself carries "version", "url" and
// "signature". A reply 204 means no update. A non-blank signature must be a
// minisign signature made with the configured public key (its global
// signature is checked) before the offered version decides anything; a
// blank one is passed on for the caller to judge.
//
// A signature states the version it was signed for in its trusted comment,
// which the global signature covers: one of the comment's tab-separated
// fields is "version:" followed by the version exactly as the manifest
// offers it, e.g. "timestamp:1700000000\tfile:Lumivare.AppImage\tversion:1.2.0".

#include <chrono>
#include <compare>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/minisign.hpp"
#include "runtime/runtime.hpp"

namespace lumivare {

// A semantic version: major.minor.patch, optional pre-release identifiers
// after "-", optional build metadata after "+".
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Semantic-version precedence: build metadata is ignored, a pre-release
// sorts below its release.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

struct UpdateRelease {
  std::string version;
  std::string download_url;
  std::string signature;
};

// Answers whether `offered` is to be reported as an update for `running`.
using VersionComparison = std::function<bool(const SemanticVersion& running, const UpdateRelease& offered)>;

// The service's own configuration.
struct UpdaterConfig {
  std::string target = "linux";
  std::string arch = "x86_64";
  std::string current_version;
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
  std::size_t max_manifest_bytes = std::size_t{1024} * 1024;
  // Trusted instead of the system's roots (tests only).
  std::optional<std::filesystem::path> trusted_ca_file;
  // Without a version comparison of the caller's, only a higher version is
  // an update, or any other version when downgrades are allowed. A
  // comparison of the caller's decides alone.
  bool allow_downgrades = false;
  // Refuse a release whose signature does not state its version.
  bool require_signed_version = true;
};

// Why a check failed; for tests, never shown to the user.
struct UpdaterFailure {
  std::string description;
};

class Updater {
 public:
  // Fetches and reads the manifest: the release when the comparison says
  // it is an update, nothing when there is none.
  runtime::Task<std::expected<std::optional<UpdateRelease>, UpdaterFailure>> check() const;

 private:
  friend class UpdaterBuilder;
  Updater() = default;
  std::expected<void, UpdaterFailure> verify_release_signature(const UpdateRelease& release) const;
  bool is_offered(const SemanticVersion& offered, const UpdateRelease& release) const;
  UpdaterConfig config_;
  std::vector<std::string> endpoints_;
  MinisignPublicKey public_key_;
  std::vector<std::pair<std::string, std::string>> headers_;
  VersionComparison comparison_;
  SemanticVersion running_;
};

class UpdaterBuilder {
 public:
  explicit UpdaterBuilder(UpdaterConfig config) : config_(std::move(config)) {}

  // Refuses an empty list or an address that is not https.
  bool set_endpoints(std::vector<std::string> endpoints);
  void set_public_key(std::string base64_key) { public_key_ = std::move(base64_key); }
  // Refuses a name that is not a token, or a value with control characters.
  bool add_header(std::string name, std::string value);
  void set_version_comparison(VersionComparison comparison) { comparison_ = std::move(comparison); }
  // Fails without endpoints, with a key that cannot be read or a running
  // version that is not a semantic version.
  std::optional<Updater> build() const;

 private:
  UpdaterConfig config_;
  std::vector<std::string> endpoints_;
  std::string public_key_;
  std::vector<std::pair<std::string, std::string>> headers_;
  VersionComparison comparison_;
};

// The endpoint with {{target}} and {{arch}} filled in.
std::string fill_endpoint_template(std::string_view endpoint, std::string_view target, std::string_view arch);

// The version a signature's trusted comment states, or nothing when it
// states none or more than one.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// Reads a manifest body for "<target>-<arch>".
std::expected<UpdateRelease, UpdaterFailure> read_update_manifest(std::string_view body, std::string_view platform_key);

}  // namespace lumivare
