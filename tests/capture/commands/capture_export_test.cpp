// capture_export through a scripted save dialog: the location rule, the
// checks before and after the dialog, and a copy that replaces the chosen
// file only once it is complete.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "capture/commands/capture_export.hpp"
#include "capture/store/capture_files.hpp"
#include "saved_fixture.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;
using namespace testing;  // the store and command fixtures

TEST(ExportLocation, PathsAndLocalFileUrlsOnly) {
  struct Case {
    std::string location;
    std::optional<std::string> path;
  };
  // A URL may have an empty host or localhost, in either case of letters; any other host is
  // refused. Escapes are decoded after that, so "a%2Fb.wav" becomes the file b.wav in the folder
  // a, and "%E2%82%AC" becomes three bytes of UTF-8. A percent sign without two hex digits stays
  // as it is. A query, a fragment, an encoded zero byte and a relative name give no path.
  const std::vector<Case> cases{
      {"/home/ada/Lumivare recording.wav", "/home/ada/Lumivare recording.wav"},
      {"file:///home/ada/Lumivare%20recording.wav", "/home/ada/Lumivare recording.wav"},
      {"file://localhost/tmp/a%2Fb.wav", "/tmp/a/b.wav"},
      {"FILE://LocalHost/tmp/x.wav", "/tmp/x.wav"},
      {"file:///tmp/%E2%82%AC.wav", "/tmp/\xE2\x82\xAC.wav"},
      {"file:///tmp/100%.wav", "/tmp/100%.wav"},
      {"file://server/share/x.wav", std::nullopt},
      {"file:/tmp/x.wav", std::nullopt},
      {"file://", std::nullopt},
      {"file:///tmp/x.wav?download=1", std::nullopt},
      {"file:///tmp/x.wav#part", std::nullopt},
      {"file:///tmp/x%00.wav", std::nullopt},
      {"sftp://host/home/ada/x.wav", std::nullopt},
      {"recording.wav", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(export_location_path(c.location), c.path) << c.location;
}

class CaptureExportTest : public SavedCaptureTest {
 protected:
  // The chosen files lie in a temporary folder of their own, so whatever is found there was put
  // there by the test or by the export.
  std::filesystem::path target(std::string_view name = "Lumivare recording.wav") const { return out.path() / name; }
  // Counts the export's temporary files by the prefix of their names. They are written beside the
  // chosen file, so looking in this one folder is enough.
  std::size_t leftovers() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
      if (entry.path().filename().string().starts_with(".lumivare-export-")) ++count;
    }
    return count;
  }

  TempDir out;
};

