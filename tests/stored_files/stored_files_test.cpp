// Files written by earlier builds must still read. tests/stored_files/
// holds one folder per change of what the writers write (named after the
// version that wrote it, made by stored_files_generator and never edited
// or written again). Every folder must read through the strict readers and
// the start-up paths; the newest must also be exactly what this build
// writes, and an older one's members must come back with their values when
// this build writes its records again.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../capture/store/store_test_support.hpp"
#include "capture/store/capture_fields.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_recovery.hpp"
#include "capture/store/capture_types.hpp"
#include "core/preferences.hpp"
#include "documents/upload_job.hpp"

namespace lumivare {
namespace {

namespace fs = std::filesystem;
using capture::CaptureManifest;
using capture::testing::read_file;

const fs::path kCorpus = LUMIVARE_STORED_FILES;

// "1.10.0" after "1.9.2".
std::vector<unsigned> version_numbers(const std::string& name) {
  std::vector<unsigned> numbers;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t dot = std::min(name.find('.', start), name.size());
    numbers.push_back(static_cast<unsigned>(std::stoul(name.substr(start, dot - start))));
    start = dot + 1;
  }
  return numbers;
}

// The corpus folders, oldest first.
std::vector<fs::path> version_folders() {
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    if (entry.is_directory() && entry.path().filename() != "generator") folders.push_back(entry.path());
  }
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return version_numbers(a.filename().string()) < version_numbers(b.filename().string());
  });
  return folders;
}

std::vector<fs::path> files_of(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Every member of `old` is in `now` with the same value (arrays element by
// element); `now` may hold members `old` lacks.
void expect_members_kept(const nlohmann::json& old, const nlohmann::json& now, const std::string& where) {
  if (old.is_object()) {
    ASSERT_TRUE(now.is_object()) << where;
    for (const auto& [name, value] : old.items()) {
      std::string member = where;
      member.append(".").append(name);
      ASSERT_TRUE(now.contains(name)) << member << " is no longer written";
      expect_members_kept(value, now.at(name), member);
    }
  } else if (old.is_array()) {
    ASSERT_TRUE(now.is_array()) << where;
    ASSERT_EQ(old.size(), now.size()) << where;
    for (std::size_t i = 0; i < old.size(); ++i) {
      std::string element = where;
      element.append("[").append(std::to_string(i)).append("]");
      expect_members_kept(old[i], now[i], element);
    }
  } else {
    EXPECT_EQ(old, now) << where;
  }
}

// Where two texts of one file first differ: the member's path with both
// values, or, when every member is the same, the byte where the spelling
// differs. Members are compared in the order the texts give them.
std::string first_difference(const nlohmann::ordered_json& stored, const nlohmann::ordered_json& written,
                             const std::string& where) {
  const auto values = [&] { return where + ": stored " + stored.dump() + ", written " + written.dump(); };
  if (stored.type() != written.type()) return values();
  if (stored.is_object()) {
    auto a = stored.items().begin();
    auto b = written.items().begin();
    for (; a != stored.items().end() && b != written.items().end(); ++a, ++b) {
      if (a.key() != b.key())
        return where + ": stored member `" + a.key() + "` where this build writes `" + b.key() + "`";
      if (std::string found = first_difference(a.value(), b.value(), where + "." + a.key()); !found.empty()) {
        return found;
      }
    }
    if (a != stored.items().end()) return where + "." + a.key() + " is no longer written";
    if (b != written.items().end()) return where + "." + b.key() + " is written but not stored";
    return {};
  }
  if (stored.is_array()) {
    if (stored.size() != written.size())
      return where + ": stored " + std::to_string(stored.size()) + " elements, written " +
             std::to_string(written.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      if (std::string found = first_difference(stored[i], written[i], where + "[" + std::to_string(i) + "]");
          !found.empty()) {
        return found;
      }
    }
    return {};
  }
  return stored == written ? std::string() : values();
}

std::string describe_byte_difference(const std::string& stored, const std::string& written) {
  std::string found =
      first_difference(nlohmann::ordered_json::parse(stored), nlohmann::ordered_json::parse(written), "$");
  if (found.empty()) {
    const auto at = std::mismatch(stored.begin(), stored.end(), written.begin(), written.end());
    found = "the same members, spelled differently from byte " + std::to_string(at.first - stored.begin());
  }
  return found +
         "\nThis build no longer writes the newest folder's bytes. If the change means to, write the next "
         "folder with `build-test/tests/stored_files_generator tests/stored_files/<next version>` and commit "
         "it; a folder of the corpus is never edited or written again.";
}

// What this build writes for a file of the corpus: the same bytes for the
// newest folder; the old members with their values for an older one.
void expect_written_back(const std::string& bytes, const std::string& written, bool newest) {
  if (newest) {
    if (written != bytes) ADD_FAILURE() << describe_byte_difference(bytes, written);
  } else {
    expect_members_kept(nlohmann::json::parse(bytes), nlohmann::json::parse(written), "$");
  }
}

class StoredFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_ = version_folders();
    ASSERT_FALSE(folders_.empty()) << "no corpus under " << kCorpus;
  }

  // Hands `check` each file of one kind in every folder, its bytes and
  // whether its folder is the newest.
  template <typename Check>
  void each_file(const char* kind, Check check) const {
    for (const fs::path& folder : folders_) {
      for (const fs::path& file : files_of(folder / kind)) {
        SCOPED_TRACE(file.string());
        check(file, read_file(file), folder == folders_.back());
      }
    }
  }

  std::vector<fs::path> folders_;
};

