#pragma once
// The desktop_* commands through which the web interface steers the desktop
// side (window, preferences, quitting, legal pages and licence notices, the
// context menu, the menus' language) and desktop_check_updates.

#include <filesystem>
#include <string_view>

#include "base/command_error.hpp"
#include "core/dispatcher.hpp"
#include "shell/app_handle.hpp"

namespace lumivare {

inline constexpr std::string_view kPrivacyPage = "https://www.lumivare.invalid/privacy";
inline constexpr std::string_view kTermsPage = "https://www.lumivare.invalid/terms";
inline constexpr std::string_view kLicensesFile = "THIRD_PARTY_NOTICES.txt";

// Adds the bodies of desktop_check_updates, desktop_hide, desktop_open_legal,
// desktop_open_licenses, desktop_quit, desktop_set_compact,
// desktop_set_effective_locale, desktop_set_pin, desktop_set_preferences,
// desktop_set_theme and desktop_show_context_menu.
void register_desktop_commands(CommandRegistry& registry);

// Where an installed program keeps its resources, relative to the folder
// above its executable's ($prefix/bin/lumivare finds $prefix/share/lumivare).
inline constexpr std::string_view kInstalledResources = "share/lumivare";

// The folder of the program's resources for the executable at `executable`:
// share/lumivare beside the executable's folder where that exists (an
// installed program, wherever it was installed to), otherwise the
// executable's own folder (a build tree, where the build leaves the
// resources beside the program).
std::filesystem::path resource_directory_of(const std::filesystem::path& executable);

// The resource folder of the running executable (/proc/self/exe).
std::filesystem::path resource_directory();

// The steps of desktop_open_licenses, with the resource folder given.
Result<void> open_licenses(shell::AppHandle& app, const std::filesystem::path& resources);

// desktop_set_effective_locale's steps.
Result<void> set_effective_locale(shell::AppHandle& app, std::string_view locale);

}  // namespace lumivare
