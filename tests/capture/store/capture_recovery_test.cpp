/*
 * Checks the start-up pass that reads the recording folders and settles what was left when the
 * program closed. The fixture writes manifests and audio into a temporary directory, opens a
 * CaptureListing on it and hands both to recover_captures; the tests then compare the returned
 * records with the files on disk. That difference matters, because interrupted recordings and
 * cut-off uploads are written back, optimization changes stay in memory, and unusable folders are
 * left out of the result. Two plain tests at the end cover the rules for upload assets and for
 * owners.
 */
#include "capture/store/capture_recovery.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_owner.hpp"
#include "store_test_support.hpp"

namespace lumivare::capture {
namespace {

using testing::new_id;
using testing::new_record;
using testing::read_file;
using testing::TempDir;
using testing::wav_header;
using testing::write_file;

// Which of the two messages a settled record carries tells whether its audio was repaired. The
// state is "interrupted" either way.
constexpr std::string_view kRecovered =
    "This recording was interrupted when Lumivare closed. Its saved audio is ready to recover.";
constexpr std::string_view kNotRecovered =
    "This recording was interrupted. Its local audio could not be recovered automatically.";

class RecoveryTest : public ::testing::Test {
 protected:
  // A recording folder holding `manifest` (and audio.wav when given).
  std::string put(const CaptureManifest& record, std::string_view audio = {}) {
    put_raw(record.id, encode_capture_manifest(record), audio);
    return record.id;
  }

  // The folder name is given apart from the manifest, so the two can disagree or the manifest can
  // be broken text. Empty audio means that no audio.wav is made, not that an empty one is.
  void put_raw(const std::string& folder, std::string_view manifest, std::string_view audio = {}) {
    std::filesystem::create_directory(captures() / folder);
    write_file(captures() / folder / "manifest.json", manifest);
    if (!audio.empty()) write_file(captures() / folder / "audio.wav", audio);
  }

  // Opens a new listing on each call, so a test can change the directory and recover again within
  // one run.
  Result<CaptureRecords> recover() {
    auto listing = CaptureListing::open(captures());
    if (!listing) return std::unexpected(listing.error());
    return recover_captures(captures(), *listing);
  }

  // A failure is reported here and an empty set returned, so callers check count before at, which
  // would throw for a missing id.
  CaptureRecords recovered() {
    auto records = recover();
    EXPECT_TRUE(records) << (records ? "" : records.error().message);
    return records ? std::move(*records) : CaptureRecords{};
  }

  std::string manifest_of(const std::string& id) { return read_file(captures() / id / "manifest.json"); }

  CaptureManifest saved(std::string id = new_id()) { return testing::saved_record(std::move(id)); }

  const std::filesystem::path& captures() const { return temp.path(); }

