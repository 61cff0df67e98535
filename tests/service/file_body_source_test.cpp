// A body read from a file, pulled as the HTTP client pulls it: the exact
// bytes of the range, in file reads of the given size at most but handed
// over as far as they are in, never more than the window read ahead of what
// was handed over, a wait (not a blocked thread) while nothing is in, and a
// failed body for a file that ends early or a cancelled token.

#include "service/file_body_source.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_service.hpp"

namespace lumivare::service {
namespace {

using lumivare::testing::TempDir;

constexpr std::size_t kChunk = 65'536;

// Pulls like libcurl: asks for up to `room` bytes at a time and, on
// kNotReady, waits for the source's call before asking again.
class Puller {
 public:
  explicit Puller(FileBodySource& source) : source_(source) {
    source_.when_ready([this] {
      std::lock_guard lock(mutex_);
      woken_ = true;
      changed_.notify_all();
    });
  }

  // The bytes pulled until the end, or nothing when the body failed.
  std::optional<std::string> pull_all(std::size_t room) {
    std::string out;
    std::string buffer(room, '\0');
    for (;;) {
      const auto got = source_.read(std::span<char>(buffer.data(), buffer.size()));
      if (!got) return std::nullopt;
      if (*got == RequestBodySource::kNotReady) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return woken_; })) return std::nullopt;
        woken_ = false;
        ++waits;
        continue;
      }
      if (*got == 0) return out;
      EXPECT_LE(*got, room);
      out.append(buffer.data(), *got);
      most_ahead = std::max(most_ahead, source_.bytes_requested() - out.size());
    }
  }

  int waits = 0;
  // The most bytes asked of the file beyond those handed over.
  std::uint64_t most_ahead = 0;

 private:
  FileBodySource& source_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
};

class FileBodySourceTest : public ::testing::Test {
 protected:
  FileBodySourceTest() {
    std::mt19937 generator(7);
    bytes.resize(1'000'003);
    for (char& c : bytes) c = static_cast<char>(generator());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  UniqueFd open_media() const { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

  TempDir folder;
  std::filesystem::path path = folder.path() / "audio.wav";
  std::string bytes;
};

TEST_F(FileBodySourceTest, HandsOverTheRangeExactlyWithinABoundedWindow) {
  struct Case {
    std::uint64_t offset;
    std::uint64_t length;
    std::size_t chunk;
    std::size_t room;
  };
  for (const Case& c :
       {Case{0, 1'000'003, kChunk, 65'536}, Case{65'536, 131'072, kChunk, 65'536}, Case{1, 700'000, kChunk, 16'384},
        Case{999'000, 1'003, kChunk, 65'536}, Case{12'345, 300'001, kChunk, 100'000}, Case{0, 10'000, 4096, 4096},
        Case{3, 9'000, 4096, 16'384}, Case{0, 1'000'003, 4096, 65'536}, Case{7, 3'000, 4096, 65'536}}) {
    SCOPED_TRACE(c.offset);
    std::vector<std::uint64_t> reported;
    FileBodySource source(open_media(), c.offset, c.length, c.chunk, runtime::CancellationToken(),
                          [&reported](std::uint64_t streamed) { reported.push_back(streamed); });
    Puller puller(source);
    const auto pulled = puller.pull_all(c.room);
    ASSERT_TRUE(pulled);
    EXPECT_EQ(*pulled, bytes.substr(c.offset, c.length));
    EXPECT_LE(puller.most_ahead, kFileBodyWindowBytes);
    EXPECT_EQ(source.bytes_requested(), c.length);
    EXPECT_EQ(source.largest_file_read(), std::min<std::uint64_t>(c.chunk, c.length));
    ASSERT_FALSE(reported.empty());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(reported.back(), c.length);
  }
}

TEST_F(FileBodySourceTest, ReadsAlreadyInGoOutTogether) {
  FileBodySource source(open_media(), 0, 100'000, 4096);
  // Once every read but the last is asked for, all before it are in.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (source.bytes_requested() < 100'000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(source.bytes_requested(), 100'000U);
  std::string buffer(65'536, '\0');
  const auto got = source.read(std::span<char>(buffer.data(), buffer.size()));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 65'536U);
  EXPECT_EQ(buffer, bytes.substr(0, 65'536));
  EXPECT_EQ(source.largest_file_read(), 4096U);
}

TEST_F(FileBodySourceTest, AFileThatEndsBeforeTheLengthFailsTheBody) {
  FileBodySource source(open_media(), 900'000, 200'000, kChunk);
  Puller puller(source);
  EXPECT_FALSE(puller.pull_all(65'536));
}

TEST_F(FileBodySourceTest, ACancelledTokenReadsNoFurther) {
  runtime::CancellationToken token;
  FileBodySource source(open_media(), 0, 1'000'000, kChunk, token);
  Puller puller(source);
  std::string buffer(65'536, '\0');
  std::size_t handed = 0;
  // The first read comes through; after the cancel nothing more does, and
  // no more than the window was asked of the file.
  for (;;) {
    const auto got = source.read(std::span<char>(buffer.data(), buffer.size()));
    if (got && *got == RequestBodySource::kNotReady) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    ASSERT_TRUE(got);
    handed += *got;
    break;
  }
  token.cancel();
  EXPECT_FALSE(puller.pull_all(65'536));
  EXPECT_LE(source.bytes_requested(), handed + kFileBodyWindowBytes);
}

TEST_F(FileBodySourceTest, ADroppedSourceLeavesItsReadToFinishAlone) {
  // The client may drop an abandoned attempt's body while a chunk is read.
  for (int i = 0; i < 50; ++i) {
    FileBodySource source(open_media(), 0, 1'000'000, kChunk);
  }
  FileBodySource source(open_media(), 0, 10, kChunk);
  Puller puller(source);
  EXPECT_EQ(puller.pull_all(65'536), bytes.substr(0, 10));
}

}  // namespace
}  // namespace lumivare::service
