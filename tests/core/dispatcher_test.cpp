/*
 * Drives dispatch_command with small bodies bound to real command ids and checks what comes back
 * through the reply channel. Each test binds its bodies in registry_, registers an AppState in
 * slot_ if it wants one, and calls invoke(), which returns the handled flag and a shared Answer.
 * At-once bodies have answered by then, so their Answer can be read directly. Task bodies answer
 * from another thread, so Answer::wait() has to come before the result is read.
 */
#include "core/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/errors.hpp"
#include "core/app_state.hpp"
#include "core/core_state.hpp"

namespace lumivare {
namespace {

using nlohmann::json;

// Collects the one answer of a call; fails the test on a second one.
struct Answer {
  std::mutex mutex;
  std::condition_variable arrived;
  // Counts answers instead of noting the first, so zero, one and two can be told apart.
  int count = 0;
  bool resolved = false;
  json value;
  std::string text;  // set when the call resolved with record text

  json wait() {
    // The predicate covers an answer that came before the wait began as well as spurious wake-ups.
    // The time limit turns a lost reply into a failed test instead of a hang; the value returned
    // is then JSON null.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return count > 0; }));
    return value;
  }
};

// Shares the Answer with the test, because the channel itself is handed over to the invocation and
// may be gone when the test looks at the result.
class RecordingChannel : public shell::ReplyChannel {
 public:
  explicit RecordingChannel(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  void resolve(json value) override { record(true, std::move(value)); }
  void resolve_text(std::string text) override {
    // The raw text is kept next to the parsed value, since parsing into nlohmann::json sorts the
    // members and loses the order in which they were written.
    answer_->text = text;
    record(true, json::parse(text));
  }
  void reject(json value) override { record(false, std::move(value)); }

 private:
  void record(bool resolved, json value) {
    // Held over all the writes below, so a waiter that sees count above zero also sees the
    // matching resolved and value.
    std::lock_guard lock(answer_->mutex);
    ++answer_->count;
    EXPECT_EQ(answer_->count, 1) << "a call was answered twice";
    answer_->resolved = resolved;
    answer_->value = std::move(value);
    answer_->arrived.notify_all();
  }
  std::shared_ptr<Answer> answer_;
};

// GoogleTest builds a new fixture for each test, so neither bindings nor a registered state carry
// over from one test to the next.
class DispatcherTest : public ::testing::Test {
 protected:
  // Invokes `name` with `arguments`; answers whether it was handled.
  std::pair<bool, std::shared_ptr<Answer>> invoke(std::string name, json arguments) {
    auto answer = std::make_shared<Answer>();
    shell::Invocation invocation{std::move(name), std::move(arguments), std::make_unique<RecordingChannel>(answer)};
    // The null pointer is the application handle, so a body that needs one is refused. When the
    // call is not handled, the returned Answer keeps a count of 0.
    const bool handled = dispatch_command(registry_, slot_, nullptr, invocation);
    return {handled, answer};
  }
  void register_state() { (void)install_app_state(slot_, std::make_shared<AppState>()); }

