// The blocking bodies where the command layer cannot reach: a start whose
// writer ran but whose record could not take it must not leave a
// "recording" without a writer behind.

#include <gtest/gtest.h>

#include <string>

#include "base/errors.hpp"
#include "capture/commands/capture_bodies.hpp"
#include "capture/store/active_capture.hpp"
#include "commands_fixture.hpp"

namespace lumivare::capture {
namespace {

using namespace testing;  // the store and command fixtures

class CaptureBodiesTest : public CaptureCommandsTest {
 protected:
  AudioWriterOptions writer() {
    AudioWriterOptions options;
    options.layer = layer;
    options.freeSpace = [](const std::filesystem::path&) -> Result<std::uint64_t> { return std::uint64_t{1} << 40; };
    return options;
  }
};

TEST_F(CaptureBodiesTest, AStartWhoseDeviceCannotBeRememberedIsInterruptedAndItsWriterStopped) {
  // (A poisoned slot already counts as an open recording, so a start
  // never gets that far.)
  {
    auto store = std::make_shared<CaptureStore>(captures(), CaptureRecords{}, UniqueFd());
    CaptureStoreTestAccess::started_device_ids(*store).mark_poisoned_for_testing();
    auto started =
        start_capture_blocking(*store, StartJob{session_owner(), "Title", std::nullopt, false, {}}, writer());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, "capture_storage_unavailable");
    EXPECT_FALSE(has_active_capture(*store));
    auto records = testing::records_of(*store).lock();
    ASSERT_EQ((**records).size(), 1U);
    const CaptureManifest& record = (**records).begin()->second;
    EXPECT_EQ(record.state, "interrupted");
    EXPECT_EQ(record.error, std::string(errors::capture_storage_unavailable.message));
    EXPECT_EQ(read_file(captures() / record.id / "manifest.json"), encode_capture_manifest(record));
    // The microphone was let go.
    EXPECT_TRUE(wait_until([&] { return layer->released() == 1; }));
  }
}

}  // namespace
}  // namespace lumivare::capture
