/*
 * Puts a regular file, a symbolic link, a folder and a pipe into a temporary directory and checks
 * what read_regular_file reports for each, as well as for a name that does not exist.
 */
#include "base/file_read.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lumivare {
namespace {

namespace fs = std::filesystem;

TEST(FileReadTest, OutcomesForWhatStandsAtThePath) {
  char pattern[] = "/tmp/lumivare-read-XXXXXX";
  // mkdtemp replaces the X characters in place, so the pattern must be a writable array and root
  // can be built only afterwards.
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  { std::ofstream(root / "file.json", std::ios::binary) << "[1]"; }
  fs::create_symlink(root / "file.json", root / "link.json");
  fs::create_directory(root / "folder.json");
  // A pipe would block a plain open until someone writes to it.
  ASSERT_EQ(::mkfifo((root / "pipe.json").c_str(), 0600), 0);

  struct Case {
    const char* name;
    FinalLink link;
    FileRead outcome;
    const char* content;
  };
  // The same link gives ok or failed depending on FinalLink alone. Absence has its own outcome,
  // missing, apart from failed.
  const Case cases[] = {
      {"file.json", FinalLink::refuse, FileRead::ok, "[1]"},
      {"link.json", FinalLink::follow, FileRead::ok, "[1]"},
      {"link.json", FinalLink::refuse, FileRead::failed, ""},
      {"missing.json", FinalLink::refuse, FileRead::missing, ""},
      {"folder.json", FinalLink::follow, FileRead::failed, ""},
      {"pipe.json", FinalLink::follow, FileRead::failed, ""},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(read_regular_file(root / c.name, text, c.link), c.outcome) << c.name;
    EXPECT_EQ(text, c.content) << c.name;
  }
  // The loop uses EXPECT, so a mismatch there does not return early and skip this removal.
  fs::remove_all(root);
}

}  // namespace
}  // namespace lumivare
