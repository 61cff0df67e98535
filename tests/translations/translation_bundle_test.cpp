/*
 * Checks the translation bundle compiled into the program against the rules it must keep. The
 * first test pins down the local canonical encoder on a small literal, since the next two lean on
 * it: they parse the embedded bundle, re-encode parts of it and compare sizes, hashes and text
 * with what the bundle declares. The last test compares raw bytes with a file on disk and needs no
 * parsing. The tests share no mutable state, so they can run in any order.
 */
#include "translations/translation_bundle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/crypto.hpp"
#include "base/environment.hpp"
#include "base/json_writer.hpp"
#include "base/strict_json.hpp"
#include "base/text.hpp"

namespace lumivare {
namespace {

using json = nlohmann::json;

// Both per-locale loops walk this list, so a new locale needs an entry here as well as a new
// catalog count below.
const char* const kLocales[] = {"ar-SA", "de-DE", "en-US", "es-ES", "fr-FR", "hi-IN"};

// Builds the sort key for member names. Scalars from U+10000 up become a surrogate pair: for
// U+1F600 the offset is 0xF600, whose top bits give 0xD83D and low ten bits 0xDE00. The loop moves
// on by the decoded length alone, so it relies on that being nonzero.
std::u16string utf16(std::string_view utf8) {
  std::u16string out;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const Utf8Scalar scalar = decode_utf8_scalar(utf8, pos);
    if (scalar.value >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((scalar.value - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((scalar.value - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(scalar.value));
    }
    pos += scalar.length;
  }
  return out;
}

// The interface's canonical JSON, written independently of the generator:
// members ordered by UTF-16 code units (nlohmann's own order is by UTF-8
// bytes, which differs once a name holds characters past U+FFFF), no white
// space, strings escaped as JSON.stringify does for valid text.
void append_canonical(std::string& out, const json& value) {
  if (value.is_object()) {
    // Pointers to the object's own keys avoid copying them, and stay valid because the value is
    // not modified here.
    std::vector<const std::string*> names;
    for (const auto& [name, member] : value.items()) names.push_back(&name);
    std::sort(names.begin(), names.end(),
              [](const std::string* a, const std::string* b) { return utf16(*a) < utf16(*b); });
    out += '{';
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += ',';
      append_json_string(out, *names[i]);
      out += ':';
      append_canonical(out, value.at(*names[i]));
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ',';
      append_canonical(out, value[i]);
    }
    out += ']';
  } else if (value.is_string()) {
    append_json_string(out, value.get_ref<const std::string&>());
  } else if (value.is_number_unsigned()) {
    out += std::to_string(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    out += std::to_string(value.get<std::int64_t>());
  } else {
    // true, false, null: no float belongs in a catalog.
    ASSERT_TRUE(value.is_boolean() || value.is_null()) << value.dump();
    out += value.dump();
  }
}

std::string canonical(const json& value) {
  std::string out;
  append_canonical(out, value);
  return out;
}

// On a parse failure this records the error and returns an empty object, so a caller's first at()
// then throws and ends that test.
json embedded_bundle() {
  auto parsed = parse_strict_json(embedded_translation_bundle());
  EXPECT_TRUE(parsed.has_value()) << parsed.error().description;
  return parsed ? std::move(*parsed) : json::object();
}

TEST(TranslationBundleTest, CanonicalEncoderOrdersByUtf16CodeUnits) {
  const json value =
      json::parse(R"({"\uff61":1,"\ud83d\ude00":[true,null,"a\"\\\n\u0001"],"B":{},"a":{"z":1,"y":-2}})");
  // By UTF-16 units the emoji (0xD83D) sorts before U+FF61, while by UTF-8 bytes 0xF0 would follow
  // 0xEF. A plain byte sort therefore fails here.
  EXPECT_EQ(canonical(value),
            "{\"B\":{},\"a\":{\"y\":-2,\"z\":1},\"\xF0\x9F\x98\x80\":[true,null,\"a\\\"\\\\\\n\\u0001\"],"
            "\"\xEF\xBD\xA1\":1}");
}

TEST(TranslationBundleTest, EachCatalogMatchesItsManifestEntry) {
  const json bundle = embedded_bundle();
  const json& manifest = bundle.at("manifest");
  // Together with the at() lookup for each locale, which throws on a missing name, this count also
  // rules out extra manifest entries.
  ASSERT_EQ(manifest.at("catalogs").size(), 6u);
  for (const char* locale : kLocales) {
    SCOPED_TRACE(locale);
    const json& catalog = bundle.at("catalogs").at(locale);
    const std::string text = canonical(catalog);
    const json& entry = manifest.at("catalogs").at(locale);
    EXPECT_EQ(entry.at("bytes").get<std::uint64_t>(), text.size());
    EXPECT_EQ(entry.at("hash").get<std::string>(), sha256_hex(text));
    // The bundle carries the catalog as that very text.
    EXPECT_NE(embedded_translation_bundle().find("\"" + std::string(locale) + "\":" + text), std::string_view::npos);
  }
}

TEST(TranslationBundleTest, EveryCatalogNamesTheSameMessageSet) {
  const json bundle = embedded_bundle();
  const json& source = bundle.at("catalogs").at("en-US").at("messages");
  // Adding or removing a message means updating this count.
  ASSERT_EQ(source.size(), 575u);
  json keys = json::array();
  for (const auto& [key, text] : source.items()) {
    // In en-US each message's text is its own key.
    EXPECT_EQ(text, key);
    keys.push_back(key);
  }
  // The schema is the hash of the canonical sorted key list.
  std::vector<std::string> sorted(keys.begin(), keys.end());
  // Arrays keep their order when encoded, so the keys must be sorted before hashing.
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return utf16(a) < utf16(b); });
  const std::string schema = sha256_hex(canonical(json(sorted)));
  EXPECT_EQ(bundle.at("schema"), schema);
  EXPECT_EQ(bundle.at("environment"), "production");
  const json& manifest = bundle.at("manifest");
  EXPECT_EQ(manifest.at("schema"), schema);
  EXPECT_EQ(manifest.at("format"), 1);
  EXPECT_EQ(manifest.at("revision"), 1);
  EXPECT_EQ(manifest.at("platform"), "desktop");
  for (const char* locale : kLocales) {
    SCOPED_TRACE(locale);
    const json& catalog = bundle.at("catalogs").at(locale);
    EXPECT_EQ(catalog.at("locale"), locale);
    EXPECT_EQ(catalog.at("schema"), schema);
    EXPECT_EQ(catalog.at("format"), 1);
    EXPECT_EQ(catalog.at("platform"), "desktop");
    EXPECT_EQ(catalog.at("environment"), "production");
    const json& messages = catalog.at("messages");
    // Equal size plus every source key present means the key sets are identical, as object keys
    // are unique.
    EXPECT_EQ(messages.size(), source.size());
    for (const auto& [key, text] : source.items()) EXPECT_TRUE(messages.contains(key)) << key;
  }
}

TEST(TranslationBundleTest, EmbeddedBytesAreTheGeneratedFile) {
  // The web build takes the generated file; the program must carry the
  // same bytes.
  const std::filesystem::path path = environment_value("LUMIVARE_TRANSLATION_BUNDLE").value_or("");
  if (path.empty()) GTEST_SKIP() << "LUMIVARE_TRANSLATION_BUNDLE is not set (run through ctest)";
  // Binary mode keeps line endings untouched, which a byte-for-byte comparison needs.
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << path.string();
  // The extra parentheses stop this from being parsed as a function declaration.
  const std::string generated((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(generated, embedded_translation_bundle());
}

}  // namespace
}  // namespace lumivare
