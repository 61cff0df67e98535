// The recording title rule, the guarded record update and the details
// update behind capture_update.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "capture/store/capture_details.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_store.hpp"
#include "store_fixture.hpp"

namespace lumivare::capture {
namespace {

using testing::new_id;
using testing::new_record;
using testing::owner_a;
using testing::owner_b;
using testing::StoreFixture;

// Sets TZ for one test and puts the old value back. The tests that use it
// run no other thread, so nothing reads the environment meanwhile.
// NOLINTBEGIN(concurrency-mt-unsafe)
class ScopedTimeZone {
 public:
  // The constructor calls no tzset, so the code under test has to pick up the new zone by itself.
  // The object must stay alive for as long as the zone is needed, which is why each use below sits
  // in its own block.
  explicit ScopedTimeZone(const char* zone) {
    // The value is copied into a string because setenv may invalidate the pointer that getenv
    // returned. A null result leaves old_ empty, and the destructor reads that as "TZ was not
    // set".
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
  }
  ~ScopedTimeZone() {
    // An unset variable and an empty one are different states, so a TZ that was missing is removed
    // again, not set to "". The tzset at the end makes the C library drop the test's zone before
    // the next test runs.
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};
// NOLINTEND(concurrency-mt-unsafe)

std::time_t utc(int year, int month, int day, int hour, int minute) {
  // Value initialisation zeroes the seconds and the fields not set below.
  std::tm parts{};
  // tm_year counts from 1900 and tm_mon from 0, so March 2026 is stored as 126 and 2. timegm reads
  // the fields as UTC whatever TZ says, which keeps the input the same in each zone block.
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  return ::timegm(&parts);
}

TEST(CaptureTitleTest, TheDefaultTitleFollowsTheTimeZoneSetNow) {
  const std::time_t when = utc(2026, 3, 5, 14, 7);
  {
    ScopedTimeZone zone("UTC");
    EXPECT_EQ(default_capture_title(when), "Recording 05 Mar 2026, 14:07");
  }
  {
    // Changed after the first call: the new zone counts.
    ScopedTimeZone zone("Asia/Kolkata");
    // Kolkata is 5 hours 30 minutes ahead of UTC, so 14:07 becomes 19:37. The half hour shows that
    // minutes are converted too.
    EXPECT_EQ(default_capture_title(when), "Recording 05 Mar 2026, 19:37");
  }
  {
    ScopedTimeZone zone("America/Los_Angeles");
    // Los Angeles is 8 hours behind UTC in January, so 03:00 on 1 January falls at 19:00 the day
    // before. Day, month and year must all come from local time.
    EXPECT_EQ(default_capture_title(utc(2026, 1, 1, 3, 0)), "Recording 31 Dec 2025, 19:00");
  }
}

TEST(CaptureTitleTest, TitlesAreTrimmedAndLimitedInUtf16Units) {
  std::string emoji_120;
  for (int i = 0; i < 120; ++i) emoji_120 += "\xF0\x9F\x8E\x99";  // U+1F399, two units each
  struct Case {
    std::optional<std::string> title;
    std::optional<std::string> expected;  // none: invalid_title; "": the default title
  };
  // The limit is 240 UTF-16 units. The 120 emoji make 240 units but 480 bytes, so counting bytes
  // would refuse them, and counting code points would let the extra "a" through. The 'b' title has
  // 242 units before trimming, so it passes only if trimming comes first and treats U+3000 as
  // space.
  const std::vector<Case> cases{
      {"  Weekly sync \t", "Weekly sync"},
      {std::string(240, 'a'), std::string(240, 'a')},
      {std::string(241, 'a'), std::nullopt},
      {emoji_120, emoji_120},
      {emoji_120 + "a", std::nullopt},
      {" " + std::string(240, 'b') + "\u3000", std::string(240, 'b')},
      {"   ", ""},
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto normalized = normalize_capture_title(c.title ? std::optional<std::string_view>(*c.title) : std::nullopt);
    if (!c.expected) {
      ASSERT_FALSE(normalized);
      EXPECT_EQ(normalized.error().code, "invalid_title");
    } else if (c.expected->empty()) {
      ASSERT_TRUE(normalized);
      // The default title holds the current time, so only its fixed prefix can be compared.
      EXPECT_TRUE(normalized->starts_with("Recording ")) << *normalized;
    } else {
      ASSERT_TRUE(normalized);
      EXPECT_EQ(*normalized, *c.expected);
    }
  }
}

class CaptureDetailsTest : public StoreFixture {
 protected:
  // The seams are set through a free function and outlive the fixture object. Clearing them here
  // also covers a test that an ASSERT ended early, so a simulated write failure can't reach the
  // next test.
  void TearDown() override {
    set_atomic_write_seams_for_testing({});
    StoreFixture::TearDown();
  }

