#pragma once
// Writes packets into one logical Ogg stream and takes pages out only where
// the caller says a page must end (and, within such a flush, wherever a page
// reaches 255 lacing values, a packet then continuing on the next page).
// Pages are taken with ogg_stream_flush_fill and an unreachable fill: both
// ogg_stream_pageout and plain ogg_stream_flush also end a page once its
// body passes 4096 bytes, which would split pages by size.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace lumivare::capture {

// Receives every byte of every page, in order; false stops the stream.
using PageSink = std::function<bool(std::span<const unsigned char>)>;

class OggPageWriter {
 public:
  OggPageWriter(std::uint32_t serial, PageSink sink);
  ~OggPageWriter();
  OggPageWriter(const OggPageWriter&) = delete;
  OggPageWriter& operator=(const OggPageWriter&) = delete;

  // False when libogg could not set up the stream.
  bool ready() const noexcept;

  // Adds a packet with its granule position. The first packet begins the
  // stream. With `end_page` (or `end_stream`) every buffered packet is
  // written out as pages now. False when libogg or the sink fails.
  bool write(std::span<const unsigned char> packet, std::uint64_t granule, bool end_page, bool end_stream);

 private:
  struct State;
  std::unique_ptr<State> state_;
  PageSink sink_;
};

}  // namespace lumivare::capture
