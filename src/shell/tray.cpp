// The tray icon: a StatusNotifierItem through the app-indicator library,
// loaded at run time so that the program starts without it.

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "base/glib_owners.hpp"
#include "shell/detail/main_thread.hpp"
#include "shell/detail/native_menu.hpp"
#include "shell/detail/shell_app.hpp"
#include "shell/detail/tray_icons.hpp"
#include "shell/menu.hpp"

namespace lumivare::shell {
namespace {

// The library's entry points, resolved by name. The indicator is a GObject;
// its functions take it as a plain pointer.
struct IndicatorLibrary {
  using New = void* (*)(const char* id, const char* icon_name, int category);
  using SetStatus = void (*)(void* indicator, int status);
  using SetMenu = void (*)(void* indicator, GtkMenu* menu);
  using SetText = void (*)(void* indicator, const char* text);
  using SetIconFull = void (*)(void* indicator, const char* icon_name, const char* description);
  using SetWidget = void (*)(void* indicator, GtkWidget* widget);

  void* handle = nullptr;
  New create = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetText set_title = nullptr;
  SetText set_icon_theme_path = nullptr;
  SetIconFull set_icon_full = nullptr;
  SetWidget set_secondary_activate_target = nullptr;
};

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

// Loaded once and kept for the life of the process.
const IndicatorLibrary* indicator_library() {
  static const IndicatorLibrary* loaded = []() -> const IndicatorLibrary* {
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
      void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) continue;
      auto* library = new IndicatorLibrary;
      library->handle = handle;
      const auto resolve = [handle](auto& slot, const char* symbol) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, symbol));
        return slot != nullptr;
      };
      const bool complete =
          resolve(library->create, "app_indicator_new") && resolve(library->set_status, "app_indicator_set_status") &&
          resolve(library->set_menu, "app_indicator_set_menu") &&
          resolve(library->set_title, "app_indicator_set_title") &&
          resolve(library->set_icon_theme_path, "app_indicator_set_icon_theme_path") &&
          resolve(library->set_icon_full, "app_indicator_set_icon_full") &&
          resolve(library->set_secondary_activate_target, "app_indicator_set_secondary_activate_target");
      if (complete) return library;
      delete library;
      ::dlclose(handle);
    }
    return nullptr;
  }();
  return loaded;
}

using detail::TrayIcon;
using detail::TrayIcons;

// The application's own tray icons; a handle that is not the shell's
// running application shows none.
TrayIcons* tray_icons(AppHandle& app) {
  auto* shell_app = dynamic_cast<detail::ShellApp*>(&app);
  return shell_app != nullptr ? &shell_app->tray_icons() : nullptr;
}

TrayIcon* find_tray_icon(AppHandle& app, std::string_view id) {
  TrayIcons* icons = tray_icons(app);
  if (icons == nullptr) return nullptr;
  const auto found = icons->find(id);
  return found != icons->end() ? &found->second : nullptr;
}

// Writes the window icon as a PNG into a private folder, for the indicator,
// which takes icons by name from a theme path. Answers the folder.
std::optional<std::filesystem::path> write_icon(const WindowIcon& icon, const std::string& name) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return std::nullopt;
  }
  const char* runtime = g_get_user_runtime_dir();
  std::string pattern = std::string(runtime != nullptr ? runtime : "/tmp") + "/lumivare-tray-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  const std::filesystem::path folder(pattern);
  const auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                               static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
  const std::filesystem::path file = folder / (name + ".png");
  if (!pixbuf || gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", nullptr, nullptr) != TRUE) {
    // Nothing of a failed save stays behind.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return std::nullopt;
  }
  return folder;
}

void point_secondary_activation(const IndicatorLibrary& library, TrayIcon& icon) {
  auto* native = dynamic_cast<detail::NativeMenu*>(icon.menu.get());
  if (native == nullptr || icon.secondary_activation_item.empty()) return;
  if (GtkWidget* item = native->item(icon.secondary_activation_item)) {
    library.set_secondary_activate_target(icon.indicator, item);
  }
}

}  // namespace

ShellResult<void> build_tray_icon(AppHandle& app, TrayIconSpec request) {
  return detail::call_on_main([&]() -> ShellResult<void> {
    const IndicatorLibrary* library = indicator_library();
    if (library == nullptr) return shell_failure("no app-indicator library could be loaded");
    auto* native = dynamic_cast<detail::NativeMenu*>(request.menu.get());
    if (native == nullptr) return shell_failure("the tray icon needs a built menu");
    TrayIcons* icons = tray_icons(app);
    if (icons == nullptr) return shell_failure("this application shows no tray icons");
    if (icons->contains(request.id)) return shell_failure("a tray icon with id `" + request.id + "` exists");

    const std::string icon_name = request.id + "-tray";
    std::optional<std::filesystem::path> icon_folder;
    if (request.window_icon) icon_folder = write_icon(app.context().icon, icon_name);
    // Without an icon of its own the item shows a generic themed one.
    void* indicator = library->create(request.id.c_str(), icon_folder ? icon_name.c_str() : "application-x-executable",
                                      kCategoryApplicationStatus);
    if (indicator == nullptr) return shell_failure("the tray icon could not be built");
    if (icon_folder) {
      // With no StatusNotifierWatcher on the bus the indicator falls back to
      // a GtkStatusIcon, and on every change looks for its theme path in the
      // default icon theme's search path with a loop that reads past the
      // end of that list when the path is not in it (the word after the
      // list's end happens to stop it under glibc's allocator; under
      // AddressSanitizer's it walks on until it faults). Putting the folder
      // on the search path first makes the loop find it inside the list.
      gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_folder->c_str());
      library->set_icon_theme_path(indicator, icon_folder->c_str());
      library->set_icon_full(indicator, icon_name.c_str(), request.tooltip.c_str());
    }
    // The nearest the indicator has to a tooltip.
    library->set_title(indicator, request.tooltip.c_str());
    library->set_menu(indicator, native->gtk_menu());
    library->set_status(indicator, kStatusActive);

    TrayIcon icon{indicator, request.menu, request.secondary_activation_item};
    point_secondary_activation(*library, icon);
    icons->emplace(request.id, std::move(icon));
    return {};
  });
}

bool has_tray_icon(AppHandle& app, std::string_view id) {
  return detail::call_on_main([&] { return find_tray_icon(app, id) != nullptr; });
}

ShellResult<void> set_tray_menu(AppHandle& app, std::string_view id, const std::shared_ptr<Menu>& menu) {
  return detail::call_on_main([&]() -> ShellResult<void> {
    const IndicatorLibrary* library = indicator_library();
    TrayIcon* icon = find_tray_icon(app, id);
    if (library == nullptr || icon == nullptr) return shell_failure("no tray icon `" + std::string(id) + "`");
    auto* native = dynamic_cast<detail::NativeMenu*>(menu.get());
    if (native == nullptr) return shell_failure("the tray icon needs a built menu");
    // The indicator looks at its secondary target while it swaps menus, and
    // that item belongs to the old menu: drop it first, point at the new
    // menu's item after, and only then let the old menu go.
    library->set_secondary_activate_target(icon->indicator, nullptr);
    library->set_menu(icon->indicator, native->gtk_menu());
    std::shared_ptr<Menu> old = std::exchange(icon->menu, menu);
    point_secondary_activation(*library, *icon);
    old.reset();
    return {};
  });
}

}  // namespace lumivare::shell
