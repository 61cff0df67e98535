/*
 * Fixes the manifest format from both sides and then the way it reaches the disk. The writer tests
 * compare whole texts, so member order, explicit nulls, escapes and number forms are all part of
 * the contract. The reader tests start from a small valid manifest and change one thing at a time,
 * to separate what is tolerated from what is refused. A round trip joins the two: what
 * encode_capture_manifest writes, parse_capture_manifest must read back as an equal record. The
 * file tests put links, folders or nothing where the manifest or its folder belongs and check that
 * write_capture_manifest writes nothing outside its place.
 */
#include "capture/store/capture_manifest.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "store_test_support.hpp"

namespace lumivare::capture {
namespace {

using testing::new_record;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The same id names the record and its folder in the file tests. It is also spelled out in the
// expected texts below, so a change here has to be made there too.
constexpr std::string_view kId = "6f1c2a3e-8b4d-4c5e-9f60-7a8b9c0d1e2f";

// Fills every optional member, so that the writer and round-trip tests reach each nested object.
// The expected text in FullRecordWritesEveryNestedMember repeats these values, and the two must
// change together.
CaptureManifest full_record() {
  CaptureManifest record = new_record(std::string(kId));
  record.state = "processing";
  record.updatedAt = "2026-01-02T04:00:00.000Z";
  record.durationMs = 61234;
  record.sizeBytes = 1959532;
  record.sampleRate = 16000;
  record.deviceName = "USB Audio";
  record.mediaSha256 = std::string(64, 'a');
  record.projectId = "project-7";
  // One marker has a label and is synced, the other has neither, so both forms of each member are
  // written.
  record.markers.push_back({"0b6d0c0e-5a3c-4f7e-8d2a-1c9b8a7f6e5d", 1500, "Intro", "2026-01-02T03:05:00.000Z", true});
  record.markers.push_back(
      {"1c7e1d1f-6b4d-4a8f-9e3b-2d0c9b8a7f6e", 2000, std::nullopt, "2026-01-02T03:06:00.000Z", false});
  CaptureUpload upload;
  upload.recordingId = "rec-1";
  upload.jobId = "job-1";
  upload.uploadId = "up-1";
  upload.uploadUrl = "/api/recordings/rec-1/parts";
  upload.partSizeBytes = 10000000;
  upload.partCount = 1;
  // The quotes are part of the etag itself, so the writer has to escape them and the reader has to
  // give them back.
  upload.parts.push_back({1, "\"etag-1\""});
  upload.completed = true;
  upload.processing = CaptureProcessing{"transcribing", 42.0, "2026-01-02T04:00:00.000Z"};
  record.upload = upload;
  record.admissionAttempted = true;
  record.liveRequested = true;
  record.asset =
      CaptureAsset{AssetFormat::ogg_opus, "audio.opus", "audio/ogg", 123456, std::string(64, 'b'), 48000, 1, 61234};
  record.compression = CaptureCompression{CompressionState::failed, "Encoder failed."};
  record.error = "Processing is slow.";
  return record;
}

TEST(CaptureManifestWriter, NewRecordHasEveryMemberInDeclaredOrder) {
  // Absent optionals are written as null and empty lists as [], not left out. The reader accepts
  // both forms, but this exact text is what the writer must produce.
  EXPECT_EQ(encode_capture_manifest(new_record(std::string(kId))),
            R"({"version":1,"id":"6f1c2a3e-8b4d-4c5e-9f60-7a8b9c0d1e2f","owner":{"apiOrigin":)"
            R"("https://api.example.test","accountId":"account-a","userId":"user-a"},"title":"Weekly sync",)"
            R"("state":"starting","createdAt":"2026-01-02T03:04:05.678Z","updatedAt":"2026-01-02T03:04:05.678Z",)"
            R"("durationMs":0,"sizeBytes":0,"sampleRate":0,"channels":1,"deviceName":"Microphone",)"
            R"("mediaSha256":null,"projectId":null,"markers":[],"upload":null,"admissionAttempted":false,)"
            R"("liveRequested":false,"asset":null,"compression":{"state":"pending","error":null},"error":null})");
}

TEST(CaptureManifestWriter, FullRecordWritesEveryNestedMember) {
  const std::string a64(64, 'a');
  const std::string b64(64, 'b');
  EXPECT_EQ(encode_capture_manifest(full_record()),
            R"({"version":1,"id":"6f1c2a3e-8b4d-4c5e-9f60-7a8b9c0d1e2f","owner":{"apiOrigin":)"
            R"("https://api.example.test","accountId":"account-a","userId":"user-a"},"title":"Weekly sync",)"
            R"("state":"processing","createdAt":"2026-01-02T03:04:05.678Z","updatedAt":"2026-01-02T04:00:00.000Z",)"
            R"("durationMs":61234,"sizeBytes":1959532,"sampleRate":16000,"channels":1,"deviceName":"USB Audio",)"
            R"("mediaSha256":")" +
                a64 +
                R"(","projectId":"project-7","markers":[{"id":"0b6d0c0e-5a3c-4f7e-8d2a-1c9b8a7f6e5d","atMs":1500,)"
                R"("label":"Intro","createdAt":"2026-01-02T03:05:00.000Z","synced":true},)"
                R"({"id":"1c7e1d1f-6b4d-4a8f-9e3b-2d0c9b8a7f6e","atMs":2000,"label":null,)"
                R"("createdAt":"2026-01-02T03:06:00.000Z","synced":false}],"upload":{"recordingId":"rec-1",)"
                R"("jobId":"job-1","uploadId":"up-1","uploadUrl":"/api/recordings/rec-1/parts",)"
                R"("partSizeBytes":10000000,"partCount":1,"parts":[{"partNumber":1,"etag":"\"etag-1\""}],)"
                R"("completed":true,"processing":{"stage":"transcribing","progressPct":42.0,)"
                R"("checkedAt":"2026-01-02T04:00:00.000Z"}},"admissionAttempted":true,"liveRequested":true,)"
                R"("asset":{"format":"ogg-opus","fileName":"audio.opus","contentType":"audio/ogg",)"
                R"("sizeBytes":123456,"sha256":")" +
                b64 +
                R"(","sampleRate":48000,"channels":1,"durationMs":61234},)"
                R"("compression":{"state":"failed","error":"Encoder failed."},"error":"Processing is slow."})");
}