  TempDir temp;
};

TEST_F(RecoveryTest, ARecordingCutOffByACrashIsRepairedDigestedAndRewritten) {
  CaptureManifest record = new_record(new_id());
  record.state = "recording";
  record.sampleRate = 0;  // the writer never reported its rate
  record.markers.push_back({new_id(), 5000, std::nullopt, "t", false});
  // The 32001 bytes after the header end in half a sample. Repair drops the odd byte: 32000 bytes
  // are 16000 samples, or 1000 ms at 16000 Hz, and with the 44-byte header the file is 32044 bytes
  // long.
  const std::string audio = wav_header({.rate = 16000}) + std::string(32001, '\x05');
  const std::string id = put(record, audio);

  CaptureRecords records = recovered();
  ASSERT_EQ(records.count(id), 1U);
  const CaptureManifest& settled = records.at(id);
  // The record had no rate of its own, so the one in the WAV header is taken over.
  EXPECT_EQ(settled.sampleRate, 16000U);
  EXPECT_EQ(settled.state, "interrupted");
  EXPECT_EQ(settled.error, std::string(kRecovered));
  EXPECT_EQ(settled.durationMs, 1000U);
  EXPECT_EQ(settled.sizeBytes, 32044U);
  // The marker was set at 5000 ms but just 1000 ms of audio survived, so it is pulled back to the
  // end.
  EXPECT_EQ(settled.markers[0].atMs, 1000U);
  const std::string repaired = read_file(captures() / id / "audio.wav");
  EXPECT_EQ(repaired.size(), 32044U);
  // The digest has to be taken after the repair. One made from the file as found would not match
  // the audio now on disk.
  EXPECT_EQ(settled.mediaSha256, sha256_hex(repaired));
  EXPECT_EQ(manifest_of(id), encode_capture_manifest(settled));
}

TEST_F(RecoveryTest, ARecordingWhoseAudioCannotBeRepairedIsSettledAsItWas) {
  struct Case {
    const char* name;
    std::string state;
    std::string audio;  // empty: no audio.wav
  };
  // Three ways for repair to fail: no file, a header cut to 20 bytes, and a header whose 44100 Hz
  // contradicts the record's 16000. A record with rate 0 would have accepted the header's rate, as
  // in the test above.
  const std::vector<Case> cases = {
      {"paused without audio", "paused", ""},
      {"starting with a truncated header", "starting", wav_header({.rate = 16000}).substr(0, 20)},
      {"recording at another rate", "recording", wav_header({.rate = 44100}) + "abcd"},
  };
  for (const Case& c : cases) {
    CaptureManifest record = new_record(new_id());
    record.state = c.state;
    record.sampleRate = 16000;
    record.durationMs = 123;
    record.sizeBytes = 4000;
    const std::string id = put(record, c.audio);
    CaptureRecords records = recovered();
    ASSERT_EQ(records.count(id), 1U) << c.name;
    EXPECT_EQ(records.at(id).state, "interrupted") << c.name;
    EXPECT_EQ(records.at(id).error, std::string(kNotRecovered)) << c.name;
    // The duration and size keep the values last saved, since nothing better could be read from
    // the audio.
    EXPECT_EQ(records.at(id).durationMs, 123U) << c.name;
    EXPECT_EQ(records.at(id).sizeBytes, 4000U) << c.name;
    EXPECT_FALSE(records.at(id).mediaSha256) << c.name;
    EXPECT_EQ(manifest_of(id), encode_capture_manifest(records.at(id))) << c.name;
    if (!c.audio.empty()) {
      // Audio that cannot be repaired must stay as it was found, byte for byte.
      EXPECT_EQ(read_file(captures() / id / "audio.wav"), c.audio) << c.name;
    }
    // Clears the folder so that the next case starts with an empty directory.
    std::filesystem::remove_all(captures() / id);
  }
}

TEST_F(RecoveryTest, AnUploadCutOffByTheCloseWaitsToResume) {
  CaptureManifest record = saved();
  record.state = "uploading";
  // One part of two is already recorded. Recovery must keep this plan whole, because a retry
  // continues from it.
  record.upload = CaptureUpload{"rec", "job", "up", "/parts", 10, 2, {{1, "e"}}, false, std::nullopt};
  const std::string id = put(record);
  const CaptureRecords records = recovered();
  const CaptureManifest& waiting = records.at(id);
  EXPECT_EQ(waiting.state, "upload_waiting");
  EXPECT_EQ(waiting.error, "The upload paused when Lumivare closed. Retry to continue from its saved progress.");
  EXPECT_EQ(waiting.upload, record.upload);
  // Reads the file again to show that the new state was saved and not merely returned.
  auto on_disk = parse_capture_manifest(manifest_of(id));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->state, "upload_waiting");
}

TEST_F(RecoveryTest, OptimizationStateIsAdjustedInMemoryOnly) {
  CaptureManifest encoding = saved();
  encoding.compression.state = CompressionState::encoding;
  const std::string encoding_id = put(encoding);

  // Admission was attempted, so the WAV is what gets uploaded and the encoder's failure no longer
  // matters: the state becomes ready, the error is cleared and a WAV asset is built from the
  // record.
  CaptureManifest admitted = saved();
  admitted.admissionAttempted = true;
  admitted.compression = CaptureCompression{CompressionState::failed, "Encoder failed."};
  const std::string admitted_id = put(admitted);

  // The same case without a digest. The state still becomes ready, but no asset can be built.
  CaptureManifest admitted_no_digest = saved();
  admitted_no_digest.admissionAttempted = true;
  admitted_no_digest.mediaSha256.reset();
  const std::string no_digest_id = put(admitted_no_digest);

  const CaptureRecords records = recovered();
  EXPECT_EQ(records.at(encoding_id).compression.state, CompressionState::pending);
  EXPECT_EQ(manifest_of(encoding_id), encode_capture_manifest(encoding)) << "the file is not rewritten for it";

  EXPECT_EQ(records.at(admitted_id).compression, (CaptureCompression{CompressionState::ready, std::nullopt}));
  ASSERT_TRUE(records.at(admitted_id).asset);
  EXPECT_EQ(records.at(admitted_id).asset->format, AssetFormat::wav);
  EXPECT_EQ(records.at(admitted_id).asset->sha256, std::string(64, 'a'));
  EXPECT_EQ(manifest_of(admitted_id), encode_capture_manifest(admitted));

  EXPECT_EQ(records.at(no_digest_id).compression.state, CompressionState::ready);
  EXPECT_FALSE(records.at(no_digest_id).asset);
}

// A state this code does not know is no reason to drop a recording. It passes through unchanged,
// and the manifest keeps its exact bytes.
TEST_F(RecoveryTest, AnUnknownStateIsKeptAndNotRewritten) {
  CaptureManifest record = saved();
  record.state = "archived";
  const std::string id = put(record);
  const std::string before = manifest_of(id);
  EXPECT_EQ(recovered().at(id).state, "archived");
  EXPECT_EQ(manifest_of(id), before);
}

// Each case breaks one rule in a record that is otherwise good, so a failure points at that rule.
// Being left out must cost the user nothing: manifest and audio keep their contents.
TEST_F(RecoveryTest, BadRecordingsAreLeftOutUntouched) {
  struct Case {
    const char* name;
    std::function<CaptureManifest(CaptureManifest)> change;
  };
  const CaptureAsset good_asset{AssetFormat::wav,     "audio.wav", "audio/wav", 32044,
                                std::string(64, 'a'), 16000,       1,           1000};
  const std::vector<Case> cases = {
      {"id differs from the folder",
       [](CaptureManifest r) {
         r.id = new_id();
         return r;
       }},
      {"version 2",
       [](CaptureManifest r) {
         r.version = 2;
         return r;
       }},
      {"http origin",
       [](CaptureManifest r) {
         r.owner.apiOrigin = "http://api.example.test";
         return r;
       }},
      {"empty account",
       [](CaptureManifest r) {
         r.owner.accountId.clear();
         return r;
       }},
      {"201 markers",
       [](CaptureManifest r) {
         r.markers.assign(201, CaptureMarker{new_id(), 0, std::nullopt, "t", false});
         return r;
       }},
      {"ogg-opus asset at 44100 Hz",
       [&](CaptureManifest r) {
         r.asset = good_asset;
         // The name and content type are changed along with the format, so that the rate is all
         // that is wrong. Opus assets are accepted at 48000 Hz in the asset test below.
         r.asset->format = AssetFormat::ogg_opus;
         r.asset->fileName = "audio.opus";
         r.asset->contentType = "audio/ogg";
         r.asset->sampleRate = 44100;
         return r;
       }},
      {"asset one millisecond off",
       [&](CaptureManifest r) {
         r.asset = good_asset;
         // Compare the 1000 ms of good_asset, which passes at the end of this test: a difference
         // of one millisecond is enough to refuse the recording.
         r.asset->durationMs = 1001;
         return r;
       }},
  };
  for (const Case& c : cases) {
    const std::string folder = new_id();
    // The record takes the folder's name as its id, so all cases but the first pass the check that
    // the two agree.
    const CaptureManifest record = c.change(saved(folder));
    put_raw(folder, encode_capture_manifest(record), "audio bytes");
    const std::string before = manifest_of(folder);
    EXPECT_EQ(recovered().count(folder), 0U) << c.name;
    EXPECT_EQ(manifest_of(folder), before) << c.name;
    EXPECT_EQ(read_file(captures() / folder / "audio.wav"), "audio bytes") << c.name;
  }
  // With those left out, a good one beside them is still found.
  CaptureManifest good = saved();
  // Uses the same asset the bad cases start from, which shows that they fail for their change and
  // not for the asset itself.
  good.asset = good_asset;
  const std::string id = put(good);
  EXPECT_EQ(recovered().count(id), 1U);
}

TEST_F(RecoveryTest, AnInterruptedRecordingWithABadAssetIsRewrittenThenLeftOut) {
  CaptureManifest record = new_record(new_id());
  record.state = "paused";
  // A size of zero and a digest of one letter make this asset invalid. The interrupted state is
  // still saved first, so the file changes although the recording is then left out.
  record.asset = CaptureAsset{AssetFormat::wav, "audio.wav", "audio/wav", 0, "x", 16000, 1, 0};
  const std::string id = put(record);
  EXPECT_EQ(recovered().count(id), 0U);
  auto on_disk = parse_capture_manifest(manifest_of(id));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->state, "interrupted");
}