  std::shared_ptr<CommandRegistry> registry_ = std::make_shared<CommandRegistry>();
  shell::ProgramSlot slot_;
};

TEST_F(DispatcherTest, UnknownAndUnbuiltNamesAreNotHandled) {
  EXPECT_FALSE(invoke("no_such_command", json::object()).first);
  EXPECT_FALSE(invoke("capture_Start", json::object()).first);
  // A command whose body is not built yet is not handled either.
  EXPECT_FALSE(invoke("capture_start", json::object()).first);
  // The text repeats the name as the caller spelled it, capital S included.
  EXPECT_EQ(command_not_found_text("capture_Start"), "Command capture_Start not found");
}

TEST_F(DispatcherTest, AtOnceBodyAnswersBeforeDispatchReturns) {
  registry_->bind<CommandId::desktop_hide>(AtOnceBody([](CommandContext& context) -> CommandReply {
    EXPECT_EQ(context.state, nullptr);  // desktop_hide does not take the state
    return json(nullptr);
  }));
  auto [handled, answer] = invoke("desktop_hide", json::object());
  ASSERT_TRUE(handled);
  // Read without wait() on purpose: the answer has to be there when invoke() returns.
  EXPECT_EQ(answer->count, 1);
  EXPECT_TRUE(answer->resolved);
  EXPECT_TRUE(answer->value.is_null());
}

// The same two members are sent both ways. Record text comes through as written, theme before
// locale, while a json object sorts its keys and puts locale first.
TEST_F(DispatcherTest, RecordRepliesKeepTheirDeclaredMemberOrder) {
  registry_->bind<CommandId::desktop_hide>(AtOnceBody(
      [](CommandContext&) -> CommandReply { return ReplyValue::record(R"({"theme":"dark","locale":"system"})"); }));
  registry_->bind<CommandId::desktop_quit>(AtOnceBody([](CommandContext&) -> CommandReply {
    return json{{"theme", "dark"}, {"locale", "system"}};
  }));
  auto record = invoke("desktop_hide", json::object()).second;
  EXPECT_EQ(record->text, R"({"theme":"dark","locale":"system"})");
  auto assembled = invoke("desktop_quit", json::object()).second;
  // Empty text shows that the reply came through resolve() and not resolve_text().
  EXPECT_TRUE(assembled->text.empty());
  EXPECT_EQ(assembled->value.dump(), R"({"locale":"system","theme":"dark"})");
}

// Argument errors reach the caller as plain strings, not as command error objects. A null counts
// as a missing key, a wrong type is named together with its value, and an unknown extra key is
// ignored.
TEST_F(DispatcherTest, ArgumentRejectionTexts) {
  registry_->bind<CommandId::qa_cancel>(AtOnceBody([](CommandContext& context) -> CommandReply {
    auto id = context.args.text("requestId");
    if (!id) return std::unexpected(id.error());
    return json(*id);
  }));
  register_state();
  struct Case {
    json arguments;
    bool resolved;
    json value;
  };
  const Case cases[] = {
      {json::object(), false,
       "invalid args `requestId` for command `qa_cancel`: command qa_cancel missing required key requestId"},
      {{{"requestId", nullptr}},
       false,
       "invalid args `requestId` for command `qa_cancel`: command qa_cancel missing required key requestId"},
      {{{"requestId", 5}},
       false,
       "invalid args `requestId` for command `qa_cancel`: invalid type: integer `5`, expected a string"},
      {{{"requestId", "r-1"}, {"extra", true}}, true, "r-1"},
  };
  for (const auto& c : cases) {
    auto [handled, answer] = invoke("qa_cancel", c.arguments);
    ASSERT_TRUE(handled);
    EXPECT_EQ(answer->resolved, c.resolved) << c.arguments.dump();
    EXPECT_EQ(answer->value, c.value) << c.arguments.dump();
  }
}

// Reads Arguments directly, without a dispatch; the command name given here matters only for the
// error texts.
TEST_F(DispatcherTest, ArgumentTypeTable) {
  const json object = {{"label", nullptr}, {"title", nullptr}, {"after0", 0},     {"afterNeg", -1},
                       {"afterFrac", 1.5}, {"flag", "yes"},    {"theme", "dark"}, {"badTheme", "blue"}};
  const Arguments args("capture_marker", object);
  EXPECT_EQ(args.optional_text("label").value(), std::nullopt);  // null reads as absent
  EXPECT_FALSE(args.text("title"));                              // null for a required text is refused
  // Zero is a value of its own and must not read as absent.
  EXPECT_EQ(args.optional_u64("after0").value(), 0u);
  EXPECT_EQ(args.optional_u64("afterNeg").error().value,
            "invalid args `afterNeg` for command `capture_marker`: invalid value: integer `-1`, expected an unsigned "
            "64-bit integer");
  // A fraction is refused, not cut down to 1.
  EXPECT_FALSE(args.optional_u64("afterFrac"));
  EXPECT_EQ(args.boolean("flag").error().value,
            "invalid args `flag` for command `capture_marker`: invalid type: string \"yes\", expected a boolean");
  constexpr std::string_view themes[] = {"system", "light", "dark"};
  EXPECT_EQ(args.word("theme", themes).value(), "dark");
  EXPECT_FALSE(args.word("badTheme", themes));
  // A missing optional key is a success that holds nothing, not an error.
  EXPECT_EQ(args.optional_value("missing").value(), std::nullopt);
}

// The error is built once in the body and once for the comparison, so the two match only while
// equal codes give equal JSON.
TEST_F(DispatcherTest, BodyErrorsAreRejectedAsCommandErrorObjects) {
  registry_->bind<CommandId::desktop_set_pin>(AtOnceBody(
      [](CommandContext&) -> CommandReply { return std::unexpected(new_command_error(errors::window_unavailable)); }));
  register_state();
  auto [handled, answer] = invoke("desktop_set_pin", {{"pinned", true}});
  ASSERT_TRUE(handled);
  EXPECT_FALSE(answer->resolved);
  EXPECT_EQ(answer->value, command_error_to_json(new_command_error(errors::window_unavailable)));
}

// Leaves out register_state(), so both kinds of body must be refused before they start.
TEST_F(DispatcherTest, StateTakingBodiesNeedRegisteredState) {
  std::atomic<bool> ran{false};
  registry_->bind<CommandId::desktop_set_theme>(AtOnceBody([&](CommandContext&) -> CommandReply {
    ran = true;
    return json(nullptr);
  }));
  registry_->bind<CommandId::capture_status>(TaskBody([&](CommandContext&) -> runtime::Task<CommandReply> {
    ran = true;
    co_return json(nullptr);
  }));
  for (const char* name : {"desktop_set_theme", "capture_status"}) {
    // The loop treats both kinds alike; wait() returns at once if the answer is already in.
    auto [handled, answer] = invoke(name, json::object());
    ASSERT_TRUE(handled);
    const json value = answer->wait();
    EXPECT_FALSE(answer->resolved);
    EXPECT_EQ(value, state_not_managed_text(name));
  }
  EXPECT_FALSE(ran);
}

// Two calls of one task body are held at a gate while an at-once command is answered, which shows
// that waiting tasks do not block the caller.
TEST_F(DispatcherTest, TaskBodiesRunOffTheCallingThreadAndEachGetsItsAnswer) {
  register_state();
  std::promise<void> release;
  // Shared, because both running calls wait on the same release.
  std::shared_future<void> released = release.get_future().share();
  const auto caller = std::this_thread::get_id();
  // A coroutine lambda finds its captures in the closure, not in its own frame, so the closure
  // must outlive both calls. Those taken by reference stay valid because the test waits for both
  // answers before it returns.
  registry_->bind<CommandId::capture_status>(
      TaskBody([&, released](CommandContext& context) -> runtime::Task<CommandReply> {
        EXPECT_NE(std::this_thread::get_id(), caller);
        EXPECT_NE(context.state, nullptr);
        // Wait on the blocking pool, not on a worker thread.
        auto wait_for_release = [released] { released.wait(); };
        co_await runtime::run_blocking(std::move(wait_for_release));
        co_return json{{"ok", true}};
      }));
  registry_->bind<CommandId::desktop_hide>(AtOnceBody([](CommandContext&) -> CommandReply { return json("hidden"); }));
  auto first = invoke("capture_status", json::object());
  auto second = invoke("capture_status", json::object());
  // An at-once command still answers at once while the tasks wait.
  auto hide = invoke("desktop_hide", json::object());
  EXPECT_EQ(hide.second->count, 1);
  // Cannot have been answered yet: the body only gets past its wait after set_value() below.
  EXPECT_EQ(first.second->count, 0);
  // Must come before the two waits, which would otherwise run into their time limit.
  release.set_value();
  EXPECT_EQ(first.second->wait(), (json{{"ok", true}}));
  EXPECT_EQ(second.second->wait(), (json{{"ok", true}}));
}

// The needs listed after a body become its parameters after the context, in the same order. One
// that cannot be met rejects the call before the body runs, which the counter makes visible.
TEST_F(DispatcherTest, BoundNeedsAreHandedOverInOrderOrRefuseTheCallFirst) {
  register_state();
  std::atomic<int> ran{0};
  auto bound = std::make_shared<std::string>("bound");
  // The application handle: none here, so the body never runs.
  registry_->bind<CommandId::desktop_hide>(
      [&ran](CommandContext&, shell::AppHandle&) -> CommandReply {
        ++ran;
        return json(nullptr);
      },
      call_app);
  // The id, then a value bound with the body; an empty result answers null.
  registry_->bind<CommandId::capture_stop>(
      [&ran](CommandContext&, std::string id,
             const std::shared_ptr<std::string>& value) -> runtime::Task<Result<void>> {
        ++ran;
        // Counted before it fails, so a body that returns an error still adds a run, unlike a call
        // refused over its needs.
        if (id == "refused") co_return fail(errors::window_unavailable);
        EXPECT_EQ(id, "r1");
        EXPECT_EQ(*value, "bound");
        co_return Result<void>();
      },
      id_argument, bound);
  // A JSON result answers its value.
  registry_->bind<CommandId::qa_cancel>(
      [](CommandContext&, const std::shared_ptr<std::string>& value, std::string id) -> Result<json> {
        // Takes the bound value first and the id second, the reverse of capture_stop, and leaves
        // the counter alone.
        return json{{"id", id}, {"value", *value}};
      },
      bound, id_argument);
  struct Case {
    const char* name;
    json arguments;
    bool resolved;
    json value;
    int runs;  // how many bodies have run after the call
  };
  const json refused = command_error_to_json(new_command_error(errors::window_unavailable));
  // The order of the rows matters, because runs is a running total: 0 and 0 for the refused calls,
  // 1 after r1, 2 after the refused id, and still 2 after qa_cancel.
  const Case cases[] = {
      {"desktop_hide", json::object(), false,
       command_error_to_json(new_command_error(errors::native_state_unavailable)), 0},
      {"capture_stop", json::object(), false,
       "invalid args `id` for command `capture_stop`: command capture_stop missing required key id", 0},
      {"capture_stop", {{"id", "r1"}}, true, nullptr, 1},
      {"capture_stop", {{"id", "refused"}}, false, refused, 2},
      {"qa_cancel", {{"id", "r2"}}, true, {{"id", "r2"}, {"value", "bound"}}, 2},
  };
  for (const Case& c : cases) {
    auto [handled, answer] = invoke(c.name, c.arguments);
    ASSERT_TRUE(handled) << c.name;
    // Waits first, since capture_stop answers from another thread and resolved and ran are settled
    // only after that.
    EXPECT_EQ(answer->wait(), c.value) << c.name << " " << c.arguments.dump();
    EXPECT_EQ(answer->resolved, c.resolved) << c.name << " " << c.arguments.dump();
    EXPECT_EQ(ran.load(), c.runs) << c.name << " " << c.arguments.dump();
  }
}

TEST_F(DispatcherTest, ABodyThatThrowsStillGetsExactlyOneAnswer) {
  register_state();
  registry_->bind<CommandId::capture_stop>(TaskBody([](CommandContext&) -> runtime::Task<CommandReply> {
    throw std::runtime_error("unexpected");
    // Never reached, but it makes the lambda a coroutine, so the exception is raised inside the
    // task and not in the call that creates it.
    co_return json(nullptr);
  }));
  registry_->bind<CommandId::qa_cancel>(
      AtOnceBody([](CommandContext&) -> CommandReply { throw std::runtime_error("unexpected"); }));
  // The caller gets this fixed error; the exception's own text does not appear in the reply.
  const json fallback = command_error_to_json(new_command_error(errors::native_state_unavailable));
  for (const char* name : {"capture_stop", "qa_cancel"}) {
    auto [handled, answer] = invoke(name, json::object());
    ASSERT_TRUE(handled);
    EXPECT_EQ(answer->wait(), fallback) << name;
    EXPECT_FALSE(answer->resolved);
  }
}

}  // namespace
}  // namespace lumivare
