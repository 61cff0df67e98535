/*
 * Follows a preferences change through its whole path: the refusal of launch at login, then the
 * pin, the compact size and the theme of the window, and the stored values and their file. The
 * fake window logs its calls as text, so the expected lists fix the order of the steps and of the
 * undo. When a step or the write fails, the window goes back to the old values and the stored ones
 * stay as they were. The helpers that change a single member are held to the same store.
 */
#include "core/preferences_apply.hpp"

#include <gtest/gtest.h>

#include "core/companion_window.hpp"
#include "desktop_fixture.hpp"

namespace lumivare {
namespace {

using Strings = std::vector<std::string>;

class ApplyPreferencesTest : public testing::DesktopFixture {};

// The pin and the size cause no window call when they do not change, but the theme is set and the
// file written even for equal values. That is how a first apply creates the file.
TEST_F(ApplyPreferencesTest, EqualPreferencesStillSetTheThemeAndRewriteTheFile) {
  const auto applied = apply_preferences(app_, *state_, Preferences{});
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(*applied, Preferences{});
  EXPECT_EQ(window_->calls, Strings{"theme system"});
  EXPECT_EQ(preferences_file(), stored_preferences_text({kDeviceId, Preferences{}}));
}

TEST_F(ApplyPreferencesTest, ChangesAreAppliedStoredAndWritten) {
  Preferences next;
  next.pinned = true;
  next.compact = true;
  next.theme = ThemePreference::dark;
  next.locale = LocalePreference::fr_FR;
  ASSERT_TRUE(apply_preferences(app_, *state_, next));
  // Both limits are lifted before the resize because 412x128 lies below the normal minimum of
  // 412x700. Afterwards minimum and maximum close on the same size, which fixes the window at it.
  EXPECT_EQ(window_->calls, (Strings{"on_top true", "max none", "min none", "size 412x128", "min 412x128",
                                     "max 412x128", "theme dark"}));
  EXPECT_EQ(stored(), next);
  EXPECT_EQ(preferences_file(), stored_preferences_text({kDeviceId, next}));
}

TEST_F(ApplyPreferencesTest, RequestedLaunchAtLoginIsRefusedAndChangesNothing) {
  Preferences next;
  next.launchAtLogin = true;
  next.theme = ThemePreference::dark;
  next.pinned = true;
  const auto applied = apply_preferences(app_, *state_, next);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(),
            new_command_error("autostart_unavailable", "Launch at login is not available in this build."));
  // The refusal comes before the first window call, so nothing has to be undone, and the theme and
  // pin of the same request are dropped with it.
  EXPECT_TRUE(window_->calls.empty());
  EXPECT_EQ(stored(), Preferences{});
  EXPECT_FALSE(preferences_file_exists());
}

// A preferences.json written by hand or by another program may carry
// launchAtLogin true. Changing one member of a copy of the stored
// preferences must not fail because of it: only a request to turn launch at
// login on is refused.
TEST_F(ApplyPreferencesTest, StoredLaunchAtLoginDoesNotBlockCopyAndChangePaths) {
  Preferences foreign;
  foreign.launchAtLogin = true;
  store(foreign);

  auto pinned = change_preferences(app_, *state_, [](Preferences& p) { p.pinned = true; });
  ASSERT_TRUE(pinned) << pinned.error().code;
  auto themed = change_preferences(app_, *state_, [](Preferences& p) { p.theme = ThemePreference::light; });
  ASSERT_TRUE(themed) << themed.error().code;
  ASSERT_TRUE(set_compact_mode(app_, *state_, true));
  EXPECT_TRUE(stored().launchAtLogin);  // kept as it was found
  EXPECT_TRUE(stored().pinned && stored().compact);

  open_companion_view(app_, "record");
  ASSERT_FALSE(app_.events.empty());
  EXPECT_EQ(app_.events.back().name, "desktop:navigate");
  // Opening a view expands the compact window, which is one more change to a copy of the stored
  // preferences. If the stored launchAtLogin blocked it, compact would still be true here.
  EXPECT_FALSE(stored().compact);

  // The same values handed over whole count as a request to turn launch at login on, even though
  // they equal what is stored.
  Preferences explicit_request = stored();
  EXPECT_EQ(apply_preferences(app_, *state_, explicit_request).error().code, "autostart_unavailable");
}

TEST_F(ApplyPreferencesTest, FailedWriteRollsEverythingBack) {
  // Puts a good file in place first, so the last check can show that the failed write left its
  // bytes alone.
  ASSERT_TRUE(apply_preferences(app_, *state_, Preferences{}));
  const std::string before = preferences_file();
  window_->calls.clear();
  fail_writes();

  Preferences next;
  next.pinned = true;
  next.compact = true;
  next.theme = ThemePreference::dark;
  const auto applied = apply_preferences(app_, *state_, next);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().code, "local_storage_unavailable");
  // The undo is not the apply in reverse: it restores the size, then the pin, then the theme. The
  // size again needs its limits lifted first, as 412x700 exceeds the compact maximum.
  EXPECT_EQ(
      window_->calls,
      (Strings{"on_top true", "max none", "min none", "size 412x128", "min 412x128", "max 412x128", "theme dark",
               // rollback
               "max none", "min none", "size 412x700", "min 412x700", "max 412x700", "on_top false", "theme system"}));
  EXPECT_FALSE(window_->on_top);
  EXPECT_EQ(window_->size, (shell::PhysicalSize{412, 700}));
  EXPECT_EQ(stored(), Preferences{});
  EXPECT_EQ(preferences_file(), before);
}