TEST_F(CaptureExportTest, TheCopyIsTheRecordingsAudioWithMode0600ReplacingAnExistingFile) {
  const CaptureManifest record = add_saved();
  // The existing file makes this a replacement and not a creation; its content must be gone
  // afterwards.
  write_file(target(), "an older export");
  // The answer is queued before the call, because the command does not return until the dialog has
  // been answered.
  dialog->answer("file://" + target().string());
  EXPECT_EQ(resolved("capture_export", {{"id", record.id}}), nullptr);
  EXPECT_EQ(read_file(target()), read_file(audio_of(record.id)));
  struct stat info {};
  ASSERT_EQ(::stat(target().c_str(), &info), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits, so 0600 has to
  // match exactly, whatever mode the older file had.
  EXPECT_EQ(info.st_mode & 07777, 0600U);
  EXPECT_EQ(leftovers(), 0U);
  EXPECT_EQ(stored(record.id), record);  // the recording is only read

  // A plain path is a location as well; a role outside the recording roles
  // may still export.
  change_slot([](service::SessionSlot& slot) { slot.session->role = "viewer"; });
  dialog->answer(target("second.wav").string());
  EXPECT_EQ(resolved("capture_export", {{"id", record.id}}), nullptr);
  // An outside program compares the two files byte by byte; its status is 0 only when they are
  // equal.
  const CommandRun cmp =
      run_command("cmp -s '" + target("second.wav").string() + "' '" + audio_of(record.id).string() + "'");
  EXPECT_EQ(cmp.status, 0) << cmp.output;
}

TEST_F(CaptureExportTest, CancellingAnswersNullAndWritesNothing) {
  const CaptureManifest record = add_saved();
  dialog->answer(std::nullopt);
  // A successful export answers null as well, so the empty folder, not the answer, shows that
  // nothing was exported.
  EXPECT_EQ(resolved("capture_export", {{"id", record.id}}), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
  EXPECT_EQ(dialog->opened.load(), 1);
}

TEST_F(CaptureExportTest, AFailedCopyKeepsTheOldFileAndLeavesNoTemporaryFile) {
  const CaptureManifest record = add_saved(2.0);
  // The copy is broken at three points: while writing, while syncing, and at the final rename,
  // when the temporary file is already complete. The chosen file may change only through that
  // rename, so all three must leave the old content.
  for (const CopyFailure failure : {CopyFailure::write, CopyFailure::sync, CopyFailure::rename}) {
    write_file(target(), "an older export");
    copy_failure = failure;
    // The counter is shared by the rounds, so each one starts it again from zero along with its
    // own failure.
    written = 0;
    dialog->answer(target().string());
    CallAnswer answer = call("capture_export", {{"id", record.id}});
    ASSERT_FALSE(answer.resolved) << static_cast<int>(failure);
    EXPECT_EQ(answer.value["code"], "export_failed");
    EXPECT_EQ(answer.value["message"],
              "The recording could not be exported. Check the folder and available storage, then try again.");
    EXPECT_EQ(read_file(target()), "an older export") << static_cast<int>(failure);
    EXPECT_EQ(leftovers(), 0U) << static_cast<int>(failure);
  }
}

TEST_F(CaptureExportTest, TheRecordingsOwnAudioIsRefusedAlsoThroughALink) {
  const CaptureManifest record = add_saved();
  const std::string audio = read_file(audio_of(record.id));
  // The link has a different path but leads to the recording's own audio. Comparing path texts
  // would miss it; the location has to be resolved to the file behind it.
  std::filesystem::create_symlink(audio_of(record.id), target("link.wav"));
  // The audio is named once by a plain path and once by a file URL, so the refusal is shown for
  // both forms of location.
  for (const std::string& location : {audio_of(record.id).string(), "file://" + target("link.wav").string()}) {
    dialog->answer(location);
    CallAnswer answer = call("capture_export", {{"id", record.id}});
    ASSERT_FALSE(answer.resolved) << location;
    EXPECT_EQ(answer.value["message"], "Choose a different location for the exported recording.") << location;
  }
  EXPECT_EQ(read_file(audio_of(record.id)), audio);
  // A location on another machine gets its own message, because the remedy is a local folder and
  // not merely a different name.
  dialog->answer("smb://nas/recordings/x.wav");
  CallAnswer remote = call("capture_export", {{"id", record.id}});
  EXPECT_EQ(remote.value["message"], "Choose a local folder for the recording.");
}

TEST_F(CaptureExportTest, RecordingsThatCannotBeExportedAreRefusedBeforeTheDialog) {
  // Each record starts as a good one and is then stored again under the same id with a single
  // change, so that change alone explains the refusal.
  CaptureManifest open = add_saved();
  open.state = "paused";
  (void)add_record(open);
  CaptureManifest resized = add_saved();
  // The record now claims one byte more than the file holds, which counts as damaged storage.
  resized.sizeBytes += 1;
  (void)add_record(resized);
  CaptureManifest undigested = add_saved();
  undigested.mediaSha256.reset();
  (void)add_record(undigested);
  // Another account's recording gets the same code as an id that does not exist, so the answer
  // does not tell that it is there.
  const CaptureManifest foreign = add_saved(1.0, owner_b());
  const std::vector<std::pair<std::string, std::string>> cases{
      {open.id, "capture_state_changed"},
      {resized.id, "capture_storage_unavailable"},
      {undigested.id, "capture_storage_unavailable"},
      {foreign.id, "capture_not_found"},
      {"not-a-recording", "capture_not_found"},
  };
  for (const auto& [id, code] : cases) EXPECT_EQ(rejected("capture_export", {{"id", id}}), code) << id;
  // All five refusals must come before the user is asked for a location that could not be used.
  EXPECT_EQ(dialog->opened.load(), 0);
}

TEST_F(CaptureExportTest, AnAccountChangeOrARemovalWhileTheDialogIsOpenFailsAfterIt) {
  const CaptureManifest record = add_saved();
  // Runs one export with a change made between the opening of the dialog and its answer. The
  // change has to fall in that gap: earlier, the check before the dialog would catch it, and later
  // the copy might already be done.
  const auto while_open = [&](const std::function<void()>& change, std::optional<std::string> location) {
    // Counted before the call starts: the dialog may open before this line.
    const int before = dialog->opened.load();
    auto pending = call_later("capture_export", {{"id", record.id}});
    EXPECT_TRUE(wait_until([&] { return dialog->opened.load() > before; }));
    change();
    dialog->answer(std::move(location));
    return pending.get();
  };

  CallAnswer signed_out =
      while_open([&] { change_slot([](service::SessionSlot& slot) { slot.session.reset(); }); }, target().string());
  EXPECT_EQ(signed_out.value["code"], "signed_out");
  // The first account is signed in again, so the next case begins with the recording's owner and
  // fails through its own change only.
  install(session_of());
  CallAnswer changed = while_open([&] { install(session_of("access-3", "acct-3")); }, target().string());
  EXPECT_EQ(changed.value["code"], "capture_owner_changed");
  install(session_of());
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));

  // Removed meanwhile: an existing chosen file is not touched; a new name
  // resolves no more than the vanished audio does.
  write_file(target(), "keep me");
  // The folder is deleted on disk while the record stays in the store, so the refusal has to come
  // from looking for the audio again after the dialog.
  CallAnswer removed = while_open([&] { std::filesystem::remove_all(captures() / record.id); }, target().string());
  EXPECT_EQ(removed.value["code"], "capture_not_found");
  EXPECT_EQ(read_file(target()), "keep me");
  // The first recording has lost its audio by now, so the case with a new name needs one of its
  // own.
  const CaptureManifest second = add_saved();
  const int before = dialog->opened.load();
  auto pending = call_later("capture_export", {{"id", second.id}});
  EXPECT_TRUE(wait_until([&] { return dialog->opened.load() > before; }));
  std::filesystem::remove_all(captures() / second.id);
  dialog->answer(target("new.wav").string());
  EXPECT_EQ(pending.get().value["message"], "Choose a different location for the exported recording.");
  EXPECT_FALSE(std::filesystem::exists(target("new.wav")));
}

