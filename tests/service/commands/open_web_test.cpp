// desktop_open_web: which destinations open, the hand-off link with the
// account carried along, every refusal, and the browser. The browser is a
// recording application handle here; one case goes through the desktop's
// real URL handler lookup to a stub browser (NoKeyring*: it needs the fresh
// XDG folders of the test wrapper).

#include "service/commands/open_web.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/environment.hpp"
#include "base/errors.hpp"
#include "session_fixture.hpp"

namespace lumivare::service {
namespace {

using nlohmann::json;

// Asks desktop_open_web for one path after another and compares the URL that reaches the browser,
// or the refusal, as a whole. Public pages open as they are, while workspace pages become an /open
// link that carries the account id and user id of the installed session plus the encoded
// destination. A test therefore installs its session first, opens a path and then reads the list
// of opened URLs in app. The last test replaces that list with GIO's launcher and a shell script
// that writes down its argument. kWeb has to equal the base URL the fixture configures, or the
// comparisons fail.
constexpr const char* kWeb = "https://app.lumivare.invalid";

class OpenWeb : public session_test::SessionCommandsTest {
 protected:
  // Runs the command to its end before returning, so opened_urls() can be read straight
  // afterwards.
  Result<json> open(std::string path) { return run(desktop_open_web(&app, *state, std::move(path))); }

  // Signed in with these ids.
  void sign_in_as(std::string account, json user_id) {
    // Starts from the fixture's ready-made session and replaces only the account id and the user
    // object. The user id is taken as JSON so that a test can also install one that is not a
    // string.
    Session session = session_of();
    session.accountId = std::move(account);
    session.user = {{"id", std::move(user_id)}, {"email", "ada@example.test"}};
    install(std::move(session));
  }

  // The whole error is compared, so a changed message fails as well as a changed code.
  // ASSERT_FALSE leaves only this helper when a path opens unexpectedly, which keeps error() from
  // being read on a success; the calling test goes on with its next path.
  void expect_refused(const std::string& path, std::string_view code, std::string_view message) {
    const auto refused = open(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), new_command_error(code, message)) << path;
  }

