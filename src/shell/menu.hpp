#pragma once
// Native menus and the tray icon. A menu is built from a flat list of items
// and separators; choosing an item calls the application's menu-event
// handler with the item's id. The same menu can be the tray icon's menu and
// be popped up as a context menu over a window.
//
// The tray icon is a StatusNotifierItem through libayatana-appindicator3
// (libappindicator3 as a fallback), loaded at run time: without either the
// program runs without a tray. The indicator has no tooltip and reports no
// clicks of its own: the tooltip text becomes the item's title, and the
// indicator's secondary activation (a middle click) chooses one menu item.
//
// Every function may be called from any thread; the work is done on the
// main thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/shell_error.hpp"

namespace lumivare::shell {

struct MenuItemSpec {
  std::string id;
  std::string label;
  // Shown beside the label, e.g. "CmdOrCtrl+Shift+R"; empty for none.
  std::string accelerator;
};

struct MenuSeparatorSpec {};

using MenuEntrySpec = std::variant<MenuItemSpec, MenuSeparatorSpec>;

// A built menu. Handles share one native menu, which is released on the
// main thread when the last handle goes.
class Menu {
 public:
  virtual ~Menu() = default;
};

// Fails for an accelerator that cannot be read, or when the toolkit cannot
// build an item.
ShellResult<std::shared_ptr<Menu>> build_menu(AppHandle& app, const std::vector<MenuEntrySpec>& entries);

// Pops the menu up over `window` at the pointer's current position.
ShellResult<void> popup_menu(const std::shared_ptr<Menu>& menu, Window& window);

struct TrayIconSpec {
  std::string id;
  std::string tooltip;
  std::shared_ptr<Menu> menu;
  // The item that the indicator's secondary activation chooses; empty for
  // none.
  std::string secondary_activation_item;
  // Uses the application's window icon when the context has one.
  bool window_icon = true;
};

// Builds and shows the tray icon; it stays registered with the application
// under its id. Fails when no indicator library can be loaded.
ShellResult<void> build_tray_icon(AppHandle& app, TrayIconSpec request);

bool has_tray_icon(AppHandle& app, std::string_view id);

// Replaces the menu of the tray icon with that id.
ShellResult<void> set_tray_menu(AppHandle& app, std::string_view id, const std::shared_ptr<Menu>& menu);

// Parses an accelerator such as "CmdOrCtrl+Shift+R" or "CmdOrCtrl+,":
// modifiers (CmdOrCtrl, CommandOrControl, Ctrl, Control, Shift, Alt,
// Super) joined by "+", then one key. False when it cannot be read.
struct Accelerator {
  unsigned key = 0;        // a GDK key value
  unsigned modifiers = 0;  // GDK modifier bits
};
ShellResult<Accelerator> parse_accelerator(std::string_view text);

}  // namespace lumivare::shell
