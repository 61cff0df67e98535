// The recording commands end to end through the dispatcher, on the fake
// audio layer: start, markers, pause, resume, stop, details, status,
// devices, and the refusals in their order.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/crypto.hpp"
#include "capture/store/active_capture.hpp"
#include "commands_fixture.hpp"
#include "core/command_table.hpp"
#include "service/session_access.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;
using namespace testing;  // the store and command fixtures

// One recording id runs through the whole test, so each call relies on the state the call before
// it left. The ASSERT lines stop the test where later lines would otherwise read an id or a marker
// that is not there.
TEST_F(CaptureCommandsTest, ARecordingRunsFromStartToSavedWithItsMarkers) {
  // The title goes in with blanks on both sides and must come back, and be stored, without them.
  json started = start({{"title", "  Weekly sync "}});
  ASSERT_EQ(started["state"], "recording") << started.dump();
  const std::string id = started["id"];
  EXPECT_EQ(started["title"], "Weekly sync");
  EXPECT_EQ(started["deviceName"], "Test Microphone");
  EXPECT_EQ(started["liveRequested"], false);

  // A marker takes its position from the audio recorded so far. Without this wait the position
  // could still be 0 and the check that it is above 0 would depend on timing.
  wait_for_recorded(300);
  json first = resolved("capture_marker", {{"id", id}, {"label", " intro "}});
  ASSERT_EQ(first["markers"].size(), 1U);
  EXPECT_EQ(first["markers"][0]["label"], "intro");
  EXPECT_GT(first["markers"][0]["atMs"].get<std::uint64_t>(), 0U);

  json paused = resolved("capture_pause", {{"id", id}});
  EXPECT_EQ(paused["state"], "paused") << paused.dump();
  // Pause is not idempotent: the record is already "paused", so a second request is refused rather
  // than answered with the same record.
  EXPECT_EQ(rejected("capture_pause", {{"id", id}}), "capture_state_changed");

  json resumed = resolved("capture_resume", {{"id", id}});
  EXPECT_EQ(resumed["state"], "recording");
  EXPECT_EQ(resumed["error"], nullptr);
  wait_for_recorded(300);
  // A label made of blanks is trimmed to nothing and stored as null, not as an empty string. The
  // marker itself is still added.
  json second = resolved("capture_marker", {{"id", id}, {"label", "   "}});
  ASSERT_EQ(second["markers"].size(), 2U);
  EXPECT_EQ(second["markers"][1]["label"], nullptr);
  // The position carries on across the pause instead of starting again at zero. Equality is
  // allowed because the order of the two markers matters here, not the distance between them.
  EXPECT_GE(second["markers"][1]["atMs"], second["markers"][0]["atMs"]);

  json stopped = resolved("capture_stop", {{"id", id}});
  ASSERT_EQ(stopped["state"], "saved_local") << stopped.dump();
  // The file is read after the stop has answered, so the stored digest and size must describe the
  // final bytes, WAV header included. A digest taken before the file was finished would not match.
  const std::string audio = read_file(captures() / id / "audio.wav");
  EXPECT_EQ(stored(id).mediaSha256, sha256_hex(audio));
  EXPECT_EQ(stored(id).sizeBytes, audio.size());
  EXPECT_EQ(rejected("capture_stop", {{"id", id}}), "capture_state_changed");

  // The settled recording takes new details; an open one would not.
  json renamed = resolved("capture_update", {{"id", id}, {"title", "Renamed"}, {"projectId", ""}});
  // The new title is sent together with an empty projectId, which is accepted here and does not
  // make the update fail.
  EXPECT_EQ(renamed["title"], "Renamed");
  json status = resolved("capture_status");
  ASSERT_EQ(status["captures"].size(), 1U);
  EXPECT_EQ(status["captures"][0]["id"], id);
  // A saved recording stays in the list but no longer counts as the active one.
  EXPECT_EQ(status["active"], nullptr);
}

