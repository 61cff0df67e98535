/*
 * Runs the transcript file code on real files: creating the file, loading a preview from its lines
 * and storing messages. A final message is appended as a JSON line and mirrored in the status's
 * preview, while a partial changes only the status. The preview is filled from the file when it is
 * first needed and again after a failed append, so the file decides what the status holds. The
 * store tests first make a running handle and let it own the status, because messages from a
 * replaced session are dropped unless it was asked to stop.
 */
#include <sys/stat.h>

#include "capture/live/live_fixture.hpp"
#include "capture/live/transcript_segment.hpp"

namespace lumivare::capture::testing {
namespace {

// The newline is added here because segment_to_ndjson_line leaves it out. One number serves as
// both id suffix and sequence, so this fits a segment's first version only when the two agree; a
// later version of segment 1 with sequence 3 cannot be built with it.
std::string line_of(int sequence, const std::string& text = "words") {
  return segment_to_ndjson_line(
             {segment_id(sequence), text, std::nullopt, std::nullopt, static_cast<std::uint64_t>(sequence)}) +
         "\n";
}

TranscriptMessage final_message(int number, std::string text) {
  return {segment_id(number), std::move(text), true, std::nullopt, std::nullopt};
}

TranscriptMessage partial_message(int number, std::string text) {
  return {segment_id(number), std::move(text), false, std::nullopt, std::nullopt};
}

using TranscriptFile = LiveFixture;

TEST_F(TranscriptFile, IsCreatedEmptyAndPrivateAndMustBeARegularFile) {
  auto path = ensure_live_transcript_file(*store, record.owner, record.id);
  ASSERT_TRUE(path.has_value()) << path.error().code;
  struct stat info {};
  // lstat describes the path itself and would not follow a link to some other file.
  ASSERT_EQ(::lstat(path->c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  ::chmod(path->c_str(), 0644);
  // The file exists by now with mode 0644, so this call shows that the private mode is restored on
  // each use and not just set at creation.
  ASSERT_TRUE(ensure_live_transcript_file(*store, record.owner, record.id).has_value());
  ASSERT_EQ(::lstat(path->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);

  std::filesystem::remove(*path);
  write_file(captures() / "elsewhere", "x");
  std::filesystem::create_symlink(captures() / "elsewhere", *path);
  // The link's target is a regular file, yet the link is refused.
  EXPECT_EQ(ensure_live_transcript_file(*store, record.owner, record.id).error().code, "capture_storage_unavailable");
  // The link is still in place, so this error shows that the owner is checked before the file.
  EXPECT_EQ(ensure_live_transcript_file(*store, owner_b(), record.id).error().code, "capture_not_found");

  CaptureManifest plain = new_record(new_id());
  add_record(plain);
  EXPECT_EQ(ensure_live_transcript_file(*store, plain.owner, plain.id).error().code, "live_transcript_not_requested");
}

TEST_F(TranscriptFile, LoadsOnlyAnUnbrokenRunOfValidLines) {
  struct Case {
    std::string name;
    std::string content;
    std::string error;  // empty: loads
    std::size_t segments = 0;
  };
  const std::string two = line_of(1) + line_of(2);
  // Only an unfinished last line, one without its newline, is forgiven, since an interrupted
  // append can leave one. A complete line that breaks a rule makes the whole load fail instead of
  // being skipped.
  const Case cases[] = {
      {"empty", "", "", 0},
      {"two", two, "", 2},
      {"torn tail", two + R"({"id":"x)", "", 2},
      {"gap", line_of(1) + line_of(3), "live_transcript_unavailable"},
      {"starts at 2", line_of(2), "live_transcript_unavailable"},
      {"extra member",
       R"({"id":")" + segment_id(1) +
           R"(","text":"t","sequence":1,"x":1})"
           "\n",
       "live_transcript_unavailable"},
      {"blank line", line_of(1) + "\n", "live_transcript_unavailable"},
      {"bad id",
       R"({"id":"abc:1","text":"t","sequence":1})"
       "\n",
       "live_transcript_unavailable"},
      {"start without end",
       R"({"id":")" + segment_id(1) +
           R"(","text":"t","startMs":1,"endMs":null,"sequence":1})"
           "\n",
       "live_transcript_unavailable"},
  };
  for (const Case& c : cases) {
    write_file(transcript_path(), c.content);
    // A new status for each case, so that a preview loaded in one round cannot hide a failure in
    // the next.
    LiveStatus status;
    auto loaded = load_live_preview(status, transcript_path());
    if (c.error.empty()) {
      ASSERT_TRUE(loaded.has_value()) << c.name << ": " << loaded.error().code;
      EXPECT_TRUE(status.preview.loaded) << c.name;
      EXPECT_EQ(status.preview.segments.size(), c.segments) << c.name;
      // The size is read after the load, when a torn tail is already gone, so file_bytes has to
      // count the complete lines alone.
      EXPECT_EQ(status.preview.file_bytes, std::filesystem::file_size(transcript_path())) << c.name;
    } else {
      ASSERT_FALSE(loaded.has_value()) << c.name;
      EXPECT_EQ(loaded.error().code, c.error) << c.name;
      // A refused file must not leave a preview that passes for an empty transcript.
      EXPECT_FALSE(status.preview.loaded) << c.name;
    }
  }
  // The torn line was cut off the file itself.
  write_file(transcript_path(), two + "{\"id");
  LiveStatus status;
  ASSERT_TRUE(load_live_preview(status, transcript_path()).has_value());
  EXPECT_EQ(read_file(transcript_path()), two);
}

