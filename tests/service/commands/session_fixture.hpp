#pragma once
// What the session commands' tests share: an application handle that
// records events and the pages it was asked to open, and a shared state
// pointed at the fake service, with the session's end wired in as start-up
// does it (the signed-out reconciler, and the ending of a session that a
// refresh nobody waited for found refused) and no subsystem joined to it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/guarded.hpp"
#include "core/app_state.hpp"
#include "core/core_state.hpp"
#include "core/dispatcher.hpp"
#include "core/preferences.hpp"
#include "runtime/async_mutex.hpp"
#include "service/commands/active_questions.hpp"
#include "service/commands/pending_browser_sign_in.hpp"
#include "service/commands/session_end.hpp"
#include "service/service_fixtures.hpp"
#include "service/session_access.hpp"
#include "shell/app_handle.hpp"
#include "shell/invocation.hpp"
#include "support/fake_service.hpp"
#include "support/run_task.hpp"

namespace lumivare::service::session_test {

struct ExitCalled {
  int code;
};

class RecordingApp : public shell::AppHandle {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };

  // Read by the test thread while command tasks emit on worker threads.
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> opened_urls() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::size_t count_events(const nlohmann::json& payload) const {
    const auto all = events();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const Event& event) {
      return event.name == "desktop:session" && event.payload == payload;
    }));
  }
  void fail_opening() {
    std::lock_guard lock(mutex_);
    open_fails_ = true;
  }

  const shell::BuiltInContext& context() const override { return context_; }
  shell::Window* get_window(std::string_view) override { return nullptr; }
  shell::ShellResult<void> emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(Event{std::string(event), payload});
    return {};
  }
  shell::ShellResult<void> open_url(std::string_view url) override {
    std::lock_guard lock(mutex_);
    if (open_fails_) return shell::shell_failure("no browser");
    opened_.emplace_back(url);
    return {};
  }
  shell::ShellResult<void> open_path(std::string_view) override { return shell::shell_failure("not here"); }
  shell::ProgramSlot& program_slot() const override { return program_slot_; }
  void run_on_main_thread(std::function<void()> job) override { job(); }
  [[noreturn]] void exit(int code) override { throw ExitCalled{code}; }

 private:
  mutable std::mutex mutex_;  // guards events_, opened_ and open_fails_
  std::vector<Event> events_;
  std::vector<std::string> opened_;
  bool open_fails_ = false;
  shell::BuiltInContext context_;
  mutable shell::ProgramSlot program_slot_;
};

// The one answer of a command call: resolved (true) or rejected, and the
// value.
struct CallAnswer {
  bool resolved = false;
  nlohmann::json value;
};

class PromisedAnswer : public shell::ReplyChannel {
 public:
  explicit PromisedAnswer(std::promise<CallAnswer> promise) : promise_(std::move(promise)) {}
  void resolve(nlohmann::json value) override { promise_.set_value(CallAnswer{true, std::move(value)}); }
  void reject(nlohmann::json value) override { promise_.set_value(CallAnswer{false, std::move(value)}); }

 private:
  std::promise<CallAnswer> promise_;
};

// Invokes a command through the dispatcher, as the web interface does, and
// waits (generously) for its answer.
inline CallAnswer call_command(const std::shared_ptr<const CommandRegistry>& registry, shell::AppHandle& app,
                               std::string name, nlohmann::json arguments) {
  std::promise<CallAnswer> promise;
  auto answer = promise.get_future();
  shell::Invocation invocation{std::move(name), std::move(arguments),
                               std::make_unique<PromisedAnswer>(std::move(promise))};
  EXPECT_TRUE(dispatch_command(registry, app.program_slot(), &app, invocation)) << "not handled";
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "no answer"};
  return answer.get();
}

inline const nlohmann::json kSignedOutEvent = {{"session", nullptr}};
inline const nlohmann::json kSessionEndedEvent = {
    {"notice", "Your session ended. Saved recordings remain on this device."}, {"session", nullptr}};

class SessionCommandsTest : public ::testing::Test {
 protected:
  SessionCommandsTest() {
    install_session_end(*state, &app);
    state->preferences =
        std::make_shared<Guarded<StoredPreferences>>(StoredPreferences{"6f9619ff-8b86-4011-b42d-00c04fc964ff", {}});
    (void)install_app_state(app, state);
  }

  // Puts a session into the slot as if it had been restored or signed in.
  void install(Session session) {
    auto guard = lumivare::testing::run_task(lock_session_for_change(*state));
    guard->session = std::move(session);
    guard->restored = true;
  }

  template <class Change>
  void change_slot(Change change) {
    auto guard = lumivare::testing::run_task(lock_session_for_change(*state));
    change(*guard);
  }

  bool session_held() {
    auto guard = lumivare::testing::run_task(lock_session(*state));
    return guard->session.has_value();
  }

  static Session session_of(std::string_view access_token = "access-1", std::string_view account = "acct-1") {
    return test::make_session(access_token, "refresh-1", account);
  }

  template <class T>
  static T run(runtime::Task<T> task) {
    return lumivare::testing::run_task(std::move(task));
  }

  lumivare::testing::FakeService service;
  std::shared_ptr<AppState> state{test::state_for(service).release()};
  std::shared_ptr<SignInSlots> sign_in_slots = std::make_shared<SignInSlots>();
  std::shared_ptr<ActiveQuestions> questions = std::make_shared<ActiveQuestions>();
  RecordingApp app;
};

}  // namespace lumivare::service::session_test