TEST_F(CaptureCommandsTest, StartRefusalsComeInTheirOrderAndCreateNothing) {
  // One byte over the longest device id that is accepted, which is tried after the table.
  const std::string long_device(1025, 'd');
  struct Case {
    json request;
    bool signed_in;
    std::string code;
  };
  // Most rows break more than one rule, and the code that comes back shows which check ran first.
  // The first row lacks the authorization and has a device id that is too long, yet only the
  // authorization is reported; the second has the same device id while signed out, and the device
  // wins.
  const std::vector<Case> cases{
      {{{"authorizationConfirmed", false}, {"deviceId", long_device}}, true, "recording_authorization_required"},
      {{{"authorizationConfirmed", true}, {"deviceId", long_device}}, false, "invalid_device"},
      {{{"authorizationConfirmed", true}}, false, "signed_out"},
      // The live check comes before the title.
      {{{"authorizationConfirmed", true}, {"liveTranscript", true}, {"title", std::string(241, 't')}},
       true,
       "live_transcript_unavailable"},
      {{{"authorizationConfirmed", true}, {"title", std::string(241, 't')}}, true, "invalid_title"},
  };
  for (const Case& c : cases) {
    // The session is taken away for this row alone and installed again at the end of the loop
    // body, so the next row starts signed in.
    if (!c.signed_in) change_slot([](service::SessionSlot& slot) { slot.session.reset(); });
    EXPECT_EQ(rejected("capture_start", {{"request", c.request}}), c.code) << c.request.dump();
    // Records in memory and folders on disk are counted separately, because a refusal that came
    // too late could leave one without the other.
    EXPECT_EQ(record_count(), 0U);
    EXPECT_EQ(folder_count(), 0U);
    if (!c.signed_in) install(session_of());
  }
  // A device id of exactly 1,024 bytes passes that check (and names no
  // microphone the layer knows).
  EXPECT_NE(rejected("capture_start",
                     {{"request", {{"authorizationConfirmed", true}, {"deviceId", std::string(1024, 'd')}}}}),
            "invalid_device");
  // Unknown members never reach the command.
  CallAnswer strict = call("capture_start", {{"request", {{"authorizationConfirmed", true}, {"notes", 1}}}});
  // This refusal is a bare string, not an object with a code and a message, so the raw answer is
  // inspected instead of its code.
  EXPECT_FALSE(strict.resolved);
  EXPECT_TRUE(strict.value.is_string()) << strict.value.dump();
}

TEST_F(CaptureCommandsTest, TheStoreLimitAndTheFreeSpaceBoundAreExact) {
  // 199 records of mixed owners and states: the start proceeds.
  std::string untouched_id;
  for (int i = 0; i < 199; ++i) {
    // Even numbers go to another account and odd ones to the signed-in account, so the limit has
    // to count the whole store and not one owner's share. Record 0 is both foreign and "ready",
    // which is why its id is kept for the removal further down.
    CaptureManifest record = new_record(new_id(), i % 2 == 0 ? owner_a() : session_owner());
    record.state = i % 3 == 0 ? "ready" : "saved_local";
    if (i == 0) untouched_id = record.id;
    (void)add_record(record);
  }
  // 250 * 1,024 * 1,024 bytes, exactly the bound: this much free space is still enough.
  free_bytes = 262'144'000;
  json started = start();
  ASSERT_EQ(started["state"], "recording");
  ASSERT_EQ(resolved("capture_stop", {{"id", started["id"]}})["state"], "saved_local");
  // Now 200: refused, nothing created.
  const std::size_t folders = folder_count();
  // The free space still equals the accepted value, so the number of records is the sole reason
  // left to refuse.
  EXPECT_EQ(rejected("capture_start", {{"request", {{"authorizationConfirmed", true}}}}), "capture_limit_reached");
  EXPECT_EQ(folder_count(), folders);

  // One byte short of 250 MiB, with room in the store. The room is made by
  // dropping another account's finished record, which no background work
  // touches: the optimization the stop started may still be saving this
  // account's records, and a save puts back a record dropped under it.
  {
    // The lock on the records lives in this block alone. The start that follows needs the same
    // records and must find them unlocked.
    auto records = testing::records_of(*state->captures).lock();
    ASSERT_EQ((**records).erase(untouched_id), 1U);
  }
  // The store is back at 199 records, a count that was accepted above, so the missing byte alone
  // decides the answer.
  free_bytes = 262'143'999;
  EXPECT_EQ(rejected("capture_start", {{"request", {{"authorizationConfirmed", true}}}}), "capture_low_disk_space");
  EXPECT_EQ(folder_count(), folders);
}