TEST_F(TranscriptFile, LoadsFourMebibytesButNotOneByteMore) {
  std::string content;
  int sequence = 1;
  for (;;) {
    // The bytes left for text once the next line's JSON frame is paid for. The frame is measured
    // anew each round because it grows with the digits of the sequence.
    const std::size_t room = kMaxTranscriptFileBytes - content.size() - line_of(sequence, "").size();
    // From here the rest fits into one segment's text, so a single last line can fill the file to
    // the exact byte. The filler is ASCII, which makes one byte equal one unit.
    if (room <= kMaxSegmentTextUnits) break;
    content += line_of(sequence++, std::string(std::min<std::size_t>(7900, room - 100), 'a'));
  }
  const std::size_t overhead = line_of(sequence, "").size();
  content += line_of(sequence, std::string(kMaxTranscriptFileBytes - content.size() - overhead, 'b'));
  ASSERT_EQ(content.size(), kMaxTranscriptFileBytes);
  write_file(transcript_path(), content);
  LiveStatus status;
  ASSERT_TRUE(load_live_preview(status, transcript_path()).has_value());
  EXPECT_EQ(status.preview.segments.size(), static_cast<std::size_t>(sequence));

  // The extra byte has no newline and would otherwise be cut off as a torn tail, so the error
  // shows that the size is checked before any repair.
  write_file(transcript_path(), content + "x");
  LiveStatus over;
  EXPECT_EQ(load_live_preview(over, transcript_path()).error().code, "preview_limit");
}

TEST_F(TranscriptFile, StoresFinalsWithSequencesAndKeepsPartialsInMemory) {
  auto handle = running_handle(record);
  auto status = owned_status(*handle);
  auto path = *ensure_live_transcript_file(*store, record.owner, record.id);
  const auto revision = [&] { return status_copy(status).revision; };

  ASSERT_TRUE(store_live_transcript_blocking(live, *handle, path, partial_message(1, "hel")).has_value());
  const auto after_first = revision();
  ASSERT_TRUE(store_live_transcript_blocking(live, *handle, path, partial_message(1, "hello")).has_value());
  const auto after_second = revision();
  EXPECT_GT(after_second, after_first);
  ASSERT_TRUE(store_live_transcript_blocking(live, *handle, path, partial_message(1, "hello")).has_value());
  EXPECT_EQ(revision(), after_second);  // the same partial again uses none
  EXPECT_EQ(status_copy(status).partial_text, "hello");

  // The final has the same id as the current partial, so it takes the partial's place and the
  // partial text is cleared.
  ASSERT_TRUE(store_live_transcript_blocking(live, *handle, path, final_message(1, "hello there")).has_value());
  EXPECT_GT(revision(), after_second);
  EXPECT_EQ(status_copy(status).partial_text, "");
  ASSERT_TRUE(store_live_transcript_blocking(live, *handle, path, final_message(2, "second")).has_value());
  EXPECT_EQ(read_file(path), line_of(1, "hello there") + line_of(2, "second"));

  // Unchanged: nothing appended, no revision.
  const auto settled = revision();
  ASSERT_TRUE(store_live_transcript_blocking(live, *handle, path, final_message(2, "second")).has_value());
  EXPECT_EQ(revision(), settled);
  // Changed: a new version with the next sequence.
  ASSERT_TRUE(store_live_transcript_blocking(live, *handle, path, final_message(1, "hello, there")).has_value());
  const LiveStatus now = status_copy(status);
  // `segments` holds each stored version, while `latest` and `segment_ids` go by id. Segment 1 was
  // stored twice, giving three versions of two ids, and it keeps its first place although its
  // newest sequence is 3.
  ASSERT_EQ(now.preview.segments.size(), 3U);
  EXPECT_EQ(now.preview.segments.back().sequence, 3U);
  EXPECT_EQ(now.preview.latest.at(segment_id(1)).text, "hello, there");
  EXPECT_EQ(now.preview.segment_ids, (std::vector<std::string>{segment_id(1), segment_id(2)}));

  // A blank final for the current partial empties it and stores nothing.
  ASSERT_TRUE(store_live_transcript_blocking(live, *handle, path, partial_message(4, "um")).has_value());
  // The text is a space, a tab and U+3000, the ideographic space, so blank covers more than ASCII
  // whitespace.
  ASSERT_TRUE(store_live_transcript_blocking(live, *handle, path, final_message(4, " \t\xE3\x80\x80")).has_value());
  EXPECT_EQ(status_copy(status).partial_text, "");
  EXPECT_EQ(status_copy(status).preview.segments.size(), 3U);
}

