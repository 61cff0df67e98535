/*
 * Implements the fake window and application by writing down what was asked and keeping a simple
 * model of the result. Window operations build a short text, pass it to record(), which logs it
 * and decides whether it fails, and change the model only on success. Reads are not logged and
 * fail when their optional is empty. The application side keeps its own lists of events, opened
 * targets and exit codes.
 */
#include "fake_shell.hpp"

namespace lumivare::testing {
namespace {

std::string size_text(std::optional<shell::PhysicalSize> size) {
  return size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "none";
}

shell::ShellResult<void> outcome(bool ok, const std::string& call) {
  if (ok) return {};
  return shell::shell_failure("failing on purpose: " + call);
}

}  // namespace

// Logs before it decides, so failed operations show up in calls too. With "size" in failing every
// resize fails, with "size 412x700" only that one; a text without a space, such as "hide", is its
// own first word.
bool FakeWindow::record(const std::string& call) {
  calls.push_back(call);
  return !failing.contains(call) && !failing.contains(call.substr(0, call.find(' ')));
}

shell::ShellResult<shell::PhysicalSize> FakeWindow::inner_size() {
  if (!size) return shell::shell_failure("no size");
  return *size;
}

// The fake window has no frame, so both sizes are the same.
shell::ShellResult<shell::PhysicalSize> FakeWindow::outer_size() { return inner_size(); }

shell::ShellResult<void> FakeWindow::set_size(shell::PhysicalSize to) {
  const std::string call = "size " + size_text(to);
  const bool ok = record(call);
  if (ok) size = to;
  return outcome(ok, call);
}

shell::ShellResult<void> FakeWindow::set_min_size(std::optional<shell::PhysicalSize> to) {
  const std::string call = "min " + size_text(to);
  // Limits are logged but not kept: set_size() does not clamp to them.
  return outcome(record(call), call);
}

shell::ShellResult<void> FakeWindow::set_max_size(std::optional<shell::PhysicalSize> to) {
  const std::string call = "max " + size_text(to);
  return outcome(record(call), call);
}

shell::ShellResult<shell::PhysicalPosition> FakeWindow::outer_position() {
  if (!position) return shell::shell_failure("no position");
  return *position;
}

shell::ShellResult<void> FakeWindow::set_outer_position(shell::PhysicalPosition to) {
  const std::string call = "move " + std::to_string(to.x) + "," + std::to_string(to.y);
  const bool ok = record(call);
  if (ok) position = to;
  return outcome(ok, call);
}

shell::ShellResult<double> FakeWindow::scale_factor() {
  if (!scale) return shell::shell_failure("no scale");
  return *scale;
}

shell::ShellResult<std::optional<shell::Monitor>> FakeWindow::current_monitor() {
  // Only the outer optional decides about failure. An empty inner one is a successful read that
  // found no monitor, which is the default.
  if (!current_monitor_value) return shell::shell_failure("no monitor");
  return *current_monitor_value;
}

shell::ShellResult<std::optional<shell::Monitor>> FakeWindow::primary_monitor() {
  if (!primary_monitor_value) return shell::shell_failure("no monitor");
  return *primary_monitor_value;
}

shell::ShellResult<void> FakeWindow::minimize() {
  const bool ok = record("minimize");
  if (ok) minimized = true;
  return outcome(ok, "minimize");
}

shell::ShellResult<void> FakeWindow::unminimize() {
  const bool ok = record("unminimize");
  if (ok) minimized = false;
  return outcome(ok, "unminimize");
}

shell::ShellResult<void> FakeWindow::show() {
  const bool ok = record("show");
  if (ok) visible = true;
  return outcome(ok, "show");
}

shell::ShellResult<void> FakeWindow::hide() {
  const bool ok = record("hide");
  // Leaves focused and minimized as they were; the flags do not influence one another.
  if (ok) visible = false;
  return outcome(ok, "hide");
}

shell::ShellResult<void> FakeWindow::set_focus() {
  const bool ok = record("focus");
  if (ok) focused = true;
  return outcome(ok, "focus");
}

shell::ShellResult<void> FakeWindow::set_always_on_top(bool on) {
  const std::string call = std::string("on_top ") + (on ? "true" : "false");
  const bool ok = record(call);
  if (ok) on_top = on;
  return outcome(ok, call);
}

shell::ShellResult<void> FakeWindow::set_theme(shell::Theme to) {
  // Indexed by the numeric value of shell::Theme, so the order must match the enum, and a new
  // theme needs an entry here to keep the index in range.
  const char* names[] = {"system", "light", "dark"};
  const std::string call = std::string("theme ") + names[static_cast<int>(to)];
  const bool ok = record(call);
  if (ok) theme = to;
  return outcome(ok, call);
}

FakeWindow& FakeApp::add_window(const std::string& label) {
  auto& slot = windows_[label];
  // Adding a label again destroys the earlier window, and references to it dangle.
  slot = std::make_unique<FakeWindow>(label);
  return *slot;
}

shell::Window* FakeApp::get_window(std::string_view label) {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

shell::ShellResult<void> FakeApp::emit(std::string_view event, const nlohmann::json& payload) {
  events.push_back({std::string(event), payload});
  return {};
}

shell::ShellResult<void> FakeApp::open_url(std::string_view url) {
  // Unlike a failed window operation, a failed open leaves no trace in the lists.
  if (open_fails) return shell::shell_failure("no browser");
  opened_urls.emplace_back(url);
  return {};
}

shell::ShellResult<void> FakeApp::open_path(std::string_view path) {
  if (open_fails) return shell::shell_failure("no handler");
  opened_paths.emplace_back(path);
  return {};
}

void FakeApp::exit(int code) {
  // Recorded before the throw, so the code can still be read after a test has caught ExitCalled.
  // Throwing is what keeps the promise not to return without ending the test program.
  exits.push_back(code);
  throw ExitCalled{code};
}

shell::Monitor test_monitor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height, double scale) {
  const shell::PhysicalRect rect{{x, y}, {width, height}};
  return shell::Monitor{rect, rect, scale};
}

}  // namespace lumivare::testing