// The state start-up recovery settles a record in.
std::string_view state_after_recovery(std::string_view state) {
  if (state == "uploading") return "upload_waiting";
  if (state == "starting" || state == "recording" || state == "paused") return "interrupted";
  return state;
}

TEST_F(StoredFilesTest, EveryManifestReadsAndSurvivesStartUpRecovery) {
  each_file("manifest", [](const fs::path& file, const std::string& bytes, bool newest) {
    auto parsed = capture::parse_capture_manifest(bytes);
    ASSERT_TRUE(parsed) << parsed.error().description;
    expect_written_back(bytes, capture::encode_capture_manifest(*parsed), newest);

    // At start-up: the recording is kept, in the state recovery settles
    // it in, and a settled one's file is left as it was.
    capture::testing::TempDir captures;
    fs::create_directory(captures.path() / parsed->id);
    fs::copy_file(file, captures.path() / parsed->id / "manifest.json");
    auto listing = capture::CaptureListing::open(captures.path());
    ASSERT_TRUE(listing);
    auto records = capture::recover_captures(captures.path(), *listing);
    ASSERT_TRUE(records) << records.error().message;
    ASSERT_EQ(records->count(parsed->id), 1U) << "start-up recovery left the recording out";
    const CaptureManifest& recovered = records->at(parsed->id);
    const std::string_view state = parsed->state.word();
    EXPECT_EQ(recovered.state.word(), state_after_recovery(state));
    EXPECT_EQ(recovered.owner, parsed->owner);
    EXPECT_EQ(recovered.title, parsed->title);
    EXPECT_EQ(recovered.markers, parsed->markers);
    EXPECT_EQ(recovered.upload, parsed->upload);
    if (state_after_recovery(state) == state) {
      EXPECT_EQ(read_file(captures.path() / parsed->id / "manifest.json"), bytes);
    }
  });
}

TEST_F(StoredFilesTest, TheNewestFolderHoldsAManifestInEveryRecordingState) {
  std::set<std::string, std::less<>> states;
  for (const fs::path& file : files_of(folders_.back() / "manifest")) {
    auto parsed = capture::parse_capture_manifest(read_file(file));
    ASSERT_TRUE(parsed) << file;
    states.insert(std::string(parsed->state.word()));
  }
  for (const std::string_view state : capture::kCaptureStateWords) EXPECT_TRUE(states.contains(state)) << state;
}

