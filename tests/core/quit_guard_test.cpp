/*
 * Checks when the program may end. A quit from the menu or the program and an exit request from
 * the shell both ask first for an active recording, then for running uploads. Either one stops the
 * exit, opens the matching view and reports the reason. An allowed exit first cancels the
 * session's work, and does so once even if further exit requests follow.
 */
#include "core/quit_guard.hpp"

#include <gtest/gtest.h>

#include "core/app_state_access.hpp"
#include "core/core_state.hpp"
#include "core/menu.hpp"
#include "desktop_fixture.hpp"

namespace lumivare {
namespace {

using Event = testing::FakeApp::Event;

class QuitGuardTest : public testing::DesktopFixture {
 protected:
  // The base SetUp has to run first, since it provides state_. The callbacks capture this, so a
  // test can switch capture_active_ between two requests and the next one sees the new value.
  void SetUp() override {
    DesktopFixture::SetUp();
    state_->session_end.join(
        {.cancel_work = [this] { ++cancelled_; }, .has_active_capture = [this] { return capture_active_; }});
  }

  // Runs the quit; answers the exit code when the program would have ended.
  std::optional<int> quit() {
    // The fake app throws ExitCalled where the real one would end the process, so reaching the end
    // of this function means the quit was refused.
    try {
      request_quit(app_);
    } catch (const testing::ExitCalled& exit) {
      return exit.code;
    }
    return std::nullopt;
  }

  bool capture_active_ = false;
  int cancelled_ = 0;
};

TEST_F(QuitGuardTest, ActiveRecordingBlocksAndWinsOverUploads) {
  capture_active_ = true;
  for (const bool uploading : {false, true}) {
    app_.events.clear();
    // The hold counts as a running upload until it is destroyed at the end of the pass.
    std::optional<CountHold> upload;
    if (uploading) upload.emplace(state_->uploads.count_transfer());
    // This asks whether there is an exit code at all. An exit with code 0 would still make it
    // fail, because the optional would hold a value.
    EXPECT_FALSE(quit());
    EXPECT_EQ(app_.events, (std::vector<Event>{{"desktop:navigate", {{"view", "record"}}},
                                               {"desktop:quit-blocked", {{"reason", "capture_active"}}}}));
  }
  EXPECT_EQ(cancelled_, 0);
  EXPECT_TRUE(app_.exits.empty());
}

TEST_F(QuitGuardTest, RunningUploadsBlockWithTheUploadView) {
  const CountHold recording = state_->uploads.count_transfer();
  const CountHold document = state_->uploads.count_transfer();
  on_menu_event(app_, "quit");  // the menu's quit goes through the same guard
  // Two transfers are running, but the refusal is reported once.
  EXPECT_EQ(app_.events, (std::vector<Event>{{"desktop:navigate", {{"view", "upload"}}},
                                             {"desktop:quit-blocked", {{"reason", "uploads_active"}}}}));
  EXPECT_TRUE(app_.exits.empty());
}

TEST_F(QuitGuardTest, AllowedQuitCancelsSessionWorkOnceAndExitsWithZero) {
  EXPECT_EQ(quit(), 0);
  EXPECT_EQ(cancelled_, 1);
  EXPECT_TRUE(app_.events.empty());

  // A further exit request (the shell's own) does not cancel again.
  shell::RunEvent again;
  on_run_event(app_, again);
  EXPECT_FALSE(again.exit_prevented);
  // The shell's request is let through, but the count stays at 1.
  EXPECT_EQ(cancelled_, 1);
}

TEST_F(QuitGuardTest, ShellExitRequestsAreRefusedOnTheSameTerms) {
  capture_active_ = true;
  shell::RunEvent request;
  request.exit_code = 3;
  on_run_event(app_, request);
  EXPECT_TRUE(request.exit_prevented);
  EXPECT_EQ(app_.events.back(), (Event{"desktop:quit-blocked", {{"reason", "capture_active"}}}));

  capture_active_ = false;
  CountHold uploading = state_->uploads.count_transfer();
  shell::RunEvent uploads;
  on_run_event(app_, uploads);
  EXPECT_TRUE(uploads.exit_prevented);
  EXPECT_EQ(app_.events.back(), (Event{"desktop:quit-blocked", {{"reason", "uploads_active"}}}));

  // Gives the count back early, so the same test can go on to an allowed exit. The final count of
  // 1 also shows that the two refused requests cancelled nothing.
  uploading.release();
  shell::RunEvent allowed;
  on_run_event(app_, allowed);
  EXPECT_FALSE(allowed.exit_prevented);
  EXPECT_EQ(cancelled_, 1);
}

// Showing the record view means leaving the compact form, which fails because it cannot be stored.
// A window error then takes the place of the navigation, but the reason for the refusal still
// follows.
TEST_F(QuitGuardTest, RefusalIsReportedEvenWhenTheViewCannotExpand) {
  Preferences compact;
  compact.compact = true;
  store(compact);
  fail_writes();
  capture_active_ = true;
  EXPECT_FALSE(quit());
  ASSERT_EQ(app_.events.size(), 2u);
  EXPECT_EQ(app_.events[0].name, "desktop:window-error");
  EXPECT_EQ(app_.events[1], (Event{"desktop:quit-blocked", {{"reason", "capture_active"}}}));
}

// No state is installed in this app, so there is nothing to ask and nothing to cancel.
TEST(QuitGuardDefaultsTest, ExitBeforeStartUpRegisteredTheStateProceeds) {
  testing::FakeApp app;
  shell::RunEvent request;
  on_run_event(app, request);
  EXPECT_FALSE(request.exit_prevented);
  EXPECT_TRUE(app.events.empty());
}

TEST(QuitGuardDefaultsTest, WithNoSubsystemJoinedTheQuitProceeds) {
  testing::FakeApp app;
  app.add_window();
  auto state = std::make_shared<AppState>();
  state->preferences = std::make_shared<Guarded<StoredPreferences>>();
  ASSERT_TRUE(install_app_state(app, state));
  EXPECT_FALSE(has_active_capture(*state));  // no recording store at all
  EXPECT_THROW(request_quit(app), testing::ExitCalled);
  EXPECT_EQ(app.exits, std::vector<int>{0});
}

}  // namespace
}  // namespace lumivare
