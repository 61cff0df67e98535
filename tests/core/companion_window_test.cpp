/*
 * Drives the companion window's functions against a fake app whose window records each call as
 * text and fails the calls named in its failing list. The tests compare those records, so the
 * order of window calls is part of what they fix, along with the stored preferences and the events
 * sent to the page. Several cases use a second FakeApp to cover the time before start-up, or an
 * app without a window.
 */
#include "core/companion_window.hpp"

#include <gtest/gtest.h>

#include "core/core_state.hpp"
#include "core/preferences_apply.hpp"
#include "desktop_fixture.hpp"

namespace lumivare {
namespace {

using Strings = std::vector<std::string>;
using Event = testing::FakeApp::Event;

class CompanionWindowTest : public testing::DesktopFixture {};

TEST_F(CompanionWindowTest, StartUpPinsAndFitsAndShowsTheWindowOnlyWhenTheFitFails) {
  ::testing::internal::CaptureStderr();
  prepare_companion_window(app_, true, false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Both limits are lifted before the new ones are set. Equal minimum and maximum, here 412x700,
  // leave the user no room to resize.
  EXPECT_EQ(window_->calls, (Strings{"on_top true", "max none", "min none", "min 412x700", "max 412x700"}));

  window_->calls.clear();
  window_->failing = {"on_top", "min"};
  ::testing::internal::CaptureStderr();
  prepare_companion_window(app_, false, true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Lumivare initial window sizing: The companion window could not be updated. Try opening Lumivare "
            "again.\n");
  // A failed on_top neither stops the fit nor reaches stderr. The fit ends at its first failing
  // step, lifting the minimum, so no new limits follow; the window is then shown without taking
  // the focus.
  EXPECT_EQ(window_->calls, (Strings{"on_top false", "max none", "min none", "unminimize", "show"}));
}

TEST_F(CompanionWindowTest, RevealFitsToTheStoredFormThenBringsTheWindowForward) {
  Preferences compact;
  compact.compact = true;
  store(compact);
  window_->minimized = true;
  reveal_companion_window(app_);
  // The resize comes between lifting the old limits and setting the new ones; a minimum left over
  // from the full form, 700 high, could otherwise hold the window above 128.
  EXPECT_EQ(window_->calls, (Strings{"max none", "min none", "size 412x128", "min 412x128", "max 412x128", "unminimize",
                                     "show", "focus"}));
  EXPECT_FALSE(window_->minimized);
}

TEST_F(CompanionWindowTest, RevealSkipsTheFitWhenThePreferencesAreBusyPoisonedOrMissing) {
  {
    // The lock is held while the reveal runs on the same thread, so a reveal that waited for it
    // would hang here. It has to give up the fit and still bring the window forward.
    auto held = state_->preferences->lock();
    reveal_companion_window(app_);
  }
  EXPECT_EQ(window_->calls, (Strings{"unminimize", "show", "focus"}));

  window_->calls.clear();
  window_->failing = {"unminimize", "show"};  // each failure is ignored
  state_->preferences->mark_poisoned_for_testing();
  reveal_companion_window(app_);
  EXPECT_EQ(window_->calls, (Strings{"unminimize", "show", "focus"}));

  // No state is installed in this app, so there are no preferences to fit to; the three forward
  // steps must not depend on them.
  testing::FakeApp before_start_up;
  auto& window = before_start_up.add_window();
  reveal_companion_window(before_start_up);
  EXPECT_EQ(window.calls, (Strings{"unminimize", "show", "focus"}));
}

TEST_F(CompanionWindowTest, HideMinimizesOnLinuxEvenWithATray) {
  state_->tray_available = true;
  ASSERT_TRUE(hide_companion_window(app_));
  EXPECT_EQ(window_->calls, Strings{"minimize"});

  // Hiding is for platforms where the tray or a shortcut can bring it back.
  state_->config.platform = "windows";
  window_->calls.clear();
  ASSERT_TRUE(hide_companion_window(app_));
  EXPECT_EQ(window_->calls, Strings{"hide"});
  // Hiding needs both the platform and the tray: with the tray gone, the same platform minimizes
  // instead.
  state_->tray_available = false;
  window_->calls.clear();
  ASSERT_TRUE(hide_companion_window(app_));
  EXPECT_EQ(window_->calls, Strings{"minimize"});

  window_->failing = {"minimize"};
  EXPECT_EQ(hide_companion_window(app_).error().code, "window_unavailable");

  // This app has the state but no window, and the error is the same as for a window that refuses
  // to minimize.
  testing::FakeApp no_window;
  ASSERT_TRUE(install_app_state(no_window, state_));
  EXPECT_EQ(hide_companion_window(no_window).error(),
            new_command_error("window_unavailable",
                              "The companion window could not be updated. Try opening Lumivare again."));
}

TEST_F(CompanionWindowTest, CloseRequestMinimizesAndScaleChangeRefits) {
  shell::WindowEvent close{shell::WindowEvent::Kind::close_requested};
  on_window_event(app_, *window_, close);
  // The handler answers through the event itself, which is why the test keeps the event in a
  // variable and reads it back after the call.
  EXPECT_TRUE(close.close_prevented);
  EXPECT_TRUE(window_->minimized);

  window_->calls.clear();
  window_->current_monitor_value = testing::test_monitor(0, 0, 3840, 2160, 2);
  shell::WindowEvent scale{shell::WindowEvent::Kind::scale_factor_changed, 2.0};
  on_window_event(app_, *window_, scale);
  // Sizes are in physical pixels, so the full form of 412x700 at scale 2 becomes 824x1400.
  EXPECT_EQ(window_->calls, (Strings{"max none", "min none", "size 824x1400", "min 824x1400", "max 824x1400"}));

  // Before start-up registered the state: the close is still prevented.
  testing::FakeApp early;
  auto& window = early.add_window();
  shell::WindowEvent early_close{shell::WindowEvent::Kind::close_requested};
  on_window_event(early, window, early_close);
  EXPECT_TRUE(early_close.close_prevented);
  // Without the state the close is stopped, but the window is not minimized either.
  EXPECT_TRUE(window.calls.empty());
}

TEST_F(CompanionWindowTest, OpeningAViewExpandsSavesAndNavigates) {
  Preferences compact;
  compact.compact = true;
  store(compact);
  open_companion_view(app_, "settings");
  EXPECT_FALSE(stored().compact);
  // The expanded form is written to the file as well as kept in memory; compact was the only value
  // that differed from the defaults, so the file now holds plain defaults.
  EXPECT_EQ(preferences_file(), stored_preferences_text({kDeviceId, Preferences{}}));
  EXPECT_EQ(app_.events, (std::vector<Event>{{"desktop:navigate", {{"view", "settings"}}}}));
  EXPECT_EQ(window_->calls.back(), "focus");
}

TEST_F(CompanionWindowTest, FailedExpansionRestoresTheFormRevealsAndReportsAWindowError) {
  Preferences compact;
  compact.compact = true;
  store(compact);
  // The window starts at the compact size, so the check after the failure can tell a restored size
  // from the full one.
  window_->size = shell::PhysicalSize{412, 128};
  fail_writes();
  open_companion_view(app_, "record");
  EXPECT_TRUE(stored().compact);
  EXPECT_EQ(window_->size, (shell::PhysicalSize{412, 128}));
  // The list is compared whole, so it also proves that no desktop:navigate was sent: the page must
  // not change view when the expansion could not be saved.
  EXPECT_EQ(app_.events,
            (std::vector<Event>{
                {"desktop:window-error",
                 {{"message", "Could not expand the companion. Try expanding it again before opening this view."}}}}));
  // Only the last three calls are compared, since the attempt to expand and its undoing record
  // calls of their own before the reveal.
  const Strings tail(window_->calls.end() - 3, window_->calls.end());
  EXPECT_EQ(tail, (Strings{"unminimize", "show", "focus"}));
}

TEST_F(CompanionWindowTest, SecondLaunchAndTrayDoubleClickReveal) {
  window_->minimized = true;
  on_second_instance(app_, {"lumivare", "--unknown"}, "/somewhere");
  EXPECT_FALSE(window_->minimized);

  // Pointer movement and single clicks must leave the window entirely alone; of the tray events
  // tried here, only the double click reveals it.
  for (TrayEvent ignored :
       {TrayEvent::click, TrayEvent::pointer_enter, TrayEvent::pointer_move, TrayEvent::pointer_leave}) {
    window_->calls.clear();
    on_tray_event(app_, ignored);
    EXPECT_TRUE(window_->calls.empty());
  }
  window_->minimized = true;
  on_tray_event(app_, TrayEvent::double_click);
  EXPECT_FALSE(window_->minimized);
}

}  // namespace
}  // namespace lumivare
