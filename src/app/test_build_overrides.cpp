/*
 * Gathers a test build's settings into one struct, then lays those that concern the configuration
 * over the AppConfig it is given. A variable that is not set leaves its optional empty, and the
 * second step then keeps the matching field, so a test can override one setting and leave the
 * others as built.
 */
#include "app/test_build_overrides.hpp"

#include <algorithm>

#include "base/environment.hpp"

namespace lumivare {
namespace {

// Copies the value, so the overrides no longer depend on the environment once read.
[[maybe_unused]] std::optional<std::string> variable(const char* name) {
  const auto value = environment_value(name);
  if (!value) return std::nullopt;
  return std::string(*value);
}

}  // namespace

TestBuildOverrides read_test_build_overrides([[maybe_unused]] const std::vector<std::string>& argv) {
  TestBuildOverrides overrides;
#if defined(LUMIVARE_TEST_BUILD)
  overrides.api_origin = variable("LUMIVARE_TEST_API_ORIGIN");
  overrides.web_origin = variable("LUMIVARE_TEST_WEB_ORIGIN");
  overrides.download_host = variable("LUMIVARE_TEST_DOWNLOAD_HOST");
  overrides.update_public_key = variable("LUMIVARE_TEST_UPDATE_PUBLIC_KEY");
  if (auto ca_file = variable("LUMIVARE_TEST_CA_FILE")) overrides.trusted_ca_file = std::filesystem::path(*ca_file);
  // Only an exact argument counts: "--automation=1" does not switch it on.
  overrides.shell.automation = std::find(argv.begin(), argv.end(), "--automation") != argv.end();
  overrides.shell.developer_extras = true;
  // Lets a test stand in for a machine where the sandbox cannot run.
  overrides.shell.bubblewrap = variable("LUMIVARE_TEST_BWRAP").value_or("");
  // Here only the presence of the variable matters and the text is fixed, while
  // LUMIVARE_TEST_FAIL_SETUP supplies its own error text.
  if (environment_value("LUMIVARE_TEST_FAIL_CONTEXT")) {
    overrides.fail_context = "failure requested by LUMIVARE_TEST_FAIL_CONTEXT";
  }
  overrides.fail_setup = variable("LUMIVARE_TEST_FAIL_SETUP");
  overrides.test_events = true;
#endif
  return overrides;
}

AppConfig with_test_build_overrides(AppConfig config, const TestBuildOverrides& overrides) {
  if (overrides.api_origin) config.apiBaseUrl = *overrides.api_origin;
  if (overrides.web_origin) config.webBaseUrl = *overrides.web_origin;
  if (overrides.download_host) config.downloadHost = *overrides.download_host;
  if (overrides.update_public_key) config.updatePublicKey = *overrides.update_public_key;
  if (overrides.trusted_ca_file) config.trustedCaFile = overrides.trusted_ca_file;
  return config;
}

}  // namespace lumivare
