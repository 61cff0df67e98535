#pragma once
// What the sign-in tests share: a shared state pointed at the fake
// service, an application handle whose opener plays the browser's part,
// a raw HTTP client for the loopback callback server, and the fake
// service's scripts for the sign-in endpoints.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/store/active_capture.hpp"
#include "capture/store/capture_store.hpp"
#include "core/app_state.hpp"
#include "core/preferences.hpp"
#include "service/commands/pending_browser_sign_in.hpp"
#include "service/commands/sign_in_timings.hpp"
#include "service/service_fixtures.hpp"
#include "service/session_access.hpp"
#include "shell/app_handle.hpp"
#include "support/fake_service.hpp"
#include "support/run_task.hpp"
#include "support/wait_until.hpp"

namespace lumivare::service::test {

inline constexpr std::string_view kDeviceId = "5b0f7a36-3c39-4f4e-9a42-6f1a2d9b8c71";

// What a raw client got back: the whole response text, or nothing when the
// connection was refused or closed without a byte.
struct RawExchange {
  bool connected = false;
  std::string response;
};

struct RawRequestOptions {
  // Sent in pieces with a pause between them; the connection then stays
  // open (without a final blank line) when `hold_open` is set.
  std::vector<std::string> pieces;
  std::chrono::milliseconds pause{0};
  bool hold_open = false;
  // Closes the connection right after sending, without reading.
  bool close_after_send = false;
};

// Connects to 127.0.0.1:port, sends `bytes` and reads until the server
// closes (with a generous bound).
RawExchange raw_http_exchange(std::uint16_t port, std::string_view bytes);
RawExchange raw_http_exchange(std::uint16_t port, const RawRequestOptions& options);
// A GET of the callback as a browser sends it.
std::string callback_request(std::uint16_t port, std::string_view query);
// True once a connection to the port is refused.
bool port_refuses(std::uint16_t port);
// The status line of a response ("HTTP/1.1 200 OK"), or empty.
std::string status_line(std::string_view response);

// An application handle without a display: it records events and opened
// addresses; `on_open` plays the browser. Opening fails when `open_fails`.
class TestApp : public shell::AppHandle {
 public:
  ~TestApp() override;

  struct Event {
    std::string name;
    nlohmann::json payload;
  };

  std::function<void(const std::string& url)> on_open;
  std::atomic<bool> open_fails{false};

  std::vector<Event> events() const;
  std::vector<std::string> opened() const;
  // Runs `job` on a thread of its own, joined when the app goes: a browser
  // that answers while the program waits.
  void in_background(std::function<void()> job);

  const shell::BuiltInContext& context() const override { return context_; }
  shell::Window* get_window(std::string_view) override { return nullptr; }
  shell::ShellResult<void> emit(std::string_view event, const nlohmann::json& payload) override;
  shell::ShellResult<void> open_url(std::string_view url) override;
  shell::ShellResult<void> open_path(std::string_view) override { return shell::shell_failure("no files here"); }
  shell::ProgramSlot& program_slot() const override { return program_slot_; }
  void run_on_main_thread(std::function<void()> job) override { job(); }
  [[noreturn]] void exit(int code) override;

 private:
  mutable std::mutex mutex_;  // guards the three lists below
  std::vector<Event> events_;
  std::vector<std::string> opened_;
  std::vector<std::thread> threads_;
  shell::BuiltInContext context_;
  mutable shell::ProgramSlot program_slot_;
};

// A 43-character id or proof.
std::string token43(char fill);

// The fake service's side of browser sign-in: capabilities, oauth/start
// (with the launch address it answers), oauth/result (202 until the proof
// arrives, then the code and accounts), oauth/cancel and the exchange.
struct OAuthScript {
  std::string server_attempt_id = token43('S');
  std::string proof = token43('P');
  std::string code = "code-" + std::string(30, 'c');
  nlohmann::json accounts = nlohmann::json::array(
      {{{"id", "acct-1"}, {"name", "Engines"}, {"role", "owner"}, {"plan", "team"}, {"extra", 1}}});
  // The launch address; empty means the proper one for the attempt.
  std::string launch_url;
  nlohmann::json capabilities = {{"enabled", true}, {"providers", {{"google", true}, {"apple", true}}}};
  // Set by the service when oauth/start arrives.
  std::shared_ptr<std::atomic<int>> loopback_port = std::make_shared<std::atomic<int>>(0);
};

void script_oauth(testing::FakeService& service, const OAuthScript& script);

// What the browser got back from the loopback server.
class BrowserVisit {
 public:
  void set(std::string page);
  // The page, once the browser has read all of it (generous bound).
  std::optional<std::string> wait();

 private:
  std::mutex mutex_;  // guards page_
  std::optional<std::string> page_;
};

// The browser that completes the sign-in: it requests the callback with
// the script's proof and keeps the page it got.
void play_browser(TestApp& app, const OAuthScript& script, std::shared_ptr<BrowserVisit> visit = nullptr);

// Times short enough for tests; the limits stay long unless a test is
// about them.
SignInTimings fast_timings();

// The shared state of a sign-in test.
std::shared_ptr<AppState> sign_in_state(const testing::FakeService& service);

using lumivare::testing::wait_until;

// A state on the fake service, an application handle and helpers to look
// at the session slot.
class SignInTest : public ::testing::Test {
 protected:
  template <class Look>
  auto with_slot(Look look) {
    auto guard = lumivare::testing::run_task(lock_session_for_change(*state));
    return look(*guard);
  }

  bool has_session() {
    return with_slot([](SessionSlot& slot) { return slot.session.has_value(); });
  }
  bool has_pending_selection() {
    return with_slot([](SessionSlot& slot) { return slot.pending_selection.has_value(); });
  }
  std::size_t requests_to(std::string_view path) const { return service.requests_to(path).size(); }

  // A recording store holding one record that is recording.
  void add_active_recording();

  // The record in the browser sign-in slot, copied (without its verifier).
  std::optional<std::string> browser_server_attempt_id();
  bool browser_slot_empty();

  testing::FakeService service;
  testing::TempDir folder;
  std::shared_ptr<AppState> state = sign_in_state(service);
  std::shared_ptr<SignInSlots> sign_in_slots = std::make_shared<SignInSlots>();
  TestApp app;
};

}  // namespace lumivare::service::test
