/*
 * Runs the atomic writer against a real file system, in a new folder under /tmp for each fixture
 * test, and then looks at the target's content, the modes and the names left in the folder.
 * Comparing the full list of names is what reveals a forgotten temporary file. Some failures are
 * forced through AtomicWriteSeams, whose callbacks make a step fail by returning true; others come
 * from real obstacles such as a file in a folder's place, a link, or a child process without write
 * permission. The closing test covers the temporary file's name alone and touches no file.
 */
#include "base/atomic_file.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace lumivare {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so this cannot tell a missing file from
// an empty one. The empty payload test asks fs::file_size instead, which throws when the file is
// missing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  // lstat describes a link itself and not what it points to. The mask keeps the setuid, setgid and
  // sticky bits, so a comparison with 0700 also demands that those are clear.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // A directory iterator gives entries in no fixed order; sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this has to be a modifiable array.
    char pattern[] = "/tmp/lumivare-atomic-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(AtomicFileTest, CreatesMissingFoldersPrivateAndLeavesNoTemporary) {
  const fs::path target = root_ / "a" / "b" / "preferences.json";
  ASSERT_TRUE(write_json_atomically(target, R"({"x":1})"));
  EXPECT_EQ(read_file(target), R"({"x":1})");
  EXPECT_EQ(mode_of(target.parent_path()), 0700u);
  // Tested by bits: group and others get nothing, and the owner can read and write.
  EXPECT_EQ(mode_of(target) & 0077, 0u);
  EXPECT_EQ(mode_of(target) & 0600, 0600u);
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"preferences.json"});
}

TEST_F(AtomicFileTest, RestoresFolderModeAndWritesEmptyPayload) {
  // mkdtemp creates the folder with 0700 already. Widening it first makes the check below show
  // that the write set the mode.
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  ASSERT_TRUE(write_json_atomically(root_ / "queue.json", ""));
  EXPECT_EQ(mode_of(root_), 0700u);
  EXPECT_EQ(fs::file_size(root_ / "queue.json"), 0u);
}

TEST_F(AtomicFileTest, ReplacesSymlinkAtTargetAndLeavesItsFileAlone) {
  const fs::path elsewhere = root_ / "elsewhere.json";
  { std::ofstream(elsewhere) << "original"; }
  fs::create_symlink(elsewhere, root_ / "manifest.json");
  // A rename onto a link replaces the link, whereas opening the target for writing would follow it
  // and overwrite elsewhere.json.
  ASSERT_TRUE(write_json_atomically(root_ / "manifest.json", "new"));
  EXPECT_FALSE(fs::is_symlink(root_ / "manifest.json"));
  EXPECT_EQ(read_file(root_ / "manifest.json"), "new");
  EXPECT_EQ(read_file(elsewhere), "original");
}

TEST_F(AtomicFileTest, FailuresReportLocalStorageAndKeepOldContent) {
  const fs::path target = root_ / "manifest.json";
  ASSERT_TRUE(write_json_atomically(target, "old"));

  // Stops the write while the target still has its old content. The single name in the listing
  // below shows that the temporary file was removed on this path too.
  const AtomicWriteSeams fail_before_rename{.fail_before_rename = [] { return true; }, .fail_directory_sync = {}};
  const auto failed = write_json_atomically(target, "new", fail_before_rename);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "local_storage_unavailable");
  EXPECT_EQ(failed.error().message,
            "Lumivare could not save its local state. Free some space or repair access to the application folder, "
            "then try again.");
  EXPECT_FALSE(failed.error().status);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"manifest.json"});

  // A parent path that is a file: nothing can be created.
  { std::ofstream(root_ / "plain") << "x"; }
  EXPECT_FALSE(write_json_atomically(root_ / "plain" / "x.json", "{}"));
  // No parent at all.
  EXPECT_FALSE(write_json_atomically("x.json", "{}"));
  // "/" differs from the case above: std::filesystem gives it a parent, "/" itself, but an empty
  // file name.
  EXPECT_FALSE(write_json_atomically("/", "{}"));
}

TEST_F(AtomicFileTest, FailedFolderFlushAfterRenameStillReportsButTargetIsNew) {
  const fs::path target = root_ / "manifest.json";
  ASSERT_TRUE(write_json_atomically(target, "old"));
  const AtomicWriteSeams fail_directory_sync{.fail_before_rename = {}, .fail_directory_sync = [] { return true; }};
  // The rename is done before the folder flush fails, so a failed result does not promise that the
  // old content is still there.
  EXPECT_FALSE(write_json_atomically(target, "new", fail_directory_sync));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"manifest.json"});

  // The reporting form tells this failure from one that left the old file.
  const auto after_rename = write_json_atomically_reporting(target, "newer", fail_directory_sync);
  ASSERT_FALSE(after_rename);
  EXPECT_TRUE(after_rename.error().target_replaced);
  EXPECT_EQ(after_rename.error().error.code, "local_storage_unavailable");
  const AtomicWriteSeams fail_before_rename{.fail_before_rename = [] { return true; }, .fail_directory_sync = {}};
  const auto before_rename = write_json_atomically_reporting(target, "newest", fail_before_rename);
  ASSERT_FALSE(before_rename);
  EXPECT_FALSE(before_rename.error().target_replaced);
  // The content went from "old" to "new" to "newer", as both flush failures came after the rename.
  // "newest" stopped before it and never arrived.
  EXPECT_EQ(read_file(target), "newer");
}