TEST_F(CaptureCommandsTest, AnotherAccountsPausedRecordingBlocksANewOne) {
  // The open recording belongs to an account that is not signed in. A paused recording counts as
  // open, and one open recording blocks a start for the whole store, whoever owns it.
  CaptureManifest other = new_record(new_id(), owner_b());
  other.state = "paused";
  (void)add_record(other);
  EXPECT_EQ(rejected("capture_start", {{"request", {{"authorizationConfirmed", true}}}}), "capture_already_active");
  EXPECT_EQ(record_count(), 1U);
}

TEST_F(CaptureCommandsTest, TheOpenRecordingStopsWithoutASession) {
  json started = start();
  const std::string id = started["id"];
  wait_for_recorded(100);
  // The session disappears while audio is still being written. Stopping must work even so, or the
  // user could not end a running recording after being signed out.
  change_slot([](service::SessionSlot& slot) { slot.session.reset(); });
  json stopped = resolved("capture_stop", {{"id", id}});
  EXPECT_EQ(stopped["state"], "saved_local");
  // Any other recording needs the session.
  EXPECT_EQ(rejected("capture_stop", {{"id", new_id()}}), "signed_out");
}

// A resume meets three bounds: free space, duration and size. Each row moves the values just under
// or exactly onto a bound.
TEST_F(CaptureCommandsTest, ResumeChecksSpaceBeforeTheLimitsAndBothBoundsAreInclusive) {
  struct Case {
    std::uint64_t duration;
    std::uint64_t size;
    std::uint64_t free;
    std::string outcome;
  };
  // In the first row duration and size are each one below their bound and the recording resumes.
  // The second puts only the duration on its bound, 14,400,000 ms or four hours, and the third
  // only the size; both are refused, so reaching a bound is already too much. The last row is on
  // both bounds and one byte short of space, and the space is what gets reported.
  const std::vector<Case> cases{
      {14'399'999, 1'073'737'727, 262'144'000, "recording"},
      {14'400'000, 1'000, 262'144'000, "capture_limit_reached"},
      {1'000, 1'073'737'728, 262'144'000, "capture_limit_reached"},
      {14'400'000, 1'073'737'728, 262'143'999, "capture_low_disk_space"},
  };
  for (const Case& c : cases) {
    // "interrupted", so a refused one does not stay open and block the next.
    CaptureManifest record = new_record(new_id(), session_owner());
    record.state = "interrupted";
    record.sampleRate = 16000;
    // Duration and size are set in the record alone; the file holds a header and 320 bytes of
    // samples. The refusals therefore come from the record's figures, not from measuring the file.
    record.durationMs = c.duration;
    record.sizeBytes = c.size;
    (void)add_record(record, wav_header({.rate = 16000}) + std::string(320, '\x01'));
    free_bytes = c.free;
    CallAnswer answer = call("capture_resume", {{"id", record.id}});
    if (c.outcome == "recording") {
      ASSERT_TRUE(answer.resolved) << answer.value.dump();
      EXPECT_EQ(answer.value["state"], "recording");
      // A resumed recording is open and would block the rows after it, so it is stopped before the
      // loop goes on.
      ASSERT_EQ(resolved("capture_stop", {{"id", record.id}})["state"], "saved_local");
    } else {
      ASSERT_FALSE(answer.resolved);
      EXPECT_EQ(answer.value["code"], c.outcome);
      // The whole record is compared, so a refused resume may not alter any field of it, the state
      // and the error included.
      EXPECT_EQ(stored(record.id), record);
    }
  }
}

TEST_F(CaptureCommandsTest, AFailedMicrophoneLeavesTheResumedRecordAsItWas) {
  CaptureManifest record = new_record(new_id(), session_owner());
  record.state = "interrupted";
  record.sampleRate = 16000;
  record.error = "The microphone disconnected or stopped responding. Your captured audio has been kept.";
  (void)add_record(record, wav_header({.rate = 16000}) + std::string(320, '\x01'));
  // The fake layer now fails to open the device, which happens after the record itself has been
  // accepted for resuming.
  layer->openError = AudioErrorKind::device_not_available;
  EXPECT_FALSE(call("capture_resume", {{"id", record.id}}).resolved);
  const CaptureManifest after = stored(record.id);
  EXPECT_EQ(after.state, "interrupted");
  // The earlier error text must survive. It explains why the recording was interrupted, and the
  // failed attempt may neither clear nor replace it.
  EXPECT_EQ(after.error, record.error);
}

TEST_F(CaptureCommandsTest, StatusPicksTheActiveRecordingAndHidesOtherAccounts) {
  // An empty store still answers with both members, null and an empty list, so a caller need not
  // test whether they exist.
  EXPECT_EQ(resolved("capture_status"), json({{"active", nullptr}, {"captures", json::array()}}));
  CaptureManifest paused = new_record(new_id(), session_owner());
  paused.state = "paused";
  // The paused record is the older of the two, so picking the newest record as the active one
  // would give the wrong answer. The fixed times also keep the order of the list independent of
  // the clock.
  paused.createdAt = "2026-01-01T00:00:00.000Z";
  CaptureManifest interrupted = new_record(new_id(), session_owner());
  interrupted.state = "interrupted";
  interrupted.createdAt = "2026-02-01T00:00:00.000Z";
  CaptureManifest foreign = new_record(new_id(), owner_b());
  foreign.state = "saved_local";
  for (const CaptureManifest& record : {paused, interrupted, foreign}) (void)add_record(record);

  json status = resolved("capture_status");
  ASSERT_EQ(status["captures"].size(), 2U);
  EXPECT_EQ(status["captures"][0]["id"], interrupted.id);  // newest first
  // An interrupted recording is listed but is not active, although it is newer than the paused
  // one.
  EXPECT_EQ(status["active"]["id"], paused.id);
  EXPECT_EQ(status.begin().key(), "active");
}

TEST_F(CaptureCommandsTest, StatusWhileTheSessionRefreshesAnswersForTheActiveRecordingsOwner) {
  // Nothing active: the poll is refused.
  {
    // The guard holds the session lock for a change until the block ends, as a refresh would. With
    // no active recording there is no owner to answer for, and the status does not wait for the
    // lock.
    auto guard = run(service::lock_session_for_change(*state));
    EXPECT_EQ(rejected("capture_status"), "session_refreshing");
  }
  json started = start();
  {
    // The same hold as before, but now the active recording supplies the owner, so the poll can be
    // answered without reading the session.
    auto guard = run(service::lock_session_for_change(*state));
    json status = resolved("capture_status");
    EXPECT_EQ(status["active"]["id"], started["id"]);
  }
  ASSERT_EQ(resolved("capture_stop", {{"id", started["id"]}})["state"], "saved_local");
}

TEST_F(CaptureCommandsTest, ALostSessionIsSettledByTheNextPollAndAnnouncedOnce) {
  json started = start();
  const std::string id = started["id"];
  wait_for_recorded(200);
  change_slot([](service::SessionSlot& slot) { slot.session.reset(); });

  // One poll does two things: it settles the recording that lost its session, and it still answers
  // with a refusal. The state of the record therefore has to be read from the store and not from
  // the answer.
  CallAnswer answer = call("capture_status");
  ASSERT_FALSE(answer.resolved);
  EXPECT_EQ(answer.value["code"], "signed_out");
  EXPECT_EQ(answer.value["message"], "Sign in to access your saved recordings.");
  const CaptureManifest settled = stored(id);
  EXPECT_EQ(settled.state, "saved_local");
  EXPECT_EQ(settled.mediaSha256, sha256_hex(read_file(captures() / id / "audio.wav")));
  // Settling ends as an ordinary stop does, with a digest of the finished file, and leaves the
  // compression still to be done.
  EXPECT_EQ(settled.compression.state, CompressionState::pending);
  EXPECT_EQ(app.count_events(service::session_test::kSessionEndedEvent), 1U);

  // Signed in again, the settled recording is listed.
  install(session_of());
  json status = resolved("capture_status");
  ASSERT_EQ(status["captures"].size(), 1U);
  EXPECT_EQ(status["captures"][0]["state"], "saved_local");
}

TEST_F(CaptureCommandsTest, WithoutAStoreTheCommandsFailBeforeTheSessionIsRead) {
  const std::string id = "11111111-2222-4333-8444-555555555555";
  struct Case {
    std::string name;
    json arguments;
  };
  // The arguments are complete for each command, so that a refusal comes from the missing store
  // and not from parsing them.
  const std::vector<Case> cases{
      {"capture_start", {{"request", {{"authorizationConfirmed", true}}}}},
      {"capture_stop", {{"id", id}}},
      {"capture_pause", {{"id", id}}},
      {"capture_resume", {{"id", id}}},
      {"capture_marker", {{"id", id}}},
      {"capture_update", {{"id", id}, {"title", "Renamed"}, {"projectId", ""}}},
      {"capture_status", json::object()},
      {"capture_export", {{"id", id}}},
      {"capture_remove", {{"id", id}}},
      {"capture_use_original", {{"id", id}}},
      {"capture_retry_compression", {{"id", id}}},
      {"capture_retry_live", {{"id", id}}},
  };
  // Every recording command bound here is a case, so a new one is held to
  // this too (the device list, below, reads no recording).
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    // Command ids are walked as plain indexes from 0 to kCommandCount - 1. Ids without a handler
    // in this registry are skipped.
    const auto command = static_cast<CommandId>(i);
    const std::string_view name = command_entry(command).name;
    if (!registry->has(command) || name == "capture_devices") continue;
    EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [&](const Case& c) { return c.name == name; }))
        << name << " has no case here";
  }
  // Signed out, so a command that read the session first would say so.
  change_slot([](service::SessionSlot& slot) { slot.session.reset(); });
  // The store is moved out of the state but kept alive in this local, so the commands find a null
  // pointer while the records stay intact for the end of the test.
  std::shared_ptr<CaptureStore> store = std::exchange(state->captures, nullptr);
  for (const Case& c : cases) {
    // With both the store and the session gone, the code shows the order: reading the session
    // first would have given "signed_out".
    EXPECT_EQ(rejected(c.name, c.arguments), "native_state_unavailable") << c.name;
    // An early refusal must not keep account_lock, or the next command in the loop would wait for
    // it.
    EXPECT_FALSE(state->account_lock.is_held()) << c.name;
  }
  // The device list reads no recording, so only the session refuses it.
  EXPECT_EQ(rejected("capture_devices"), "signed_out");
  state->captures = std::move(store);
}

TEST_F(CaptureCommandsTest, DevicesNeedARoleThatMayRecord) {
  layer->deviceList.push_back(AudioDevice{"hw:1,0", "USB Microphone", AudioDirection::capture});
  json devices = resolved("capture_devices");
  ASSERT_TRUE(devices.is_array());
  EXPECT_FALSE(devices.empty());
  // The session stays valid and only its role changes, so the refusal is "forbidden" and not
  // "signed_out".
  change_slot([](service::SessionSlot& slot) { slot.session->role = "viewer"; });
  EXPECT_EQ(rejected("capture_devices"), "forbidden");
  // Status needs no role.
  EXPECT_TRUE(call("capture_status").resolved);
}

}  // namespace
}  // namespace lumivare::capture
