/*
 * Checks how menu labels are translated, with English as the answer whenever no usable translation
 * is found. The first two tests go through translate_menu_label and the embedded bundle; the
 * others parse small or damaged bundles with MenuLabelCatalog to reach cases the real one need not
 * contain. Parsing and lookup are tested apart: a catalog may count as parsed and still have
 * nothing to offer.
 */
#include "translations/menu_labels.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/strict_json.hpp"
#include "translations/translation_bundle.hpp"

namespace lumivare {
namespace {

using json = nlohmann::json;

// Each label must be a key of both the de-DE and the ar-SA catalog, spelled exactly so; a missing
// one makes `at` throw and fails the first test.
const char* const kMenuLabels[] = {"Show Lumivare",  "Record audio",      "Upload documents",
                                   "Ask Lumivare",   "Hide companion",    "Settings",
                                   "About Lumivare", "Check for updates", "Quit Lumivare"};

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A bundle whose de-DE catalog maps "Settings" to `translation` (JSON text).
MenuLabelCatalog bundle_with_settings(const std::string& translation) {
  // The translation is spliced in unescaped, so it can be any JSON value and strings must bring
  // their own quotes. The four closing braces match the four opened before it.
  return MenuLabelCatalog::parse(R"({"catalogs":{"de-DE":{"messages":{"Settings":)" + translation + "}}}}");
}

TEST(MenuLabelsTest, MenuLabelsResolveInGermanAndArabic) {
  const auto bundle = parse_strict_json(embedded_translation_bundle());
  // ASSERT rather than EXPECT, since the bundle is dereferenced below.
  ASSERT_TRUE(bundle.has_value());
  for (const char* locale : {"de-DE", "ar-SA"}) {
    const json& messages = bundle->at("catalogs").at(locale).at("messages");
    for (const char* english : kMenuLabels) {
      SCOPED_TRACE(std::string(locale) + " " + english);
      const std::string label = translate_menu_label(locale, english);
      EXPECT_EQ(label, messages.at(english).get<std::string>());
      // Catches a catalog entry that merely repeats the English text, which the comparison above
      // would accept.
      EXPECT_NE(label, english);
    }
  }
}

TEST(MenuLabelsTest, EnglishAndUnknownLocalesAndLabelsGiveTheEnglishLabel) {
  for (const char* english : kMenuLabels) EXPECT_EQ(translate_menu_label("en-US", english), english);
  // Locale names are matched exactly: other letter case, the language alone or a trailing space
  // all miss the de-DE catalog.
  for (const char* locale : {"de-de", "de", "system", "", "pt-BR", "DE-DE", "de-DE "}) {
    EXPECT_EQ(translate_menu_label(locale, "Settings"), "Settings") << locale;
  }
  EXPECT_EQ(translate_menu_label("de-DE", "Not a label of the bundle"), "Not a label of the bundle");
  // Keys are case-sensitive as well: "settings" is not found and comes back as it was asked for.
  EXPECT_EQ(translate_menu_label("de-DE", "settings"), "settings");
  EXPECT_EQ(translate_menu_label("de-DE", ""), "");
}

TEST(MenuLabelsTest, OnlyUsableTranslationsAreShown) {
  struct Case {
    std::string translation;  // JSON text
    std::string shown;
  };
  // These two pin down how length is counted. 500 ä are 1,000 bytes, and 500 emoji are 2,000 bytes
  // or 1,000 UTF-16 units, yet both must be shown, so the limit of 500 is in code points.
  const std::string a500 = repeat("\xC3\xA4", 500);              // ä: two bytes each
  const std::string emoji500 = repeat("\xF0\x9F\x98\x80", 500);  // two UTF-16 units each
  // Along with the length limit (500 shown, 501 not), a tab is allowed, while an empty text, a
  // line feed, a carriage return, a NUL or a value that is not a string falls back to English.
  const Case cases[] = {
      {R"("Einstellungen")", "Einstellungen"},
      {R"("Ein\tstellungen")", "Ein\tstellungen"},
      {"\"" + a500 + "\"", a500},
      {"\"" + emoji500 + "\"", emoji500},
      {"\"" + repeat("x", 500) + "\"", repeat("x", 500)},
      {"\"" + repeat("x", 501) + "\"", "Settings"},
      {"\"" + a500 + "x\"", "Settings"},
      {R"("")", "Settings"},
      {R"("Ein\nstellungen")", "Settings"},
      {R"("Einstellungen\r")", "Settings"},
      {R"("Ein\u0000stellungen")", "Settings"},
      {"7", "Settings"},
      {"null", "Settings"},
      {"true", "Settings"},
      {R"(["Einstellungen"])", "Settings"},
      {R"({"text":"Einstellungen"})", "Settings"},
  };
  for (const Case& c : cases) {
    const MenuLabelCatalog catalog = bundle_with_settings(c.translation);
    // An unusable translation spoils only its own label; the bundle around it still parses.
    ASSERT_TRUE(catalog.parsed()) << c.translation.substr(0, 40);
    EXPECT_EQ(catalog.translate("de-DE", "Settings"), c.shown) << c.translation.substr(0, 40);
  }
}

TEST(MenuLabelsTest, DamagedBundlesGiveEnglishLabels) {
  const std::string_view embedded = embedded_translation_bundle();
  // Text the strict parser must refuse as a whole: cut short, followed by extra text, led by a
  // byte order mark, with a repeated key, or with a byte that is not valid UTF-8.
  const std::string refused[] = {
      "",
      "{",
      "not json",
      std::string(embedded.substr(0, embedded.size() / 2)),
      std::string(embedded) + "x",
      "\xEF\xBB\xBF" + std::string(embedded),
      R"({"catalogs":{"de-DE":{"messages":{"Settings":"A","Settings":"B"}}}})",
      "{\"catalogs\":{\"de-DE\":{\"messages\":{\"Settings\":\"Einstellungen\xFF\"}}}}",
  };
  for (const std::string& text : refused) {
    const MenuLabelCatalog catalog = MenuLabelCatalog::parse(text);
    EXPECT_FALSE(catalog.parsed()) << text.substr(0, 40);
    // A catalog that failed to parse can still be asked and answers in English.
    EXPECT_EQ(catalog.translate("de-DE", "Settings"), "Settings") << text.substr(0, 40);
  }
  // Valid JSON in the wrong shape. These parse, so the lookup itself has to cope with an array, a
  // string or a missing level where it expects an object.
  const char* misshapen[] = {
      "[]",
      "\"catalogs\"",
      R"({"catalogs":[]})",
      R"({"catalogs":{"de-DE":"Einstellungen"}})",
      R"({"catalogs":{"de-DE":{"messages":["Settings"]}}})",
      R"({"catalogs":{"de-DE":{"Settings":"Einstellungen"}}})",
      R"({"messages":{"Settings":"Einstellungen"}})",
  };
  for (const char* text : misshapen) {
    const MenuLabelCatalog catalog = MenuLabelCatalog::parse(text);
    EXPECT_TRUE(catalog.parsed()) << text;
    EXPECT_EQ(catalog.translate("de-DE", "Settings"), "Settings") << text;
  }
}

}  // namespace
}  // namespace lumivare
