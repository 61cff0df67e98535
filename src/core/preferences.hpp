#pragma once
// The user's preferences and their file, preferences.json: the records, their
// exact JSON bytes, the strict reader and the atomic writer.
//
// preferences.json holds the compact text of StoredPreferences, members in
// declared order, no whitespace and no trailing newline:
//   {"deviceId":"<uuid>","preferences":{"locale":"system","theme":"system",
//    "pinned":false,"compact":false,"notifications":{"meetingReminders":true,
//    "captureFinished":true,"attention":true},"launchAtLogin":false}}

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/atomic_file.hpp"
#include "base/command_error.hpp"
#include "base/json_record.hpp"
#include "base/json_writer.hpp"

namespace lumivare {

enum class ThemePreference : std::uint8_t { system = 0, light = 1, dark = 2 };

enum class LocalePreference : std::uint8_t {
  system = 0,
  en_US = 1,
  es_ES = 2,
  fr_FR = 3,
  de_DE = 4,
  hi_IN = 5,
  ar_SA = 6,
};

inline constexpr std::array<std::string_view, 3> kThemeWords = {"system", "light", "dark"};
inline constexpr std::array<std::string_view, 7> kLocaleWords = {"system", "en-US", "es-ES", "fr-FR",
                                                                 "de-DE",  "hi-IN", "ar-SA"};

struct Notifications {
  bool meetingReminders = true;
  bool captureFinished = true;
  bool attention = true;

  friend bool operator==(const Notifications&, const Notifications&) = default;
};

struct Preferences {
  LocalePreference locale = LocalePreference::system;
  ThemePreference theme = ThemePreference::system;
  bool pinned = false;
  bool compact = false;
  Notifications notifications;
  bool launchAtLogin = false;

  friend bool operator==(const Preferences&, const Preferences&) = default;
};

// The device id and the preferences, as kept in memory (behind the
// preferences mutex of AppState) and in preferences.json.
struct StoredPreferences {
  std::string deviceId;
  Preferences preferences;

  friend bool operator==(const StoredPreferences&, const StoredPreferences&) = default;
};

std::string_view locale_to_tag(LocalePreference locale) noexcept;
std::string_view theme_to_word(ThemePreference theme) noexcept;

// Writes the Preferences object, members in declared order.
void serialize_preferences(const Preferences& preferences, JsonWriter& writer);
// For replies assembled member by member (their members come out sorted).
nlohmann::json serialize_notifications(const Notifications& notifications);
void serialize_str_field(nlohmann::json& object, std::string_view name, std::string_view value);
// The Preferences as a free-form value, for the reply of
// desktop_set_preferences (a free-form value sorts its members).
nlohmann::json preferences_to_json(const Preferences& preferences);

// Reads a Preferences object: every member optional with its default (not
// the value in effect), other members ignored, theme and locale exactly one
// of their words. The description of a mismatch names the member.
JsonRead<Preferences> read_preferences(const nlohmann::json& value);

// Reads the text of preferences.json: deviceId and preferences required,
// other members ignored, a known member given twice refused, nothing but
// whitespace after the object. The device id's form is not examined.
JsonRead<StoredPreferences> read_stored_preferences(std::string_view text);

// The exact bytes of preferences.json.
std::string stored_preferences_text(const StoredPreferences& stored);

// Writes preferences.json atomically (creating its folder with mode 0700
// when missing). Fails with write_json_atomically's error unchanged.
Result<void> write_preferences(const std::filesystem::path& path, const StoredPreferences& stored);
// The same, telling a failure after the rename apart (the file then holds
// `stored`).
AtomicWriteResult write_preferences_reporting(const std::filesystem::path& path, const StoredPreferences& stored,
                                              const AtomicWriteSeams& seams = {});

// Start-up's read of preferences.json: a missing file is created with a new
// device id and the defaults; an unreadable one is preferences_unavailable,
// an invalid one preferences_invalid (the file is then left alone).
Result<StoredPreferences> load_or_create_preferences(const std::filesystem::path& path);

}  // namespace lumivare