// When only the folder's flush fails, preferences.json already holds the new
// values and a restart reads them: memory and the window keep them and the
// change is answered as made.
TEST_F(ApplyPreferencesTest, AFileReplacedBeforeTheFolderFlushFailedKeepsTheNewValues) {
  ASSERT_TRUE(apply_preferences(app_, *state_, Preferences{}));
  window_->calls.clear();
  // The empty first hook lets the rename go through, so the failure strikes after the new file is
  // in place. No undo calls may follow in the window's log.
  preferences_writes.set({.fail_before_rename = {}, .fail_directory_sync = [] { return true; }});

  Preferences next;
  next.pinned = true;
  next.theme = ThemePreference::dark;
  const auto applied = apply_preferences(app_, *state_, next);
  ASSERT_TRUE(applied) << applied.error().code;
  EXPECT_EQ(*applied, next);
  EXPECT_EQ(stored(), next);
  EXPECT_EQ(window_->calls, (Strings{"on_top true", "theme dark"}));
  EXPECT_TRUE(window_->on_top);
  EXPECT_EQ(read_stored_preferences(preferences_file())->preferences, next);
}

TEST_F(ApplyPreferencesTest, FirstFailingStepEndsTheApplyAndIsReturned) {
  struct Case {
    std::string failing;
    std::string code;
    Strings calls;
  };
  // The undo resizes only if the window's size differs from the old one. In the first two cases it
  // still measures 412x700, so no "size" call appears; in the third it had reached 412x128 and is
  // set back. The failing text names one exact call, so "on_top false" works in the undo although
  // "on_top true" failed.
  const std::vector<Case> cases = {
      {"on_top true",
       "pin_unavailable",
       // The compact form did not change yet, but is refitted to the old flag.
       {"on_top true", "max none", "min none", "min 412x700", "max 412x700", "on_top false", "theme system"}},
      {"size 412x128",
       "window_unavailable",
       {"on_top true", "max none", "min none", "size 412x128", "max none", "min none", "min 412x700", "max 412x700",
        "on_top false", "theme system"}},
      {"theme dark",
       "native_state_unavailable",
       {"on_top true", "max none", "min none", "size 412x128", "min 412x128", "max 412x128", "theme dark", "max none",
        "min none", "size 412x700", "min 412x700", "max 412x700", "on_top false", "theme system"}},
  };
  Preferences next;
  next.pinned = true;
  next.compact = true;
  next.theme = ThemePreference::dark;
  for (const auto& c : cases) {
    window_->calls.clear();
    // The expected undo depends on the measured size, so each case has to start from the normal
    // one.
    window_->size = shell::PhysicalSize{412, 700};
    window_->failing = {c.failing};
    const auto applied = apply_preferences(app_, *state_, next);
    ASSERT_FALSE(applied) << c.failing;
    EXPECT_EQ(applied.error().code, c.code) << c.failing;
    EXPECT_EQ(window_->calls, c.calls) << c.failing;
    EXPECT_EQ(stored(), Preferences{}) << c.failing;
    EXPECT_FALSE(preferences_file_exists()) << c.failing;
  }
}

TEST_F(ApplyPreferencesTest, MissingWindowOrPoisonedLockIsNativeStateUnavailable) {
  // The lock is still good here, so the missing window alone causes the error. The later calls
  // have a window and fail on the poisoned lock, before they touch that window.
  testing::FakeApp no_window;
  EXPECT_EQ(apply_preferences(no_window, *state_, Preferences{}).error().code, "native_state_unavailable");
  state_->preferences->mark_poisoned_for_testing();
  EXPECT_EQ(apply_preferences(app_, *state_, Preferences{}).error().code, "native_state_unavailable");
  EXPECT_EQ(set_compact_mode(app_, *state_, true).error().code, "native_state_unavailable");
  EXPECT_TRUE(window_->calls.empty());
}

}  // namespace
}  // namespace lumivare
