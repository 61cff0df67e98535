/*
 * Checks that the two emit helpers hand an event's name and payload to AppHandle::emit, using a
 * handle that stores each call instead of reaching a window. The tests then read the stored list,
 * which must stay empty when a name is refused.
 */
#include "shell/events.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lumivare::shell {
namespace {

// Records what reaches the shell's emission.
class RecordingHandle final : public AppHandle {
 public:
  const BuiltInContext& context() const override { return context_; }
  Window* get_window(std::string_view) override { return nullptr; }
  ShellResult<void> emit(std::string_view event, const nlohmann::json& payload) override {
    emitted.emplace_back(std::string(event), payload);
    return {};
  }
  ShellResult<void> open_url(std::string_view) override { return {}; }
  ShellResult<void> open_path(std::string_view) override { return {}; }
  ProgramSlot& program_slot() const override { return program_slot_; }
  // Runs the job at once on the calling thread, as there is no main loop to hand it to.
  void run_on_main_thread(std::function<void()> job) override { job(); }
  // A [[noreturn]] function must not return, so a call ends the whole test program.
  [[noreturn]] void exit(int) override { std::abort(); }

  std::vector<std::pair<std::string, nlohmann::json>> emitted;

 private:
  BuiltInContext context_;
  // mutable because program_slot() is const but hands out a reference that can be changed.
  mutable ProgramSlot program_slot_;
};

TEST(Events, UiEventsCarryTheirPayload) {
  RecordingHandle app;
  ASSERT_TRUE(emit_ui_event(app, "desktop:navigate", {{"view", "about"}}));
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0].first, "desktop:navigate");
  EXPECT_EQ(app.emitted[0].second, nlohmann::json({{"view", "about"}}));
}

TEST(Events, SignalEventsCarryNull) {
  RecordingHandle app;
  ASSERT_TRUE(emit_signal_event(app, "desktop:check-updates"));
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_TRUE(app.emitted[0].second.is_null());
}

TEST(Events, ARefusedNameSendsNothing) {
  RecordingHandle app;
  EXPECT_FALSE(emit_signal_event(app, "desktop uploads"));
  EXPECT_FALSE(emit_ui_event(app, "", nullptr));
  EXPECT_TRUE(app.emitted.empty());
}

}  // namespace
}  // namespace lumivare::shell
