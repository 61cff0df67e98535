// The body of a part attempt, pulled as the HTTP client pulls it: the exact
// bytes of the part, never more than one chunk read ahead of what was
// handed over, a wait (not a blocked thread) while the next chunk is read,
// and a failed body for a file that ends early or a paused upload.

#include "capture/upload/part_body_source.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include "capture/upload/multipart_upload.hpp"
#include "support/fake_service.hpp"

namespace lumivare::capture {
namespace {

using lumivare::testing::TempDir;

// Pulls like libcurl: asks for up to `room` bytes at a time and, on
// kNotReady, waits for the source's call before asking again.
class Puller {
 public:
  explicit Puller(PartBodySource& source) : source_(source) {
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
      if (*got == service::RequestBodySource::kNotReady) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return woken_; })) return std::nullopt;
        woken_ = false;
        ++waits;
        continue;
      }
      if (*got == 0) return out;
      EXPECT_LE(*got, std::min(room, kUploadChunkBytes));
      out.append(buffer.data(), *got);
      most_ahead = std::max(most_ahead, source_.bytes_requested() - out.size());
    }
  }

  int waits = 0;
  // The most bytes asked of the file beyond those handed over.
  std::uint64_t most_ahead = 0;

 private:
  PartBodySource& source_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
};

class PartBodySourceTest : public ::testing::Test {
 protected:
  PartBodySourceTest() {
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

TEST_F(PartBodySourceTest, HandsOverThePartExactlyWithOneChunkReadAhead) {
  struct Case {
    std::uint64_t offset;
    std::uint64_t length;
    std::size_t room;
  };
  for (const Case& c : {Case{0, 1'000'003, 65'536}, Case{65'536, 131'072, 65'536}, Case{1, 700'000, 16'384},
                        Case{999'000, 1'003, 65'536}, Case{12'345, 300'001, 100'000}}) {
    SCOPED_TRACE(c.offset);
    auto progress = std::make_shared<UploadProgress>();
    (**progress->counters.lock()).changeCount = 4;
    PartBodySource source(open_media(), c.offset, c.length, runtime::CancellationToken(),
                          PartProgress{progress, 1000, 4});
    Puller puller(source);
    const auto pulled = puller.pull_all(c.room);
    ASSERT_TRUE(pulled);
    EXPECT_EQ(*pulled, bytes.substr(c.offset, c.length));
    // The chunk being handed over plus the one read ahead of it.
    EXPECT_LE(puller.most_ahead, 2 * kUploadChunkBytes);
    EXPECT_EQ(source.bytes_requested(), c.length);
    EXPECT_EQ((**progress->counters.lock()).bytesSent, 1000 + c.length);
  }
}

TEST_F(PartBodySourceTest, AnAttemptTakenOverNoLongerMovesTheProgress) {
  auto progress = std::make_shared<UploadProgress>();
  (**progress->counters.lock()).changeCount = 2;
  (**progress->counters.lock()).bytesSent = 77;
  PartBodySource source(open_media(), 0, 200'000, runtime::CancellationToken(), PartProgress{progress, 0, 1});
  Puller puller(source);
  ASSERT_TRUE(puller.pull_all(65'536));
  EXPECT_EQ((**progress->counters.lock()).bytesSent, 77U);
}

TEST_F(PartBodySourceTest, AFileThatEndsBeforeTheLengthFailsTheBody) {
  PartBodySource source(open_media(), 900'000, 200'000, runtime::CancellationToken(), PartProgress{});
  Puller puller(source);
  EXPECT_FALSE(puller.pull_all(65'536));
}

TEST_F(PartBodySourceTest, APausedUploadReadsNoFurther) {
  runtime::CancellationToken token;
  PartBodySource source(open_media(), 0, 1'000'000, token, PartProgress{});
  Puller puller(source);
  std::string buffer(65'536, '\0');
  std::size_t handed = 0;
  // The first chunk comes through; after the pause at most the chunk read
  // ahead meanwhile does, then the body fails.
  for (;;) {
    const auto got = source.read(std::span<char>(buffer.data(), buffer.size()));
    if (got && *got == service::RequestBodySource::kNotReady) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    ASSERT_TRUE(got);
    handed += *got;
    break;
  }
  token.cancel();
  EXPECT_FALSE(puller.pull_all(65'536));
  EXPECT_LE(source.bytes_requested(), handed + 2 * kUploadChunkBytes);
}

TEST_F(PartBodySourceTest, ADroppedSourceLeavesItsReadToFinishAlone) {
  // The client may drop an abandoned attempt's body while a chunk is read.
  for (int i = 0; i < 50; ++i) {
    PartBodySource source(open_media(), 0, 1'000'000, runtime::CancellationToken(), PartProgress{});
  }
  PartBodySource source(open_media(), 0, 10, runtime::CancellationToken(), PartProgress{});
  Puller puller(source);
  EXPECT_EQ(puller.pull_all(65'536), bytes.substr(0, 10));
}

}  // namespace
}  // namespace lumivare::capture