TEST_F(RecoveryTest, DamagedOrOversizedManifestsAreLeftOut) {
  const CaptureManifest record = saved();
  const std::string text = encode_capture_manifest(record);

  const std::string damaged = new_id();
  put_raw(damaged, text.substr(0, text.size() / 2));

  // Exactly 1 MiB (padded with whitespace after the value) is read; one
  // byte more is not.
  const std::string at_limit = record.id;
  // JSON allows whitespace after the value, so padding changes the length without changing the
  // meaning. This one lands exactly on the limit, the next one a byte above it.
  put_raw(at_limit, text + std::string(kMaxManifestBytes - text.size(), ' '));
  CaptureManifest other = saved();
  const std::string over_limit = other.id;
  const std::string other_text = encode_capture_manifest(other);
  put_raw(over_limit, other_text + std::string(kMaxManifestBytes + 1 - other_text.size(), ' '));

  const std::string missing = new_id();
  // A folder without a manifest is passed over, and does not make the whole recovery fail.
  std::filesystem::create_directory(captures() / missing);

  const CaptureRecords records = recovered();
  EXPECT_EQ(records.count(damaged), 0U);
  EXPECT_EQ(records.count(at_limit), 1U);
  EXPECT_EQ(records.count(over_limit), 0U);
  EXPECT_EQ(records.count(missing), 0U);
  EXPECT_EQ(manifest_of(damaged), text.substr(0, text.size() / 2));
}

