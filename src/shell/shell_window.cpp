#include <cmath>
#include <limits>

#include "shell/detail/main_thread.hpp"
#include "shell/detail/shell_app.hpp"

namespace lumivare::shell::detail {
namespace {

std::unexpected<ShellError> window_gone() { return shell_failure("the window is gone"); }

// GTK works in logical pixels; the program in physical ones.
std::uint32_t to_physical(int logical, int scale) {
  return static_cast<std::uint32_t>(std::max(0, logical) * std::max(1, scale));
}

std::int32_t to_physical_coordinate(int logical, int scale) { return logical * std::max(1, scale); }

int to_logical(std::uint32_t physical, int scale) {
  const double value = std::round(static_cast<double>(physical) / std::max(1, scale));
  return static_cast<int>(std::min(value, static_cast<double>(std::numeric_limits<int>::max())));
}

PhysicalRect to_physical_rect(const GdkRectangle& rect, int scale) {
  return PhysicalRect{{to_physical_coordinate(rect.x, scale), to_physical_coordinate(rect.y, scale)},
                      {to_physical(rect.width, scale), to_physical(rect.height, scale)}};
}

Monitor describe_monitor(GdkMonitor* monitor) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry{};
  GdkRectangle work_area{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  return Monitor{to_physical_rect(geometry, scale), to_physical_rect(work_area, scale), static_cast<double>(scale)};
}

// Gives the window its icon and makes it the default of later windows.
void set_window_icon(GtkWindow* window, const std::vector<GObjectPtr<GdkPixbuf>>& sizes) {
  if (sizes.empty()) return;
  GList* links = nullptr;
  for (const auto& pixbuf : sizes) links = g_list_append(links, pixbuf.get());
  const GListPtr list(links);
  gtk_window_set_icon_list(window, list.get());
  gtk_window_set_default_icon_list(list.get());
}

// What "system" goes back to, read before the program first changes it.
std::optional<gboolean> desktop_prefers_dark;

}  // namespace

// The icon in the sizes window lists and task bars show. An X request
// cannot carry the full image, so the list stops at 256 pixels (the
// toolkit leaves out the largest sizes that still do not fit). Touches no
// toolkit state: it may run on any thread.
std::vector<GObjectPtr<GdkPixbuf>> scale_window_icon(const WindowIcon& icon) {
  std::vector<GObjectPtr<GdkPixbuf>> sizes;
  if (icon.width == 0 || icon.width != icon.height || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return sizes;
  }
  const GBytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
  const auto full = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    if (static_cast<std::uint32_t>(size) > icon.width) break;
    sizes.push_back(GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(full.get(), size, size, GDK_INTERP_HYPER)));
  }
  return sizes;
}

ShellWindow::ShellWindow(ShellApp& app, const WindowDefinition& definition)
    : app_(app), label_(definition.label), resizable_(definition.resizable) {
  GtkWidget* widget = gtk_application_window_new(app.gtk_application());
  window_ = GTK_WINDOW(widget);
  gtk_window_set_title(window_, definition.title.c_str());
  gtk_window_set_decorated(window_, definition.decorations);
  gtk_window_set_skip_taskbar_hint(window_, definition.skip_taskbar);
  gtk_window_set_keep_above(window_, definition.always_on_top);
  gtk_window_set_default_size(window_, definition.width, definition.height);
  if (definition.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (definition.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, visual);
    }
    gtk_widget_set_app_paintable(widget, TRUE);
    g_signal_connect(widget, "draw", G_CALLBACK(on_draw), this);
  }
  set_window_icon(window_, app.window_icon_sizes());
  gtk_window_set_resizable(window_, definition.resizable);
  if (definition.min_width && definition.min_height) {
    min_size_ = PhysicalSize{static_cast<std::uint32_t>(*definition.min_width),
                             static_cast<std::uint32_t>(*definition.min_height)};
  }
  if (definition.max_width && definition.max_height) {
    max_size_ = PhysicalSize{static_cast<std::uint32_t>(*definition.max_width),
                             static_cast<std::uint32_t>(*definition.max_height)};
  }
  apply_geometry_hints();

  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(on_scale_factor), this);

  if (definition.visible) {
    gtk_window_set_focus_on_map(window_, definition.focus);
    if (definition.focus) {
      gtk_window_present(window_);
    } else {
      gtk_widget_show(widget);
    }
    // The window goes to the display now rather than when the loop next
    // runs: the web engine, the page's processes and the setup hook come
    // after it, and the user sees the window meanwhile.
    gdk_display_flush(gtk_widget_get_display(widget));
  }
}