TEST(CaptureManifestWriter, EscapesOnlyWhatJsonRequires) {
  CaptureManifest record = new_record(std::string(kId));
  // The space after \x01 matters: a hex escape takes in every hex digit that follows it, so a
  // letter such as "a" there would change the character.
  record.title = std::string("Say \"hi\"\nnow\x01 \\ / \x7f \t\b\f\r \x1f Grüße 日本");
  const std::string text = encode_capture_manifest(record);
  EXPECT_NE(text.find(R"("title":"Say \"hi\"\nnow\u0001 \\ / )"
                      "\x7f"
                      R"( \t\b\f\r \u001f Grüße 日本")"),
            std::string::npos)
      << text;
}

TEST(CaptureManifestWriter, ProgressPercentFormats) {
  struct Case {
    std::optional<double> value;
    std::string_view text;
  };
  // A whole number keeps ".0", so it still reads as a float. 0.00001 and 1e15 are written out in
  // full, while 0.000001 and 2.5e16 take an exponent, so the switch lies between those pairs.
  // Negative zero keeps its sign, and the non-finite values become null because JSON can't express
  // them.
  const std::vector<Case> cases = {
      {42.0, "42.0"},
      {0.5, "0.5"},
      {0.00001, "0.00001"},
      {1e15, "1000000000000000.0"},
      {0.000001, "1e-6"},
      {2.5e16, "2.5e+16"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {99.99, "99.99"},
      {std::nullopt, "null"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    CaptureManifest record = full_record();
    record.upload->processing->progressPct = c.value;
    const std::string text = encode_capture_manifest(record);
    // The comma closes the number in the searched text. Without it, "0.5" would also match the
    // start of a longer number such as 0.55.
    EXPECT_NE(text.find(std::string(R"("progressPct":)") + std::string(c.text) + ","), std::string::npos)
        << c.text << " in " << text;
  }
}

TEST(CaptureManifestRoundTrip, WhatTheWriterWritesReadsBackEqual) {
  for (const CaptureManifest& record : {new_record(std::string(kId)), full_record()}) {
    auto read = parse_capture_manifest(encode_capture_manifest(record));
    ASSERT_TRUE(read) << read.error().description;
    // The comparison covers the whole record, so a member that the writer or the reader forgets
    // fails here if it differs from its default.
    EXPECT_EQ(*read, record);
  }
  // A NaN progress comes back absent.
  CaptureManifest record = full_record();
  // This case can't use the equality check above, since NaN isn't equal to itself. It is written
  // as null, and null reads back as no value.
  record.upload->processing->progressPct = std::nan("");
  auto read = parse_capture_manifest(encode_capture_manifest(record));
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->upload->processing->progressPct.has_value());
}

// A minimal manifest with every required member and nothing else.
std::string minimal_manifest(std::string_view extra = "") {
  // The text in extra lands right after "markers", inside the outer object, so it must start with
  // a comma. It must not hold a second "markers", since a known member given twice is refused.
  std::string text = R"({"version":1,"id":"6f1c2a3e-8b4d-4c5e-9f60-7a8b9c0d1e2f",)"
                     R"("owner":{"apiOrigin":"https://api.example.test","accountId":"a","userId":"u"},)"
                     R"("title":"t","state":"saved_local","createdAt":"c","updatedAt":"u","durationMs":1,)"
                     R"("sizeBytes":46,"sampleRate":16000,"channels":1,"deviceName":"Mic","markers":[])";
  text += extra;
  text += "}";
  return text;
}

TEST(CaptureManifestReader, AbsentOptionalMembersTakeTheirDefaults) {
  auto read = parse_capture_manifest(minimal_manifest());
  ASSERT_TRUE(read) << read.error().description;
  EXPECT_FALSE(read->mediaSha256);
  EXPECT_FALSE(read->projectId);
  EXPECT_FALSE(read->upload);
  EXPECT_FALSE(read->admissionAttempted);
  EXPECT_FALSE(read->liveRequested);
  EXPECT_FALSE(read->asset);
  // A missing "compression" means pending with no error, the same as in a new record. A
  // "compression" object that is present must have its state, as the refusal cases show.
  EXPECT_EQ(read->compression, (CaptureCompression{CompressionState::pending, std::nullopt}));
  EXPECT_FALSE(read->error);
}

TEST(CaptureManifestReader, AcceptsWhatTheRulesAllow) {
  struct Case {
    std::string name;
    std::string text;
  };
  // Unknown members may even repeat, while a known one may not. Progress has no range check:
  // -1.5e2 is -150 and still passes. The widest integers are 2^64-1 for the part size and 2^32-1
  // for the part count and part number; one more is refused for the part number in the test of
  // refusals.
  const std::vector<Case> cases = {
      {"whitespace around the value", " \t\r\n" + minimal_manifest() + "\n\t \r"},
      {"an unknown member", minimal_manifest(R"(,"notes":{"deep":[1,{"x":null}]})")},
      {"an unknown member given twice", minimal_manifest(R"(,"notes":1,"notes":"two")")},
      {"an unknown state word", minimal_manifest(R"(,"compression":{"state":"ready"})")},
      {"version 2", minimal_manifest()},
      {"an integer progress",
       minimal_manifest(R"(,"upload":{"recordingId":"r","jobId":"j","uploadId":"u","uploadUrl":"/x",)"
                        R"("partSizeBytes":1,"partCount":1,"parts":[],"processing":)"
                        R"({"stage":"s","progressPct":50,"checkedAt":"c"}})")},
      {"an exponent progress",
       minimal_manifest(R"(,"upload":{"recordingId":"r","jobId":"j","uploadId":"u","uploadUrl":"/x",)"
                        R"("partSizeBytes":1,"partCount":1,"parts":[],"processing":)"
                        R"({"stage":"s","progressPct":-1.5e2,"checkedAt":"c"}})")},
      {"the widest integers",
       minimal_manifest(R"(,"upload":{"recordingId":"r","jobId":"j","uploadId":"u","uploadUrl":"/x",)"
                        R"("partSizeBytes":18446744073709551615,"partCount":4294967295,)"
                        R"("parts":[{"partNumber":4294967295,"etag":"e"}]})")},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    // Two cases can't be built through extra, because they change a member the minimal manifest
    // already has. They are found by name and patched here. Both replaced pieces, "version":1 with
    // its quotes and saved_local, are 11 characters long.
    if (c.name == "version 2") text.replace(text.find("\"version\":1"), 11, "\"version\":2");
    if (c.name == "an unknown state word") text.replace(text.find("saved_local"), 11, "archived");
    auto read = parse_capture_manifest(text);
    // The description is read only after a failure, because calling error() on a result that holds
    // a value is undefined.
    EXPECT_TRUE(read) << c.name << ": " << (read ? "" : read.error().description);
  }
}

TEST(CaptureManifestReader, UnknownStateIsKeptAndUnknownMembersAreLostOnSave) {
  std::string text = minimal_manifest(R"(,"notes":"kept nowhere")");
  text.replace(text.find("saved_local"), 11, "archived");
  auto read = parse_capture_manifest(text);
  ASSERT_TRUE(read);
  // The state is kept as plain text, so a word this code doesn't know survives loading and saving.
  // The unknown "notes" member has no field to live in and is gone after the first save.
  EXPECT_EQ(read->state, "archived");
  const std::string written = encode_capture_manifest(*read);
  EXPECT_NE(written.find(R"("state":"archived")"), std::string::npos);
  EXPECT_EQ(written.find("notes"), std::string::npos);
}

TEST(CaptureManifestReader, ProgressGivenAsIntegerIsWrittenAsFloat) {
  auto read = parse_capture_manifest(
      minimal_manifest(R"(,"upload":{"recordingId":"r","jobId":"j","uploadId":"u","uploadUrl":"/x",)"
                       R"("partSizeBytes":1,"partCount":1,"parts":[],"processing":)"
                       R"({"stage":"s","progressPct":50,"checkedAt":"c"}})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->upload->processing->progressPct, 50.0);
  // The text changes from 50 to 50.0 on the first save, although the value is the same. Saving a
  // loaded manifest needn't reproduce its bytes.
  EXPECT_NE(encode_capture_manifest(*read).find(R"("progressPct":50.0,)"), std::string::npos);
}

TEST(CaptureManifestReader, RefusesWhatTheRulesDoNotAllow) {
  // Both heads end in a comma inside an open object. Each case adds the remaining members and the
  // closing brace of that object, and minimal_manifest closes the outer one.
  const std::string upload_head = R"(,"upload":{"recordingId":"r","jobId":"j","uploadId":"u","uploadUrl":"/x",)";
  const std::string asset_head = R"(,"asset":{"format":"wav","fileName":"audio.wav","contentType":"audio/wav",)";
  struct Case {
    std::string name;
    std::string text;
  };
  std::vector<Case> cases = {
      {"a byte-order mark", "\xEF\xBB\xBF" + minimal_manifest()},
      {"trailing text", minimal_manifest() + " x"},
      {"a second value", minimal_manifest() + "{}"},
      {"a trailing nul byte", minimal_manifest() + std::string(1, '\0')},
      {"an array", "[" + minimal_manifest() + "]"},
      {"empty input", ""},
      {"a member given twice", minimal_manifest(R"(,"title":"again")")},
      {"a member given twice, escaped", minimal_manifest(R"(,"t\u0069tle":"again")")},
      {"an owner member given twice", minimal_manifest()},
      {"version 256", minimal_manifest()},
      {"version as text", minimal_manifest()},
      {"version negative", minimal_manifest()},
      {"channels as 1.0", minimal_manifest()},
      {"channels 65536", minimal_manifest()},
      {"sampleRate 4294967296", minimal_manifest()},
      {"durationMs past 64 bits", minimal_manifest()},
      {"deviceName missing", minimal_manifest()},
      {"owner missing", minimal_manifest()},
      {"owner userId missing", minimal_manifest()},
      {"markers missing", minimal_manifest()},
      {"title null", minimal_manifest()},
      {"admissionAttempted null", minimal_manifest(R"(,"admissionAttempted":null)")},
      {"liveRequested as 1", minimal_manifest(R"(,"liveRequested":1)")},
      {"compression null", minimal_manifest(R"(,"compression":null)")},
      {"compression without state", minimal_manifest(R"(,"compression":{"error":null})")},
      {"compression state Ready", minimal_manifest(R"(,"compression":{"state":"Ready"})")},
      {"compression state as number", minimal_manifest(R"(,"compression":{"state":2})")},
      {"asset format opus", minimal_manifest(asset_head + R"("sizeBytes":1,"sha256":"s","sampleRate":1,)"
                                                          R"("channels":1,"durationMs":1})")},
      {"asset missing durationMs", minimal_manifest(asset_head + R"("sizeBytes":1,"sha256":"s","sampleRate":1,)"
                                                                 R"("channels":1})")},
      {"upload without parts", minimal_manifest(upload_head + R"("partSizeBytes":1,"partCount":1})")},
      {"upload completed null",
       minimal_manifest(upload_head + R"("partSizeBytes":1,"partCount":1,"parts":[],"completed":null})")},
      {"part number past 32 bits",
       minimal_manifest(upload_head + R"("partSizeBytes":1,"partCount":1,)"
                                      R"("parts":[{"partNumber":4294967296,"etag":"e"}]})")},
      {"part as text", minimal_manifest(upload_head + R"("partSizeBytes":1,"partCount":1,"parts":["1"]})")},
      {"processing without checkedAt",
       minimal_manifest(upload_head + R"("partSizeBytes":1,"partCount":1,"parts":[],)"
                                      R"("processing":{"stage":"s","progressPct":1}})")},
      {"progress as text", minimal_manifest(upload_head + R"("partSizeBytes":1,"partCount":1,"parts":[],)"
                                                          R"("processing":{"stage":"s","progressPct":"1",)"
                                                          R"("checkedAt":"c"}})")},
      {"marker synced null",
       R"({"version":1,"id":"x","owner":{"apiOrigin":"o","accountId":"a","userId":"u"},"title":"t","state":"s",)"
       R"("createdAt":"c","updatedAt":"u","durationMs":1,"sizeBytes":1,"sampleRate":1,"channels":1,)"
       R"("deviceName":"d","markers":[{"id":"m","atMs":1,"createdAt":"c","synced":null}]})"},
      {"marker without id",
       R"({"version":1,"id":"x","owner":{"apiOrigin":"o","accountId":"a","userId":"u"},"title":"t","state":"s",)"
       R"("createdAt":"c","updatedAt":"u","durationMs":1,"sizeBytes":1,"sampleRate":1,"channels":1,)"
       R"("deviceName":"d","markers":[{"atMs":1,"createdAt":"c"}]})"},
      {"marker atMs negative",
       R"({"version":1,"id":"x","owner":{"apiOrigin":"o","accountId":"a","userId":"u"},"title":"t","state":"s",)"
       R"("createdAt":"c","updatedAt":"u","durationMs":1,"sizeBytes":1,"sampleRate":1,"channels":1,)"
       R"("deviceName":"d","markers":[{"id":"m","atMs":-1,"createdAt":"c"}]})"},
      {"invalid UTF-8 in a text", minimal_manifest()},
  };
  // Replaces the first match only. If the text isn't found, find returns npos and replace throws
  // std::out_of_range, so an edit that no longer fits the minimal manifest fails loudly and can't
  // leave a valid text behind.
  const auto edit = [](std::string& text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
  };
  // The cases are edited in place, so the reference isn't const. A case renamed in the table but
  // not here stays valid, and EXPECT_FALSE then reports it.
  for (Case& c : cases) {
    // The duplicate sits inside "owner", so the rule against repeated members must hold in nested
    // objects as well as at the top.
    if (c.name == "an owner member given twice") edit(c.text, R"("userId":"u")", R"("userId":"u","userId":"v")");
    // 256 is the first value that doesn't fit in 8 bits. Cut down to 8 bits it would become 0, so
    // it must be refused and not narrowed.
    if (c.name == "version 256") edit(c.text, R"("version":1)", R"("version":256)");
    if (c.name == "version as text") edit(c.text, R"("version":1)", R"("version":"1")");
    if (c.name == "version negative") edit(c.text, R"("version":1)", R"("version":-1)");
    // A number with a fraction part isn't taken as an integer, even when its value is whole.
    if (c.name == "channels as 1.0") edit(c.text, R"("channels":1)", R"("channels":1.0)");
    // 65536 is 2^16, one past the largest 16-bit value.
    if (c.name == "channels 65536") edit(c.text, R"("channels":1)", R"("channels":65536)");
    // 4294967296 is 2^32, one past the largest 32-bit value.
    if (c.name == "sampleRate 4294967296") edit(c.text, R"("sampleRate":16000)", R"("sampleRate":4294967296)");
    // 18446744073709551616 is 2^64. A parser that fell back to a double for it would lose digits
    // without notice.
    if (c.name == "durationMs past 64 bits") edit(c.text, R"("durationMs":1)", R"("durationMs":18446744073709551616)");
    // The comma goes with the member, so the text remains well-formed JSON and the missing member
    // is the only reason to refuse it. The other removals below take a comma with them for the
    // same reason.
    if (c.name == "deviceName missing") edit(c.text, R"("deviceName":"Mic",)", "");
    if (c.name == "owner missing") {
      edit(c.text, R"("owner":{"apiOrigin":"https://api.example.test","accountId":"a","userId":"u"},)", "");
    }
    if (c.name == "owner userId missing") edit(c.text, R"(,"userId":"u")", "");
    if (c.name == "markers missing") edit(c.text, R"(,"markers":[])", "");
    if (c.name == "title null") edit(c.text, R"("title":"t")", R"("title":null)");
    // The byte C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and can't continue it.
    if (c.name == "invalid UTF-8 in a text") edit(c.text, R"("title":"t")", "\"title\":\"\xC3\x28\"");
    // The first match is the format inside the asset, which asset_head set to "wav". The ogg asset
    // is written as "ogg-opus", so the bare word "opus" must be refused.
    if (c.name == "asset format opus") edit(c.text, R"("format":"wav")", R"("format":"opus")");
    auto read = parse_capture_manifest(c.text);
    // Only the refusal is checked, not its description, so each case should contain a single
    // fault.
    EXPECT_FALSE(read) << c.name;
  }
}

class ManifestFileTest : public ::testing::Test {
 protected:
  // The order of these members matters: captures takes its path from temp, folder is built from
  // captures, and target from folder. Nothing is created at folder or target here, so each test
  // puts there just what it is about.
  TempDir temp;
  std::filesystem::path captures = temp.path();
  CaptureManifest record = new_record(std::string(kId));
  std::filesystem::path folder = captures / std::string(kId);
  std::filesystem::path target = folder / "manifest.json";
};

TEST_F(ManifestFileTest, WritesTheEncodedRecordWithoutTouchingIt) {
  std::filesystem::create_directory(folder);
  // The folder had to be created first, because the writer doesn't make it.
  ASSERT_TRUE(write_capture_manifest(captures, record));
  EXPECT_EQ(read_file(target), encode_capture_manifest(record));
  // The writer stores updatedAt as it finds it. A caller that wants a new time has to set it
  // before the call.
  EXPECT_EQ(record.updatedAt, "2026-01-02T03:04:05.678Z");
}

TEST_F(ManifestFileTest, RefusesALinkInPlaceOfTheManifestAndLeavesIt) {
  std::filesystem::create_directory(folder);
  write_file(captures / "elsewhere.json", "old");
  std::filesystem::create_symlink(captures / "elsewhere.json", target);
  // The link leads to an existing file, and writing through it would overwrite something outside
  // the record's folder. The checks below make sure that neither the link nor its target was
  // changed.
  EXPECT_EQ(write_capture_manifest(captures, record).error().code, "capture_storage_unavailable");
  EXPECT_TRUE(std::filesystem::is_symlink(target));
  EXPECT_EQ(read_file(captures / "elsewhere.json"), "old");
}

TEST_F(ManifestFileTest, ReplacesALinkThatLeadsNowhere) {
  std::filesystem::create_directory(folder);
  std::filesystem::create_symlink(captures / "missing.json", target);
  // A link whose target is missing doesn't block the write, unlike the one in the test before. It
  // is replaced by a regular file, and nothing appears at the place it pointed to.
  ASSERT_TRUE(write_capture_manifest(captures, record));
  // symlink_status looks at the entry itself. Plain is_regular_file(target) would follow a link
  // and could pass with the link still there.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target)));
  EXPECT_FALSE(std::filesystem::exists(captures / "missing.json"));
}

TEST_F(ManifestFileTest, RefusesAFolderInPlaceOfTheManifest) {
  // This creates the record's folder and, inside it, a folder named manifest.json.
  std::filesystem::create_directories(target);
  EXPECT_EQ(write_capture_manifest(captures, record).error().code, "capture_storage_unavailable");
}

TEST_F(ManifestFileTest, RefusesAMissingFolderAndCreatesNothing) {
  EXPECT_EQ(write_capture_manifest(captures, record).error().code, "capture_storage_unavailable");
  // The failed write must not leave an empty record folder behind.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(ManifestFileTest, RefusesAFolderThatIsALinkToAFolder) {
  std::filesystem::create_directory(captures / "real");
  // Here the record's folder is the link, while the manifest's own name is free. Checking only the
  // last part of the path would miss it, and the manifest would land in "real".
  std::filesystem::create_directory_symlink(captures / "real", folder);
  EXPECT_EQ(write_capture_manifest(captures, record).error().code, "capture_storage_unavailable");
  EXPECT_FALSE(std::filesystem::exists(captures / "real" / "manifest.json"));
}

}  // namespace
}  // namespace lumivare::capture
