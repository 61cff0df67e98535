#include "shell/menu.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "base/text.hpp"
#include "shell/detail/main_thread.hpp"
#include "shell/detail/native_menu.hpp"
#include "shell/detail/shell_app.hpp"

namespace lumivare::shell {
namespace detail {
namespace {

struct ItemActivation {
  AppHandle* app;
  std::string id;
};

void free_activation(gpointer data, GClosure*) { delete static_cast<ItemActivation*>(data); }

// Hands the chosen id to the program's menu-event handler.
void on_item_activate(GtkMenuItem*, gpointer data) {
  const auto* activation = static_cast<const ItemActivation*>(data);
  try {
    auto* shell_app = dynamic_cast<ShellApp*>(activation->app);
    if (shell_app != nullptr && shell_app->builder().on_menu_event) {
      shell_app->builder().on_menu_event(*activation->app, activation->id);
    }
  } catch (...) {
    // Nothing may unwind into GTK.
  }
}

}  // namespace

NativeMenu::NativeMenu(GtkMenu* menu) noexcept
    : menu_(GObjectPtr<GtkMenu>::adopt(GTK_MENU(g_object_ref_sink(menu)))),
      accelerators_(GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new())) {
  gtk_menu_set_accel_group(menu_.get(), accelerators_.get());
}

NativeMenu::~NativeMenu() {
  // GTK objects are released on the main thread only.
  auto release = [menu = std::move(menu_), accelerators = std::move(accelerators_)]() mutable {
    gtk_widget_destroy(GTK_WIDGET(menu.get()));
    menu.reset();
    accelerators.reset();
  };
  if (on_main_thread()) {
    release();
  } else {
    post_to_main(std::move(release));
  }
}

GtkWidget* NativeMenu::item(std::string_view id) const {
  const auto found = items_.find(id);
  return found == items_.end() ? nullptr : found->second;
}

}  // namespace detail

ShellResult<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto plus = rest.find('+', 1);  // a lone "+" is the key itself
    const std::string_view part = rest.substr(0, plus);
    const bool last = plus == std::string_view::npos;
    if (!last) {
      if (equal_ignoring_ascii_case(part, "CmdOrCtrl") || equal_ignoring_ascii_case(part, "CommandOrControl") ||
          equal_ignoring_ascii_case(part, "Ctrl") || equal_ignoring_ascii_case(part, "Control")) {
        out.modifiers |= GDK_CONTROL_MASK;
      } else if (equal_ignoring_ascii_case(part, "Shift")) {
        out.modifiers |= GDK_SHIFT_MASK;
      } else if (equal_ignoring_ascii_case(part, "Alt")) {
        out.modifiers |= GDK_MOD1_MASK;
      } else if (equal_ignoring_ascii_case(part, "Super")) {
        out.modifiers |= GDK_SUPER_MASK;
      } else {
        return shell_failure("unknown accelerator modifier `" + std::string(part) + "`");
      }
      rest.remove_prefix(plus + 1);
      continue;
    }
    if (part.size() == 1 && static_cast<unsigned char>(part[0]) > 0x20 && static_cast<unsigned char>(part[0]) < 0x7f) {
      // The key's lower-case form in ASCII, as in every locale: "I" is "i"
      // under a Turkish one too.
      out.key = gdk_unicode_to_keyval(static_cast<unsigned char>(ascii_lowercase(part)[0]));
    } else {
      out.key = gdk_keyval_from_name(std::string(part).c_str());
      if (out.key == GDK_KEY_VoidSymbol || out.key == 0) {
        return shell_failure("unknown accelerator key `" + std::string(part) + "`");
      }
    }
    return out;
  }
  return shell_failure("empty accelerator");
}

ShellResult<std::shared_ptr<Menu>> build_menu(AppHandle& app, const std::vector<MenuEntrySpec>& entries) {
  return detail::call_on_main([&]() -> ShellResult<std::shared_ptr<Menu>> {
    auto menu = std::make_shared<detail::NativeMenu>(GTK_MENU(gtk_menu_new()));
    for (const auto& entry : entries) {
      if (std::holds_alternative<MenuSeparatorSpec>(entry)) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu->gtk_menu()), gtk_separator_menu_item_new());
        continue;
      }
      const auto& item_spec_entry = std::get<MenuItemSpec>(entry);
      GtkWidget* item = gtk_menu_item_new_with_label(item_spec_entry.label.c_str());
      if (item == nullptr) return shell_failure("the menu item `" + item_spec_entry.id + "` could not be built");
      // Owned by the menu from here on, so a failure below releases it.
      gtk_menu_shell_append(GTK_MENU_SHELL(menu->gtk_menu()), item);
      if (!item_spec_entry.accelerator.empty()) {
        const auto accelerator = parse_accelerator(item_spec_entry.accelerator);
        if (!accelerator) return std::unexpected(accelerator.error());
        // The menu's own accelerator group, attached to no window: the keys
        // are shown beside the label (and exported with the tray's menu)
        // without binding them anywhere.
        gtk_widget_add_accelerator(item, "activate", menu->accelerators(), accelerator->key,
                                   static_cast<GdkModifierType>(accelerator->modifiers), GTK_ACCEL_VISIBLE);
      }
      g_signal_connect_data(item, "activate", G_CALLBACK(detail::on_item_activate),
                            new detail::ItemActivation{&app, item_spec_entry.id}, detail::free_activation,
                            GConnectFlags{});
      menu->add_item(item_spec_entry.id, item);
    }
    // The indicator exports only visible items.
    gtk_widget_show_all(GTK_WIDGET(menu->gtk_menu()));
    return std::shared_ptr<Menu>(std::move(menu));
  });
}

ShellResult<void> popup_menu(const std::shared_ptr<Menu>& menu, Window& window) {
  return detail::call_on_main([&]() -> ShellResult<void> {
    auto* native = dynamic_cast<detail::NativeMenu*>(menu.get());
    auto* shell_window = dynamic_cast<detail::ShellWindow*>(&window);
    if (native == nullptr || shell_window == nullptr || shell_window->gtk_window() == nullptr) {
      return shell_failure("no menu or window to pop up over");
    }
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(shell_window->gtk_window()));
    if (surface == nullptr) return shell_failure("the window is not realized");
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return shell_failure("no pointer");
    int x = 0;
    int y = 0;
    gdk_window_get_device_position(surface, pointer, &x, &y, nullptr);
    // The page asked for the menu, so there is no event that triggered it;
    // the menu is placed by one made up at the pointer's position.
    // Freeing the event releases its window reference too.
    const std::unique_ptr<GdkEvent, ReleaseWith<gdk_event_free>> event(gdk_event_new(GDK_BUTTON_PRESS));
    GdkEvent* trigger = event.get();
    trigger->button.window = GDK_WINDOW(g_object_ref(surface));
    trigger->button.send_event = TRUE;
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.x = x;
    trigger->button.y = y;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    gdk_event_set_device(trigger, pointer);
    gtk_menu_popup_at_pointer(native->gtk_menu(), trigger);
    if (!gtk_widget_get_visible(GTK_WIDGET(native->gtk_menu()))) return shell_failure("the menu could not be shown");
    return {};
  });
}

}  // namespace lumivare::shell
