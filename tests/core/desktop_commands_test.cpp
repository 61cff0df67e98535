/*
 * Runs the desktop command bodies through the real dispatcher, from a command name and JSON
 * arguments to the recorded answer, and checks the effects on the fake app, its window and the
 * preferences file. The fixture registers the bodies afresh for each test, and call() then sends
 * one command and returns its answer. Menu state is not installed by the fixture, so tests that
 * need it put it into the core state themselves. Licence and resource lookups are also called
 * directly, with folders the test lays out.
 */
#include "core/desktop_commands.hpp"

#include <gtest/gtest.h>

#include "core/core_state.hpp"
#include "core/menu.hpp"
#include "desktop_fixture.hpp"

namespace lumivare {
namespace {

using nlohmann::json;

class DesktopCommandsTest : public testing::DesktopFixture {
 protected:
  // The fixture's own set-up runs first. The registry is filled while it can still be changed,
  // then kept through a pointer to const.
  void SetUp() override {
    DesktopFixture::SetUp();
    auto registry = std::make_shared<CommandRegistry>();
    register_desktop_commands(*registry);
    registry_ = registry;
  }

  // The answer is shared between the channel, which writes it, and this function, which copies it
  // out. It must be there as soon as the dispatch returns, so this helper suits bodies that run at
  // once, not tasks.
  testing::CallAnswer call(std::string name, json arguments = json::object()) {
    auto answer = std::make_shared<testing::CallAnswer>();
    shell::Invocation invocation{std::move(name), std::move(arguments),
                                 std::make_unique<testing::AnswerChannel>(answer)};
    EXPECT_TRUE(dispatch_command(registry_, app_.program_slot(), &app_, invocation)) << invocation.name;
    EXPECT_TRUE(answer->answered);
    return *answer;
  }

  // Command errors carry a status field even when there is none to report, so the expected JSON
  // needs the explicit null.
  static json error(std::string_view code, std::string_view message) {
    return json{{"code", code}, {"message", message}, {"status", nullptr}};
  }

  // What start-up installed with the state, where the menu step puts the
  // menu's state.
  CoreState& core() { return *installed_core_state(app_); }