TEST_F(TranscriptFile, StopsAtTheVersionLimitWithTheFileUnchanged) {
  std::string content;
  for (int sequence = 1; sequence <= static_cast<int>(kMaxTranscriptVersions); ++sequence) {
    // The ids repeat after a hundred lines, for example sequences 100 and 200 both end in ":0", so
    // the limit is reached by versions and not by distinct segments.
    content += segment_to_ndjson_line({kStreamId + ":" + std::to_string(sequence % 100), "w", std::nullopt,
                                       std::nullopt, static_cast<std::uint64_t>(sequence)}) +
               "\n";
  }
  write_file(transcript_path(), content);
  auto handle = running_handle(record);
  auto status = owned_status(*handle);
  // Segment 7 is already in the file with the text "w", so the new text needs one more version.
  // The same text would have been dropped as unchanged without meeting the limit.
  auto stored = store_live_transcript_blocking(live, *handle, transcript_path(), final_message(7, "new"));
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().code, "preview_limit");
  EXPECT_EQ(read_file(transcript_path()), content);
}

TEST_F(TranscriptFile, IgnoresAReplacedSessionThatWasNotAskedToFinish) {
  auto old_handle = running_handle(record);
  auto status = owned_status(*old_handle);
  auto path = *ensure_live_transcript_file(*store, record.owner, record.id);
  auto newer = running_handle(record);  // replaces it as the running session
  // A dropped message still counts as success for the caller; only the empty file shows that
  // nothing was stored.
  EXPECT_TRUE(store_live_transcript_blocking(live, *old_handle, path, final_message(1, "late")).has_value());
  EXPECT_EQ(read_file(path), "");
  // Once it was asked to stop it may still drain into its status.
  old_handle->control.send(LiveControl::stop);
  // The newer session has not taken over the status, so the old one still owns it and its final
  // gets sequence 1.
  EXPECT_TRUE(store_live_transcript_blocking(live, *old_handle, path, final_message(1, "late")).has_value());
  EXPECT_EQ(read_file(path), line_of(1, "late"));
  (void)newer;
}

TEST_F(TranscriptFile, AFailedAppendMakesTheNextUseReloadTheFile) {
  auto handle = running_handle(record);
  auto status = owned_status(*handle);
  auto path = *ensure_live_transcript_file(*store, record.owner, record.id);
  ASSERT_TRUE(store_live_transcript_blocking(live, *handle, path, final_message(1, "one")).has_value());
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // an append now fails
  auto failed = store_live_transcript_blocking(live, *handle, path, final_message(2, "two"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "live_transcript_unavailable");
  // After a failed append the file's content is uncertain, so the preview is marked as not loaded
  // and must not be built upon.
  EXPECT_FALSE(status_copy(status).preview.loaded);
  std::filesystem::remove(path);
  // Puts back the first line plus a fragment such as a broken append could leave.
  write_file(path, line_of(1, "one") + "{\"torn");
  // The reload cuts the fragment and finds only segment 1, so "two" is appended with sequence 2.
  // Had the failed attempt stayed in the preview, this message would look unchanged and never
  // reach the file.
  ASSERT_TRUE(store_live_transcript_blocking(live, *handle, path, final_message(2, "two")).has_value());
  EXPECT_EQ(read_file(path), line_of(1, "one") + line_of(2, "two"));
}

}  // namespace
}  // namespace lumivare::capture::testing
