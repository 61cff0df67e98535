#pragma once
// The program's menu of actions, shown by the tray icon and as the context
// menu of the companion window, in the user's language.

#include <array>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_error.hpp"
#include "base/guarded.hpp"
#include "core/preferences.hpp"
#include "shell/app_handle.hpp"
#include "shell/menu.hpp"

namespace lumivare {

inline constexpr std::string_view kTrayId = "lumivare";
inline constexpr std::string_view kTrayTooltip = "Lumivare";
inline constexpr std::string_view kMenuFallbackLocale = "en-US";

// The six tags, by exact comparison; "system" is not a tag.
bool is_supported_locale(std::string_view tag) noexcept;

// The menu's locale at start-up: the stored locale preference when it is a
// supported tag, otherwise "en-US".
std::string menu_locale_for(LocalePreference locale);

// The eleven entries in order: labels translated for `locale`, U+2026
// appended where the item opens something that asks for more.
std::vector<shell::MenuEntrySpec> app_menu_entries(std::string_view locale);

// The menu of app_menu_entries, or the shell's error.
shell::ShellResult<std::shared_ptr<shell::Menu>> build_app_menu(shell::AppHandle& app, std::string_view locale);

// The menu as shown and its locale, installed with the core's state once
// at start-up (core_state.hpp).
struct ContextMenu {
  explicit ContextMenu(std::shared_ptr<shell::Menu> initial) : menu(std::move(initial)) {}
  Guarded<std::shared_ptr<shell::Menu>> menu;
};
struct MenuLocale {
  explicit MenuLocale(std::string initial) : tag(std::move(initial)) {}
  Guarded<std::string> tag;
};

// Start-up's menu steps: the locale of the stored preference ("en-US" when
// the preferences are poisoned or the tag is not supported), the menu,
// MenuLocale and ContextMenu installed with the core's state (each only when
// none is yet), then the tray icon. AppState must be installed. Fails with the shell's text
// when the menu cannot be built.
std::expected<void, std::string> install_app_menu(shell::AppHandle& app);

// Builds the tray icon with the menu; on success sets the tray flag of the
// state. A failure is silent: the program runs without a tray.
void build_app_tray_icon(shell::AppHandle& app, const std::shared_ptr<shell::Menu>& menu);

// The handler for every menu event, from the tray menu or the context menu.
void on_menu_event(shell::AppHandle& app, std::string_view id);

}  // namespace lumivare
