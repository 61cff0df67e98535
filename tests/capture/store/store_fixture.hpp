#pragma once
// A captures folder with a CaptureStore over it, and writers driven by the
// tests through the real WriterHandle.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "../../support/wait_until.hpp"
#include "../../support/write_seams.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_store.hpp"
#include "store_access.hpp"
#include "store_test_support.hpp"

namespace lumivare::capture::testing {

using lumivare::testing::SwitchableWriteSeams;
using lumivare::testing::wait_until;

// A writer whose thread runs `body` with its status and stop flag.
inline WriterHandle start_test_writer(
    std::function<Result<WriterSnapshot>(WriterStatus&, const std::atomic<bool>&)> body,
    std::uint32_t sample_rate = 16000) {
  WriterHandle handle;
  handle.deviceName = "Test microphone";
  handle.deviceId = std::string(64, 'd');
  handle.sampleRate = sample_rate;
  handle.status = std::make_shared<WriterStatus>();
  handle.stopFlag = std::make_shared<std::atomic<bool>>(false);
  auto thread = start_writer_thread(handle.status, [status = handle.status, stop = handle.stopFlag,
                                                    body = std::move(body)]() { return body(*status, *stop); });
  if (thread) handle.thread = std::move(*thread);
  return handle;
}

// A writer that runs until it is told to stop, then answers its counters.
inline WriterHandle start_running_writer(std::uint64_t frames = 0) {
  return start_test_writer([frames](WriterStatus& status, const std::atomic<bool>& stop) -> Result<WriterSnapshot> {
    // Frames last: tests wait for them and then read the rest.
    status.set_input_level(0.25F);
    status.bytes.store(frames * 2 + 44);
    status.frames.store(frames);
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return status.snapshot();
  });
}

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureFileSeams seams;
    seams.manifest_writes = manifest_writes.seams();
    seams.fail_audio_digest = [fails = digest_fails] { return fails->load(); };
    store = std::make_unique<CaptureStore>(temp.path(), CaptureRecords{}, UniqueFd(), std::move(seams));
  }

  void TearDown() override {
    // Writers still in the slot are told to stop and joined, so no thread
    // outlives the folder it writes into.
    if (auto slot = testing::slot_of(*store).lock(); slot && slot->get()) {
      (void)stop_audio_writer(std::move((**slot)->writer));
      slot->get().reset();
    }
  }

  // A recording folder with its manifest, and the record in the map.
  CaptureManifest add_record(CaptureManifest record, std::string_view audio = {}) {
    std::filesystem::create_directory(captures() / record.id);
    write_file(captures() / record.id / "manifest.json", encode_capture_manifest(record));
    if (!audio.empty()) write_file(captures() / record.id / "audio.wav", audio);
    auto records = testing::records_of(*store).lock();
    (**records)[record.id] = record;
    return record;
  }

  CaptureManifest stored(const std::string& id) {
    auto records = testing::records_of(*store).lock();
    return (**records).at(id);
  }

  std::string on_disk(const std::string& id) { return read_file(captures() / id / "manifest.json"); }

  void activate(const CaptureManifest& record, WriterHandle writer) {
    auto slot = testing::slot_of(*store).lock();
    **slot = ActiveCapture{record.id, record.owner, std::move(writer)};
  }

  bool slot_empty() {
    auto slot = testing::slot_of(*store).lock();
    return !slot->get().has_value();
  }

  const std::filesystem::path& captures() const { return temp.path(); }

  TempDir temp;
  // The store's manifest writes and audio digests, which a test makes fail.
  SwitchableWriteSeams manifest_writes;
  std::shared_ptr<std::atomic<bool>> digest_fails = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<CaptureStore> store;
};

}  // namespace lumivare::capture::testing