TEST_F(RecoveryTest, LinksAndOddNamesAreInvisible) {
  const CaptureManifest real = saved();
  const std::string real_id = put(real);

  // A link to a valid recording folder, named as its own recording.
  CaptureManifest linked = saved();
  // The target is a real folder, but its name is not a UUID, so it is ignored in its own right and
  // the link is the one way its recording could appear.
  std::filesystem::create_directory(captures() / "elsewhere");
  write_file(captures() / "elsewhere" / "manifest.json", encode_capture_manifest(linked));
  std::filesystem::create_directory_symlink(captures() / "elsewhere", captures() / linked.id);

  // A manifest that is a link to a good manifest.
  CaptureManifest linked_manifest = saved();
  std::filesystem::create_directory(captures() / linked_manifest.id);
  write_file(captures() / "other.json", encode_capture_manifest(linked_manifest));
  std::filesystem::create_symlink(captures() / "other.json", captures() / linked_manifest.id / "manifest.json");

  // Folders named with an upper-case or a version-1 UUID.
  std::string upper = new_id();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The manifest carries the same upper-case id as the folder, so the two agree and the spelling
  // alone keeps it out.
  CaptureManifest upper_record = saved(upper);
  put(upper_record);
  // The first digit of the third group is the UUID version, here 1 where the accepted ids have 4.
  CaptureManifest v1 = saved("6f1c2a3e-8b4d-1c5e-9f60-7a8b9c0d1e2f");
  put(v1);
  write_file(captures() / "recorder.lock", "");

  const CaptureRecords records = recovered();
  EXPECT_EQ(records.size(), 1U);
  EXPECT_EQ(records.count(real_id), 1U);
}

