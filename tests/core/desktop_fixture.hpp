/*
 * Wires one AppState into a fake application, so that a command run through app_ and the helpers
 * of the fixture work on the same object. The preferences live twice: stored() and store() touch
 * the copy in memory, while the preferences_file helpers look at the disk, which lets a test
 * compare the two after a failed write. AnswerChannel carries a command's reply into a CallAnswer
 * that the test shares with it.
 */
#pragma once
// A registered AppState with its preferences in a throw-away folder, and a
// fake shell with the main window on a 1920 x 1080 monitor, for the tests of
// the window, preferences, quit and desktop commands.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "base/atomic_file.hpp"
#include "core/app_state.hpp"
#include "core/core_state.hpp"
#include "core/dispatcher.hpp"
#include "core/preferences.hpp"
#include "fake_shell.hpp"
#include "support/fake_service.hpp"
#include "support/write_seams.hpp"

namespace lumivare::testing {

// A file that cannot be opened reads as an empty string, so use preferences_file_exists() to tell
// a missing file from an empty one.
inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DesktopFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = &app_.add_window("main");
    window_->current_monitor_value = test_monitor(0, 0, 1920, 1080, 1);
    window_->position = shell::PhysicalPosition{100, 100};
    // With its corner at 100,100 the window ends at 512,800, well inside the monitor.
    window_->size = shell::PhysicalSize{412, 700};
    state_ = std::make_shared<AppState>();
    state_->preferences_path = folder_.path() / "preferences.json";
    state_->preferences_writes = preferences_writes.seams();
    state_->config = AppConfig{"Lumivare",
                               "1.0.0",
                               "linux",
                               "production",
                               "https://api.lumivare.invalid",
                               "https://app.lumivare.invalid",
                               std::string(40, '0')};
    state_->preferences = std::make_shared<Guarded<StoredPreferences>>(StoredPreferences{kDeviceId, Preferences{}});
    // On failure GoogleTest skips the test body, so no test runs without a registered state.
    ASSERT_TRUE(install_app_state(app_, state_));
  }

  Preferences stored() { return (*state_->preferences->lock())->preferences; }

  // Changes memory only; nothing is written to preferences.json.
  void store(const Preferences& preferences) { (*state_->preferences->lock())->preferences = preferences; }

  // Makes every later preferences.json write fail before its rename.
  void fail_writes() {
    preferences_writes.set({.fail_before_rename = [] { return true; }, .fail_directory_sync = {}});
  }

  std::string preferences_file() const { return file_text(state_->preferences_path); }
  bool preferences_file_exists() const { return std::filesystem::exists(state_->preferences_path); }

  static constexpr const char* kDeviceId = "6f9619ff-8b86-4011-b42d-00c04fc964ff";

  SwitchableWriteSeams preferences_writes;
  TempDir folder_;
  FakeApp app_;
  FakeWindow* window_ = nullptr;
  std::shared_ptr<AppState> state_;
};

// The one answer of a command call.
struct CallAnswer {
  // Until this is true, the other two members hold just their defaults.
  bool answered = false;
  bool resolved = false;
  nlohmann::json value;
};

// Records without a lock, so the reply has to arrive on the thread that reads the CallAnswer.
class AnswerChannel : public shell::ReplyChannel {
 public:
  explicit AnswerChannel(std::shared_ptr<CallAnswer> answer) : answer_(std::move(answer)) {}
  void resolve(nlohmann::json value) override { record(true, std::move(value)); }
  void reject(nlohmann::json value) override { record(false, std::move(value)); }

 private:
  void record(bool resolved, nlohmann::json value) {
    // This check does not stop the function: a second answer fails the test and still overwrites
    // the first.
    EXPECT_FALSE(answer_->answered) << "a call was answered twice";
    answer_->answered = true;
    answer_->resolved = resolved;
    answer_->value = std::move(value);
  }
  std::shared_ptr<CallAnswer> answer_;
};

}  // namespace lumivare::testing
