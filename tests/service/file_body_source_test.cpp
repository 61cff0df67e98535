// A body read from a file, pulled as the HTTP client pulls it: the exact
// bytes of the range, in file reads of the given size at most but handed
// over as far as they are in, never more than the window read ahead of what
// was handed over, a wait (not a blocked thread) while nothing is in, and a
// failed body for a file that ends early or a cancelled token. Each case
// runs with the file read in place (on a disk file system, where reads that
// never wait work; tmpfs refuses them and the source falls back to the
// pool) and with every read on the pool.

#include "service/file_body_source.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/fd_io.hpp"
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

class FileBodySourceTest : public ::testing::TestWithParam<FileBodyReads> {
 protected:
  FileBodySourceTest() {
    std::mt19937 generator(7);
    bytes.resize(1'000'003);
    for (char& c : bytes) c = static_cast<char>(generator());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  UniqueFd open_media() const { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

  FileBodySource make(std::uint64_t offset, std::uint64_t length, std::size_t chunk,
                      runtime::CancellationToken token = {}, FileBodySource::Streamed streamed = {}) const {
    return FileBodySource(open_media(), offset, length, chunk, std::move(token), std::move(streamed), GetParam());
  }

  // Whether this machine reads the test file in place at all.
  bool reads_in_place() const {
    if (GetParam() != FileBodyReads::in_place_when_cached) return false;
    char probe = 0;
    return pread_from_cache(open_media().get(), &probe, 1, 0).outcome == CachedRead::read;
  }

  // Beside the test program, on the build's own disk, so that reads in
  // place are possible.
  TempDir folder{std::filesystem::current_path()};
  std::filesystem::path path = folder.path() / "audio.wav";
  std::string bytes;
};

INSTANTIATE_TEST_SUITE_P(Reads, FileBodySourceTest,
                         ::testing::Values(FileBodyReads::in_place_when_cached, FileBodyReads::ahead_on_pool));

TEST_P(FileBodySourceTest, HandsOverTheRangeExactlyWithinABoundedWindow) {
  struct Case {
    std::uint64_t offset;
    std::uint64_t length;
    std::size_t chunk;
    std::size_t room;
  };
  for (const Case& c :
       {Case{0, 1'000'003, kChunk, 65'536}, Case{65'536, 131'072, kChunk, 65'536}, Case{1, 700'000, kChunk, 16'384},
        Case{999'000, 1'003, kChunk, 65'536}, Case{12'345, 300'001, kChunk, 100'000}, Case{0, 10'000, 4096, 4096},
        Case{3, 9'000, 4096, 16'384}, Case{0, 1'000'003, 4096, 65'536}, Case{7, 3'000, 4096, 65'536},
        // Hand-overs of several reads, ending inside a hand-over.
        Case{16'385, 600'000, kChunk, 524'288}, Case{0, 1'000'003, kChunk, 524'288}}) {
    SCOPED_TRACE(c.offset);
    std::vector<std::uint64_t> reported;
    FileBodySource source = make(c.offset, c.length, c.chunk, runtime::CancellationToken(),
                                 [&reported](std::uint64_t streamed) { reported.push_back(streamed); });
    Puller puller(source);
    const auto pulled = puller.pull_all(c.room);
    ASSERT_TRUE(pulled);
    EXPECT_EQ(*pulled, bytes.substr(c.offset, c.length));
    EXPECT_LE(puller.most_ahead, kFileBodyWindowBytes);
    EXPECT_EQ(source.bytes_requested(), c.length);
    // Read in place, a read never exceeds the client's room either.
    const std::uint64_t largest = std::min<std::uint64_t>(c.chunk, c.length);
    EXPECT_EQ(source.largest_file_read(), reads_in_place() ? std::min<std::uint64_t>(largest, c.room) : largest);
    ASSERT_FALSE(reported.empty());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(reported.back(), c.length);
    if (reads_in_place()) {
      EXPECT_GT(source.bytes_read_in_place(), 0U);
    }
  }
}

TEST_P(FileBodySourceTest, ReadsAlreadyInGoOutTogether) {
  FileBodySource source = make(0, 100'000, 4096);
  if (GetParam() == FileBodyReads::in_place_when_cached) {
    // Read in place: one call takes as many reads as fit, none ahead.
    std::string buffer(65'536, '\0');
    const auto got = source.read(std::span<char>(buffer.data(), buffer.size()));
    ASSERT_TRUE(got);
    if (*got == RequestBodySource::kNotReady) GTEST_SKIP() << "this file system reads on the pool only";
    EXPECT_EQ(*got, 65'536U);
    EXPECT_EQ(buffer, bytes.substr(0, 65'536));
    EXPECT_EQ(source.bytes_requested(), 65'536U);
    EXPECT_EQ(source.largest_file_read(), 4096U);
    return;
  }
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

TEST_P(FileBodySourceTest, AFileThatEndsBeforeTheLengthFailsTheBody) {
  FileBodySource source = make(900'000, 200'000, kChunk);
  Puller puller(source);
  EXPECT_FALSE(puller.pull_all(65'536));
}

TEST_P(FileBodySourceTest, AFileCutShortWhileItIsSentFailsTheBody) {
  // Read ahead, the whole test file is in the window before it is cut.
  if (!reads_in_place()) GTEST_SKIP() << "reads ahead on the pool";
  for (const std::size_t room : {std::size_t{65'536}, std::size_t{524'288}}) {
    SCOPED_TRACE(room);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FileBodySource source = make(0, 1'000'003, kChunk);
    Puller puller(source);
    std::string buffer(room, '\0');
    std::optional<std::size_t> first;
    while (!first || *first == RequestBodySource::kNotReady) {
      first = source.read(std::span<char>(buffer.data(), buffer.size()));
      ASSERT_TRUE(first);
      if (*first == RequestBodySource::kNotReady) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(*first, 0U);
    EXPECT_EQ(buffer.substr(0, *first), bytes.substr(0, *first));
    // The file shrinks to a point past the bytes handed over: what is left
    // comes up short, and the body fails rather than ending early.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(*first + 1'000)), 0);
    EXPECT_FALSE(puller.pull_all(room));
  }
}

TEST_P(FileBodySourceTest, AFileNotInMemoryIsReadOnThePoolAndStaysExact) {
  {
    // Written out and dropped from the page cache, so reads in place find
    // nothing in memory and the pool reads instead.
    UniqueFd file = open_media();
    ASSERT_EQ(::fsync(file.get()), 0);
    ASSERT_EQ(::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED), 0);
  }
  FileBodySource source = make(4'096, 900'000, kChunk);
  Puller puller(source);
  EXPECT_EQ(puller.pull_all(524'288), bytes.substr(4'096, 900'000));
  EXPECT_EQ(source.bytes_requested(), 900'000U);
  EXPECT_EQ(source.largest_file_read(), kChunk);
}

TEST_P(FileBodySourceTest, ACancelledTokenReadsNoFurther) {
  runtime::CancellationToken token;
  FileBodySource source = make(0, 1'000'000, kChunk, token);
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

TEST_P(FileBodySourceTest, ADroppedSourceLeavesItsReadToFinishAlone) {
  // The client may drop an abandoned attempt's body while a chunk is read.
  for (int i = 0; i < 50; ++i) {
    FileBodySource source = make(0, 1'000'000, kChunk);
  }
  FileBodySource source = make(0, 10, kChunk);
  Puller puller(source);
  EXPECT_EQ(puller.pull_all(65'536), bytes.substr(0, 10));
}

}  // namespace
}  // namespace lumivare::service
