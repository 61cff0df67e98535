// The recording uploads' tokens: one task per recording, its start's checks
// under the map's mutex, and the pause, the session's end and the task's
// own end on the entries.

#include "capture/store/upload_tokens.hpp"

#include <gtest/gtest.h>

#include <string>

#include "store_access.hpp"

namespace lumivare::capture {
namespace {

constexpr ErrorText kBusy{"recording_upload_busy", "This recording is already updating. Try again in a moment."};
constexpr ErrorText kRefused{"capture_not_found", "The recording was not found."};

Result<void> admitted() { return {}; }

TEST(UploadTokensTest, OneTaskPerRecordingAndARefusedStartRegistersNothing) {
  UploadTokens tokens;
  const runtime::CancellationToken first;
  int checks = 0;
  ASSERT_TRUE(tokens.register_task("r-1", first, kBusy, [&]() -> Result<void> {
    ++checks;
    return {};
  }));
  EXPECT_EQ(*tokens.contains("r-1"), true);

  // A second start of the same recording is busy before its checks run.
  const auto again = tokens.register_task("r-1", runtime::CancellationToken(), kBusy, [&]() -> Result<void> {
    ++checks;
    return {};
  });
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), new_command_error(kBusy));
  EXPECT_EQ(checks, 1);

  // A start whose checks refuse it leaves no entry, so a later one may run.
  const auto refused =
      tokens.register_task("r-2", runtime::CancellationToken(), kBusy, []() -> Result<void> { return fail(kRefused); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), new_command_error(kRefused));
  EXPECT_EQ(*tokens.contains("r-2"), false);
  EXPECT_TRUE(tokens.register_task("r-2", runtime::CancellationToken(), kBusy, admitted));
}

TEST(UploadTokensTest, CancellingLeavesTheEntriesUntilTheirTasksEnd) {
  UploadTokens tokens;
  const runtime::CancellationToken paused;
  const runtime::CancellationToken other;
  ASSERT_TRUE(tokens.register_task("paused", paused, kBusy, admitted));
  ASSERT_TRUE(tokens.register_task("other", other, kBusy, admitted));

  ASSERT_TRUE(tokens.cancel("nobody"));
  ASSERT_TRUE(tokens.cancel("paused"));
  EXPECT_TRUE(paused.is_cancelled());
  EXPECT_FALSE(other.is_cancelled());
  EXPECT_EQ(*tokens.contains("paused"), true);

  tokens.cancel_all();
  EXPECT_TRUE(other.is_cancelled());
  EXPECT_EQ((*testing::tokens_of(tokens).lock())->size(), 2U);

  tokens.erase("paused");
  tokens.erase("nobody");
  EXPECT_EQ(*tokens.contains("paused"), false);
  EXPECT_EQ(*tokens.contains("other"), true);
}

TEST(UploadTokensTest, APoisonedMapRefusesTheCommandsAndEndsQuietly) {
  UploadTokens tokens;
  const runtime::CancellationToken running;
  ASSERT_TRUE(tokens.register_task("r-1", running, kBusy, admitted));
  testing::tokens_of(tokens).mark_poisoned_for_testing();

  const CommandError unavailable = new_command_error(errors::native_state_unavailable);
  EXPECT_EQ(tokens.register_task("r-2", runtime::CancellationToken(), kBusy, admitted).error(), unavailable);
  EXPECT_EQ(tokens.contains("r-1").error(), unavailable);
  EXPECT_EQ(tokens.cancel("r-1").error(), unavailable);
  tokens.cancel_all();
  tokens.erase("r-1");
  EXPECT_FALSE(running.is_cancelled());
}

}  // namespace
}  // namespace lumivare::capture
