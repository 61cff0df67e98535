/*
 * Turns a fixed table of rows into the menu shared by the tray icon and the context menu, and
 * carries out the entry chosen from it. At start-up install_app_menu picks the locale, builds the
 * menu, stores both and passes the same menu object to the tray. The row ids link the two halves:
 * they go into the menu entries and come back as the id given to on_menu_event.
 */
#include "core/menu.hpp"

#include "core/app_state.hpp"
#include "core/app_state_access.hpp"
#include "core/companion_window.hpp"
#include "core/core_state.hpp"
#include "core/quit_guard.hpp"
#include "shell/events.hpp"
#include "translations/menu_labels.hpp"

namespace lumivare {
namespace {

struct MenuRow {
  std::string_view id;  // empty for a separator
  std::string_view english;
  // Kept apart from the label so that the translation lookup receives the bare English text.
  bool ellipsis;
  std::string_view accelerator;
};

// The ids are repeated as literals in on_menu_event, so one renamed only here would do nothing
// when chosen. The size must match the rows: a larger number would add blank rows, which turn into
// separators.
constexpr std::array<MenuRow, 11> kMenu = {{
    {"activity", "Show Lumivare", false, ""},
    {"record", "Record audio", true, "CmdOrCtrl+Shift+R"},
    {"upload", "Upload documents", true, ""},
    {"ask", "Ask Lumivare", true, ""},
    {"hide", "Hide companion", false, "CmdOrCtrl+W"},
    {"", "", false, ""},
    {"settings", "Settings", true, "CmdOrCtrl+,"},
    {"about", "About Lumivare", false, ""},
    {"check-updates", "Check for updates", true, ""},
    {"", "", false, ""},
    {"quit", "Quit Lumivare", false, "CmdOrCtrl+Q"},
}};

constexpr std::array<std::string_view, 6> kSupportedLocales = {"en-US", "es-ES", "fr-FR", "de-DE", "hi-IN", "ar-SA"};

constexpr std::string_view kEllipsis = "\u2026";

}  // namespace

bool is_supported_locale(std::string_view tag) noexcept {
  // Neither "es" nor "es-es" matches "es-ES".
  for (std::string_view supported : kSupportedLocales) {
    if (supported == tag) return true;
  }
  return false;
}

std::string menu_locale_for(LocalePreference locale) {
  const std::string_view tag = locale_to_tag(locale);
  return std::string(is_supported_locale(tag) ? tag : kMenuFallbackLocale);
}

std::vector<shell::MenuEntrySpec> app_menu_entries(std::string_view locale) {
  std::vector<shell::MenuEntrySpec> entries;
  entries.reserve(kMenu.size());
  for (const MenuRow& row : kMenu) {
    if (row.id.empty()) {
      entries.emplace_back(shell::MenuSeparatorSpec{});
      continue;
    }
    std::string label = translate_menu_label(locale, row.english);
    // Appended after translation, so the lookup key is "Settings", without the ellipsis.
    if (row.ellipsis) label += kEllipsis;
    entries.emplace_back(shell::MenuItemSpec{std::string(row.id), std::move(label), std::string(row.accelerator)});
  }
  return entries;
}

shell::ShellResult<std::shared_ptr<shell::Menu>> build_app_menu(shell::AppHandle& app, std::string_view locale) {
  return shell::build_menu(app, app_menu_entries(locale));
}

std::expected<void, std::string> install_app_menu(shell::AppHandle& app) {
  AppState& state = app_state_of(app);
  const auto core = installed_core_state(app);
  std::string locale(kMenuFallbackLocale);
  if (state.preferences) {
    // Absent preferences also leave the fallback in place. The guard ends with this statement, so
    // the lock is not held while the menu is built.
    if (auto guard = state.preferences->lock()) locale = menu_locale_for((*guard)->preferences.locale);
  }
  // Built before anything is installed, so a failure leaves no locale, context menu or tray icon
  // behind.
  auto menu = build_app_menu(app, locale);
  if (!menu) return std::unexpected(menu.error().message);
  (void)core->menu_locale.install(std::make_shared<MenuLocale>(locale));
  (void)core->context_menu.install(std::make_shared<ContextMenu>(*menu));
  build_app_tray_icon(app, *menu);
  return {};
}

void build_app_tray_icon(shell::AppHandle& app, const std::shared_ptr<shell::Menu>& menu) {
  shell::TrayIconSpec icon;
  icon.id = std::string(kTrayId);
  icon.tooltip = std::string(kTrayTooltip);
  icon.menu = menu;
  // The indicator reports no double click; its secondary activation (a
  // middle click) is the nearest, and brings the companion forward.
  icon.secondary_activation_item = "activity";
  // A failure leaves the flag as it was.
  if (shell::build_tray_icon(app, std::move(icon))) app_state_of(app).tray_available.store(true);
}

void on_menu_event(shell::AppHandle& app, std::string_view id) {
  if (id == "activity" || id == "record" || id == "upload" || id == "ask" || id == "settings" || id == "about") {
    // These ids double as the view names handed to the companion window. An id that matches no
    // branch is ignored.
    open_companion_view(app, id);
  } else if (id == "hide") {
    (void)hide_companion_window(app);
  } else if (id == "quit") {
    request_quit(app);
  } else if (id == "check-updates") {
    // There is no view named after this entry, so "about" is opened first and the event follows.
    open_companion_view(app, "about");
    (void)shell::emit_signal_event(app, "desktop:check-updates");
  }
}

}  // namespace lumivare