TEST_F(CaptureExportTest, AFolderTheUserCannotWriteLeavesNothingBehind) {
  const CaptureManifest record = add_saved();
  const std::filesystem::path locked = out.path() / "locked";
  std::filesystem::create_directory(locked);
  // The folder is handed to the unprivileged user first, so that the missing write permission on
  // the inner folder is what stops the copy.
  give_to_unprivileged(out.path());
  ::chmod(locked.c_str(), 0555);
  std::uint64_t size = 0;
  // The audio is opened before privileges are dropped. The check then works on an open descriptor
  // and needs no access to the captures folder.
  auto source = open_regular_file(audio_of(record.id), O_RDONLY, size);
  ASSERT_TRUE(source);
  const std::function<bool()> check = [&] {
    auto copied = copy_export_file(source->get(), locked / "x.wav");
    return !copied &&
           copied.error().message ==
               "The recording could not be exported. Check the folder and available storage, then try again.";
  };
  // Root may write to a folder in spite of mode 0555, so the copy has to run as an ordinary user
  // for the failure to occur. Status 0 means that the check returned true.
  const int status = run_unprivileged(check);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::is_empty(locked));
  // A name without a folder has nowhere to put its temporary file.
  EXPECT_FALSE(copy_export_file(source->get(), "x.wav"));
}

}  // namespace
}  // namespace lumivare::capture
