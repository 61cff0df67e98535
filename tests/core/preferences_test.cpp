/*
 * Pins down the preferences file: the exact bytes written, what the reader accepts or refuses, and
 * how start-up treats a missing, broken or linked file. The plain tests work on text and JSON
 * values in memory, and the fixture tests on real files in a temporary folder. Start-up creates
 * defaults only where no file is found; a file it cannot read or parse stops it with an error and
 * stays as it is. That way a damaged file does not cost the user the device id and settings in it.
 */
#include "core/preferences.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "base/strict_json.hpp"

namespace lumivare {
namespace {

// The default preferences as the writer prints them, with members in this order and no spaces.
// Several expected texts are built around it, so a changed default or a new member has to be
// entered here too.
constexpr std::string_view kDefaultPreferences =
    R"({"locale":"system","theme":"system","pinned":false,"compact":false,)"
    R"("notifications":{"meetingReminders":true,"captureFinished":true,"attention":true},"launchAtLogin":false})";

// Binary mode keeps the bytes as they are, for exact comparisons. A file that cannot be opened
// gives an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Gives each test its own folder, removed afterwards with everything in it. mkdtemp replaces the X
// characters in place, so the pattern has to be a writable array and not a string literal.
class PreferencesFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lumivare-preferences-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

TEST(PreferencesTest, FileBytesAreTheExactCompactForm) {
  const StoredPreferences defaults{"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", Preferences{}};
  EXPECT_EQ(stored_preferences_text(defaults),
            std::string(R"({"deviceId":"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9","preferences":)") +
                std::string(kDefaultPreferences) + "}");

  Preferences changed;
  changed.locale = LocalePreference::ar_SA;
  changed.theme = ThemePreference::dark;
  changed.pinned = true;
  changed.compact = true;
  changed.notifications = {false, true, false};
  changed.launchAtLogin = true;
  // The quotes in the id show that the writer escapes the text; pasted in raw, they would end the
  // JSON string early.
  EXPECT_EQ(stored_preferences_text({"id \"quoted\"", changed}),
            R"({"deviceId":"id \"quoted\"","preferences":{"locale":"ar-SA","theme":"dark","pinned":true,)"
            R"("compact":true,"notifications":{"meetingReminders":false,"captureFinished":true,"attention":false},)"
            R"("launchAtLogin":true}})");
}

TEST(PreferencesTest, EveryWordRoundTrips) {
  for (std::size_t locale = 0; locale < kLocaleWords.size(); ++locale) {
    for (std::size_t theme = 0; theme < kThemeWords.size(); ++theme) {
      Preferences preferences;
      // Index i becomes the enumerator with the value i, so the loops reach the values 0 to size -
      // 1 of both enums and pair every locale word with every theme word.
      preferences.locale = static_cast<LocalePreference>(locale);
      preferences.theme = static_cast<ThemePreference>(theme);
      const StoredPreferences stored{"device", preferences};
      const auto read = read_stored_preferences(stored_preferences_text(stored));
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, stored);
    }
  }
}

// A missing member takes its default, at the top level and inside notifications alike, and an
// unknown one such as "extra" is ignored. A caller that wants to change one setting therefore has
// to send the others along.
TEST(PreferencesTest, ArgumentTakesDefaultsForMissingMembersNotCurrentValues) {
  const auto read = read_preferences(nlohmann::json::parse(R"({"theme":"dark","extra":1})"));
  ASSERT_TRUE(read) << read.error();
  Preferences expected;
  expected.theme = ThemePreference::dark;
  EXPECT_EQ(*read, expected);

  const auto partial = read_preferences(nlohmann::json::parse(R"({"notifications":{"attention":false}})"));
  ASSERT_TRUE(partial);
  // Only attention was given, so the two members left out read as true.
  EXPECT_EQ(partial->notifications, (Notifications{true, true, false}));

  // Words are matched with their case. An unknown one is an error and does not fall back to the
  // default.
  const auto refused = read_preferences(nlohmann::json::parse(R"({"theme":"Dark"})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unknown value `Dark`, expected one of `system`, `light`, `dark`");
}

TEST(PreferencesTest, ReplyValueCarriesEveryMember) {
  Preferences preferences;
  preferences.theme = ThemePreference::dark;
  auto expected = nlohmann::json::parse(std::string(kDefaultPreferences));
  expected["theme"] = "dark";
  EXPECT_EQ(preferences_to_json(preferences), expected);
}

TEST(PreferencesTest, StoredReaderRefusalTable) {
  // Closes the outer object, so a case only has to open it and supply the deviceId, for example
  // {"deviceId":7 followed by this tail.
  const std::string good_tail = std::string(R"(,"preferences":)") + std::string(kDefaultPreferences) + "}";
  struct Case {
    std::string text;
    std::string_view reason;  // a part of the description
  };
  // The rows go from text that is not one whole JSON value, through missing members and wrong
  // types, to duplicates. A known member that is present must have the right type: null does not
  // count as missing, and 1 or "true" is not a boolean.
  const Case cases[] = {
      {"", ""},
      {"   \n", ""},
      {"\xEF\xBB\xBF{\"deviceId\":\"d\"" + good_tail, ""},
      {"{\"deviceId\":\"d\"" + good_tail + "x", ""},
      {"{\"deviceId\":\"d\"" + good_tail + "{}", ""},
      {"[]", "expected an object"},
      {std::string(R"({"preferences":)") + std::string(kDefaultPreferences) + "}", "missing member `deviceId`"},
      {R"({"deviceId":"d"})", "missing member `preferences`"},
      {"{\"deviceId\":null" + good_tail, "null"},
      {"{\"deviceId\":7" + good_tail, "integer `7`"},
      {R"({"deviceId":"d","preferences":null})", "null"},
      {R"({"deviceId":"d","preferences":{"theme":"Dark"}})", "unknown value `Dark`"},
      {R"({"deviceId":"d","preferences":{"locale":"de"}})", "unknown value `de`"},
      {R"({"deviceId":"d","preferences":{"locale":"system ","theme":"dark"}})", "unknown value"},
      {R"({"deviceId":"d","preferences":{"pinned":"true"}})", "expected a boolean"},
      {R"({"deviceId":"d","preferences":{"compact":1}})", "expected a boolean"},
      {R"({"deviceId":"d","preferences":{"pinned":null}})", "null"},
      {R"({"deviceId":"d","preferences":{"notifications":null}})", "null"},
      {R"({"deviceId":"d","preferences":{"notifications":{"attention":0}}})", "notifications: "},
      {"{\"deviceId\":\"d\",\"deviceId\":\"e\"" + good_tail, "duplicate member `deviceId`"},
      {R"({"deviceId":"d","preferences":{"theme":"dark","theme":"light"}})", "duplicate member `theme`"},
      {R"({"deviceId":"d","preferences":{"notifications":{"attention":true,"attention":true}}})",
       "duplicate member `attention`"},
  };
  for (const auto& c : cases) {
    const auto read = read_stored_preferences(c.text);
    ASSERT_FALSE(read) << c.text;
    // An empty reason is found at position 0 of any text, so those rows check the refusal alone
    // and leave the parser's wording open.
    EXPECT_NE(read.error().find(c.reason), std::string::npos) << c.text << " -> " << read.error();
  }
}

// Unknown members may even appear twice, as x and y do here, while a repeated known member is
// refused in the table above. The device id has to be a string, but its form is not checked, so an
// id that is not a UUID keeps working.
TEST(PreferencesTest, StoredReaderAcceptsUnknownMembersAndAnyDeviceId) {
  const char* texts[] = {
      R"( {"x":1,"deviceId":"not a uuid","x":2,"preferences":{"y":[1,2],"y":null,"notifications":{"z":1}}} )"
      "\r\n\t",
      R"({"deviceId":"","preferences":{}})",
  };
  for (const char* text : texts) {
    const auto read = read_stored_preferences(text);
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(read->preferences, Preferences{});
  }
}

TEST_F(PreferencesFileTest, NewInstallationWritesDefaultsWithAFreshDeviceId) {
  // Neither "config" nor the folder below it exists yet, so this covers the making of nested
  // folders as well.
  const auto path = root_ / "config" / "com.lumivare.desktop" / "preferences.json";
  const auto created = load_or_create_preferences(path);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_TRUE(is_uuid_v4(created->deviceId));
  EXPECT_EQ(created->preferences, Preferences{});
  EXPECT_EQ(read_file(path), std::string(R"({"deviceId":")") + created->deviceId + R"(","preferences":)" +
                                 std::string(kDefaultPreferences) + "}");
  struct stat info {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
  // Only the owner may enter the folder. The mask drops the file type bits that st_mode also
  // carries.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A second start reads the same id and leaves the file alone.
  const auto again = load_or_create_preferences(path);
  ASSERT_TRUE(again);
  // Start-up makes ids at random, so an equal id shows that the second call read the file and did
  // not make a new one.
  EXPECT_EQ(again->deviceId, created->deviceId);
}

TEST_F(PreferencesFileTest, StartUpRefusesUnreadableAndInvalidFiles) {
  const auto path = root_ / "preferences.json";
  // A folder in the file's place exists but cannot be read as a file. That is told apart from a
  // missing file, which would lead to new defaults, and from bad content, which has its own code
  // below.
  std::filesystem::create_directory(path);
  auto read = load_or_create_preferences(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, "preferences_unavailable");
  EXPECT_EQ(read.error().message, "Lumivare could not read its local preferences.");
  // The folder has to go before write_file can create a file under the same name.
  std::filesystem::remove(path);

  // A blank file counts as damaged, not as a new installation, so it is refused just like one
  // without a deviceId.
  for (std::string_view text : {std::string_view(" \n"), std::string_view(R"({"preferences":{}})")}) {
    write_file(path, text);
    read = load_or_create_preferences(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, "preferences_invalid");
    EXPECT_EQ(read.error().message, "Preferences could not be read. Repair the local preferences file to continue.");
    EXPECT_EQ(read_file(path), text);  // left for the user to repair
  }
}

// A link in the file's place, as a dotfile manager leaves it: read through
// when it leads to a file, a missing file when it leads nowhere, refused
// like its target otherwise. A write replaces the link itself and leaves
// what it pointed to alone.
TEST_F(PreferencesFileTest, StartUpReadsThroughALink) {
  const auto path = root_ / "preferences.json";
  const std::string stored = R"({"deviceId":"d-1","preferences":{"theme":"dark"}})";
  struct LinkCase {
    std::string name;
    std::filesystem::path target;
    std::optional<std::string> device;  // the id read; none: a new one is made
    std::string refused;                // the code, when start-up stops
  };
  write_file(root_ / "dotfiles.json", stored);
  std::filesystem::create_directory(root_ / "folder");
  // The relative target is resolved from the link's own folder, not from the working directory.
  // The link to itself can never be resolved, and is refused rather than taken for a missing file.
  const std::vector<LinkCase> cases{
      {"to a file", root_ / "dotfiles.json", "d-1", ""},
      {"relative, to a file", "dotfiles.json", "d-1", ""},
      {"to nothing", root_ / "missing.json", std::nullopt, ""},
      {"to a folder", root_ / "folder", std::nullopt, "preferences_unavailable"},
      {"to itself", path, std::nullopt, "preferences_unavailable"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_symlink(c.target, path);
    const auto read = load_or_create_preferences(path);
    if (!c.refused.empty()) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().code, c.refused);
      EXPECT_TRUE(std::filesystem::is_symlink(path));
    } else if (c.device) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(read->deviceId, *c.device);
      EXPECT_EQ(read->preferences.theme, ThemePreference::dark);
      EXPECT_TRUE(std::filesystem::is_symlink(path));  // reading writes nothing
      ASSERT_TRUE(write_preferences(path, *read));
      EXPECT_FALSE(std::filesystem::is_symlink(path));
      // The write went to a new file at the link's place, so the linked file still holds its old
      // bytes.
      EXPECT_EQ(read_file(root_ / "dotfiles.json"), stored);
    } else {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_TRUE(is_uuid_v4(read->deviceId));
      EXPECT_FALSE(std::filesystem::is_symlink(path));
      // The new file took the link's place; had the write followed the link, it would have created
      // the missing target.
      EXPECT_FALSE(std::filesystem::exists(c.target));
    }
    // Removes the link or the file that replaced it, never the link's target, so the next case can
    // create its link under the same name.
    std::filesystem::remove(path);
  }
}

TEST_F(PreferencesFileTest, WriteFailsWithTheAtomicWritersError) {
  // A file where the folder should be: the folder cannot be made.
  write_file(root_ / "blocked", "");
  const auto written = write_preferences(root_ / "blocked" / "preferences.json", {"d", Preferences{}});
  ASSERT_FALSE(written);
  // The same code reaches the caller of apply_preferences when its write fails.
  EXPECT_EQ(written.error().code, "local_storage_unavailable");
}

}  // namespace
}  // namespace lumivare
