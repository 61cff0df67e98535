/*
 * Checks the lookups beneath the asset responses: restoring a compressed stream, finding a file by
 * its exact key, collecting the hash sources of a page and judging whether a table is well formed.
 * Tables come from AssetFixture, which sorts its entries, or are written by hand where a broken
 * rule is wanted. A table only refers to its fixture's data, so the fixture must outlive it.
 */
#include "shell/asset_table.hpp"

#include <gtest/gtest.h>

#include "asset_fixture.hpp"

namespace lumivare::shell {
namespace {

using testing::AssetFixture;
using testing::brotli;
using testing::fake_hash;

// 7919 and 10007 share no factor, so the first 10007 numbers all differ and the text keeps some
// size when compressed. The largest product, 19999 * 7919 = 158372081, fits a 32-bit int.
std::string large_text() {
  std::string text;
  // Well past one 4,096-byte input step and past the first output buffer.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + "\n";
  return text;
}

TEST(BrotliDecompress, GivesTheExactBytesBack) {
  // An empty text still has a stream of at least one byte, unlike the empty input refused in the
  // next test.
  for (const std::string& plain : {std::string(), std::string("a"), std::string("\0binary\xff", 8), large_text()}) {
    const auto stored = brotli(plain);
    const auto restored = brotli_decompress(stored);
    ASSERT_TRUE(restored) << plain.size();
    EXPECT_EQ(*restored, plain);
  }
}

TEST(BrotliDecompress, RefusesDamagedCutAndPaddedStreams) {
  const auto stored = brotli(large_text());
  auto cut = stored;
  cut.resize(stored.size() / 2);
  auto padded = stored;
  // A whole stream with one byte after it is refused too: the input must end where the stream
  // does.
  padded.push_back(0);
  auto damaged = stored;
  damaged[damaged.size() / 2] ^= 0xff;
  const std::vector<unsigned char> empty;
  EXPECT_FALSE(brotli_decompress(cut));
  EXPECT_FALSE(brotli_decompress(padded));
  EXPECT_FALSE(brotli_decompress(damaged));
  EXPECT_FALSE(brotli_decompress(empty));
}

TEST(FindAsset, MatchesKeysExactlyAndDecompressesEachTime) {
  AssetFixture fixture;
  fixture.file("/index.html", "<!doctype html>main").file("/Index.html", "other").file("/a/b.js", "js");
  const auto table = fixture.table();
  EXPECT_EQ(find_asset(table, "/index.html"), "<!doctype html>main");
  EXPECT_EQ(find_asset(table, "/Index.html"), "other");
  EXPECT_EQ(find_asset(table, "/a/b.js"), "js");
  for (const char* missing : {"index.html", "/index.htm", "/index.html?x", "/a/b.js/", "/A/b.js", ""}) {
    EXPECT_FALSE(find_asset(table, missing)) << missing;
  }
}

TEST(FindAsset, ADamagedStreamIsNoAsset) {
  AssetFixture fixture;
  fixture.raw("/broken.js", {0x12, 0x34, 0x56});
  EXPECT_FALSE(find_asset(fixture.table(), "/broken.js"));
}

TEST(HashSources, GlobalHashesThenThePagesOwn) {
  AssetFixture fixture;
  fixture.file("/index.html", "x").file("/404.html", "y");
  fixture.script_hash(fake_hash('b')).script_hash(fake_hash('a'));
  fixture.page_hashes("/index.html", {fake_hash('z'), fake_hash('c')});
  const auto table = fixture.table();

  std::vector<std::string_view> index;
  for (const auto& hash : hash_sources_for(table, "/index.html")) index.push_back(hash.source);
  // The fixture sorts the global hashes, so b and a come out as a, b, while the page's own keep
  // their given order, z before c. The expected views point at temporary strings that live only
  // until this comparison is done; a named list of them would dangle.
  EXPECT_EQ(index, (std::vector<std::string_view>{fake_hash('a'), fake_hash('b'), fake_hash('z'), fake_hash('c')}));

  std::vector<std::string_view> other;
  for (const auto& hash : hash_sources_for(table, "/404.html")) other.push_back(hash.source);
  EXPECT_EQ(other, (std::vector<std::string_view>{fake_hash('a'), fake_hash('b')}));
}

TEST(WellFormedTable, ChecksOrderKeysAndHashShapes) {
  AssetFixture good;
  good.file("/b", "").file("/a", "").script_hash(fake_hash('a'));
  EXPECT_TRUE(is_well_formed(good.table()));

  const auto stored = brotli("x");
  // Written by hand because AssetFixture would sort the wrong order away. Keys must rise strictly,
  // so an equal pair fails as well.
  const EmbeddedAsset unsorted[] = {{"/b", stored}, {"/a", stored}};
  const EmbeddedAsset repeated[] = {{"/a", stored}, {"/a", stored}};
  const EmbeddedAsset relative[] = {{"a", stored}};
  const HashSource short_hash[] = {{HashKind::script, "'sha256-abc='"}};
  EXPECT_FALSE(is_well_formed({unsorted, {}, {}}));
  EXPECT_FALSE(is_well_formed({repeated, {}, {}}));
  EXPECT_FALSE(is_well_formed({relative, {}, {}}));
  EXPECT_FALSE(is_well_formed({{}, short_hash, {}}));
}

}  // namespace
}  // namespace lumivare::shell
