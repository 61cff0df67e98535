#pragma once
// What a test build takes from its environment and command line so that the
// end-to-end tests can point the real program at a fake service, drive it
// through WebKitWebDriver and watch its start-up fail. Read once, here, and
// handed to the layers as ordinary settings. A release build reads none of
// it: the reading is compiled only into a test build, so there every member
// keeps its default and automation and the web inspector stay off.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_config.hpp"
#include "shell/application.hpp"

namespace lumivare {

struct TestBuildOverrides {
  // LUMIVARE_TEST_API_ORIGIN, LUMIVARE_TEST_WEB_ORIGIN,
  // LUMIVARE_TEST_DOWNLOAD_HOST and LUMIVARE_TEST_UPDATE_PUBLIC_KEY, in
  // place of the build settings.
  std::optional<std::string> api_origin;
  std::optional<std::string> web_origin;
  std::optional<std::string> download_host;
  std::optional<std::string> update_public_key;
  // LUMIVARE_TEST_CA_FILE: the fake service's certificates, trusted instead
  // of the system's by every connection.
  std::optional<std::filesystem::path> trusted_ca_file;
  // The shell's automation (--automation among the arguments), developer
  // extras and bubblewrap (LUMIVARE_TEST_BWRAP).
  shell::ShellOptions shell;
  // LUMIVARE_TEST_FAIL_CONTEXT and LUMIVARE_TEST_FAIL_SETUP: the failure of
  // the context's creation or of the setup hook, with its text.
  std::optional<std::string> fail_context;
  std::optional<std::string> fail_setup;
  // SIGUSR2 makes the program emit the two events of the menu's update item.
  bool test_events = false;
};

// Every environment variable is taken only when set and not empty.
TestBuildOverrides read_test_build_overrides(const std::vector<std::string>& argv);

// `config` with the origins, update host and key and CA file overridden.
AppConfig with_test_build_overrides(AppConfig config, const TestBuildOverrides& overrides);

}  // namespace lumivare
