// The one reading of a test build's overrides: what it takes from the
// environment and the arguments, and the configuration they make. A
// release build takes nothing, whatever the environment holds.

#include "app/test_build_overrides.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/build_settings.hpp"

namespace lumivare {
namespace {

// The variables cleared around each test of the fixture. A new override variable belongs here as
// well, or a value from the surrounding shell or an earlier test would reach the next one.
constexpr std::array kOverrideVariables = {
    "LUMIVARE_TEST_API_ORIGIN",        "LUMIVARE_TEST_WEB_ORIGIN", "LUMIVARE_TEST_DOWNLOAD_HOST",
    "LUMIVARE_TEST_UPDATE_PUBLIC_KEY", "LUMIVARE_TEST_CA_FILE",    "LUMIVARE_TEST_BWRAP",
    "LUMIVARE_TEST_FAIL_CONTEXT",      "LUMIVARE_TEST_FAIL_SETUP",
};

class TestBuildOverridesTest : public ::testing::Test {
 protected:
  // The test program sets its own environment before any thread starts.
  void SetUp() override {
    // Removing a variable that is not set succeeds, so the loop needs no check of what was there.
    for (const char* name : kOverrideVariables) ::unsetenv(name);  // NOLINT(concurrency-mt-unsafe)
  }
  // Clears again after the test, so its values do not reach tests outside this fixture that run
  // later in the same process.
  void TearDown() override { SetUp(); }

  // The last argument of setenv makes it replace an existing value. An empty `value` leaves the
  // variable set but empty, which is not the same as unset; the web origin case below depends on
  // that.
  static void set(const char* name, const char* value) {
    ::setenv(name, value, 1);  // NOLINT(concurrency-mt-unsafe)
  }
};

// Stands outside the #if, so it holds for both kinds of build: with no variable set and only the
// program name as argument, the configuration equals the build settings.
TEST_F(TestBuildOverridesTest, NothingSetLeavesTheBuildSettings) {
  const TestBuildOverrides overrides = read_test_build_overrides({"lumivare"});
  const AppConfig config = with_test_build_overrides(build_app_config(), overrides);
  EXPECT_EQ(config.apiBaseUrl, build_settings::kApiOrigin);
  EXPECT_EQ(config.webBaseUrl, build_settings::kWebOrigin);
  EXPECT_EQ(config.downloadHost, build_settings::kDownloadHost);
  EXPECT_EQ(config.updatePublicKey, build_settings::kUpdatePublicKey);
  EXPECT_EQ(config.trustedCaFile, std::nullopt);
  EXPECT_FALSE(overrides.shell.automation);
  EXPECT_TRUE(overrides.shell.bubblewrap.empty());
  EXPECT_EQ(overrides.fail_context, std::nullopt);
  EXPECT_EQ(overrides.fail_setup, std::nullopt);
}

#if defined(LUMIVARE_TEST_BUILD)
// This test and the next are compiled only with LUMIVARE_TEST_BUILD, and the one after #else only
// without it. A single build runs one side, so a change to the overrides needs both builds to be
// tested.
TEST_F(TestBuildOverridesTest, TestBuildTakesOriginOverridesFromTheEnvironment) {
  set("LUMIVARE_TEST_API_ORIGIN", "https://127.0.0.1:4443");
  set("LUMIVARE_TEST_WEB_ORIGIN", "");  // empty means no override
  set("LUMIVARE_TEST_DOWNLOAD_HOST", "127.0.0.1:4444");
  set("LUMIVARE_TEST_UPDATE_PUBLIC_KEY", "key");
  set("LUMIVARE_TEST_CA_FILE", "/tmp/test-ca.pem");
  // The variables must be set before this line, as the reading happens in this call.
  const AppConfig config = with_test_build_overrides(build_app_config(), read_test_build_overrides({"lumivare"}));
  EXPECT_EQ(config.apiBaseUrl, "https://127.0.0.1:4443");
  EXPECT_EQ(config.webBaseUrl, build_settings::kWebOrigin);
  EXPECT_EQ(config.downloadHost, "127.0.0.1:4444");
  EXPECT_EQ(config.updatePublicKey, "key");
  EXPECT_EQ(config.trustedCaFile, std::filesystem::path("/tmp/test-ca.pem"));
}

TEST_F(TestBuildOverridesTest, TestBuildTakesTheShellsAndStartUpsSwitches) {
  set("LUMIVARE_TEST_BWRAP", "/bin/false");
  set("LUMIVARE_TEST_FAIL_CONTEXT", "1");
  set("LUMIVARE_TEST_FAIL_SETUP", "asked for");
  const TestBuildOverrides driven = read_test_build_overrides({"lumivare", "--automation"});
  EXPECT_TRUE(driven.shell.automation);
  EXPECT_TRUE(driven.shell.developer_extras);
  EXPECT_EQ(driven.shell.bubblewrap, "/bin/false");
  // The value "1" works as a switch here, and the message names the variable instead.
  // LUMIVARE_TEST_FAIL_SETUP differs: its own value, "asked for", becomes the message.
  EXPECT_EQ(driven.fail_context, "failure requested by LUMIVARE_TEST_FAIL_CONTEXT");
  EXPECT_EQ(driven.fail_setup, "asked for");
  EXPECT_TRUE(driven.test_events);
  // Automation only when asked for on the command line.
  EXPECT_FALSE(read_test_build_overrides({"lumivare", "--other"}).shell.automation);
}
#else
TEST_F(TestBuildOverridesTest, AReleaseBuildTakesNothingFromTheEnvironment) {
  set("LUMIVARE_TEST_API_ORIGIN", "https://127.0.0.1:4443");
  set("LUMIVARE_TEST_CA_FILE", "/tmp/test-ca.pem");
  set("LUMIVARE_TEST_FAIL_SETUP", "asked for");
  // The environment and the argument hold values that a test build would act on, so the empty
  // results below come from the kind of build and not from missing input.
  const TestBuildOverrides overrides = read_test_build_overrides({"lumivare", "--automation"});
  // Checks the overrides themselves rather than a configuration made from them, so a value that
  // was read but not applied would fail too.
  EXPECT_EQ(overrides.api_origin, std::nullopt);
  EXPECT_EQ(overrides.trusted_ca_file, std::nullopt);
  EXPECT_EQ(overrides.fail_setup, std::nullopt);
  EXPECT_FALSE(overrides.shell.automation);
  EXPECT_FALSE(overrides.shell.developer_extras);
  EXPECT_FALSE(overrides.test_events);
}
#endif

}  // namespace
}  // namespace lumivare
