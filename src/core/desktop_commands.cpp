/*
 * Carries out the desktop commands: each body reads its arguments, hands the work to the window,
 * preferences, menu or update code, and turns the outcome into a CommandReply. All but the update
 * check run at once on the main thread and are given the application handle; the check is a
 * coroutine that finds the handle in its context. The context menu and the language change share
 * the menu slots of CoreState, which stay empty until start-up fills them. Nothing here can be
 * invoked until register_desktop_commands has bound the bodies.
 */
#include "core/desktop_commands.hpp"

#include <system_error>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "core/app_state.hpp"
#include "core/companion_window.hpp"
#include "core/core_state.hpp"
#include "core/menu.hpp"
#include "core/preferences_apply.hpp"
#include "core/quit_guard.hpp"
#include "core/update_check.hpp"

namespace lumivare {
namespace {

using json = nlohmann::json;

constexpr ErrorText kLocaleInvalid{"locale_invalid", "Choose a supported application language."};
constexpr ErrorText kLicensesUnavailable{"licenses_unavailable",
                                         "Licenses could not be opened. Try again or reinstall Lumivare."};

// Success becomes JSON null, the NullReply of the command rows; an error becomes the rejection the
// page receives.
CommandReply null_or(const Result<void>& outcome) {
  if (!outcome) return std::unexpected(Rejection(outcome.error()));
  return json(nullptr);
}

// The same for an operation that yields a value: the value is dropped, and the page learns only
// that it succeeded.
template <class T>
CommandReply null_or(const Result<T>& outcome) {
  if (!outcome) return std::unexpected(Rejection(outcome.error()));
  return json(nullptr);
}

CommandReply native_state() { return std::unexpected(Rejection(new_command_error(errors::native_state_unavailable))); }

CommandReply desktop_hide(CommandContext& context, shell::AppHandle& app) {
  (void)context;
  return null_or(hide_companion_window(app));
}

CommandReply desktop_set_compact(CommandContext& context, shell::AppHandle& app) {
  auto compact = context.args.boolean("compact");
  if (!compact) return std::unexpected(compact.error());
  // context.state may be dereferenced because this command's row says with_state; changing the row
  // to without_state would break that.
  return null_or(set_compact_mode(app, *context.state, *compact));
}

CommandReply desktop_set_pin(CommandContext& context, shell::AppHandle& app) {
  auto pinned = context.args.boolean("pinned");
  if (!pinned) return std::unexpected(pinned.error());
  // The edit touches one member, so the other preferences keep their stored values. The flag is
  // captured by value and does not depend on `pinned` living on.
  return null_or(
      change_preferences(app, *context.state, [on = *pinned](Preferences& preferences) { preferences.pinned = on; }));
}

CommandReply desktop_set_theme(CommandContext& context, shell::AppHandle& app) {
  auto theme = context.args.word("theme", kThemeWords);
  if (!theme) return std::unexpected(theme.error());
  ThemePreference chosen = ThemePreference::system;
  // The position in kThemeWords is cast straight to ThemePreference, so the words must stand in
  // the order of the enumerators: the word at index 1 becomes the enumerator of value 1. word()
  // has already rejected anything outside the list, so a match is certain and the initial value is
  // replaced.
  for (std::size_t i = 0; i < kThemeWords.size(); ++i) {
    if (kThemeWords[i] == *theme) chosen = static_cast<ThemePreference>(i);
  }
  return null_or(
      change_preferences(app, *context.state, [chosen](Preferences& preferences) { preferences.theme = chosen; }));
}

CommandReply desktop_set_preferences(CommandContext& context, shell::AppHandle& app) {
  auto requested = context.args.record<Preferences>("preferences", &read_preferences);
  if (!requested) return std::unexpected(requested.error());
  // The reply is built from what apply_preferences returns, not from the request, so the page
  // should take over the reply.
  auto applied = apply_preferences(app, *context.state, *requested);
  if (!applied) return std::unexpected(Rejection(applied.error()));
  // A record: its members keep their declared order in the reply.
  JsonWriter writer;
  serialize_preferences(*applied, writer);
  return ReplyValue::record(writer.take());
}

CommandReply desktop_quit(CommandContext& context, shell::AppHandle& app) {
  (void)context;
  request_quit(app);
  // Null says that the quit was requested, not that the program has ended.
  return json(nullptr);
}

CommandReply desktop_open_legal(CommandContext& context, shell::AppHandle& app) {
  auto kind = context.args.text("kind");
  if (!kind) return std::unexpected(kind.error());
  std::string_view address;
  // The page sends a word and the address comes from constants here; any other word, such as
  // "cookies", is answered with invalid_link_legal and opens nothing.
  if (*kind == "privacy") {
    address = kPrivacyPage;
  } else if (*kind == "terms") {
    address = kTermsPage;
  } else {
    return std::unexpected(Rejection(new_command_error(errors::invalid_link_legal)));
  }
  if (!app.open_url(address)) {
    return std::unexpected(Rejection(new_command_error(errors::browser_unavailable)));
  }
  return json(nullptr);
}

CommandReply desktop_open_licenses(CommandContext& context, shell::AppHandle& app) {
  (void)context;
  return null_or(open_licenses(app, resource_directory()));
}

CommandReply desktop_show_context_menu(CommandContext& context, shell::AppHandle& app) {
  (void)context;
  const auto core = installed_core_state(app);
  // Both the core state and its menu slot may still be empty during start-up; either case gets the
  // same native_state answer as a failed lock or popup.
  const auto shared = core ? core->context_menu.get() : nullptr;
  if (!shared) return native_state();
  std::shared_ptr<shell::Menu> menu;
  {
    // The lock is held only to copy the pointer. The copy keeps this menu alive while it is popped
    // up, even if set_effective_locale stores another one meanwhile.
    auto guard = shared->menu.lock();
    if (!guard) return native_state();
    menu = **guard;
  }
  shell::Window* window = app.get_window(kMainWindow);
  if (window == nullptr || !menu) return native_state();
  if (!shell::popup_menu(menu, *window)) return native_state();
  return json(nullptr);
}

CommandReply desktop_set_effective_locale(CommandContext& context, shell::AppHandle& app) {
  auto locale = context.args.text("locale");
  if (!locale) return std::unexpected(locale.error());
  return null_or(set_effective_locale(app, *locale));
}

runtime::Task<CommandReply> desktop_check_updates(CommandContext& context) {
  // Named arguments: g++ 12 mishandles temporaries inside a co_await
  // expression.
  AppConfig config = context.state->config;
  // Must be made before config is moved into the call below. The state's own configuration is
  // untouched, since config is a copy.
  UpdateSettings settings = update_settings(config);
  // Without an application handle, default-constructed rules are used instead of those in the
  // application's context.
  const UpdaterRules rules =
      context.app != nullptr ? read_updater_rules(context.app->context().updater) : UpdaterRules{};
  auto reply = co_await check_for_updates(std::move(config), std::move(settings), rules);
  if (!reply) co_return std::unexpected(Rejection(reply.error()));
  co_return std::move(*reply);
}

}  // namespace

// For /usr/bin/lumivare, looks for kInstalledResources under /usr, and falls back to /usr/bin when
// that is no directory. An error while looking counts as not found, and an empty path gives an
// empty result.
std::filesystem::path resource_directory_of(const std::filesystem::path& executable) {
  if (executable.empty()) return {};
  std::filesystem::path folder = executable.parent_path();
  std::filesystem::path installed = folder.parent_path() / kInstalledResources;
  std::error_code error;
  if (std::filesystem::is_directory(installed, error)) return installed;
  return folder;
}

std::filesystem::path resource_directory() {
  std::error_code error;
  // The link names the running executable itself, whatever the working directory or the way it was
  // launched. Failure gives an empty path, which open_licenses reports as licenses_unavailable.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return resource_directory_of(executable);
}

Result<void> open_licenses(shell::AppHandle& app, const std::filesystem::path& resources) {
  if (resources.empty()) return fail(kLicensesUnavailable);
  const std::filesystem::path notices = resources / kLicensesFile;
  std::error_code error;
  if (!std::filesystem::is_regular_file(notices, error) || error) return fail(kLicensesUnavailable);
  const std::string text = notices.string();
  // A Linux path may hold any bytes, but this one is passed on as text.
  if (!is_valid_utf8(text)) return fail(kLicensesUnavailable);
  if (!app.open_path(text)) return fail(kLicensesUnavailable);
  return {};
}

// Rebuilds the menu in the new language, gives it to the tray icon and the context menu, and
// records the locale last. A failure on the way leaves the old tag in place, so asking for the
// same locale again repeats the work instead of stopping at the equality check.
Result<void> set_effective_locale(shell::AppHandle& app, std::string_view locale) {
  if (!is_supported_locale(locale)) return fail(kLocaleInvalid);
  const auto core = installed_core_state(app);
  const auto menu_locale = core ? core->menu_locale.get() : nullptr;
  const auto context_menu = core ? core->context_menu.get() : nullptr;
  if (!menu_locale || !context_menu) return fail(errors::native_state_unavailable);
  // Held to the end, so that two changes of language never interleave.
  auto tag = menu_locale->tag.lock_or_error();
  if (!tag) return std::unexpected(tag.error());
  // Already in this language: a success, without building a menu.
  if (**tag == locale) return {};

  auto menu = build_app_menu(app, locale);
  if (!menu) return fail(errors::native_state_unavailable);
  // Having no tray icon is no failure; the step is skipped and the context menu still changes.
  if (shell::has_tray_icon(app, kTrayId) && !shell::set_tray_menu(app, kTrayId, *menu)) {
    return fail(errors::native_state_unavailable);
  }
  {
    // Taken while the tag's lock is held. Code that needs both locks must keep this order, tag
    // before menu, or two threads could wait for each other.
    auto stored = context_menu->menu.lock_or_error();
    if (!stored) return std::unexpected(stored.error());
    **stored = *menu;
  }
  **tag = std::string(locale);
  return {};
}

// call_app marks the bodies that take the application handle as a second parameter. A new body
// needs its row in command_rows.hpp first, since bind is given the CommandId made from it.
void register_desktop_commands(CommandRegistry& registry) {
  registry.bind<CommandId::desktop_check_updates>(&desktop_check_updates);
  registry.bind<CommandId::desktop_hide>(&desktop_hide, call_app);
  registry.bind<CommandId::desktop_open_legal>(&desktop_open_legal, call_app);
  registry.bind<CommandId::desktop_open_licenses>(&desktop_open_licenses, call_app);
  registry.bind<CommandId::desktop_quit>(&desktop_quit, call_app);
  registry.bind<CommandId::desktop_set_compact>(&desktop_set_compact, call_app);
  registry.bind<CommandId::desktop_set_effective_locale>(&desktop_set_effective_locale, call_app);
  registry.bind<CommandId::desktop_set_pin>(&desktop_set_pin, call_app);
  registry.bind<CommandId::desktop_set_preferences>(&desktop_set_preferences, call_app);
  registry.bind<CommandId::desktop_set_theme>(&desktop_set_theme, call_app);
  registry.bind<CommandId::desktop_show_context_menu>(&desktop_show_context_menu, call_app);
}

}  // namespace lumivare
