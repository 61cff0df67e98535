#pragma once
// The native side of shell::Menu, shared by the menu and tray sources.

#include <gtk/gtk.h>

#include <map>
#include <string>
#include <string_view>

#include "base/glib_owners.hpp"
#include "shell/menu.hpp"

namespace lumivare::shell::detail {

class NativeMenu final : public Menu {
 public:
  // Takes a reference of its own to the (floating) menu, and gives it an
  // accelerator group of its own.
  explicit NativeMenu(GtkMenu* menu) noexcept;
  ~NativeMenu() override;
  NativeMenu(const NativeMenu&) = delete;
  NativeMenu& operator=(const NativeMenu&) = delete;

  GtkMenu* gtk_menu() const noexcept { return menu_.get(); }
  GtkAccelGroup* accelerators() const noexcept { return accelerators_.get(); }
  void add_item(std::string id, GtkWidget* item) { items_.emplace(std::move(id), item); }
  // The item with that id, or null; owned by the menu.
  GtkWidget* item(std::string_view id) const;

 private:
  GObjectPtr<GtkMenu> menu_;
  GObjectPtr<GtkAccelGroup> accelerators_;
  std::map<std::string, GtkWidget*, std::less<>> items_;
};

}  // namespace lumivare::shell::detail
