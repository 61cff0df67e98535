/*
 * Checks the application menu from both ends: the entries built for a locale, and what happens
 * when an entry's id comes back as a menu event. The first tests flatten the entries into
 * comparable rows and check their order, translation and shortcuts, partly against the embedded
 * catalogs. The event test feeds ids to on_menu_event and reads the result from the fake app's
 * events and the fake window's calls, clearing these logs between steps so that older entries
 * don't count.
 */
#include "core/menu.hpp"

#include <gtest/gtest.h>

#include "base/strict_json.hpp"
#include "desktop_fixture.hpp"
#include "translations/menu_labels.hpp"
#include "translations/translation_bundle.hpp"

namespace lumivare {
namespace {

using Event = testing::FakeApp::Event;

struct Row {
  std::string id;
  std::string label;
  std::string accelerator;
  friend bool operator==(const Row&, const Row&) = default;
};

// Flattens the variant entries so that one comparison covers order, ids, labels and shortcuts. An
// entry that is not a MenuItemSpec becomes a row with the id "-", which keeps it in the index
// count: "quit" is row 10, not row 8.
std::vector<Row> rows(std::string_view locale) {
  std::vector<Row> out;
  for (const auto& entry : app_menu_entries(locale)) {
    if (const auto* item = std::get_if<shell::MenuItemSpec>(&entry)) {
      out.push_back({item->id, item->label, item->accelerator});
    } else {
      out.push_back({"-", "", ""});
    }
  }
  return out;
}

TEST(AppMenuTest, EnglishEntriesInOrder) {
  EXPECT_EQ(rows("en-US"), (std::vector<Row>{
                               {"activity", "Show Lumivare", ""},
                               {"record", "Record audio\u2026", "CmdOrCtrl+Shift+R"},
                               {"upload", "Upload documents\u2026", ""},
                               {"ask", "Ask Lumivare\u2026", ""},
                               {"hide", "Hide companion", "CmdOrCtrl+W"},
                               {"-", "", ""},
                               {"settings", "Settings\u2026", "CmdOrCtrl+,"},
                               {"about", "About Lumivare", ""},
                               {"check-updates", "Check for updates\u2026", ""},
                               {"-", "", ""},
                               {"quit", "Quit Lumivare", "CmdOrCtrl+Q"},
                           }));
}

TEST(AppMenuTest, TranslatedLabelsGetTheEllipsisAfterTranslation) {
  const std::string german = translate_menu_label("de-DE", "Record audio");
  ASSERT_NE(german, "Record audio") << "the bundle has a German label";
  // Row 1 is "record". The catalog key is the label without its ellipsis, so looking up the
  // finished label would miss the translation.
  EXPECT_EQ(rows("de-DE")[1].label, german + "\u2026");
  EXPECT_EQ(rows("ar-SA")[10].label, translate_menu_label("ar-SA", "Quit Lumivare"));
  // Without a catalog for the tag every label is English.
  EXPECT_EQ(rows("xx-XX"), rows("en-US"));
}

// A label without a key in a catalog would silently show in English.
TEST(AppMenuTest, EveryLabelIsAKeyOfEveryCatalog) {
  const auto bundle = parse_strict_json(embedded_translation_bundle());
  ASSERT_TRUE(bundle.has_value());
  const auto& catalogs = bundle->at("catalogs");
  ASSERT_EQ(catalogs.size(), 6U);
  for (const auto& row : rows("en-US")) {
    if (row.id == "-") continue;
    std::string key = row.label;
    // The ellipsis takes three bytes in UTF-8, and all three have to go: "Settings" with its
    // ellipsis shrinks from 11 bytes to 8.
    if (key.ends_with("\u2026")) key.resize(key.size() - std::string_view("\u2026").size());
    for (const auto& [locale, catalog] : catalogs.items()) {
      EXPECT_TRUE(catalog.at("messages").contains(key)) << "the catalog " << locale << " has no key \"" << key << "\"";
    }
  }
}

TEST(AppMenuTest, SupportedLocalesAreExactTags) {
  for (const char* tag : {"en-US", "es-ES", "fr-FR", "de-DE", "hi-IN", "ar-SA"}) {
    EXPECT_TRUE(is_supported_locale(tag)) << tag;
  }
  // Tags are compared exactly, so a different case, a missing region or a trailing space makes one
  // unsupported. "system" is a preference word, not a tag; menu_locale_for turns it into "en-US"
  // below.
  for (const char* tag : {"en-us", "en", "system", "", "de-DE ", "EN-US"}) {
    EXPECT_FALSE(is_supported_locale(tag)) << tag;
  }
  EXPECT_EQ(menu_locale_for(LocalePreference::system), "en-US");
  EXPECT_EQ(menu_locale_for(LocalePreference::de_DE), "de-DE");
  EXPECT_EQ(menu_locale_for(LocalePreference::ar_SA), "ar-SA");
}

TEST(AppMenuTest, EveryAcceleratorCanBeRead) {
  for (const auto& row : rows("en-US")) {
    if (!row.accelerator.empty()) {
      EXPECT_TRUE(shell::parse_accelerator(row.accelerator)) << row.accelerator;
    }
  }
  EXPECT_FALSE(shell::parse_accelerator("Hyper+Q"));
  EXPECT_FALSE(shell::parse_accelerator(""));
}

class MenuEventTest : public testing::DesktopFixture {};

TEST_F(MenuEventTest, ViewsHideAndCheckForUpdates) {
  for (const char* view : {"activity", "record", "upload", "ask", "settings", "about"}) {
    app_.events.clear();
    on_menu_event(app_, view);
    EXPECT_EQ(app_.events, (std::vector<Event>{{"desktop:navigate", {{"view", view}}}}));
  }

  app_.events.clear();
  on_menu_event(app_, "check-updates");
  // The About view is opened first and the check event follows with a null payload; comparing
  // whole vectors fixes that order.
  EXPECT_EQ(app_.events,
            (std::vector<Event>{{"desktop:navigate", {{"view", "about"}}}, {"desktop:check-updates", nullptr}}));

  window_->calls.clear();
  on_menu_event(app_, "hide");
  EXPECT_TRUE(window_->minimized);
  window_->failing = {"minimize"};
  on_menu_event(app_, "hide");  // the failure is ignored

  app_.events.clear();
  window_->calls.clear();
  // Near misses of real ids, such as a capital letter or a trailing space, cause no event and no
  // window call.
  for (const char* other : {"Quit", "", "separator", "record "}) on_menu_event(app_, other);
  EXPECT_TRUE(app_.events.empty());
  EXPECT_TRUE(window_->calls.empty());
}

}  // namespace
}  // namespace lumivare
