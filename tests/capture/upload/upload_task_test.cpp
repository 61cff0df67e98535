// The recording upload against the fake service: whole uploads to "ready",
// the part request on the wire, retries, a changed file, a pause in the
// middle of a part, and the shared limit of two transfers.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/form_encoding.hpp"
#include "base/unique_fd.hpp"
#include "capture/upload/upload_errors.hpp"
#include "capture/upload/upload_shared.hpp"
#include "upload_fixture.hpp"

namespace lumivare::capture::testing {
namespace {

using json = nlohmann::json;
using lumivare::testing::FakeResponse;
using lumivare::testing::FakeService;
using lumivare::testing::Gate;

// Hashes the bytes from offset up to offset + length of the whole file, as the expected digest of
// one part. A length past the end is cut by substr, and an offset past the end throws.
std::string slice_sha(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t length) {
  const std::string all = read_file(file);
  return sha256_hex(std::string_view(all).substr(offset, length));
}

// Parts of the requested size, from a recording on the build's disk, so
// that each part's body is read in place into the HTTP client's buffer.
class LargePartUploadTest : public UploadTest {
 protected:
  // The part size is 16 MiB, and the working directory takes the place of the fixture's usual
  // folder for the recordings.
  LargePartUploadTest() : UploadTest(16'777'216, short_timings(), std::filesystem::current_path()) {}
};

// The 20,000,000 bytes split into one full part of 16,777,216 and a last one of 3,222,784. The
// recording goes all the way to "ready", and then the requests, the stored record and the counters
// are checked.
TEST_F(LargePartUploadTest, UploadsToReadyWithTheExactPartRequestsAndSyncedMarkers) {
  const CaptureManifest record =
      saved_recording(20'000'000, {{"m1", 1000, std::string("Intro"), "2026-01-01T00:00:00Z", false},
                                   {"m2", 90'000, std::nullopt, "2026-01-01T00:00:01Z", false}});
  const auto expected = uploads.expect_recording(record.id);
  const json reply = upload(record);
  // The command answers as soon as the upload has begun. The transfer goes on in a task, which is
  // why the test waits for the state.
  EXPECT_EQ(reply["state"], "uploading");
  ASSERT_TRUE(wait_for_state(record.id, "ready"));

  const auto parts = uploads.parts(expected);
  ASSERT_EQ(parts.size(), 2U);
  const auto audio = folder.path() / record.id / "audio.wav";
  EXPECT_EQ(parts[0].number, 1U);
  EXPECT_EQ(parts[0].sha256, slice_sha(audio, 0, 16'777'216));
  EXPECT_EQ(parts[1].number, 2U);
  EXPECT_EQ(parts[1].bytes, 3'222'784U);
  EXPECT_EQ(parts[1].content_length, "3222784");
  EXPECT_EQ(parts[1].sha256, slice_sha(audio, 16'777'216, 3'222'784));
  // Each part must state its exact length once and go out with neither an Expect header nor a
  // transfer encoding.
  for (const auto& part : parts) {
    EXPECT_EQ(part.content_length_headers, 1U);
    EXPECT_FALSE(part.had_expect);
    EXPECT_FALSE(part.transfer_encoding);
    EXPECT_EQ(part.authorization, "Bearer access-1");
    const auto query = form_decode(part.query);
    ASSERT_EQ(query.size(), 2U);
    // The upload id holds characters with a meaning of their own in a query, so it comes back
    // whole only if it was encoded. The order of the two parameters is checked too.
    EXPECT_EQ(query[0], (FormParameter{"uploadId", "up/1+2 &x=y"}));
    EXPECT_EQ(query[1].first, "partNumber");
  }
  // The raw text fixes the encoding itself: "/" becomes %2F, "+" becomes %2B, a space becomes "+",
  // "&" becomes %26 and "=" becomes %3D.
  EXPECT_EQ(parts[0].query, "uploadId=up%2F1%2B2+%26x%3Dy&partNumber=1");

  ASSERT_EQ(uploads.completes().size(), 1U);
  // Compared as text, which also fixes the order of the parts. The JSON library writes object keys
  // sorted, so etag comes before partNumber.
  EXPECT_EQ(uploads.completes()[0]["parts"].dump(),
            R"([{"etag":"etag-1","partNumber":1},{"etag":"etag-2","partNumber":2}])");
  ASSERT_EQ(uploads.marker_puts().size(), 1U);
  EXPECT_EQ(uploads.marker_puts()[0]["markers"][1]["atMs"], 60'000) << "clamped to the duration";
  const CaptureManifest done = stored(record.id);
  EXPECT_TRUE(done.upload->completed);
  EXPECT_FALSE(done.error);
  EXPECT_TRUE(std::all_of(done.markers.begin(), done.markers.end(), [](const auto& m) { return m.synced; }));
  EXPECT_EQ(done.markers[1].atMs, 90'000U) << "the stored position is not changed";
  // A finished upload must have left the count and given its permit back, or later uploads would
  // wait for it.
  EXPECT_EQ(state->uploads.counted(), 0U);
  EXPECT_EQ(state->uploads.worker_permits().available(), 2U);
}

// Three 503s leave a fourth attempt, which the service accepts. With four 503s the allowance is
// used up and the recording waits with a notice instead of failing. A 400 ends in "upload_failed"
// after a single PUT.
TEST_F(UploadTest, TransientPartFailuresAreRetriedFourTimesAtMost) {
  const CaptureManifest passes = saved_recording(1000);
  const auto first = uploads.expect_recording(passes.id);
  uploads.script_parts(first, {FakeResponse::json(503, {{"error", "service_unavailable"}}),
                               FakeResponse::json(503, {{"error", "service_unavailable"}}),
                               FakeResponse::json(503, {{"error", "service_unavailable"}})});
  upload(passes);
  ASSERT_TRUE(wait_for_state(passes.id, "ready"));
  EXPECT_EQ(uploads.parts(first).size(), 4U);

  const CaptureManifest waits = saved_recording(1000);
  const auto second = uploads.expect_recording(waits.id);
  // Just four refusals are scripted. As the first half shows, the service accepts a part once its
  // script has run out, so a fifth attempt would end in "ready" and the wait below would fail.
  std::vector<FakeResponse> four(4, FakeResponse::json(503, {{"error", "service_unavailable"}}));
  uploads.script_parts(second, four);
  upload(waits);
  ASSERT_TRUE(wait_for_state(waits.id, "upload_waiting"));
  EXPECT_EQ(uploads.parts(second).size(), 4U);
  EXPECT_EQ(stored(waits.id).error, std::string(upload_errors::upload_paused_notice));

  // A refusal that cannot pass is not retried.
  const CaptureManifest fails = saved_recording(1000);
  const auto third = uploads.expect_recording(fails.id);
  uploads.script_parts(third, {FakeResponse::json(400, {{"error", "bad_part"}})});
  upload(fails);
  ASSERT_TRUE(wait_for_state(fails.id, "upload_failed"));
  EXPECT_EQ(uploads.parts(third).size(), 1U);
}

TEST_F(UploadTest, APartWhoseReplyStallsIsNotSentAgain) {
  UploadTimings timings = upload_timings;
  // Two seconds keep the test short, since both halves have to run into this limit.
  timings.part_time_limit = std::chrono::seconds(2);
  use_timings(timings);

  // The reply's head arrives and its body never ends: the service may have
  // taken the part, so the time limit ends the pass without another PUT.
  const CaptureManifest stalls = saved_recording(1000);
  const auto first = uploads.expect_recording(stalls.id);
  FakeResponse unfinished = FakeResponse::json(200, {{"partNumber", 1}, {"etag", "e"}});
  // The head promises 100 bytes more than the body has, so the client goes on reading until the
  // time limit.
  unfinished.declared_length = unfinished.body.size() + 100;
  // Scripted four times so that a wrongly repeated PUT would stall as well and show up in the
  // count.
  uploads.script_parts(first, std::vector<FakeResponse>(4, unfinished));
  upload(stalls);
  ASSERT_TRUE(wait_for_state(stalls.id, "upload_waiting"));
  EXPECT_EQ(uploads.parts(first).size(), 1U);

  // No answer at all within the limit is a failure on the way, tried again.
  const CaptureManifest silent = saved_recording(1000);
  const auto second = uploads.expect_recording(silent.id);
  FakeResponse hang;
  hang.hang = true;
  // Only the first attempt hangs. The second meets no script and is accepted, which makes two PUTs
  // in all.
  uploads.script_parts(second, {hang});
  upload(silent);
  ASSERT_TRUE(wait_for_state(silent.id, "ready"));
  EXPECT_EQ(uploads.parts(second).size(), 2U);
}

// All three replies have status 200, yet their content cannot confirm part 1: another part number,
// an etag of blanks only, and an etag of 257 characters. Each must end the upload after one PUT.
TEST_F(UploadTest, BadPartRepliesStopWithoutAnotherAttempt) {
  const std::string too_long(257, 'e');
  for (const json& bad : {json{{"partNumber", 2}, {"etag", "e"}}, json{{"partNumber", 1}, {"etag", "   "}},
                          json{{"partNumber", 1}, {"etag", too_long}}}) {
    const CaptureManifest record = saved_recording(1000);
    const auto expected = uploads.expect_recording(record.id);
    uploads.script_parts(expected, {FakeResponse::json(200, bad)});
    upload(record);
    ASSERT_TRUE(wait_for_state(record.id, "upload_failed")) << bad.dump();
    EXPECT_EQ(uploads.parts(expected).size(), 1U);
  }
}

// The size stays at 200,000 bytes, so comparing sizes would not find the edit. It must be found
// before the first request, as the service may not see any part of changed audio.
TEST_F(UploadTest, EditedMediaOfTheSameSizeSendsNothing) {
  const CaptureManifest record = saved_recording(200'000);
  uploads.expect_recording(record.id);
  std::string audio = read_file(folder.path() / record.id / "audio.wav");
  // Flipping the lowest bit always gives a different byte, whatever the recording holds there.
  // Writing a fixed value might change nothing.
  audio[150'000] = static_cast<char>(audio[150'000] ^ 1);
  write_file(folder.path() / record.id / "audio.wav", audio);
  upload(record);
  ASSERT_TRUE(wait_for_state(record.id, "failed_local"));
  EXPECT_EQ(stored(record.id).error, std::string(upload_errors::capture_media_changed.message));
  EXPECT_TRUE(service.requests().empty());
}

// Opening a FIFO for reading normally blocks until a writer comes, which would hold the task, its
// permit and its place in the count for good. The pass must end with the "media changed" error
// instead.
TEST_F(UploadTest, AFifoInPlaceOfTheMediaEndsThePassInsteadOfWaiting) {
  // Two parts of the optimized file.
  CaptureManifest record = saved_recording(6'000'000);
  const auto folder_of = folder.path() / record.id;
  // The file is renamed and the record changed to match, so the upload takes it for the optimized
  // asset. The bytes themselves stay as they were.
  std::filesystem::rename(folder_of / "audio.wav", folder_of / "audio.opus");
  record.asset->format = AssetFormat::ogg_opus;
  record.asset->fileName = "audio.opus";
  record.asset->contentType = "audio/ogg";
  record.asset->sampleRate = 48000;
  // The changed record has to be in the store before the upload starts, as the command is given
  // only the recording's id and title.
  ASSERT_TRUE(state->captures->update_records([&](RecordsEdit& records) -> Result<void> {
    records.put(record);
    return {};
  }));
  const auto expected = uploads.expect_recording(record.id);
  auto confirm_first = FakeResponse::json(200, {{"partNumber", 1}, {"etag", "e1"}});
  // Holding back the first confirmation keeps the second part from starting, which gives time to
  // swap the file between the two.
  confirm_first.gate = std::make_shared<Gate>();
  uploads.script_parts(expected, {confirm_first});
  upload(record);
  ASSERT_TRUE(wait_until([&] { return uploads.parts(expected).size() == 1; }));
  // The second part opens the media afresh and finds a FIFO that nobody writes to.
  std::filesystem::remove(folder_of / "audio.opus");
  ASSERT_EQ(::mkfifo((folder_of / "audio.opus").c_str(), 0600), 0);
  confirm_first.gate->open();
  // The result is kept and asserted only after the write end below has been opened. That open does
  // not block: it lets a waiting reader go, or fails at once if there is none.
  const bool ended = wait_until([&] { return tasks_running() == 0; }, std::chrono::seconds(10));
  // A reader stuck in its open is let go, so that the test ends either way.
  const UniqueFd writer(::open((folder_of / "audio.opus").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(ended);
  EXPECT_EQ(stored(record.id).error, std::string(upload_errors::capture_media_changed.message));
  // Only the first part was sent, and the checks after this one make sure that the failed pass
  // gave back its permit.
  EXPECT_EQ(uploads.parts(expected).size(), 1U);
  EXPECT_EQ(state->uploads.counted(), 0U);
  EXPECT_EQ(state->uploads.worker_permits().available(), 2U);
}

// The 32 MiB make exactly two parts of 16,777,216 bytes. The first is confirmed and stored, the
// second is cut off by the pause, and the resumed upload must send only the second, from its first
// byte.
TEST_F(LargePartUploadTest, APauseInsideAPartDropsItAndTheResumeSendsItWhole) {
  // The second part is larger than the socket buffers can take, so the client cannot
  // have handed it all to the kernel before the pause.
  const std::uint64_t size = std::uint64_t{32} * 1024 * 1024;
  const CaptureManifest record = saved_recording(size);
  const auto expected = uploads.expect_recording(record.id);
  const std::string raw = "/api/uploads/" + expected.recording_id + "/raw";
  auto release = std::make_shared<Gate>();
  // The first part's confirmation waits until the second is set to stall after its
  // first MiB.
  auto confirm_first = FakeResponse::json(200, {{"partNumber", 1}, {"etag", "e1"}});
  confirm_first.gate = std::make_shared<Gate>();
  uploads.script_parts(expected, {confirm_first});
  upload(record);
  ASSERT_TRUE(wait_until([&] { return uploads.parts(expected).size() == 1; }));
  // Both parts go to the same path, so the stall is set only after the first PUT has arrived. Set
  // earlier, it would catch the first part.
  service.stall_body("PUT", raw, FakeService::StalledBody{std::size_t{1024} * 1024, release});
  confirm_first.gate->open();
  // The second request on this path is part 2, now under way with its body held up by the service.
  ASSERT_TRUE(service.wait_for_requests(2, raw));

  CallAnswer paused = call("capture_pause_upload", {{"id", record.id}});
  ASSERT_TRUE(paused.resolved) << paused.value.dump();
  EXPECT_EQ(paused.value["state"], "upload_paused");
  // The service is still not reading at this point, so the task can end only by breaking off the
  // transfer, not by finishing it.
  ASSERT_TRUE(wait_until([&] { return tasks_running() == 0; }));
  release->open();
  // The service must see the connection end before the whole body has come, which shows that the
  // part was really dropped.
  EXPECT_TRUE(service.wait_for_abandoned(1));
  EXPECT_EQ(stored(record.id).state, "upload_paused");
  // Only the confirmed first part is recorded. The resume relies on this list to know where to go
  // on.
  EXPECT_EQ(stored(record.id).upload->parts.size(), 1U);
  EXPECT_EQ(state->uploads.counted(), 0U);

  // Without this the resumed PUT to the same path would run into the old stall.
  service.clear_stall("PUT", raw);
  upload(record);
  ASSERT_TRUE(wait_for_state(record.id, "ready"));
  const auto parts = uploads.parts(expected);
  // The abandoned request is not among these, so the two entries are part 1 from before the pause
  // and part 2 from the resume.
  ASSERT_EQ(parts.size(), 2U) << "part 1 is not sent again";
  EXPECT_EQ(parts[1].number, 2U);
  EXPECT_EQ(parts[1].sha256, slice_sha(folder.path() / record.id / "audio.wav", 16'777'216, size - 16'777'216));
  EXPECT_EQ(uploads.starts().size(), 1U) << "the stored plan is resumed";
}

// While the document upload holds one permit, the three recordings have to go one at a time. After
// its release two may run together. A watcher thread samples the number in flight all the while
// and keeps the highest values.
TEST_F(UploadTest, TransfersNeverExceedTheSharedPermits) {
  // A document upload holds one of the two permits.
  auto document = state->uploads.worker_permits().try_acquire();
  ASSERT_TRUE(document);
  std::vector<CaptureManifest> records;
  std::vector<lumivare::testing::UploadService::Recording> expected;
  for (int i = 0; i < 3; ++i) {
    records.push_back(saved_recording(1000));
    expected.push_back(uploads.expect_recording(records.back().id));
    auto slow = FakeResponse::json(200, {{"partNumber", 1}, {"etag", "e"}});
    // The delay keeps each transfer in flight far longer than the watcher's 200 microseconds
    // between samples, so an overlap would be seen.
    slow.delay = std::chrono::milliseconds(150);
    uploads.script_parts(expected.back(), {slow});
  }
  std::atomic<bool> watching{true};
  std::atomic<std::size_t> most{0};
  std::atomic<bool> document_held{true};
  std::atomic<std::size_t> most_with_document{0};
  std::thread watcher([&] {
    while (watching.load()) {
      std::size_t running = 0;
      if (auto in_flight = testing::in_flight_uploads_of(*state->captures).lock()) running = (**in_flight).size();
      most.store(std::max(most.load(), running));
      // The running count is taken before this flag is read. A second transfer can start only
      // after the release, and the flag is cleared before that, so a sample of two never counts
      // against the document's time.
      if (document_held.load()) most_with_document.store(std::max(most_with_document.load(), running));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (const auto& record : records) upload(record);
  ASSERT_TRUE(wait_until([&] {
    return uploads.parts(expected[0]).size() + uploads.parts(expected[1]).size() + uploads.parts(expected[2]).size() >=
           1;
  }));
  // Longer than the 150 ms of one reply, so that the next recording gets its turn while the
  // document still holds its permit.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // This must come before the release. The other way round, two rightly running transfers could be
  // counted as if the document still held a permit.
  document_held.store(false);
  document->release();
  for (const auto& record : records) {
    EXPECT_TRUE(wait_for_state(record.id, "ready", std::chrono::seconds(10)))
        << stored(record.id).state << " " << stored(record.id).error.value_or("") << " " << tasks_running();
  }
  watching.store(false);
  watcher.join();
  EXPECT_LE(most_with_document.load(), 1U);
  EXPECT_LE(most.load(), 2U);
  // Both permits are free again, the one the test took and those the transfers used.
  EXPECT_EQ(state->uploads.worker_permits().available(), 2U);
}

// The test holds both permits, so the upload starts and then queues. A pause has to take it out of
// the queue without a permit and without a single request.
TEST_F(UploadTest, APauseWhileWaitingForAPermitTakesNone) {
  auto first = state->uploads.worker_permits().try_acquire();
  auto second = state->uploads.worker_permits().try_acquire();
  ASSERT_TRUE(first && second);
  const CaptureManifest record = saved_recording(1000);
  uploads.expect_recording(record.id);
  // The state is already "uploading" while the recording still waits for its turn.
  EXPECT_EQ(upload(record)["state"], "uploading");
  // Waiting for the queue to show one entry makes sure that the pause meets a waiting upload and
  // not one that has yet to ask.
  ASSERT_TRUE(wait_until([&] { return state->uploads.worker_permits().waiting() == 1; }));
  CallAnswer paused = call("capture_pause_upload", {{"id", record.id}});
  ASSERT_TRUE(paused.resolved) << paused.value.dump();
  ASSERT_TRUE(wait_for_state(record.id, "upload_paused"));
  // An entry left behind here could take up a permit that nobody would use.
  EXPECT_EQ(state->uploads.worker_permits().waiting(), 0U);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(UploadTest, TheOwnerCheckIgnoresTrailingSlashesOfTheOrigin) {
  struct Case {
    std::string configured;
    CaptureOwner owner;
    bool same;
  };
  const std::string origin = service.origin();
  // Trailing slashes are ignored on either side and in any number shown here, so "//" matches "/".
  // A trailing space, a path, another account or another user still counts as a different owner.
  const std::vector<Case> cases = {
      {origin, {origin, "acct-1", "user-1"}, true},        {origin + "/", {origin, "acct-1", "user-1"}, true},
      {origin, {origin + "/", "acct-1", "user-1"}, true},  {origin + "//", {origin + "/", "acct-1", "user-1"}, true},
      {origin + " ", {origin, "acct-1", "user-1"}, false}, {origin, {origin + "/x", "acct-1", "user-1"}, false},
      {origin + "/", {origin, "acct-2", "user-1"}, false}, {origin, {origin, "acct-1", "user-2"}, false},
  };
  for (const Case& c : cases) {
    // The check reads the configured address from the state, so each case sets its own before
    // calling it.
    state->config.apiBaseUrl = c.configured;
    auto checked = run(check_upload_owner_unchanged(*state, c.owner));
    if (c.same) {
      ASSERT_TRUE(checked) << c.configured << " " << c.owner.apiOrigin << " " << checked.error().code;
      EXPECT_EQ(checked->accountId, "acct-1");
    } else {
      ASSERT_FALSE(checked) << c.configured << " " << c.owner.apiOrigin;
      EXPECT_EQ(checked.error().code, "capture_owner_changed");
      EXPECT_EQ(checked.error().message, "Sign in to the workspace that owns this local recording to continue.");
    }
  }
}

// Two uploads are refused at the start, each with its own code: a recording that is already in
// state "uploading", and one whose optimization is pending with no asset to send.
TEST_F(UploadTest, StartRefusals) {
  CaptureManifest uploading = saved_recording(1000);
  uploading.state = "uploading";
  {
    // The record is put straight into the store's map, which gives a state without a running task
    // behind it. The braces end the lock before the command needs the same records.
    auto records = testing::records_of(*state->captures).lock();
    (**records)[uploading.id] = uploading;
  }
  CallAnswer answer = call("capture_upload", {{"id", uploading.id}, {"title", uploading.title}});
  EXPECT_EQ(answer.value["code"], "recording_not_saved");

  // Optimization not finished and nothing chosen: no asset to send.
  CaptureManifest pending = saved_recording(1000);
  pending.asset.reset();
  pending.compression.state = CompressionState::pending;
  {
    auto records = testing::records_of(*state->captures).lock();
    (**records)[pending.id] = pending;
  }
  answer = call("capture_upload", {{"id", pending.id}, {"title", pending.title}});
  EXPECT_EQ(answer.value["code"], "compression_required");
  EXPECT_EQ(answer.value["message"], "Wait for audio optimization, retry it, or choose to upload the original WAV.");
  // A refused start must leave the record as it was and no task running, so that the user can
  // still make the choice the message offers.
  EXPECT_EQ(stored(pending.id).state, "saved_local");
  EXPECT_EQ(tasks_running(), 0U);
}

// With neither a store nor a session, the error code tells which was looked at first. It must be
// the one for the missing store, and the account lock must not stay held after the refusal.
TEST_F(UploadTest, WithoutAStoreTheUploadCommandsFailBeforeTheSessionIsRead) {
  const std::string id = "11111111-2222-4333-8444-555555555555";
  // Signed out, so a command that read the session first would say so.
  change_slot([](service::SessionSlot& slot) { slot.session.reset(); });
  // The exchange leaves a null pointer in the state while the local variable keeps the store alive
  // until it is put back.
  std::shared_ptr<CaptureStore> store = std::exchange(state->captures, nullptr);
  for (const char* name : {"capture_upload", "capture_pause_upload", "capture_retry_processing"}) {
    CallAnswer answer = call(name, {{"id", id}, {"title", "Weekly sync"}});
    EXPECT_EQ(answer.value["code"], "native_state_unavailable") << name;
    EXPECT_FALSE(state->account_lock.is_held()) << name;
  }
  state->captures = std::move(store);
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace lumivare::capture::testing

namespace lumivare::capture::testing {
namespace {

using FollowUpTest = UploadTest;

// The media is already uploaded here, so the task only polls the job until it is done. It counts
// as a running task, but not as an upload, and takes no permit.
TEST_F(FollowUpTest, TheFollowUpHoldsNoPermitAndIsNotCountedAsAnUpload) {
  lumivare::testing::UploadService::Recording expected;
  const CaptureManifest record = uploaded("processing", expected);
  // Three "transcribing" replies come before the one that completes the job. After the two polls
  // awaited below, the follow-up is therefore still running while the counters are checked.
  uploads.script_job(expected, {{{"status", "transcribing"}, {"stages", {{"transcribing", {{"pct", 40}}}}}},
                                {{"status", "transcribing"}},
                                {{"status", "transcribing"}},
                                {{"status", "completed"}, {"coreStatus", "ready"}}});
  ASSERT_TRUE(begin(record));
  EXPECT_EQ(begin(record).error().code, "recording_upload_busy") << "one task per recording";
  ASSERT_TRUE(wait_until([&] { return uploads.job_polls() >= 2; }));
  EXPECT_EQ(tasks_running(), 1U);
  EXPECT_EQ(state->uploads.counted(), 0U) << "quitting is not blocked by the follow-up";
  EXPECT_EQ(state->uploads.worker_permits().available(), 2U);
  ASSERT_TRUE(wait_for_state(record.id, "ready"));
  // Nothing was sent again: no new upload was started and no part was transferred.
  EXPECT_TRUE(uploads.parts(expected).empty());
  EXPECT_TRUE(uploads.starts().empty());
}

// A 404 for the job ends the task after one poll. The recording stays in "processing" and is not
// marked as failed, because the refusal says nothing about the media already uploaded.
TEST_F(FollowUpTest, AJobStatusRefusalEndsTheFollowUpAndKeepsTheState) {
  lumivare::testing::UploadService::Recording expected;
  const CaptureManifest record = uploaded("processing", expected);
  uploads.script_job(expected, {{{"httpStatus", 404}, {"error", "not_found"}}});
  ASSERT_TRUE(begin(record));
  ASSERT_TRUE(wait_until([&] { return tasks_running() == 0; }));
  EXPECT_EQ(stored(record.id).state, "processing");
  EXPECT_EQ(uploads.job_polls(), 1U);
}

// The start itself is accepted, and the task then ends on finding the state "failed_local". The
// whole record is compared, so a change to any compared field would be noticed, and the service
// hears nothing.
TEST_F(FollowUpTest, ARecordingThatIsNotSavedEndsTheTaskWithoutAWrite) {
  lumivare::testing::UploadService::Recording expected;
  const CaptureManifest record = uploaded("failed_local", expected);
  ASSERT_TRUE(begin(record));
  ASSERT_TRUE(wait_until([&] { return tasks_running() == 0; }));
  EXPECT_EQ(stored(record.id), record);
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace lumivare::capture::testing