// The folder's mode is set on the folder itself: a link in its place is
// refused, and what it points to keeps its mode.
TEST_F(AtomicFileTest, ALinkInTheFolderPlaceIsNotFollowed) {
  const fs::path real = root_ / "real";
  fs::create_directory(real);
  // 0755 differs from the 0700 that a write gives its folder, so following the link would show in
  // the mode.
  ASSERT_EQ(::chmod(real.c_str(), 0755), 0);
  fs::create_directory_symlink(real, root_ / "linked");
  EXPECT_FALSE(write_json_atomically(root_ / "linked" / "preferences.json", "{}"));
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0755));
  EXPECT_FALSE(fs::exists(real / "preferences.json"));
}

TEST_F(AtomicFileTest, UnwritableFolderFailsForAnUnprivilegedUser) {
  // Root passes permission checks, so run the write as nobody in a child.
  const fs::path folder = root_ / "locked";
  fs::create_directory(folder);
  // Must come before the chmod calls, because a write sets its folder back to 0700.
  ASSERT_TRUE(write_json_atomically(folder / "queue.json", "old"));
  // Lets the child pass through the root folder, which mkdtemp made accessible to its owner only.
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // The group is dropped first, since a process that has given up user 0 may no longer change
    // it. Exit code 3 means the drop failed, 1 that the write succeeded and 0 that it failed as
    // expected. _exit keeps the child from running the test program's exit handlers.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    ::_exit(write_json_atomically(folder / "queue.json", "new") ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(folder / "queue.json"), "old");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"queue.json"});
}

TEST_F(AtomicFileTest, ConcurrentWritersLeaveOneCompletePayload) {
  const fs::path target = root_ / "manifest.json";
  // Each payload is one letter repeated 65536 times, so a file mixed from both writers equals
  // neither.
  const std::string a(std::size_t{64} * 1024, 'a');
  const std::string b(std::size_t{64} * 1024, 'b');
  std::thread first([&] {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(write_json_atomically(target, a));
  });
  std::thread second([&] {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(write_json_atomically(target, b));
  });
  first.join();
  second.join();
  const std::string content = read_file(target);
  EXPECT_TRUE(content == a || content == b);
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"manifest.json"});
}

TEST_F(AtomicFileTest, KilledWriterLeavesOldOrNewNeverAMix) {
  const fs::path target = root_ / "manifest.json";
  const std::string first(std::size_t{256} * 1024, '1');
  const std::string second(std::size_t{256} * 1024, '2');
  ASSERT_TRUE(write_json_atomically(target, first));
  // The pause grows with the round, 20, 27, 34, 41 and 48 milliseconds, so that the kill lands at
  // different points of a write.
  for (int round = 0; round < 5; ++round) {
    const pid_t child = ::fork();
    if (child == 0) {
      // Loops until killed, so the child never reaches the parent's checks. i = 0 writes `second`,
      // which differs from the content the first round starts with.
      for (int i = 0;; ++i) (void)write_json_atomically(target, i % 2 ? first : second);
    }
    ::usleep(20000 + round * 7000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::string content = read_file(target);
    EXPECT_TRUE(content == first || content == second) << "round " << round << " size " << content.size();
  }
  // Stray temporary files may remain after a kill; they carry the stem and
  // a version-4 UUID, never the target's name.
  for (const auto& name : names_in(root_)) {
    if (name == "manifest.json") continue;
    // 9 characters for "manifest.", 36 for the UUID and 4 for ".tmp" make 49.
    EXPECT_EQ(name.size(), std::string("manifest.").size() + 36 + 4) << name;
    EXPECT_TRUE(name.starts_with("manifest.") && name.ends_with(".tmp")) << name;
  }
}

TEST(AtomicTemporaryPathTest, NamesFollowTheExtensionRule) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    const char* target;
    const char* temporary;
  };
  // The last extension gives way to the UUID and ".tmp": "a.b.c" keeps "a.b". A leading dot starts
  // no extension, so ".hidden" stays whole, and "queue" has none to lose.
  const Case cases[] = {
      {"/d/manifest.json", "/d/manifest.0f8fad5b-d9cb-469f-a165-70867728950e.tmp"},
      {"/d/upload-queue.json", "/d/upload-queue.0f8fad5b-d9cb-469f-a165-70867728950e.tmp"},
      {"/d/queue", "/d/queue.0f8fad5b-d9cb-469f-a165-70867728950e.tmp"},
      {"/d/.hidden", "/d/.hidden.0f8fad5b-d9cb-469f-a165-70867728950e.tmp"},
      {"/d/a.b.c", "/d/a.b.0f8fad5b-d9cb-469f-a165-70867728950e.tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(atomic_temporary_path(c.target, uuid).string(), c.temporary);
}

}  // namespace
}  // namespace lumivare