// The rows of one record (capture_fields.hpp) whose value is the row's
// initial one in every record given.
#define LUMIVARE_LEFT_INITIAL(name, Type, initial, codec, shown)            \
  if (std::none_of(records.begin(), records.end(), [](const auto* record) { \
        const Type start = initial;                                         \
        return !(record->name == start);                                    \
      })) {                                                                 \
    left.push_back(prefix + #name);                                         \
  }
#define LUMIVARE_LEFT_INITIAL_OF(Record, FIELDS)                                              \
  void add_left_initial(const std::vector<const Record*>& records, const std::string& prefix, \
                        std::vector<std::string>& left) {                                     \
    FIELDS(LUMIVARE_LEFT_INITIAL)                                                             \
  }
namespace rows {
using namespace capture;
LUMIVARE_LEFT_INITIAL_OF(CaptureManifest, LUMIVARE_CAPTURE_MANIFEST_FIELDS)
LUMIVARE_LEFT_INITIAL_OF(capture::CaptureOwner, LUMIVARE_CAPTURE_OWNER_FIELDS)
LUMIVARE_LEFT_INITIAL_OF(capture::CaptureMarker, LUMIVARE_CAPTURE_MARKER_FIELDS)
LUMIVARE_LEFT_INITIAL_OF(capture::CaptureUpload, LUMIVARE_CAPTURE_UPLOAD_FIELDS)
LUMIVARE_LEFT_INITIAL_OF(capture::CapturePart, LUMIVARE_CAPTURE_PART_FIELDS)
LUMIVARE_LEFT_INITIAL_OF(capture::CaptureProcessing, LUMIVARE_CAPTURE_PROCESSING_FIELDS)
LUMIVARE_LEFT_INITIAL_OF(capture::CaptureAsset, LUMIVARE_CAPTURE_ASSET_FIELDS)
LUMIVARE_LEFT_INITIAL_OF(capture::CaptureCompression, LUMIVARE_CAPTURE_COMPRESSION_FIELDS)
}  // namespace rows
#undef LUMIVARE_LEFT_INITIAL_OF
#undef LUMIVARE_LEFT_INITIAL

// A member that no file of the newest folder holds with a value of its own
// is never read back from the corpus, so its reading could break unseen.
TEST_F(StoredFilesTest, TheNewestFolderHoldsEveryRecordMemberWithAValueOfItsOwn) {
  std::vector<CaptureManifest> manifests;
  for (const fs::path& file : files_of(folders_.back() / "manifest")) {
    auto parsed = capture::parse_capture_manifest(read_file(file));
    ASSERT_TRUE(parsed) << file;
    manifests.push_back(std::move(*parsed));
  }
  std::vector<const CaptureManifest*> records;
  std::vector<const capture::CaptureOwner*> owners;
  std::vector<const capture::CaptureMarker*> markers;
  std::vector<const capture::CaptureUpload*> uploads;
  std::vector<const capture::CapturePart*> parts;
  std::vector<const capture::CaptureProcessing*> processings;
  std::vector<const capture::CaptureAsset*> assets;
  std::vector<const capture::CaptureCompression*> compressions;
  for (const CaptureManifest& manifest : manifests) {
    records.push_back(&manifest);
    owners.push_back(&manifest.owner);
    for (const auto& marker : manifest.markers) markers.push_back(&marker);
    if (manifest.upload) {
      uploads.push_back(&*manifest.upload);
      for (const auto& part : manifest.upload->parts) parts.push_back(&part);
      if (manifest.upload->processing) processings.push_back(&*manifest.upload->processing);
    }
    if (manifest.asset) assets.push_back(&*manifest.asset);
    compressions.push_back(&manifest.compression);
  }
  std::vector<std::string> left;
  rows::add_left_initial(records, "", left);
  rows::add_left_initial(owners, "owner.", left);
  rows::add_left_initial(markers, "markers[].", left);
  rows::add_left_initial(uploads, "upload.", left);
  rows::add_left_initial(parts, "upload.parts[].", left);
  rows::add_left_initial(processings, "upload.processing.", left);
  rows::add_left_initial(assets, "asset.", left);
  rows::add_left_initial(compressions, "compression.", left);
  // Every file so far holds these at their initial value: the format's
  // version, and the channel count of a mono recording.
  std::erase_if(left, [](const std::string& name) { return name == "version" || name == "channels"; });
  EXPECT_TRUE(left.empty()) << "no manifest of " << folders_.back().filename().string()
                            << " holds these members with a value other than their initial one: "
                            << testing::PrintToString(left)
                            << "\nGive each a value of its own in full_record of "
                               "tests/stored_files/generator/make_stored_files.cpp, then write the next folder with "
                               "`build-test/tests/stored_files_generator tests/stored_files/<next version>` and "
                               "commit it.";
}

TEST_F(StoredFilesTest, EveryPreferencesFileReadsAtStartUp) {
  each_file("preferences", [](const fs::path& file, const std::string& bytes, bool newest) {
    auto stored = read_stored_preferences(bytes);
    ASSERT_TRUE(stored) << stored.error();
    expect_written_back(bytes, stored_preferences_text(*stored), newest);
    auto loaded = load_or_create_preferences(file);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, *stored);
    EXPECT_EQ(read_file(file), bytes);
  });
}

TEST_F(StoredFilesTest, EveryUploadQueueReadsAtStartUp) {
  each_file("upload-queue", [](const fs::path& file, const std::string& bytes, bool newest) {
    auto jobs = documents::parse_upload_queue(bytes);
    ASSERT_TRUE(jobs) << jobs.error().message;
    auto written = documents::encode_upload_queue(*jobs);
    ASSERT_TRUE(written) << written.error().message;
    expect_written_back(bytes, *written, newest);

    // Start-up moves the jobs a restart interrupted to "error" and keeps
    // every job, in order.
    auto loaded = documents::load_upload_queue(file);
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->size(), jobs->size());
    for (std::size_t i = 0; i < jobs->size(); ++i) {
      const documents::UploadJob& job = (*jobs)[i];
      const bool interrupted = job.state == "queued" || job.state == "uploading" || job.state == "finalizing";
      EXPECT_EQ((*loaded)[i].id, job.id);
      EXPECT_EQ((*loaded)[i].state, interrupted ? std::string("error") : job.state);
    }
    EXPECT_EQ(read_file(file), bytes);
  });
}

}  // namespace
}  // namespace lumivare
