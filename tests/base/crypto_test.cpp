/*
 * Checks UUID creation and recognition, SHA-256 digests, and the buffer that holds secrets.
 * Generated UUIDs are fed back through the strict recogniser, and two tables set out how that
 * recogniser differs from the lenient one. The streamed digest is held against the one-call
 * digest.
 */
#include "base/crypto.hpp"

#include <gtest/gtest.h>

#include <set>

namespace lumivare {
namespace {

TEST(CryptoTest, UuidsAreCanonicalVersionFourAndDistinct) {
  // The set collapses duplicates, so its size reaches 200 only if no UUID came up twice.
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto uuid = uuid_v4();
    ASSERT_TRUE(uuid);
    EXPECT_TRUE(is_uuid_v4(*uuid)) << *uuid;
    seen.insert(*uuid);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(CryptoTest, UuidRecognitionTable) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The first digit of the third group carries the version, so 469f passes and 369f does not. Text
  // without hyphens, or one digit short, is refused as well.
  const Case cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", false},  // not lower
                                                        // case
      {"0f8fad5b-d9cb-369f-a165-70867728950e", false},  // version 3
      {"0f8fad5b-d9cb-469f-c165-70867728950e", true},   // the variant is not examined
      {"0f8fad5bd9cb469fa16570867728950e", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_uuid_v4(c.text), c.valid) << c.text;
}

TEST(CryptoTest, UuidTextInItsCommonForms) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Braces are accepted only around the hyphenated form. The text with d9cb4-69f has the right
  // length of 36 but a hyphen one place too late, so a check of length and characters alone would
  // let it through.
  const Case cases[] = {
      {"0f8fad5b-d9cb-369f-a165-70867728950e", true},  // any version
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {"0f8fad5bd9cb469fa16570867728950e", true},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", true},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"{0f8fad5bd9cb469fa16570867728950e}", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
      {"0f8fad5b-d9cb4-69f-a165-70867728950e", false},
      {" 0f8fad5b-d9cb-469f-a165-70867728950e", false},
      {"not-a-uuid", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_uuid_text(c.text), c.valid) << c.text;
}

TEST(CryptoTest, Sha256KnownAnswers) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Where the input is split must not matter: "a" then "bc" gives the digest of "abc".
  Sha256 streamed;
  streamed.update("a");
  streamed.update("bc");
  EXPECT_EQ(streamed.finish_hex(), sha256_hex("abc"));
}

TEST(CryptoTest, SecretBufferGrowsMovesAndCompares) {
  SecretBuffer secret("access-");
  for (int i = 0; i < 20; ++i) secret.append("token");
  // "access-" gives 7 bytes and twenty times "token" gives 100.
  EXPECT_EQ(secret.size(), 7u + 100u);
  SecretBuffer moved = std::move(secret);
  EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): moved-from state is specified
  EXPECT_EQ(moved.view().substr(0, 12), "access-token");
  EXPECT_TRUE(moved == moved.clone());
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

}  // namespace
}  // namespace lumivare