TEST_F(RecoveryTest, OnlyTheFirstThousandEntriesAreExamined) {
  write_file(captures() / "recorder.lock", "");
  // Encoded once as a pattern; each folder gets a copy with the 36 characters of the id replaced
  // by its own, so that folder and manifest agree.
  const std::string text = encode_capture_manifest(saved("00000000-0000-4000-8000-000000000000"));
  // 1499 folders and the lock file make 1500 entries, well over the 1000 that are examined.
  for (int i = 0; i < 1499; ++i) {
    const std::string id = new_id();
    std::string manifest = text;
    manifest.replace(manifest.find("00000000-0000-4000-8000-000000000000"), 36, id);
    put_raw(id, manifest);
  }
  // Which entries the listing yields first is the system's business: count
  // the recordings among its first 1000 entries.
  std::size_t expected = 0;
  {
    DIR* dir = ::opendir(captures().c_str());
    std::size_t seen = 0;
    while (const dirent* entry = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe): a stream of this thread alone
      const std::string_view name = entry->d_name;
      // The two dot entries do not use up the budget, but the lock file does: it fills a place
      // without adding a recording.
      if (name == "." || name == "..") continue;
      if (++seen > kRecoveryEntryBudget) break;
      if (name != "recorder.lock") ++expected;
    }
    ::closedir(dir);
  }
  EXPECT_EQ(recovered().size(), expected);
  // The count is 1000, or 999 when the lock file is among the first entries. This guards against a
  // directory read that stopped early and made the comparison above meaningless.
  EXPECT_GE(expected, 999U);
}

