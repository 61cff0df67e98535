/*
 * Packets are copied into libogg's stream state and wait there until a write asks for a page end,
 * when everything buffered goes to the sink, each page as its header and then its body. The stream
 * state is set up once in the constructor, and a write without it fails before touching libogg.
 */
#include "capture/audio/ogg_page_writer.hpp"

#include <ogg/ogg.h>

#include <climits>

namespace lumivare::capture {

struct OggPageWriter::State {
  ogg_stream_state stream{};
  bool initialised = false;
  ogg_int64_t packet_number = 0;
  ~State() {
    if (initialised) ogg_stream_clear(&stream);
  }
};

OggPageWriter::OggPageWriter(std::uint32_t serial, PageSink sink)
    : state_(std::make_unique<State>()), sink_(std::move(sink)) {
  state_->initialised = ogg_stream_init(&state_->stream, static_cast<int>(serial)) == 0;
}

OggPageWriter::~OggPageWriter() = default;

bool OggPageWriter::ready() const noexcept { return state_->initialised; }

bool OggPageWriter::write(std::span<const unsigned char> packet, std::uint64_t granule, bool end_page,
                          bool end_stream) {
  if (!state_->initialised) return false;
  ogg_packet entry{};
  entry.packet = const_cast<unsigned char*>(packet.data());  // libogg copies it; the field is not const
  entry.bytes = static_cast<long>(packet.size());
  entry.b_o_s = state_->packet_number == 0 ? 1 : 0;
  entry.e_o_s = end_stream ? 1 : 0;
  entry.granulepos = static_cast<ogg_int64_t>(granule);
  entry.packetno = state_->packet_number++;
  if (ogg_stream_packetin(&state_->stream, &entry) != 0) return false;
  if (!end_page && !end_stream) return true;
  ogg_page page;
  while (ogg_stream_flush_fill(&state_->stream, &page, INT_MAX) != 0) {
    // These pointers lead into the stream state's own buffers, so the sink must use or copy the
    // bytes before it returns; a later flush or write may overwrite them.
    if (!sink_(std::span<const unsigned char>(page.header, static_cast<std::size_t>(page.header_len))) ||
        !sink_(std::span<const unsigned char>(page.body, static_cast<std::size_t>(page.body_len)))) {
      return false;
    }
  }
  return true;
}

}  // namespace lumivare::capture
