/*
 * Runs the capture store's file helpers against real files, links, folders and a FIFO in a
 * temporary directory. The helpers check what kind of entry a path is, compute SHA-256 digests,
 * query free space and create private folders. Their failures are expected to carry one code,
 * capture_storage_unavailable, whatever the cause was. Links are refused even when they lead to
 * something valid. The last test repeats several calls through run_unprivileged, since root would
 * pass the permission checks it is about.
 */
#include "capture/store/capture_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <string>
#include <vector>

#include "store_test_support.hpp"

namespace lumivare::capture {
namespace {

using testing::run_unprivileged;
using testing::TempDir;
using testing::write_file;

// lstat reports on a link itself, not on its target. The mask drops the file type and keeps the
// permission bits along with setuid, setgid and sticky. If lstat fails, info stays zeroed and the
// result is 0, which matches none of the modes expected below.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

class CaptureFilesTest : public ::testing::Test {
 protected:
  // temp must be declared before root, because members are initialised in declaration order and
  // root takes its path from temp. Its lifetime also spans the whole test.
  TempDir temp;
  std::filesystem::path root = temp.path();
};

TEST_F(CaptureFilesTest, EnsureRegularFileAcceptsOnlyTheFileItself) {
  write_file(root / "file", "x");
  std::filesystem::create_directory(root / "folder");
  // This link leads to a file that is accepted under its own name, so its refusal shows that the
  // check doesn't follow links.
  std::filesystem::create_symlink(root / "file", root / "link-to-file");
  std::filesystem::create_symlink(root / "missing", root / "dangling");
  // Opening a FIFO for reading normally blocks until a writer appears, so a check that simply
  // opened the path would hang here.
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{{"file", true},
                                         {"folder", false},
                                         {"link-to-file", false},
                                         {"dangling", false},
                                         {"fifo", false},
                                         {"missing", false}}) {
    auto checked = ensure_regular_file(root / c.name);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.name;
    if (!checked) {
      EXPECT_EQ(checked.error().code, "capture_storage_unavailable") << c.name;
    }
  }
}

TEST_F(CaptureFilesTest, StorageErrorFromResultKeepsOnlySuccess) {
  // A default-constructed error_code means success and gives a result that holds no error.
  EXPECT_TRUE(storage_error_from_result(std::error_code()));
  EXPECT_EQ(storage_error_from_result(std::make_error_code(std::errc::no_space_on_device)).error().code,
            "capture_storage_unavailable");
  // A value passes through unchanged. In the failing case below, the error value 5 is dropped and
  // the fixed message takes its place, so the error type needn't be an error_code.
  EXPECT_EQ(*storage_error_from_result(std::expected<int, std::error_code>(7)), 7);
  EXPECT_EQ(storage_error_from_result(std::expected<int, int>(std::unexpected(5))).error().message,
            "Lumivare could not save the recording. Free some disk space and check access to its application folder.");
}

TEST_F(CaptureFilesTest, Sha256OfAFileIsStreamedHex) {
  write_file(root / "abc", "abc");
  EXPECT_EQ(*sha256_file_hex(root / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // More than one 64 KiB read.
  const std::string big(200'000, 'z');
  write_file(root / "big", big);
  EXPECT_EQ(*sha256_file_hex(root / "big"), sha256_hex(big));
  write_file(root / "empty", "");
  // An empty file isn't an error: it gives the digest of zero bytes.
  EXPECT_EQ(*sha256_file_hex(root / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(CaptureFilesTest, Sha256RefusesLinksOtherKindsAndFilesOverOneGibibyte) {
  write_file(root / "audio.wav", "abc");
  std::filesystem::create_symlink(root / "audio.wav", root / "link.wav");
  std::filesystem::create_directory(root / "folder");
  // This is one byte over the limit. The next test digests a file of exactly the limit, so the two
  // together fix the boundary.
  testing::make_sparse_file(root / "huge", "", kMaxCaptureFileBytes + 1);
  for (const char* name : {"link.wav", "folder", "missing", "huge"}) {
    EXPECT_EQ(sha256_file_hex(root / name).error().code, "capture_storage_unavailable") << name;
  }
}

TEST_F(CaptureFilesTest, Sha256DigestsAFileOfExactlyOneGibibyte) {
  // Sparse, so the test costs reading zeros, not writing them.
  testing::make_sparse_file(root / "limit", "", kMaxCaptureFileBytes);
  auto digest = sha256_file_hex(root / "limit");
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, "49bc20df15e412a64472421e13fe86ff1c5165e18b2afccf160d4dc19fe68a14");
}

TEST_F(CaptureFilesTest, AvailableBytesAreTheUnprivilegedShareOfTheFileSystem) {
  struct statvfs info {};
  ASSERT_EQ(::statvfs(root.c_str(), &info), 0);
  auto available = available_bytes_or_error(root);
  ASSERT_TRUE(available);
  // Other writers may change the figure between the two queries.
  const double expected = static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize);
  // f_bavail leaves out the blocks reserved for root and is counted in units of f_frsize. The 64
  // MiB tolerance absorbs what other processes write or free between the queries.
  EXPECT_NEAR(static_cast<double>(*available), expected, 64.0 * 1024 * 1024);

  // The explicit length 3 keeps the NUL, at which a plain literal would end. A system call would
  // read this path only up to the NUL and see root, which exists, so the helper has to notice the
  // NUL itself.
  const std::string with_nul = root.string() + std::string("\0/x", 3);
  for (const std::filesystem::path& refused : {root / "missing" / "folder", std::filesystem::path(with_nul)}) {
    auto failed = available_bytes_or_error(refused);
    ASSERT_FALSE(failed) << refused;
    EXPECT_EQ(failed.error().code, "capture_storage_unavailable");
  }
}

TEST_F(CaptureFilesTest, EnsurePrivateDirectoryCreatesParentsAndClosesAccess) {
  // Neither "a" nor "b" exists yet, so the call has to create three levels.
  const auto nested = root / "a" / "b" / "captures";
  ASSERT_TRUE(ensure_private_directory(nested));
  EXPECT_EQ(mode_of(nested), 0700U);

  std::filesystem::create_directory(root / "open");
  ::chmod((root / "open").c_str(), 0755);
  // A folder that already exists is accepted, but its mode is narrowed from 0755 to 0700.
  ASSERT_TRUE(ensure_private_directory(root / "open"));
  EXPECT_EQ(mode_of(root / "open"), 0700U);
}

TEST_F(CaptureFilesTest, EnsurePrivateDirectoryRefusesAFileOrALinkThere) {
  write_file(root / "file", "x");
  std::filesystem::create_directory(root / "real");
  ::chmod((root / "real").c_str(), 0755);
  std::filesystem::create_directory_symlink(root / "real", root / "link");
  for (const char* name : {"file", "link"}) {
    EXPECT_EQ(ensure_private_directory(root / name).error().code, "capture_storage_unavailable") << name;
  }
  // chmod follows links, so a helper that changed the mode before checking for a link would turn
  // this 0755 into 0700.
  EXPECT_EQ(mode_of(root / "real"), 0755U) << "the link's target must not be changed";
}

TEST_F(CaptureFilesTest, PermissionFailuresAsAnUnprivilegedUser) {
  std::filesystem::create_directories(root / "closed");
  write_file(root / "closed" / "audio.wav", "abc");
  write_file(root / "unreadable.wav", "abc");
  std::filesystem::create_directories(root / "readonly");
  // The files are created and handed over first and the modes set last, so that the unprivileged
  // user owns entries whose modes shut the owner out too.
  testing::give_to_unprivileged(root);
  ::chmod(root.c_str(), 0755);
  ::chmod((root / "closed").c_str(), 0000);
  ::chmod((root / "unreadable.wav").c_str(), 0200);
  ::chmod((root / "readonly").c_str(), 0500);

  // Each lambda returns true for the expected outcome. Mode 0000 on "closed" blocks the path
  // lookup itself, although the file inside is untouched. "unreadable.wav" can be found but not
  // opened for reading, and "readonly" can be entered but takes no new entry.
  EXPECT_EQ(run_unprivileged([&] { return !ensure_regular_file(root / "closed" / "audio.wav"); }), 0);
  EXPECT_EQ(run_unprivileged([&] { return !sha256_file_hex(root / "closed" / "audio.wav"); }), 0);
  EXPECT_EQ(run_unprivileged([&] { return !sha256_file_hex(root / "unreadable.wav"); }), 0);
  EXPECT_EQ(run_unprivileged([&] { return !ensure_private_directory(root / "readonly" / "captures"); }), 0);
  // The same calls succeed where access is granted, so the failures above
  // come from the permissions.
  EXPECT_EQ(run_unprivileged([&] { return ensure_private_directory(root / "captures").has_value(); }), 0);
}

}  // namespace
}  // namespace lumivare::capture