TEST_F(RecoveryTest, AFailedRewriteStopsStartUpWithTheWritersError) {
  // The atomic write makes the folder private first, which its owner may
  // always do; a folder of another account that the user may only read is
  // what cannot be written. That takes root to set up.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another account";
  CaptureManifest record = new_record(new_id());
  record.state = "recording";
  record.sampleRate = 16000;
  const std::string audio = wav_header({.rate = 16000}) + "abcd";
  const std::string id = put(record, audio);
  CaptureManifest later = saved();
  // A second recording that also needs a rewrite. Its file must be unchanged too when recovery
  // stops with an error.
  later.state = "uploading";
  put(later);
  ::chmod(captures().c_str(), 0755);
  ::chmod((captures() / id).c_str(), 0755);
  ::chmod((captures() / later.id).c_str(), 0755);
  // Mode 0755 lets another account list and enter the folders but not write to them. The outcome
  // comes back as a status, 0 when the lambda returned true, so the comparison is made inside it.
  const int status = testing::run_unprivileged([&] {
    auto records = recover();
    return !records && records.error() == new_command_error(errors::local_storage_unavailable);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(manifest_of(id), encode_capture_manifest(record));
  EXPECT_EQ(manifest_of(later.id), encode_capture_manifest(later));
}

TEST_F(RecoveryTest, AListingOfALinkIsRefused) {
  std::filesystem::create_directory(captures() / "real");
  // The link leads to a real directory, so it is refused for being a link and not because its
  // target is missing.
  std::filesystem::create_directory_symlink(captures() / "real", captures() / "captures");
  EXPECT_EQ(CaptureListing::open(captures() / "captures").error().code, "capture_storage_unavailable");
  EXPECT_FALSE(CaptureListing::open(captures() / "missing"));
}

TEST(UploadAssetCheck, FollowsTheFormatsRules) {
  // Sits on two limits at once: 8000 Hz is the lowest rate accepted, and 14,400,000 ms is exactly
  // four hours, the longest duration. The cases below go one step past each.
  const CaptureAsset wav{AssetFormat::wav, "audio.wav", "audio/wav", 1, std::string(64, 'f'), 8000, 1, 14'400'000};
  const CaptureAsset opus{AssetFormat::ogg_opus, "audio.opus", "audio/ogg", 1, std::string(64, '0'), 48000, 1, 0};
  EXPECT_TRUE(upload_asset_is_valid(wav));
  EXPECT_TRUE(upload_asset_is_valid(opus));
  struct Case {
    const char* name;
    CaptureAsset asset;
  };
  std::vector<Case> cases;
  // Takes the base by value, so each change applies to a fresh copy and the cases do not build on
  // one another.
  const auto with = [&](const char* name, CaptureAsset base, auto change) {
    change(base);
    cases.push_back({name, base});
  };
  with("wav named audio.opus", wav, [](CaptureAsset& a) { a.fileName = "audio.opus"; });
  with("wav as audio/x-wav", wav, [](CaptureAsset& a) { a.contentType = "audio/x-wav"; });
  with("wav at 7999 Hz", wav, [](CaptureAsset& a) { a.sampleRate = 7999; });
  with("wav at 96001 Hz", wav, [](CaptureAsset& a) { a.sampleRate = 96001; });
  with("opus at 44100 Hz", opus, [](CaptureAsset& a) { a.sampleRate = 44100; });
  with("opus named audio.wav", opus, [](CaptureAsset& a) { a.fileName = "audio.wav"; });
  with("two channels", wav, [](CaptureAsset& a) { a.channels = 2; });
  with("empty file", wav, [](CaptureAsset& a) { a.sizeBytes = 0; });
  with("over four hours", wav, [](CaptureAsset& a) { a.durationMs = 14'400'001; });
  with("upper-case digest", wav, [](CaptureAsset& a) { a.sha256 = std::string(64, 'F'); });
  with("short digest", wav, [](CaptureAsset& a) { a.sha256 = std::string(63, 'f'); });
  for (const Case& c : cases) EXPECT_FALSE(upload_asset_is_valid(c.asset)) << c.name;
  CaptureAsset top = wav;
  // The highest rate accepted, next to the 96001 Hz refused above.
  top.sampleRate = 96000;
  EXPECT_TRUE(upload_asset_is_valid(top));
}

TEST(CaptureOwnerCheck, AcceptsOnlyOwnersThisProgramCouldHaveMade) {
  struct Case {
    std::string_view origin;
    bool accepted;
  };
  // The scheme may be in any case and a lone slash may follow the host, but user names, paths,
  // queries and fragments are refused, even the empty query in "/?". 99999 fails because a port
  // cannot exceed 65535.
  const std::vector<Case> cases = {
      {"https://api.lumivare.com", true},
      {"https://api.lumivare.com/", true},
      {"HTTPS://api.lumivare.com", true},
      {"https://api.lumivare.com:8443", true},
      {"https://127.0.0.1:9", true},
      {"https://[::1]:8443", true},
      {"http://api.lumivare.com", false},
      {"https://", false},
      {"https://:443", false},
      {"https://user@api.lumivare.com", false},
      {"https://user:pw@api.lumivare.com", false},
      {"https://api.lumivare.com/api", false},
      {"https://api.lumivare.com?x=1", false},
      {"https://api.lumivare.com/?", false},
      {"https://api.lumivare.com#top", false},
      {"https://api.lumivare.com:99999", false},
      {"https://api lumivare.com", false},
      {"api.lumivare.com", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const CaptureOwner owner{std::string(c.origin), "account", "user"};
    EXPECT_EQ(validate_capture_owner(owner).has_value(), c.accepted) << c.origin;
  }
  // 200 characters is the longest account id accepted and 201 is refused. The error is
  // capture_not_found, the same as for a recording that does not exist.
  EXPECT_TRUE(validate_capture_owner({"https://a.test", std::string(200, 'a'), "u"}));
  EXPECT_EQ(validate_capture_owner({"https://a.test", std::string(201, 'a'), "u"}).error().code, "capture_not_found");
  EXPECT_FALSE(validate_capture_owner({"https://a.test", "a", ""}));
}

}  // namespace
}  // namespace lumivare::capture
