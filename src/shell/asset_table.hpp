#pragma once
// The web interface's files as the program carries them: each file one
// brotli stream under its URL path, plus the script hashes that the pages'
// content-security policy needs. The table is generated when the program is
// built and lives in constant data; lookups decompress anew every time.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumivare::shell {

struct EmbeddedAsset {
  // A URL path: UTF-8, starting with "/", compared byte for byte.
  std::string_view key;
  // One brotli stream; keys whose files are identical share one stream.
  std::span<const unsigned char> stored;
};

enum class HashKind { script, style };

struct HashSource {
  HashKind kind;
  // "'sha256-" + standard Base64 of the digest + "'".
  std::string_view source;
};

struct PageHashes {
  std::string_view key;                // an HTML page's key
  std::span<const HashSource> hashes;  // its inline scripts, in document order
};

// Both spans of keyed entries are sorted by ascending key bytes and hold
// each key once, so lookups are exact binary searches.
struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> assets;
  // One per script file, sorted by the source text.
  std::span<const HashSource> script_hashes;
  std::span<const PageHashes> page_hashes;
};

// Sorted, unique keys that start with "/", and hash sources of the right
// shape: what the lookups rely on. The generator makes tables like this; a
// table that is not well formed is a build fault.
bool is_well_formed(const EmbeddedAssetTable& table);

// The file under exactly `key`, decompressed into a new buffer, or nothing
// when the key is absent or its stream is damaged or cut short.
std::optional<std::string> find_asset(const EmbeddedAssetTable& table, std::string_view key);

// Every global script hash, then the page's own (only the global ones when
// the key has no list of its own).
std::vector<HashSource> hash_sources_for(const EmbeddedAssetTable& table, std::string_view key);

// Decompresses one whole brotli stream; nothing when it is damaged, ends
// early or has bytes after its end.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stored);

}  // namespace lumivare::shell
