/*
 * Answers the desktop_check_updates command with a JSON reply saying whether the download host
 * offers another release. check_for_updates drives the rest: get_update_endpoint turns the
 * settings into an address template and key, UpdaterBuilder makes an Updater from them, and the
 * awaited check yields a release, nothing or a failure. Settings that give no endpoint produce an
 * ordinary "not_configured" reply, while later problems become one of three fixed errors. A
 * release is reported only after its download address and signature have passed the last test
 * here, which the updater leaves to its caller.
 */
#include "core/update_check.hpp"

#include <boost/url/parse.hpp>

#include "base/text.hpp"
#include "core/app_config.hpp"
#include "core/build_settings.hpp"

namespace lumivare {
namespace {

constexpr ErrorText kConfigurationInvalid{"update_configuration_invalid",
                                          "The update service configuration is invalid."};
// Stands for every UpdaterFailure of the check, from a refused connection to a bad signature; the
// description inside the failure is dropped.
constexpr ErrorText kCheckFailed{"update_check_failed",
                                 "The update service could not be reached or returned an invalid response. Try again "
                                 "later."};
constexpr ErrorText kManifestInvalid{"update_manifest_invalid",
                                     "The update service returned an unsupported artifact destination."};

// The placeholders' braces are not allowed in a URI path; the address is
// read as a browser would, with them percent-encoded.
std::string encode_braces(std::string_view address) {
  // "/{{arch}}.json" becomes "/%7B%7Barch%7D%7D.json". The result serves only for parsing; the
  // address handed on keeps its braces.
  std::string out;
  for (char c : address) {
    if (c == '{') {
      out += "%7B";
    } else if (c == '}') {
      out += "%7D";
    } else {
      out += c;
    }
  }
  return out;
}

// The host part of "host[:port]", as the URL parser reads it.
std::optional<std::string> host_of(std::string_view download_host) {
  // Wrapping the setting in a scheme and a slash lets the URL parser split it: "example.com:8443"
  // gives "example.com", and the port is dropped.
  const std::string address = "https://" + std::string(download_host) + "/";
  const auto url = boost::urls::parse_absolute_uri(address);  // views `address`
  if (!url || url->has_userinfo() || url->encoded_host().empty()) return std::nullopt;
  // Copied, because the parsed URL only views the local string.
  return std::string(url->encoded_host());
}

bool has_user_info(const boost::urls::url_view& url) { return !url.user().empty() || !url.password().empty(); }

}  // namespace

UpdateSettings update_settings(const AppConfig& config) {
  return UpdateSettings{
      .download_host = config.downloadHost,
      .public_key = config.updatePublicKey,
      .trusted_ca_file = config.trustedCaFile,
  };
}

UpdaterRules read_updater_rules(const nlohmann::json& updater_section) {
  UpdaterRules rules;
  // The fallback passed in is the member's own initial value, so the defaults live in UpdaterRules
  // alone. A section that is null or an array leaves both unchanged.
  const auto flag = [&updater_section](const char* name, bool fallback) {
    if (!updater_section.is_object()) return fallback;
    const auto found = updater_section.find(name);
    return found != updater_section.end() && found->is_boolean() ? found->get<bool>() : fallback;
  };
  rules.allow_downgrades = flag("allowDowngrades", rules.allow_downgrades);
  rules.require_signed_version = flag("requireSignedVersion", rules.require_signed_version);
  return rules;
}

std::optional<UpdateEndpoint> get_update_endpoint(const UpdateSettings& settings) {
  const auto host = host_of(settings.download_host);
  if (!host) return std::nullopt;
  // The braces must stay as they are here: fill_endpoint_template searches for the literal
  // "{{target}}" and "{{arch}}".
  std::string address = "https://" + settings.download_host + std::string(kUpdateEndpointPath);
  const std::string encoded = encode_braces(address);
  const auto url = boost::urls::parse_absolute_uri(encoded);  // views `encoded`
  // Joining the setting and the path can change what the address means. With "example.com#x"
  // host_of still finds a host, but the whole path would fall into the fragment, so the endpoint
  // is refused.
  if (!url || url->scheme() != "https" || url->encoded_host() != *host || has_user_info(*url) || url->has_fragment()) {
    return std::nullopt;
  }
  if (trim_unicode_whitespace(settings.public_key).empty()) return std::nullopt;
  return UpdateEndpoint{std::move(address), settings.public_key};
}

// The result travels only in the request header; the endpoint path names the stable channel
// whatever is returned here.
std::string_view update_channel(const AppConfig& config) noexcept {
  return config.environment == "production" ? "stable" : "preview";
}

// Serves as the updater's comparison and so replaces the precedence rules: with 1.2.0 running,
// both 1.1.0 and 1.2.0+b1 count as different, whatever allow_downgrades says.
bool is_different_version(const SemanticVersion& running, const UpdateRelease& offered) {
  const auto version = parse_semantic_version(offered.version);
  // A version that cannot be read cannot be the running one.
  return !version || *version != running;
}

bool is_download_address_allowed(std::string_view address, std::string_view download_host) {
  // Only the hosts are compared, so another port or path on the same host passes. A download host
  // that cannot be parsed allows nothing.
  const auto host = host_of(download_host);
  const auto url = boost::urls::parse_absolute_uri(address);
  return host && url && url->scheme() == "https" && url->encoded_host() == *host && !has_user_info(*url);
}

// The parameters are taken by value because the coroutine still reads them after it has been
// suspended.
runtime::Task<Result<nlohmann::json>> check_for_updates(AppConfig config, UpdateSettings settings, UpdaterRules rules) {
  const auto endpoint = get_update_endpoint(settings);
  if (!endpoint) {
    co_return nlohmann::json{{"message", "Updates for this version are installed manually."},
                             {"status", "not_configured"},
                             {"version", config.version}};
  }

  UpdaterConfig service_config;
  service_config.current_version = config.version;
  service_config.user_agent = "LumivareDesktop/" + config.version + " (" + config.platform + ")";
  service_config.trusted_ca_file = settings.trusted_ca_file;
  service_config.allow_downgrades = rules.allow_downgrades;
  service_config.require_signed_version = rules.require_signed_version;
  UpdaterBuilder builder(std::move(service_config));
  if (!builder.set_endpoints({endpoint->address})) co_return fail(kConfigurationInvalid);
  builder.set_public_key(endpoint->public_key);
  if (!builder.add_header(std::string(kChannelHeader), std::string(update_channel(config)))) {
    co_return fail(kConfigurationInvalid);
  }
  builder.set_version_comparison(&is_different_version);
  // The key and the running version are parsed only here. A blank key has already led to
  // "not_configured"; one that is present but unreadable ends as a configuration error.
  const auto updater = builder.build();
  if (!updater) co_return fail(kConfigurationInvalid);

  auto checked = co_await updater->check();
  if (!checked) co_return fail(kCheckFailed);
  // The outer layer tells failure from success; the inner one is empty both for a 204 reply and
  // for a release with the running version.
  if (!*checked) {
    co_return nlohmann::json{{"message", "You are using the latest eligible version."},
                             {"status", "up_to_date"},
                             {"version", config.version}};
  }
  const UpdateRelease& release = **checked;
  // The updater neither looks at the download address nor rejects a blank signature, so both are
  // tested before anything is reported.
  if (!is_download_address_allowed(release.download_url, settings.download_host) ||
      trim_unicode_whitespace(release.signature).empty()) {
    co_return fail(kManifestInvalid);
  }
  co_return nlohmann::json{
      {"canInstall", false},
      {"currentVersion", config.version},
      {"message", "Lumivare " + release.version + " is available. Install it using the latest Lumivare installer."},
      {"status", "available"},
      {"version", release.version},
  };
}

}  // namespace lumivare
