#pragma once
// A small asset table built in the test: brotli streams made with the
// encoder, keys sorted as the generator sorts them.

#include <brotli/encode.h>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.hpp"

namespace lumivare::shell::testing {

inline std::vector<unsigned char> brotli(std::string_view plain) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  std::size_t size = out.size();
  const bool ok =
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                            reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data());
  out.resize(ok ? size : 0);
  return out;
}

// Owns everything the table's spans point at.
class AssetFixture {
 public:
  // Adds a file; `stored` overrides the stream (to plant a damaged one).
  AssetFixture& file(std::string key, std::string_view plain) { return raw(std::move(key), brotli(plain)); }
  AssetFixture& raw(std::string key, std::vector<unsigned char> stored) {
    keys_.push_back(std::move(key));
    streams_.push_back(std::move(stored));
    return *this;
  }
  AssetFixture& script_hash(std::string source) {
    hash_texts_.push_back(std::move(source));
    script_hashes_.push_back({HashKind::script, hash_texts_.back()});
    return *this;
  }
  AssetFixture& page_hashes(std::string key, std::vector<std::string> sources) {
    page_keys_.push_back(std::move(key));
    auto& list = page_lists_.emplace_back();
    for (auto& source : sources) {
      hash_texts_.push_back(std::move(source));
      list.push_back({HashKind::script, hash_texts_.back()});
    }
    return *this;
  }

  EmbeddedAssetTable table() {
    assets_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) assets_.push_back({keys_[i], streams_[i]});
    std::sort(assets_.begin(), assets_.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    pages_.clear();
    for (std::size_t i = 0; i < page_keys_.size(); ++i) pages_.push_back({page_keys_[i], page_lists_[i]});
    std::sort(pages_.begin(), pages_.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    std::sort(script_hashes_.begin(), script_hashes_.end(),
              [](const auto& a, const auto& b) { return a.source < b.source; });
    return EmbeddedAssetTable{assets_, script_hashes_, pages_};
  }

 private:
  std::deque<std::string> keys_;
  std::deque<std::vector<unsigned char>> streams_;
  std::deque<std::string> hash_texts_;
  std::vector<HashSource> script_hashes_;
  std::deque<std::string> page_keys_;
  std::deque<std::vector<HashSource>> page_lists_;
  std::vector<EmbeddedAsset> assets_;
  std::vector<PageHashes> pages_;
};

// A hash source of the right shape whose digest part is `letter` repeated.
inline std::string fake_hash(char letter) { return "'sha256-" + std::string(43, letter) + "='"; }

}  // namespace lumivare::shell::testing