  // The destination must arrive already percent-encoded, with each slash as %2F. The ids are
  // inserted unchanged, which is enough because the ids that pass contain no character that needs
  // encoding.
  static std::string hand_off(std::string_view account, std::string_view user, std::string_view destination) {
    return std::string(kWeb) + "/open?accountId=" + std::string(account) + "&userId=" + std::string(user) +
           "&destination=" + std::string(destination);
  }
};

TEST_F(OpenWeb, PublicPagesOpenDirectlyEvenSignedOut) {
  for (const std::string path : {"/login", "/signup", "/forgot-password"}) {
    ASSERT_TRUE(open(path)) << path;
  }
  EXPECT_EQ(app.opened_urls(), (std::vector<std::string>{std::string(kWeb) + "/login", std::string(kWeb) + "/signup",
                                                         std::string(kWeb) + "/forgot-password"}));
  // With a session held, /login still opens without the /open link and without ids, so being
  // signed in does not change how a public page is treated.
  sign_in_as("acct-1", "user-1");
  ASSERT_TRUE(open("/login"));
  EXPECT_EQ(app.opened_urls().back(), std::string(kWeb) + "/login");
}

TEST_F(OpenWeb, WorkspaceAndItemPagesGoThroughTheHandOff) {
  sign_in_as("acct-1", "user-1");
  // The longest item id that is accepted; the refusal test below uses 101 characters to show the
  // other side of the limit.
  const std::string id100(100, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/projects", "%2Fprojects"},
      {"/dashboard", "%2Fdashboard"},
      {"/meetings", "%2Fmeetings"},
      {"/documents", "%2Fdocuments"},
      {"/recordings", "%2Frecordings"},
      {"/qa", "%2Fqa"},
      {"/settings", "%2Fsettings"},
      {"/settings/plans", "%2Fsettings%2Fplans"},
      {"/projects/abc", "%2Fprojects%2Fabc"},
      {"/documents/abc", "%2Fdocuments%2Fabc"},
      {"/documents/abc/qa", "%2Fdocuments%2Fabc%2Fqa"},
      {"/recordings/abc_DEF-123", "%2Frecordings%2Fabc_DEF-123"},
      {"/recordings/abc_DEF-123/qa", "%2Frecordings%2Fabc_DEF-123%2Fqa"},
      {"/recordings/abc_DEF-123/artifacts", "%2Frecordings%2Fabc_DEF-123%2Fartifacts"},
      {"/projects/" + id100, "%2Fprojects%2F" + id100},
  };
  for (const auto& [path, destination] : cases) {
    ASSERT_TRUE(open(path)) << path;
    EXPECT_EQ(app.opened_urls().back(), hand_off("acct-1", "user-1", destination));
  }
  // No token ever travels in a link.
  for (const std::string& url : app.opened_urls()) {
    EXPECT_EQ(url.find("access-1"), std::string::npos);
    EXPECT_EQ(url.find("refresh-1"), std::string::npos);
  }
  // The link is put together from the session already held, so opening a page sends nothing to the
  // service.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(OpenWeb, DestinationsOutsideTheTableAreRefused) {
  sign_in_as("acct-1", "user-1");
  const std::string unsupported = "This destination is not supported by the desktop app.";
  // Paths must match exactly, including case, with no trailing slash, query or fragment. Item ids
  // may not be empty ("/recordings//qa") or contain a dot ("/recordings/a.b"). The sub-pages
  // differ by kind: qa exists under documents and recordings but not projects, and artifacts only
  // under recordings.
  for (const std::string path :
       {"/Login", "/login/", "/settings/other", "/projects/abc/qa", "/recordings/abc/other", "/recordings//qa",
        "/recordings/a.b", "/recordings/abc/", "/recordings/abc/qa/", "//projects", "projects", "", "/", "/projects/",
        "/projects?x=1", "/qa#top", "/unknown/abc", "/documents/abc/artifacts"}) {
    expect_refused(path, "invalid_link", unsupported);
  }
  // One character above the 100 that the hand-off test accepts.
  expect_refused("/projects/" + std::string(101, 'a'), "invalid_link", unsupported);
  expect_refused("/recordings/" + std::string(149, 'a'), "invalid_link", unsupported);  // 161 bytes
  EXPECT_TRUE(app.opened_urls().empty());
}

TEST_F(OpenWeb, WorkspacePagesNeedAnIdentityThatFitsTheLink) {
  // No session has been installed yet at this point, so the order matters: this call has to come
  // before the first sign_in_as.
  expect_refused("/projects", "signed_out", "Sign in to Lumivare before opening this page.");
  // A session whose user id is the number 42 is answered like no session at all, not with the
  // message for ids that do not fit.
  sign_in_as("acct-1", 42);  // a user id that is not text
  expect_refused("/projects", "signed_out", "Sign in to Lumivare before opening this page.");
  const std::string unfit = "Your account could not be included in this link. Sign in again.";
  // Each pair spoils one id and leaves the other valid, so the refusal can only come from the
  // spoiled one. The faults are a dot, a space, an empty id, 101 characters and a percent sign; an
  // id that looks already encoded is refused, not decoded.
  for (const auto& [account, user] : std::vector<std::pair<std::string, std::string>>{{"acct.1", "user-1"},
                                                                                      {"acct 1", "user-1"},
                                                                                      {"acct-1", "user.1"},
                                                                                      {"acct-1", "user 1"},
                                                                                      {"", "user-1"},
                                                                                      {"acct-1", ""},
                                                                                      {std::string(101, 'a'), "user-1"},
                                                                                      {"acct-1", "us%2Fer"}}) {
    sign_in_as(account, user);
    expect_refused("/projects", "invalid_link", unfit);
  }
  EXPECT_TRUE(app.opened_urls().empty());
}

TEST_F(OpenWeb, TheHandOffLinkIsBoundedAtThreeHundredCharacters) {
  // "/open?" + "accountId=" A + "&userId=" U + "&destination=" and
  // "%2Frecordings%2F" L "%2Fartifacts": 65 + A + U + L characters.
  const std::string account(100, 'A'), user(100, 'U');
  sign_in_as(account, user);
  // With both ids at 100 characters, 35 remain for the recording id: 65 + 100 + 100 + 35 = 300.
  const std::string fits = "/recordings/" + std::string(35, 'i') + "/artifacts";
  ASSERT_TRUE(open(fits));
  const std::string url = app.opened_urls().back();
  // The bound counts from the slash after the origin, so the origin's own length is taken off
  // before comparing.
  EXPECT_EQ(url.size() - std::string(kWeb).size(), 300U);
  EXPECT_EQ(url, hand_off(account, user, "%2Frecordings%2F" + std::string(35, 'i') + "%2Fartifacts"));
  // One more character makes 301. Both ids and the recording id are within their own limits here,
  // so the refusal comes from the total length alone.
  expect_refused("/recordings/" + std::string(36, 'i') + "/artifacts", "invalid_link",
                 "This link is too long. Open your workspace from the desktop app instead.");
}

TEST_F(OpenWeb, ABrowserThatCannotOpenIsReported) {
  // The path is a valid public one, so the error can only come from the failed opening.
  app.fail_opening();
  expect_refused("/login", "browser_unavailable", "The system browser could not be opened.");
}

TEST_F(OpenWeb, TheOriginDecidesWhereLinksMayGo) {
  // The resolver judges the form of a path, not whether the app knows it: "/" resolves here
  // although the command refuses it. A path must start with a single slash, since by the URL rules
  // "//host/..." names another host, and it may hold no backslash or fragment.
  const std::vector<std::pair<std::string, Result<std::string>>> cases = {
      {"/login", std::string(kWeb) + "/login"},
      {"/", std::string(kWeb) + "/"},
      {"", fail(errors::invalid_link_not_permitted)},
      {"login", fail(errors::invalid_link_not_permitted)},
      {"//evil.invalid/login", fail(errors::invalid_link_not_permitted)},
      {"/a\\b", fail(errors::invalid_link_not_permitted)},
      {"/a#b", fail(errors::invalid_link_not_permitted)},
  };
  // Both sides are Result values, so one comparison covers the accepted URLs and the refusals.
  for (const auto& [path, expected] : cases) EXPECT_EQ(resolve_web_url(kWeb, path), expected) << path;

  // An origin with a path of its own: the destination replaces it.
  EXPECT_EQ(resolve_web_url("https://app.lumivare.invalid:8443/base/", "/open"),
            std::string("https://app.lumivare.invalid:8443/open"));
  // A base that cannot be parsed is reported as a network failure, while mailto: parses but is no
  // web origin and gets the refusal for links that are not permitted.
  EXPECT_EQ(resolve_web_url("not a url", "/login"), Result<std::string>(fail(errors::network_unavailable)));
  EXPECT_EQ(resolve_web_url("mailto:someone@example.test", "/login"),
            Result<std::string>(fail(errors::invalid_link_not_permitted)));

  // Changing the configuration after set-up takes effect on the next call. A public page and a
  // workspace page then give the same error.
  state->config.webBaseUrl = "not a url";
  sign_in_as("acct-1", "user-1");
  expect_refused("/login", "network_unavailable", "Lumivare could not connect. Check your connection and try again.");
  expect_refused("/projects", "network_unavailable",
                 "Lumivare could not connect. Check your connection and try again.");
}

// Opens a URL the way the shell's opener does: the desktop's default
// handler for its scheme, found through the XDG MIME associations.
class DesktopOpenerApp : public session_test::RecordingApp {
 public:
  shell::ShellResult<void> open_url(std::string_view url) override {
    GError* error = nullptr;
    // GIO expects a null-terminated string, which a string_view does not promise, so the URL is
    // copied first.
    const std::string uri(url);
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      // The message has to be copied before g_clear_error frees the error that owns it.
      std::string message = error != nullptr ? error->message : "no handler";
      g_clear_error(&error);
      return shell::shell_failure(std::move(message));
    }
    return {};
  }
};