void ShellWindow::attach_web_view(const WindowDefinition& definition) {
  if (window_ == nullptr || view_ != nullptr) return;
  view_ = create_web_view(app_, *this);
  GtkWidget* view_widget = GTK_WIDGET(view_);
  if (definition.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  // A window the user cannot resize takes the size its content asks for.
  if (!definition.resizable) gtk_widget_set_size_request(view_widget, definition.width, definition.height);
  gtk_container_add(GTK_CONTAINER(window_), view_widget);
  gtk_widget_show(view_widget);
  webkit_web_view_load_uri(view_, page_uri(definition.url).c_str());
}

ShellWindow::~ShellWindow() {
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

void ShellWindow::apply_geometry_hints() {
  GdkGeometry geometry{};
  int mask = 0;
  if (min_size_) {
    geometry.min_width = static_cast<int>(min_size_->width);
    geometry.min_height = static_cast<int>(min_size_->height);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (max_size_) {
    geometry.max_width = static_cast<int>(max_size_->width);
    geometry.max_height = static_cast<int>(max_size_->height);
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(mask));
}

// GTK raises a window's minimum size to its content's size request, so in
// a window the user cannot resize the webview's request must follow a size
// held by equal minimum and maximum. Otherwise a caller that finds the
// window already at the size it wants (the toolkit reports the last size
// the window manager confirmed, while a change to another size may still
// be on its way) and only sets the minimum and maximum would leave the
// window held at the size set before.
void ShellWindow::hold_view_at_fixed_size() {
  if (resizable_ || view_ == nullptr || !min_size_ || min_size_ != max_size_) return;
  gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(min_size_->width),
                              static_cast<int>(min_size_->height));
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto& window = *static_cast<ShellWindow*>(self);
  window.window_ = nullptr;
  window.view_ = nullptr;
  window.listeners_.clear();
  try {
    window.app_.window_destroyed(window);
  } catch (...) {
  }
}

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto& window = *static_cast<ShellWindow*>(self);
  WindowEvent event{WindowEvent::Kind::close_requested};
  try {
    window.app_.window_closing(window, event);
  } catch (...) {
  }
  return event.close_prevented ? TRUE : FALSE;
}

void ShellWindow::on_scale_factor(GObject*, GParamSpec*, gpointer self) {
  auto& window = *static_cast<ShellWindow*>(self);
  if (window.window_ == nullptr) return;
  try {
    window.app_.window_scale_changed(window, gtk_widget_get_scale_factor(GTK_WIDGET(window.window_)));
  } catch (...) {
  }
}

gboolean ShellWindow::on_draw(GtkWidget*, cairo_t* cairo, gpointer) {
  // Clear to full transparency; the page paints its own panel on top.
  cairo_set_source_rgba(cairo, 0, 0, 0, 0);
  cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cairo);
  return FALSE;
}

void ShellWindow::deliver_event(const std::string& name, const std::string& script) {
  if (view_ == nullptr || !listeners_.has(name)) return;
  // Fire and forget: an event that cannot be delivered is simply lost.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

ShellResult<void> ShellWindow::start_dragging() {
  if (window_ == nullptr) return window_gone();
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk_window == nullptr) return shell_failure("the window is not shown");
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return shell_failure("no pointer to drag with");
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
  return {};
}

// ---- Window operations -------------------------------------------------------
// Each hops to the main thread, where the toolkit window may be read.

ShellResult<PhysicalSize> ShellWindow::inner_size() {
  return call_on_main([this]() -> ShellResult<PhysicalSize> {
    if (window_ == nullptr) return window_gone();
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return PhysicalSize{to_physical(width, scale), to_physical(height, scale)};
  });
}

ShellResult<PhysicalSize> ShellWindow::outer_size() {
  return call_on_main([this]() -> ShellResult<PhysicalSize> {
    if (window_ == nullptr) return window_gone();
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_))) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk_window, &frame);
      return PhysicalSize{to_physical(frame.width, scale), to_physical(frame.height, scale)};
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    return PhysicalSize{to_physical(width, scale), to_physical(height, scale)};
  });
}

ShellResult<void> ShellWindow::set_size(PhysicalSize size) {
  return call_on_main([this, size]() -> ShellResult<void> {
    if (window_ == nullptr) return window_gone();
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    const int width = to_logical(size.width, scale);
    const int height = to_logical(size.height, scale);
    if (width <= 0 || height <= 0) return shell_failure("the size is empty");
    if (!resizable_) {
      if (view_ != nullptr) gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
      // GTK sizes a window the user cannot resize to its content's natural
      // size, which the webview keeps at its first size, so such a window
      // would never shrink. It is made resizable for the toolkit and held
      // at the new size by equal minimum and maximum sizes instead.
      gtk_window_set_resizable(window_, TRUE);
      min_size_ = PhysicalSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
      max_size_ = min_size_;
      apply_geometry_hints();
    }
    gtk_window_resize(window_, width, height);
    return {};
  });
}

ShellResult<void> ShellWindow::set_min_size(std::optional<PhysicalSize> size) {
  return call_on_main([this, size]() -> ShellResult<void> {
    if (window_ == nullptr) return window_gone();
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    min_size_.reset();
    if (size) {
      min_size_ = PhysicalSize{static_cast<std::uint32_t>(to_logical(size->width, scale)),
                               static_cast<std::uint32_t>(to_logical(size->height, scale))};
    }
    hold_view_at_fixed_size();
    apply_geometry_hints();
    return {};
  });
}

