#pragma once
// The companion window's behaviour: bringing it forward, putting it away,
// opening one of the web interface's views, and its reactions to a close
// request, a change of display scale, a second launch and the tray icon.
// Everything here runs on the main thread.

#include <string>
#include <string_view>
#include <vector>

#include "base/command_error.hpp"
#include "shell/app_handle.hpp"
#include "shell/application.hpp"

namespace lumivare {

inline constexpr std::string_view kMainWindow = "main";

// Start-up's step for the window: always-on-top from the pinned preference
// (a failure is ignored), then the fit; only when the fit fails, the line
// "Lumivare initial window sizing: {message}" on standard error, and the
// window is unminimized and shown. Without a main window nothing happens.
void prepare_companion_window(shell::AppHandle& app, bool pinned, bool compact);

// Fits the window to the stored compact flag (skipped when the preferences
// are busy, poisoned or not there yet), then unminimizes, shows and focuses
// it. Reports nothing.
void reveal_companion_window(shell::AppHandle& app);

// Minimizes the window (hiding is only for platforms other than Linux with a
// tray or global shortcut). window_unavailable when there is no window or
// the operation fails.
Result<void> hide_companion_window(shell::AppHandle& app);

// Leaves the compact form, reveals the window and emits desktop:navigate
// with the view; when leaving the compact form fails, reveals the window and
// emits desktop:window-error instead.
void open_companion_view(shell::AppHandle& app, std::string_view view);

// The shell's window-event handler: a close request minimizes instead, a
// scale change refits.
void on_window_event(shell::AppHandle& app, shell::Window& window, shell::WindowEvent& event);

// A second launch of the program reveals the running window.
void on_second_instance(shell::AppHandle& app, const std::vector<std::string>& arguments,
                        const std::string& working_directory);

enum class TrayEvent { click, double_click, pointer_enter, pointer_move, pointer_leave };

// A double click on the tray icon reveals the window; the rest is ignored.
void on_tray_event(shell::AppHandle& app, TrayEvent event);

}  // namespace lumivare
