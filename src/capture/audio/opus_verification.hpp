#pragma once
// Reading an optimized file back before it is installed: once as raw Ogg
// pages (layout, flags, sequence, lacing and counts) and once as Opus
// packets, every one decoded. Both passes read the file sequentially and
// hold at most one page in memory.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace lumivare::capture {

// The first pass: true when the file is at most `max_bytes` long and its
// pages form one complete stream of more than two packets, ending with the
// end-of-stream page and nothing after it.
bool verify_ogg_pages(const std::filesystem::path& path, std::uint64_t max_bytes);

// The second pass: true when the stream starts with a mono OpusHead and an
// OpusTags packet, every further packet decodes to one 20 ms frame, and the
// last one carries the granule position pre-skip + `total` with fewer than
// one frame of padding after it.
bool verify_opus_packets(const std::filesystem::path& path, std::uint64_t total);

// The second pass over bytes handed in as they come: every byte of the file
// in order through feed, then complete for the verdict of the whole stream.
class OpusPacketPass {
 public:
  explicit OpusPacketPass(std::uint64_t total);
  ~OpusPacketPass();
  OpusPacketPass(const OpusPacketPass&) = delete;
  OpusPacketPass& operator=(const OpusPacketPass&) = delete;

  // False at the first fault; nothing more may be fed then.
  bool feed(std::span<const unsigned char> bytes);
  // True when the stream ended as the second pass above requires.
  bool complete() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumivare::capture