ShellResult<void> ShellWindow::set_max_size(std::optional<PhysicalSize> size) {
  return call_on_main([this, size]() -> ShellResult<void> {
    if (window_ == nullptr) return window_gone();
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    max_size_.reset();
    if (size) {
      max_size_ = PhysicalSize{static_cast<std::uint32_t>(to_logical(size->width, scale)),
                               static_cast<std::uint32_t>(to_logical(size->height, scale))};
    }
    hold_view_at_fixed_size();
    apply_geometry_hints();
    return {};
  });
}

ShellResult<PhysicalPosition> ShellWindow::outer_position() {
  return call_on_main([this]() -> ShellResult<PhysicalPosition> {
    if (window_ == nullptr) return window_gone();
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    // Until the window is on screen its place is not known yet (the
    // toolkit would answer 0,0), so the caller centres it instead of
    // pulling it into a corner.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk_window == nullptr || !gdk_window_is_viewable(gdk_window)) {
      return shell_failure("the window is not on screen yet");
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    return PhysicalPosition{to_physical_coordinate(frame.x, scale), to_physical_coordinate(frame.y, scale)};
  });
}

ShellResult<void> ShellWindow::set_outer_position(PhysicalPosition position) {
  return call_on_main([this, position]() -> ShellResult<void> {
    if (window_ == nullptr) return window_gone();
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
    gtk_window_move(window_, position.x / scale, position.y / scale);
    return {};
  });
}

ShellResult<double> ShellWindow::scale_factor() {
  return call_on_main([this]() -> ShellResult<double> {
    if (window_ == nullptr) return window_gone();
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  });
}

ShellResult<std::optional<Monitor>> ShellWindow::current_monitor() {
  return call_on_main([this]() -> ShellResult<std::optional<Monitor>> {
    if (window_ == nullptr) return window_gone();
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk_window == nullptr) return std::optional<Monitor>();
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
    if (monitor == nullptr) return std::optional<Monitor>();
    return std::optional<Monitor>(describe_monitor(monitor));
  });
}

ShellResult<std::optional<Monitor>> ShellWindow::primary_monitor() {
  return call_on_main([this]() -> ShellResult<std::optional<Monitor>> {
    if (window_ == nullptr) return window_gone();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(window_)));
    if (monitor == nullptr) return std::optional<Monitor>();
    return std::optional<Monitor>(describe_monitor(monitor));
  });
}

ShellResult<void> ShellWindow::minimize() {
  return call_on_main([this]() -> ShellResult<void> {
    if (window_ == nullptr) return window_gone();
    gtk_window_iconify(window_);
    return {};
  });
}

ShellResult<void> ShellWindow::unminimize() {
  return call_on_main([this]() -> ShellResult<void> {
    if (window_ == nullptr) return window_gone();
    gtk_window_deiconify(window_);
    return {};
  });
}

ShellResult<bool> ShellWindow::is_minimized() {
  return call_on_main([this]() -> ShellResult<bool> {
    if (window_ == nullptr) return window_gone();
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    return gdk_window != nullptr && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

ShellResult<void> ShellWindow::show() {
  return call_on_main([this]() -> ShellResult<void> {
    if (window_ == nullptr) return window_gone();
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  });
}

ShellResult<void> ShellWindow::hide() {
  return call_on_main([this]() -> ShellResult<void> {
    if (window_ == nullptr) return window_gone();
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  });
}

ShellResult<bool> ShellWindow::is_visible() {
  return call_on_main([this]() -> ShellResult<bool> {
    if (window_ == nullptr) return window_gone();
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
  });
}

ShellResult<void> ShellWindow::set_focus() {
  return call_on_main([this]() -> ShellResult<void> {
    if (window_ == nullptr) return window_gone();
    gtk_window_present_with_time(window_, gtk_get_current_event_time());
    return {};
  });
}

ShellResult<void> ShellWindow::set_always_on_top(bool on_top) {
  return call_on_main([this, on_top]() -> ShellResult<void> {
    if (window_ == nullptr) return window_gone();
    gtk_window_set_keep_above(window_, on_top);
    return {};
  });
}

ShellResult<void> ShellWindow::set_theme(Theme theme) {
  return call_on_main([this, theme]() -> ShellResult<void> {
    if (window_ == nullptr) return window_gone();
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window_));
    if (settings == nullptr) return shell_failure("no toolkit settings");
    if (!desktop_prefers_dark) {
      gboolean current = FALSE;
      g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
      desktop_prefers_dark = current;
    }
    const gboolean dark = theme == Theme::dark ? TRUE : theme == Theme::light ? FALSE : *desktop_prefers_dark;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    return {};
  });
}

}  // namespace lumivare::shell::detail
