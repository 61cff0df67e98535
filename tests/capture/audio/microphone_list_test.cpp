/*
 * Runs list_devices_blocking on a scripted FakeAudioLayer and compares the JSON array it returns.
 * The cases fix which devices are kept, how names are shortened, where the default is marked, and
 * how a layer error becomes a message for the user.
 */
#include "capture/audio/microphone_list.hpp"

#include <gtest/gtest.h>

#include "capture/audio/microphone_names.hpp"
#include "fake_audio_layer.hpp"

namespace lumivare::capture {
namespace {

using testing::FakeAudioLayer;

TEST(MicrophoneList, ListsInputDevicesInOrderWithTheDefaultMarked) {
  FakeAudioLayer layer;
  layer.deviceList = {
      {"hw:1", "USB Audio\nUSB Audio Device", AudioDirection::capture},
      {"speaker", "Speaker", AudioDirection::playback},
      {"default", "Default Audio Device", AudioDirection::both},
  };
  // The playback device is dropped, the USB name ends at its line break, and each id appears as
  // its digest.
  auto listed = list_devices_blocking(layer);
  ASSERT_TRUE(listed);
  const std::string expected = R"([{"id":")" + device_id_digest("hw:1") +
                               R"(","isDefault":false,"name":"USB Audio"},)" + R"({"id":")" +
                               device_id_digest("default") + R"(","isDefault":true,"name":"Default Audio Device"}])";
  EXPECT_EQ(listed->dump(), expected);
}

TEST(MicrophoneList, EdgeCases) {
  FakeAudioLayer empty;
  EXPECT_EQ(list_devices_blocking(empty)->dump(), "[]");

  FakeAudioLayer many;
  for (int i = 0; i < 70; ++i)
    many.deviceList.push_back({"mic" + std::to_string(i), std::nullopt, AudioDirection::both});
  auto listed = list_devices_blocking(many);
  // Of 70 devices the first 64 are kept, so the last entry, index 63, is mic63; without a
  // description the id serves as the name.
  ASSERT_EQ(listed->size(), 64U);
  EXPECT_EQ((*listed)[63]["name"], "mic63");
  for (const auto& item : *listed) EXPECT_FALSE(item["isDefault"].get<bool>());

  FakeAudioLayer no_default;
  // The mark follows the layer's default device, so an id spelled default gets none once that is
  // reset.
  no_default.defaultDevice.reset();
  no_default.deviceList = {{"default", std::nullopt, AudioDirection::both}};
  EXPECT_FALSE((*list_devices_blocking(no_default))[0]["isDefault"].get<bool>());

  FakeAudioLayer busy;
  busy.devicesError = AudioErrorKind::busy;
  EXPECT_EQ(list_devices_blocking(busy).error().message,
            "The microphone is in use. Close the other recording application or choose another microphone.");
}

}  // namespace
}  // namespace lumivare::capture
