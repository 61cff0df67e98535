/*
 * Turns preferences into JSON text or free-form values and back, and loads or saves them as a
 * file. Reading runs from the text through the strict parser to the record readers, where the
 * first mismatch ends the read with a description. Writing builds the whole text in memory before
 * the atomic writer gets it. Nothing is cached or locked here, so callers that share a
 * StoredPreferences must guard it themselves.
 */
#include "core/preferences.hpp"

#include "base/atomic_file.hpp"
#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/file_read.hpp"
#include "base/strict_json.hpp"

namespace lumivare {
namespace {

using json = nlohmann::json;

constexpr ErrorText kPreferencesUnavailable{"preferences_unavailable",
                                            "Lumivare could not read its local preferences."};

// The enumerator's number is the index into the word table, so enum and table must keep the same
// order. A value outside the table falls back to the first word, "system" in both tables used
// here.
template <class Enum, std::size_t N>
std::string_view word_of(Enum value, const std::array<std::string_view, N>& words) noexcept {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? words[index] : words[0];
}

// Puts "<member>: " before a nested reader's description so that the
// refusal names the record it was found in.
std::string within(std::string_view member, const std::string& description) {
  std::string out(member);
  out += ": ";
  out += description;
  return out;
}

// A member left out reads as true, matching the defaults of Notifications. One of the wrong type
// ends the read, and none of the values already read are returned.
JsonRead<Notifications> read_notifications(const RecordReader& record) {
  Notifications out;
  auto meeting = record.bool_or("meetingReminders", true);
  if (!meeting) return std::unexpected(meeting.error());
  auto finished = record.bool_or("captureFinished", true);
  if (!finished) return std::unexpected(finished.error());
  auto attention = record.bool_or("attention", true);
  if (!attention) return std::unexpected(attention.error());
  out.meetingReminders = *meeting;
  out.captureFinished = *finished;
  out.attention = *attention;
  return out;
}

// Shared by read_preferences and read_stored_preferences, so a command's argument and the nested
// object in the file follow the same rules.
JsonRead<Preferences> read_preferences_record(const RecordReader& record) {
  Preferences out;
  auto locale = record.word_or("locale", kLocaleWords, 0);
  if (!locale) return std::unexpected(locale.error());
  auto theme = record.word_or("theme", kThemeWords, 0);
  if (!theme) return std::unexpected(theme.error());
  auto pinned = record.bool_or("pinned", false);
  if (!pinned) return std::unexpected(pinned.error());
  auto compact = record.bool_or("compact", false);
  if (!compact) return std::unexpected(compact.error());
  auto notifications = record.record_if_present("notifications");
  if (!notifications) return std::unexpected(notifications.error());
  // There are two layers here: the outer result holds a mismatch, the inner one is empty when the
  // member is absent. In that case `out` keeps the default notifications, all of them on.
  if (*notifications) {
    auto read = read_notifications(**notifications);
    if (!read) return std::unexpected(within("notifications", read.error()));
    out.notifications = *read;
  }
  auto launch = record.bool_or("launchAtLogin", false);
  if (!launch) return std::unexpected(launch.error());
  // The number from word_or is used directly as the enumerator: "fr-FR" stands at index 3 of
  // kLocaleWords, and fr_FR is 3.
  out.locale = static_cast<LocalePreference>(*locale);
  out.theme = static_cast<ThemePreference>(*theme);
  out.pinned = *pinned;
  out.compact = *compact;
  out.launchAtLogin = *launch;
  return out;
}

}  // namespace

std::string_view locale_to_tag(LocalePreference locale) noexcept { return word_of(locale, kLocaleWords); }

std::string_view theme_to_word(ThemePreference theme) noexcept { return word_of(theme, kThemeWords); }

// The order of these calls fixes the order of the bytes in the file. A new member also has to be
// added to preferences_to_json and read_preferences_record, or it is lost on one of those paths.
void serialize_preferences(const Preferences& preferences, JsonWriter& writer) {
  writer.begin_object();
  writer.key("locale").string(locale_to_tag(preferences.locale));
  writer.key("theme").string(theme_to_word(preferences.theme));
  writer.key("pinned").boolean(preferences.pinned);
  writer.key("compact").boolean(preferences.compact);
  writer.key("notifications").begin_object();
  writer.key("meetingReminders").boolean(preferences.notifications.meetingReminders);
  writer.key("captureFinished").boolean(preferences.notifications.captureFinished);
  writer.key("attention").boolean(preferences.notifications.attention);
  writer.end_object();
  writer.key("launchAtLogin").boolean(preferences.launchAtLogin);
  writer.end_object();
}

json serialize_notifications(const Notifications& notifications) {
  json out = json::object();
  out["meetingReminders"] = notifications.meetingReminders;
  out["captureFinished"] = notifications.captureFinished;
  out["attention"] = notifications.attention;
  return out;
}

void serialize_str_field(json& object, std::string_view name, std::string_view value) {
  object[std::string(name)] = std::string(value);
}

// Uses the same member names and words as serialize_preferences, so read_preferences can read the
// result back. The order of the assignments has no effect on the output.
json preferences_to_json(const Preferences& preferences) {
  json out = json::object();
  out["locale"] = std::string(locale_to_tag(preferences.locale));
  out["theme"] = std::string(theme_to_word(preferences.theme));
  out["pinned"] = preferences.pinned;
  out["compact"] = preferences.compact;
  out["notifications"] = serialize_notifications(preferences.notifications);
  out["launchAtLogin"] = preferences.launchAtLogin;
  return out;
}

JsonRead<Preferences> read_preferences(const json& value) {
  auto record = read_record(value);
  if (!record) return std::unexpected(record.error());
  return read_preferences_record(*record);
}

JsonRead<StoredPreferences> read_stored_preferences(std::string_view text) {
  // Unknown members may repeat without harm; a known one given twice is
  // refused when it is read.
  auto parsed = parse_strict_json(text, StrictJsonLimits{.duplicates = DuplicateMembers::mark});
  if (!parsed) return std::unexpected(parsed.error().description);
  auto record = read_record(*parsed);
  if (!record) return std::unexpected(record.error());
  StoredPreferences out;
  auto device = record->required_string("deviceId");
  if (!device) return std::unexpected(device.error());
  auto nested = record->required_record("preferences");
  if (!nested) return std::unexpected(nested.error());
  auto preferences = read_preferences_record(*nested);
  // Prefixes add up from the inside out: a bad member of the notifications is described as
  // "preferences: notifications: " followed by the inner text.
  if (!preferences) return std::unexpected(within("preferences", preferences.error()));
  out.deviceId = std::move(*device);
  out.preferences = *preferences;
  return out;
}

std::string stored_preferences_text(const StoredPreferences& stored) {
  JsonWriter writer(128);
  writer.begin_object();
  writer.key("deviceId").string(stored.deviceId);
  writer.key("preferences");
  // Supplies the value for the key written just above, so nothing may be written between the two.
  serialize_preferences(stored.preferences, writer);
  writer.end_object();
  return writer.take();
}

AtomicWriteResult write_preferences_reporting(const std::filesystem::path& path, const StoredPreferences& stored,
                                              const AtomicWriteSeams& seams) {
  // Writing into a growing buffer cannot fail here; preferences_invalid is
  // kept for a serializer that can (the text is checked before it is saved).
  std::string text;
  // A throw while the text is built, for instance for want of memory, becomes an ordinary failure.
  // The file has not been touched at this point.
  try {
    text = stored_preferences_text(stored);
  } catch (...) {
    return std::unexpected(AtomicWriteFailure{new_command_error(errors::preferences_invalid_save)});
  }
  return write_json_atomically_reporting(path, text, seams);
}

// Reduces the detailed outcome to a plain error, for callers that need not know whether the file
// was already replaced. apply_preferences does need that and calls the reporting form.
Result<void> write_preferences(const std::filesystem::path& path, const StoredPreferences& stored) {
  return plain_write_result(write_preferences_reporting(path, stored));
}

Result<StoredPreferences> load_or_create_preferences(const std::filesystem::path& path) {
  std::string text;
  // A link in the file's place is read through, as dotfile managers leave
  // it; a link to nothing is a missing file. Every write replaces the link
  // itself with a file of its own (the atomic writer renames over it).
  switch (read_regular_file(path, text, FinalLink::follow)) {
    case FileRead::failed:
      // Kept apart from a missing file: creating defaults here would replace a file that exists
      // but could not be read, and with it the device id.
      return fail(kPreferencesUnavailable);
    case FileRead::missing: {
      const auto device = uuid_v4();
      if (!device) return fail(errors::preferences_invalid_save);
      StoredPreferences created{*device, Preferences{}};
      // The new record is returned only after a successful write, so the caller does not go on
      // with a device id whose saving was reported as failed.
      if (auto written = write_preferences(path, created); !written) return std::unexpected(written.error());
      return created;
    }
    case FileRead::ok:
      break;
  }
  auto stored = read_stored_preferences(text);
  // The reader's description is dropped, and the caller sees only the general error. Returning
  // here also keeps the invalid file from being overwritten with defaults.
  if (!stored) return fail(errors::preferences_invalid_read);
  return std::move(*stored);
}

}  // namespace lumivare
