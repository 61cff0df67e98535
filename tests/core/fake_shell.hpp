#pragma once
// A shell without a display for the core's tests: windows that record every
// operation and can be told to fail one, and an application handle that
// records events, opened addresses and the exit.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_handle.hpp"

namespace lumivare::testing {

class FakeWindow : public shell::Window {
 public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}

  // What the window reports; an empty optional makes the read fail.
  std::optional<std::optional<shell::Monitor>> current_monitor_value = std::optional<shell::Monitor>();
  std::optional<std::optional<shell::Monitor>> primary_monitor_value = std::optional<shell::Monitor>();
  std::optional<double> scale = 1.0;
  std::optional<shell::PhysicalPosition> position;
  std::optional<shell::PhysicalSize> size;

  bool minimized = false;
  bool visible = true;
  bool focused = false;
  bool on_top = false;
  shell::Theme theme = shell::Theme::system;

  // Operations that fail, by their recorded text ("size 412x700") or by
  // their first word ("theme").
  std::set<std::string> failing;
  std::vector<std::string> calls;

  const std::string& label() const override { return label_; }
  shell::ShellResult<shell::PhysicalSize> inner_size() override;
  shell::ShellResult<shell::PhysicalSize> outer_size() override;
  shell::ShellResult<void> set_size(shell::PhysicalSize to) override;
  shell::ShellResult<void> set_min_size(std::optional<shell::PhysicalSize> to) override;
  shell::ShellResult<void> set_max_size(std::optional<shell::PhysicalSize> to) override;
  shell::ShellResult<shell::PhysicalPosition> outer_position() override;
  shell::ShellResult<void> set_outer_position(shell::PhysicalPosition to) override;
  shell::ShellResult<double> scale_factor() override;
  shell::ShellResult<std::optional<shell::Monitor>> current_monitor() override;
  shell::ShellResult<std::optional<shell::Monitor>> primary_monitor() override;
  shell::ShellResult<void> minimize() override;
  shell::ShellResult<void> unminimize() override;
  shell::ShellResult<bool> is_minimized() override { return minimized; }
  shell::ShellResult<void> show() override;
  shell::ShellResult<void> hide() override;
  shell::ShellResult<bool> is_visible() override { return visible; }
  shell::ShellResult<void> set_focus() override;
  shell::ShellResult<void> set_always_on_top(bool on) override;
  shell::ShellResult<void> set_theme(shell::Theme to) override;

 private:
  // Records the call; false when it is to fail.
  bool record(const std::string& call);
  std::string label_;
};

// Thrown by FakeApp::exit, which may not return.
struct ExitCalled {
  int code;
};

class FakeApp : public shell::AppHandle {
 public:
  FakeApp() = default;

  FakeWindow& add_window(const std::string& label = "main");

  struct Event {
    std::string name;
    nlohmann::json payload;
    friend bool operator==(const Event&, const Event&) = default;
  };
  std::vector<Event> events;
  std::vector<std::string> opened_urls;
  std::vector<std::string> opened_paths;
  bool open_fails = false;
  std::vector<int> exits;

  const shell::BuiltInContext& context() const override { return context_; }
  shell::Window* get_window(std::string_view label) override;
  shell::ShellResult<void> emit(std::string_view event, const nlohmann::json& payload) override;
  shell::ShellResult<void> open_url(std::string_view url) override;
  shell::ShellResult<void> open_path(std::string_view path) override;
  shell::ProgramSlot& program_slot() const override { return program_slot_; }
  void run_on_main_thread(std::function<void()> job) override { job(); }
  [[noreturn]] void exit(int code) override;

 private:
  shell::BuiltInContext context_;
  mutable shell::ProgramSlot program_slot_;
  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows_;
};

// A monitor whose work area is the whole monitor.
shell::Monitor test_monitor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height, double scale);

}  // namespace lumivare::testing