  // The record starts with a project, so a test can see it being cleared. Callers compare against
  // the record that add_record returns, not the one passed in.
  CaptureManifest saved(std::string_view state = "saved_local") {
    CaptureManifest record = new_record(new_id());
    record.state = std::string(state);
    record.projectId = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    return add_record(record);
  }
};

TEST_F(CaptureDetailsTest, AnEditableRecordTakesTheNewDetails) {
  const CaptureManifest record = saved();
  struct Case {
    std::optional<std::string> project;
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases{
      {"{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4C}", "{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4C}"},
      {"6f1c2a3b4d5e4f608a7b9c0d1e2f3a4d", "6f1c2a3b4d5e4f608a7b9c0d1e2f3a4d"},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  // The cases run in order on one record, so the empty project has to clear the value left by the
  // case before it. Braces, capitals and missing hyphens are accepted and stored as given, without
  // being rewritten to one form.
  for (const Case& c : cases) {
    auto json = update_upload_details(*store, owner_a(), record.id, "  Renamed ",
                                      c.project ? std::optional<std::string_view>(*c.project) : std::nullopt);
    ASSERT_TRUE(json) << json.error().code;
    const CaptureManifest now = stored(record.id);
    EXPECT_EQ(now.title, "Renamed");
    EXPECT_EQ(now.projectId, c.stored);
    EXPECT_EQ((*json)["title"], "Renamed");
    // The file must hold exactly the encoding of the record in memory, so a save that updated only
    // one of the two fails here.
    EXPECT_EQ(on_disk(record.id), encode_capture_manifest(now));
  }
}

TEST_F(CaptureDetailsTest, OutsideTheEditableStateOnlyUnchangedDetailsPass) {
  CaptureManifest record = new_record(new_id());
  record.state = "upload_paused";
  record.projectId = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  record = add_record(record);
  const std::string before = on_disk(record.id);
  // Only the title differs here. One changed detail is enough for the refusal, even with the
  // project unchanged.
  auto changed = update_upload_details(*store, owner_a(), record.id, "Other title", *record.projectId);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "upload_details_locked");
  EXPECT_EQ(on_disk(record.id), before);

  // The same details still rewrite the record, with a new updatedAt.
  auto same = update_upload_details(*store, owner_a(), record.id, record.title, *record.projectId);
  ASSERT_TRUE(same);
  EXPECT_NE(stored(record.id).updatedAt, record.updatedAt);
  EXPECT_EQ(on_disk(record.id), encode_capture_manifest(stored(record.id)));
}

TEST_F(CaptureDetailsTest, RefusalsLeaveTheManifestAlone) {
  const std::string long_title(241, 'x');
  struct Case {
    std::string_view state;
    CaptureOwner owner;
    std::string_view title;
    std::string_view project;
    std::string_view code;
  };
  // The last case is a valid edit by another owner. It gets capture_not_found, so the answer
  // doesn't reveal that the record exists.
  const std::vector<Case> cases{
      {"saved_local", owner_a(), "Title", "not-a-uuid", "invalid_project"},
      {"saved_local", owner_a(), long_title, "", "invalid_title"},
      {"recording", owner_a(), "Title", "", "capture_state_changed"},
      {"paused", owner_a(), "Title", "", "capture_state_changed"},
      {"starting", owner_a(), "Title", "", "capture_state_changed"},
      {"saved_local", owner_b(), "Title", "", "capture_not_found"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh record in its own state, so one case can't affect the next.
    const CaptureManifest record = saved(c.state);
    const std::string before = on_disk(record.id);
    auto result = update_upload_details(*store, c.owner, record.id, c.title, c.project);
    ASSERT_FALSE(result) << c.code;
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(on_disk(record.id), before);
    EXPECT_EQ(stored(record.id), record);
  }
}

TEST_F(CaptureDetailsTest, TheGuardedUpdateRefusesChangesToTheRecordingsIdentity) {
  const CaptureManifest record = saved();
  const std::string before = on_disk(record.id);
  // Each change returns success, so the refusal must come from the check update_owned_capture
  // makes on the changed record. The three cover the duration, the media digest and the
  // compression state.
  const std::vector<CaptureChange> changes{
      [](CaptureManifest& r) -> Result<void> {
        r.durationMs += 1;
        return {};
      },
      [](CaptureManifest& r) -> Result<void> {
        r.mediaSha256 = std::string(64, 'a');
        return {};
      },
      [](CaptureManifest& r) -> Result<void> {
        r.compression.state = CompressionState::ready;
        return {};
      },
  };
  for (const CaptureChange& change : changes) {
    auto result = update_owned_capture(*store, owner_a(), record.id, change);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "capture_not_found");
    EXPECT_EQ(on_disk(record.id), before);
  }
  // A failed write changes neither the file nor the map.
  set_atomic_write_seams_for_testing({.fail_before_rename = [] { return true; }, .fail_directory_sync = {}});
  // A title change is allowed, so the failed write is what stops this update. The record in the
  // map must still equal the old one afterwards, without the title "Never".
  auto failed = update_owned_capture(*store, owner_a(), record.id, [](CaptureManifest& r) -> Result<void> {
    r.title = "Never";
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(stored(record.id), record);
  EXPECT_EQ(on_disk(record.id), before);
}

}  // namespace
}  // namespace lumivare::capture