  std::shared_ptr<const CommandRegistry> registry_;
};

TEST_F(DesktopCommandsTest, AllElevenBodiesAreRegistered) {
  for (CommandId id :
       {CommandId::desktop_check_updates, CommandId::desktop_hide, CommandId::desktop_open_legal,
        CommandId::desktop_open_licenses, CommandId::desktop_quit, CommandId::desktop_set_compact,
        CommandId::desktop_set_effective_locale, CommandId::desktop_set_pin, CommandId::desktop_set_preferences,
        CommandId::desktop_set_theme, CommandId::desktop_show_context_menu}) {
    EXPECT_TRUE(registry_->has(id)) << command_entry(id).name;
  }
  // These two share the desktop prefix but are not bound by register_desktop_commands.
  EXPECT_FALSE(registry_->has(CommandId::desktop_bootstrap));
  EXPECT_FALSE(registry_->has(CommandId::desktop_open_web));
}

TEST_F(DesktopCommandsTest, SetPreferencesAnswersTheAppliedPreferencesWhateverCameBefore) {
  Preferences before;
  before.pinned = true;
  before.compact = true;
  before.notifications.attention = false;
  store(before);
  // Only the theme is sent. The other fields return to their defaults instead of keeping the
  // stored values, so pinned goes from true to false and attention from false to true: the command
  // replaces the whole set.
  const auto answer = call("desktop_set_preferences", {{"preferences", {{"theme", "dark"}}}});
  ASSERT_TRUE(answer.resolved) << answer.value;
  EXPECT_EQ(answer.value, json::parse(R"({"locale":"system","theme":"dark","pinned":false,"compact":false,)"
                                      R"("notifications":{"meetingReminders":true,"captureFinished":true,)"
                                      R"("attention":true},"launchAtLogin":false})"));
  EXPECT_EQ(preferences_file(),
            std::string(R"({"deviceId":")") + kDeviceId +
                R"(","preferences":{"locale":"system","theme":"dark","pinned":false,"compact":false,)"
                R"("notifications":{"meetingReminders":true,"captureFinished":true,"attention":true},)"
                R"("launchAtLogin":false}})");
}

TEST_F(DesktopCommandsTest, SetPreferencesRefusals) {
  auto answer = call("desktop_set_preferences", {{"preferences", {{"theme", "Dark"}}}});
  EXPECT_FALSE(answer.resolved);
  // Theme names are case-sensitive. A bad argument is answered with a plain string, unlike the
  // refusals further down, which are objects with a code.
  EXPECT_EQ(answer.value,
            "invalid args `preferences` for command `desktop_set_preferences`: unknown value `Dark`, "
            "expected one of `system`, `light`, `dark`");

  answer = call("desktop_set_preferences", {{"preferences", {{"launchAtLogin", true}}}});
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.value, error("autostart_unavailable", "Launch at login is not available in this build."));
  // The refusal comes before any effect: the window was not touched and no file was written.
  EXPECT_TRUE(window_->calls.empty());
  EXPECT_FALSE(preferences_file_exists());
}

TEST_F(DesktopCommandsTest, PinThemeAndCompactAnswerNullAndRewriteEveryTime) {
  // In the second round the window is already pinned and the file has been removed, so the file
  // comes back only if an unchanged value is still saved.
  for (int round = 0; round < 2; ++round) {
    std::filesystem::remove(state_->preferences_path);
    window_->calls.clear();
    const auto answer = call("desktop_set_pin", {{"pinned", true}});
    ASSERT_TRUE(answer.resolved) << answer.value;
    EXPECT_EQ(answer.value, nullptr);
    // Setting the pin applies the theme too, although the request did not mention it.
    EXPECT_EQ(window_->calls.back(), "theme system");
    EXPECT_TRUE(preferences_file_exists());
  }
  EXPECT_TRUE(call("desktop_set_theme", {{"theme", "light"}}).resolved);
  EXPECT_EQ(window_->theme, shell::Theme::light);
  EXPECT_TRUE(call("desktop_set_compact", {{"compact", true}}).resolved);
  EXPECT_EQ(stored().theme, ThemePreference::light);
  // Each of these commands changes its own field and keeps the others, so the pin from the loop
  // and the light theme survive the later calls.
  EXPECT_TRUE(stored().pinned && stored().compact);

  EXPECT_FALSE(call("desktop_set_theme", {{"theme", "Light"}}).resolved);
  EXPECT_FALSE(call("desktop_set_pin", json::object()).resolved);

  state_->preferences->mark_poisoned_for_testing();
  const auto poisoned = call("desktop_set_pin", {{"pinned", false}});
  EXPECT_EQ(poisoned.value, error("native_state_unavailable",
                                  "Lumivare could not access its local state. Restart the application and try again."));
}

TEST_F(DesktopCommandsTest, LegalPages) {
  auto answer = call("desktop_open_legal", {{"kind", "Privacy"}});
  EXPECT_EQ(answer.value, error("invalid_link", "This legal document is not supported."));
  answer = call("desktop_open_legal", {{"kind", "terms"}});
  EXPECT_TRUE(answer.resolved);
  answer = call("desktop_open_legal", {{"kind", "privacy"}});
  EXPECT_TRUE(answer.resolved);
  // Two addresses for three requests: the refused kind, Privacy with a capital, opened nothing.
  EXPECT_EQ(app_.opened_urls, (std::vector<std::string>{std::string(kTermsPage), std::string(kPrivacyPage)}));
  app_.open_fails = true;
  answer = call("desktop_open_legal", {{"kind", "terms"}});
  EXPECT_EQ(answer.value, error("browser_unavailable", "The system browser could not be opened."));
}

TEST_F(DesktopCommandsTest, LicenceNoticesMustBeARegularFile) {
  const json unavailable =
      error("licenses_unavailable", "Licenses could not be opened. Try again or reinstall Lumivare.");
  const auto folder = folder_.path() / "resources";
  // Something exists under the right name but is a folder, so a check for mere existence would not
  // be enough.
  std::filesystem::create_directories(folder / kLicensesFile);  // a folder in its place
  EXPECT_EQ(open_licenses(app_, folder).error().code, "licenses_unavailable");
  std::filesystem::remove(folder / kLicensesFile);
  EXPECT_EQ(open_licenses(app_, folder).error().code, "licenses_unavailable");
  { std::ofstream(folder / kLicensesFile) << "notices"; }
  ASSERT_TRUE(open_licenses(app_, folder));
  EXPECT_EQ(app_.opened_paths, std::vector<std::string>{(folder / kLicensesFile).string()});
  app_.open_fails = true;
  EXPECT_EQ(open_licenses(app_, folder).error().code, "licenses_unavailable");
  // The test program's own folder holds no notices.
  EXPECT_EQ(call("desktop_open_licenses").value, unavailable);
}

TEST_F(DesktopCommandsTest, ResourcesOfAnInstalledProgramLieInShareBesideItsFolder) {
  namespace fs = std::filesystem;
  const fs::path root = folder_.path();
  fs::create_directories(root / "usr/bin");
  fs::create_directories(root / "usr/share/lumivare");
  fs::create_directories(root / "build");
  fs::create_directories(root / "odd/bin");
  fs::create_directories(root / "odd/share");
  { std::ofstream(root / "odd/share/lumivare") << "a file, not a folder"; }
  // The shared folder is chosen only when it really is a folder. For odd/bin/lumivare the path
  // odd/share/lumivare exists as a file, so the answer falls back to odd/bin, the program's own
  // folder. An empty program path gives an empty result.
  const struct {
    fs::path executable;
    fs::path resources;
  } cases[] = {
      {root / "usr/bin/lumivare", root / "usr/share/lumivare"},  // installed, under any prefix
      {root / "build/lumivare", root / "build"},                 // a build tree: beside the program
      {root / "odd/bin/lumivare", root / "odd/bin"},
      {fs::path(), fs::path()},
  };
  for (const auto& one : cases) {
    EXPECT_EQ(resource_directory_of(one.executable), one.resources) << one.executable;
  }
}

TEST_F(DesktopCommandsTest, EffectiveLocaleIsCheckedAndTheSameTagRebuildsNothing) {
  // The value system is a valid preference but not an effective language, and tags must match in
  // case. Both are refused with locale_invalid although no menu state exists yet, so the tag is
  // checked before the state is looked up.
  EXPECT_EQ(call("desktop_set_effective_locale", {{"locale", "system"}}).value,
            error("locale_invalid", "Choose a supported application language."));
  EXPECT_EQ(call("desktop_set_effective_locale", {{"locale", "de-de"}}).value,
            error("locale_invalid", "Choose a supported application language."));
  // Without the menu state registered.
  EXPECT_EQ(call("desktop_set_effective_locale", {{"locale", "de-DE"}}).value["code"], "native_state_unavailable");

  ASSERT_TRUE(core().menu_locale.install(std::make_shared<MenuLocale>("en-US")));
  ASSERT_TRUE(core().context_menu.install(std::make_shared<ContextMenu>(nullptr)));
  const auto same = call("desktop_set_effective_locale", {{"locale", "en-US"}});
  EXPECT_TRUE(same.resolved);
  // The context menu was installed with a null menu, so a null here shows that nothing was built
  // in its place.
  EXPECT_EQ(**core().context_menu.get()->menu.lock(), nullptr);  // not rebuilt
}

TEST_F(DesktopCommandsTest, ContextMenuNeedsItsStateAndTheMainWindow) {
  // The same answer is expected in three situations: no menu state installed, a state that holds a
  // null menu, and a state whose lock is poisoned.
  const json native = error("native_state_unavailable",
                            "Lumivare could not access its local state. Restart the application and try again.");
  EXPECT_EQ(call("desktop_show_context_menu").value, native);
  ASSERT_TRUE(core().context_menu.install(std::make_shared<ContextMenu>(nullptr)));
  EXPECT_EQ(call("desktop_show_context_menu").value, native);
  core().context_menu.get()->menu.mark_poisoned_for_testing();
  EXPECT_EQ(call("desktop_show_context_menu").value, native);
}

TEST_F(DesktopCommandsTest, HideAndQuit) {
  EXPECT_EQ(call("desktop_hide").value, nullptr);
  EXPECT_TRUE(window_->minimized);

  // While this hold counts a running transfer, the quit command still answers null, but the page
  // gets desktop:quit-blocked and the program does not exit.
  CountHold uploading = state_->uploads.count_transfer();
  EXPECT_EQ(call("desktop_quit").value, nullptr);
  EXPECT_EQ(app_.events.back().name, "desktop:quit-blocked");
  EXPECT_TRUE(app_.exits.empty());

  // Allowed: the program ends without answering (the fake's exit unwinds).
  uploading.release();
  // The call() helper cannot be used here, because it expects an answer and an allowed quit gives
  // none.
  auto answer = std::make_shared<testing::CallAnswer>();
  shell::Invocation invocation{"desktop_quit", json::object(), std::make_unique<testing::AnswerChannel>(answer)};
  dispatch_command(registry_, app_.program_slot(), &app_, invocation);
  EXPECT_EQ(app_.exits, std::vector<int>{0});
}

}  // namespace
}  // namespace lumivare
