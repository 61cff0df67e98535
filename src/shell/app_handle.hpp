#pragma once
// What the program sees of the running shell: its windows, events to the
// page, the opener, the slot for the program's own state and the way out. Implemented by the shell
// over GTK; the program knows only these interfaces.
//
// Unless a method says otherwise it may be called from any thread: a call
// from another thread is carried to the main thread and waits for it there,
// so it must never be made from a thread the main thread is waiting for.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/builtin_context.hpp"
#include "shell/program_slot.hpp"
#include "shell/shell_error.hpp"

namespace lumivare::shell {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

struct Monitor {
  PhysicalRect bounds;     // the whole monitor
  PhysicalRect work_area;  // without panels and docks
  double scale_factor = 1.0;
};

enum class Theme { system, light, dark };

// One window of the application, in physical pixels. The object lives as
// long as the application; once its toolkit window is gone every operation
// fails.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual ShellResult<PhysicalSize> inner_size() = 0;
  virtual ShellResult<PhysicalSize> outer_size() = 0;
  // Sets the inner size; a window the user cannot resize keeps this size.
  virtual ShellResult<void> set_size(PhysicalSize size) = 0;
  // Nothing clears the limit.
  virtual ShellResult<void> set_min_size(std::optional<PhysicalSize> size) = 0;
  virtual ShellResult<void> set_max_size(std::optional<PhysicalSize> size) = 0;
  virtual ShellResult<PhysicalPosition> outer_position() = 0;
  virtual ShellResult<void> set_outer_position(PhysicalPosition position) = 0;

  virtual ShellResult<double> scale_factor() = 0;
  // Nothing when no monitor can be found.
  virtual ShellResult<std::optional<Monitor>> current_monitor() = 0;
  virtual ShellResult<std::optional<Monitor>> primary_monitor() = 0;

  virtual ShellResult<void> minimize() = 0;
  virtual ShellResult<void> unminimize() = 0;
  virtual ShellResult<bool> is_minimized() = 0;
  virtual ShellResult<void> show() = 0;
  virtual ShellResult<void> hide() = 0;
  virtual ShellResult<bool> is_visible() = 0;
  virtual ShellResult<void> set_focus() = 0;
  virtual ShellResult<void> set_always_on_top(bool on_top) = 0;
  // The colour scheme of the window and its page; system follows the
  // desktop.
  virtual ShellResult<void> set_theme(Theme theme) = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The configuration the application was built from.
  virtual const BuiltInContext& context() const = 0;

  // The window with this label, or null. The pointer stays valid for the
  // application's life.
  virtual Window* get_window(std::string_view label) = 0;

  // Hands a named event with its JSON payload to every listener of that
  // name in the pages; returns at once, without waiting for the main
  // thread. Events reach the pages in the order they were emitted. Fails
  // only for a name that is not a valid event name.
  virtual ShellResult<void> emit(std::string_view event, const nlohmann::json& payload) = 0;

  // Opens a URL in the system's default handler (the browser for http and
  // https).
  virtual ShellResult<void> open_url(std::string_view url) = 0;
  // Opens a local file with the desktop's default handler.
  virtual ShellResult<void> open_path(std::string_view path) = 0;

  // What the program keeps with the application, installed by its
  // start-up. The slot guards itself, so it may be reached through a const
  // handle.
  virtual ProgramSlot& program_slot() const = 0;

  // Runs `job` on the main thread later; never waits.
  virtual void run_on_main_thread(std::function<void()> job) = 0;

  // Ends the process with `code` at once: nothing is torn down.
  [[noreturn]] virtual void exit(int code) = 0;
};

}  // namespace lumivare::shell
