/*
 * Looks up embedded files and hash lists by key and unpacks the files. Both kinds of lookup use
 * the same binary search, which relies on the order that is_well_formed checks; the lookups do not
 * repeat that check. Each decompression has its own decoder and output string, and the table is
 * only read, so calls share no mutable state.
 */
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace lumivare::shell {
namespace {

constexpr std::size_t kInputStep = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};

template <class Entry>
bool sorted_unique(std::span<const Entry> entries) {
  // Searches for a neighbouring pair that is out of order; ">=" instead of ">" makes a repeated
  // key fail too. An empty span passes.
  return std::adjacent_find(entries.begin(), entries.end(),
                            [](const Entry& a, const Entry& b) { return a.key >= b.key; }) == entries.end();
}

bool is_hash_source(const HashSource& hash) {
  // "'sha256-" + 44 Base64 characters + "'".
  const std::string_view text = hash.source;
  // The quote and "sha256-" take 8 characters, so the length is 8 + 44 + 1 = 53. The characters in
  // between are not examined.
  return text.size() == 53 && text.starts_with("'sha256-") && text.ends_with("'");
}

template <class Entry>
const Entry* find_entry(std::span<const Entry> entries, std::string_view key) {
  const auto found = std::lower_bound(entries.begin(), entries.end(), key,
                                      [](const Entry& entry, std::string_view wanted) { return entry.key < wanted; });
  // The search stops at the first key that is not smaller, which may be a larger one: looking for
  // "/b" among "/a" and "/c" stops at "/c".
  if (found == entries.end() || found->key != key) return nullptr;
  return &*found;
}

}  // namespace

bool is_well_formed(const EmbeddedAssetTable& table) {
  const auto keyed = [](std::string_view key) { return key.starts_with('/'); };
  // Keys must be unique, while equal neighbours pass the sort check on the script hashes. A page's
  // own hashes are not checked for order, as they follow the document.
  return sorted_unique(table.assets) && sorted_unique(table.page_hashes) &&
         std::all_of(table.assets.begin(), table.assets.end(), [&](const auto& a) { return keyed(a.key); }) &&
         std::all_of(table.page_hashes.begin(), table.page_hashes.end(),
                     [&](const PageHashes& page) {
                       return keyed(page.key) && std::all_of(page.hashes.begin(), page.hashes.end(), is_hash_source);
                     }) &&
         std::all_of(table.script_hashes.begin(), table.script_hashes.end(), is_hash_source) &&
         std::is_sorted(table.script_hashes.begin(), table.script_hashes.end(),
                        [](const HashSource& a, const HashSource& b) { return a.source < b.source; });
}

// An empty span counts as cut short: the decoder asks for more input and there is none.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  // Text compresses to a third or so; start at the stored size and grow.
  std::string out(std::max<std::size_t>(stored.size(), 64), '\0');
  std::size_t produced = 0;
  const std::uint8_t* next_in = stored.data();
  std::size_t consumed = 0;
  for (;;) {
    const std::size_t step = std::min(kInputStep, stored.size() - consumed);
    std::size_t available_in = step;
    next_in = stored.data() + consumed;
    BrotliDecoderResult result;
    do {
      // The decoder needs free space to make progress. The output pointer is taken after this,
      // because resizing may move the buffer.
      if (produced == out.size()) out.resize(out.size() * 2);
      std::size_t available_out = out.size() - produced;
      auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + produced);
      result =
          BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
      // The call lowered available_out to the space still free: with 128 bytes in all and 10 free,
      // 118 are produced.
      produced = out.size() - available_out;
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Bytes the decoder left unread are not counted, which the check for trailing bytes needs: a
    // step of 100 with 3 left adds 97.
    consumed += step - available_in;
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Trailing bytes after the stream's end mean the entry is damaged.
      if (consumed != stored.size()) return std::nullopt;
      out.resize(produced);
      return out;
    }
    // NEEDS_MORE_INPUT: a stream that ends here was cut short.
    if (consumed == stored.size()) return std::nullopt;
  }
}

std::optional<std::string> find_asset(const EmbeddedAssetTable& table, std::string_view key) {
  const EmbeddedAsset* asset = find_entry(table.assets, key);
  if (asset == nullptr) return std::nullopt;
  return brotli_decompress(asset->stored);
}

std::vector<HashSource> hash_sources_for(const EmbeddedAssetTable& table, std::string_view key) {
  // Copies the entries but not their texts; each source still points into the table's data.
  std::vector<HashSource> sources(table.script_hashes.begin(), table.script_hashes.end());
  if (const PageHashes* page = find_entry(table.page_hashes, key)) {
    sources.insert(sources.end(), page->hashes.begin(), page->hashes.end());
  }
  return sources;
}

}  // namespace lumivare::shell
