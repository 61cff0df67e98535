/*
 * Checks which folders may serve as XDG_RUNTIME_DIR, and that an unusable one is replaced by a
 * private folder that is named in the variable and removed again later. The fixture gives each of
 * its tests a scratch folder and restores the variable afterwards, so a test may set it freely.
 * The variable has to be set before provide() is called, as its value then decides whether a
 * folder is made. The RuntimeFolder that comes back owns what was made and has no path when
 * nothing was.
 */
#include "shell/detail/runtime_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace lumivare::shell::detail {
namespace {

namespace fs = std::filesystem;

// The tests run on one thread, so the environment may be changed here.
std::optional<std::string> runtime_variable() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe)
  // Copied, since a later setenv may invalidate the pointer. A variable set to nothing gives an
  // empty string, not nullopt, so it is restored as it was.
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void set_runtime_variable(const std::optional<std::string>& value) {
  if (value) {
    ::setenv("XDG_RUNTIME_DIR", value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe)
  }
}

// A scratch folder, and XDG_RUNTIME_DIR put back as it was.
class RuntimeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name over the X's in place, so it needs a writable buffer, and pattern
    // holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "runtime-folder-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    before_ = runtime_variable();
  }
  void TearDown() override {
    set_runtime_variable(before_);
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }

  fs::path folder(const std::string& name, mode_t mode) const {
    fs::path path = scratch_ / name;
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask and chmod's is not: with a umask of 077, 0755 would come
    // out as 0700 and the folder would count as private.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  fs::path scratch_;
  std::optional<std::string> before_;
};

TEST_F(RuntimeFolderTest, OnlyAPrivateFolderOfThisUserServes) {
  const fs::path good = folder("good", 0700);
  const fs::path link = scratch_ / "link";
  fs::create_symlink(good, link);
  // Given the same mode as the good folder below, so being a file is what has to rule it out.
  const fs::path file = scratch_ / "file";
  std::ofstream(file) << "x";
  ::chmod(file.c_str(), 0700);
  struct Case {
    std::string name;
    std::optional<std::string> path;
    bool usable;
  };
  std::vector<Case> cases = {
      {"unset", std::nullopt, false},
      {"empty", "", false},
      {"relative", "relative/runtime", false},
      {"missing", (scratch_ / "missing").string(), false},
      {"a file", file.string(), false},
      {"others may read", folder("readable", 0755).string(), false},
      {"the group may enter", folder("group", 0710).string(), false},
      {"others may write", folder("writable", 0703).string(), false},
      {"private", good.string(), true},
      {"a link to a private folder", link.string(), true},
  };
  // Only root can give a folder to someone else.
  if (::geteuid() == 0) {
    // Mode 0700 again, so the owner is what sets it apart from the good folder.
    const fs::path theirs = folder("theirs", 0700);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    cases.push_back({"someone else's", theirs.string(), false});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(runtime_folder_usable(c.path ? c.path->c_str() : nullptr), c.usable) << c.name;
  }
}

TEST_F(RuntimeFolderTest, WithoutAUsableFolderAPrivateOneIsMadeAndNamed) {
  const fs::path unusable = folder("shared", 0755);
  // Private, but too long a path for the sandbox's sockets.
  const fs::path deep = folder(std::string(100, 'd'), 0700);
  for (const std::optional<std::string>& given :
       {std::optional<std::string>(), std::optional(unusable.string()), std::optional(deep.string())}) {
    set_runtime_variable(given);
    RuntimeFolder made = RuntimeFolder::provide(scratch_.string());
    ASSERT_TRUE(made.path().has_value());
    const fs::path path = *made.path();
    EXPECT_EQ(path.parent_path(), scratch_);
    EXPECT_EQ(runtime_variable(), path.string());
    EXPECT_TRUE(runtime_folder_usable(path.c_str()));
    struct stat info {};
    // lstat does not follow links, so a link to a private folder would not pass for a made one.
    // The mask below keeps the set-id and sticky bits, which must be clear too.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // What the web engine and the tray leave in it goes with it; a link in
    // it is removed, not followed.
    fs::create_directories(path / "webkitgtk");
    std::ofstream(path / "webkitgtk" / "socket") << "x";
    const fs::path outside = scratch_ / "outside";
    // Already there from the second round on, which create_directories accepts.
    fs::create_directories(outside);
    std::ofstream(outside / "kept") << "x";
    fs::create_directory_symlink(outside, path / "link");
    made.remove();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_TRUE(fs::exists(outside / "kept"));
    EXPECT_TRUE(fs::is_directory(unusable));
    EXPECT_TRUE(fs::is_directory(deep));
  }
}

TEST_F(RuntimeFolderTest, AUsableFolderIsKeptAndNothingIsMade) {
  const fs::path given = folder("given", 0700);
  set_runtime_variable(given.string());
  const RuntimeFolder made = RuntimeFolder::provide(scratch_.string());
  EXPECT_FALSE(made.path().has_value());
  EXPECT_EQ(runtime_variable(), given.string());
  // scratch_ was the place offered for a new folder, so anything made would be listed beside
  // given.
  std::vector<fs::path> entries(fs::directory_iterator(scratch_), fs::directory_iterator{});
  EXPECT_EQ(entries, std::vector<fs::path>{given});
}

TEST_F(RuntimeFolderTest, TheOwnerRemovesTheFolderWhenItGoes) {
  set_runtime_variable(std::nullopt);
  std::string path;
  {
    RuntimeFolder made = RuntimeFolder::provide(scratch_.string());
    ASSERT_TRUE(made.path().has_value());
    path = *made.path();
    // The move must empty the source, or two owners would each try to remove the same folder.
    RuntimeFolder moved = std::move(made);
    EXPECT_FALSE(made.path().has_value());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(fs::is_directory(path));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST_F(RuntimeFolderTest, WhereNoFolderCanBeMadeTheEnvironmentStaysAsItWas) {
  set_runtime_variable(std::nullopt);
  // The place offered does not exist, so no folder can be made inside it.
  const RuntimeFolder made = RuntimeFolder::provide((scratch_ / "missing").string());
  EXPECT_FALSE(made.path().has_value());
  EXPECT_EQ(runtime_variable(), std::nullopt);
}

TEST(RuntimeFolderSockets, ASocketPathMustFitItsAddress) {
  // A Unix socket's path holds at most 107 bytes; the engine adds its own
  // folder and a socket name of 32 bytes at most.
  const struct {
    std::size_t length;
    bool fits;
  } cases[] = {{1, true}, {28, true}, {75, true}, {76, false}, {102, false}};
  // The length counts the leading slash. 75 bytes and the 32 added make 107 and fit; 76 and 32
  // make 108 and do not.
  for (const auto& c : cases) {
    EXPECT_EQ(runtime_folder_fits_sandbox_sockets("/" + std::string(c.length - 1, 'a')), c.fits) << c.length;
  }
}

}  // namespace
}  // namespace lumivare::shell::detail