// A file that does not exist reads as empty text, so the polling loop below need not tell "not
// created yet" from "still empty".
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class NoKeyringOpenWeb : public OpenWeb {};

TEST_F(NoKeyringOpenWeb, TheHandOffReachesTheSystemBrowserIntact) {
  const std::filesystem::path config_home = environment_value("XDG_CONFIG_HOME").value_or("");
  const std::filesystem::path data_home = environment_value("XDG_DATA_HOME").value_or("");
  const std::filesystem::path scratch = environment_value("LUMIVARE_TEST_SCRATCH").value_or("");
  if (config_home.empty() || data_home.empty() || scratch.empty()) {
    GTEST_SKIP() << "runs under tests/support/with_test_keyring.sh";
  }
  const std::filesystem::path record = std::filesystem::path(scratch) / "opened-url";
  const std::filesystem::path stub = std::filesystem::path(scratch) / "stub-browser.sh";
  {
    // The inner scope closes the stream, so the script is complete on disk before it is launched.
    // In the script, "$1" is quoted to keep the link's & characters in one argument, and the
    // '%s\n' format keeps printf from reading the link's %2F as a directive.
    std::ofstream script(stub);
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  }
  // A newly written file is not executable, and the launcher has to be able to run it.
  std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(std::filesystem::path(data_home) / "applications");
  {
    // The entry declares that it handles https, and %u in Exec is where the launcher puts the URL.
    std::ofstream entry(std::filesystem::path(data_home) / "applications" / "lumivare-stub-browser.desktop");
    entry << "[Desktop Entry]\nType=Application\nName=Stub browser\nExec=" << stub.string()
          << " %u\nMimeType=x-scheme-handler/https;\n";
  }
  std::filesystem::create_directories(config_home);
  {
    // Names the entry as the default for https; both files must exist before the first launch
    // looks up a handler.
    std::ofstream defaults(std::filesystem::path(config_home) / "mimeapps.list");
    defaults << "[Default Applications]\nx-scheme-handler/https=lumivare-stub-browser.desktop\n";
  }

  DesktopOpenerApp desktop;
  sign_in_as("acct-1", "user-1");
  ASSERT_TRUE(run(desktop_open_web(&desktop, *state, "/recordings/abc_DEF-123/qa")));
  // The launch returns without waiting for the browser to finish, so the record is polled for up
  // to 30 seconds and a script that never runs fails the comparison below instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (read_text(record).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(read_text(record), hand_off("acct-1", "user-1", "%2Frecordings%2Fabc_DEF-123%2Fqa") + "\n");
}

}  // namespace
}  // namespace lumivare::service
