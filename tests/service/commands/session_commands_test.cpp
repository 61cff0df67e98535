// The session commands as the web interface reaches them: registered with
// the dispatcher, reading their arguments, and wired into start-up.

#include "service/commands/session_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "app/capture_store_setup.hpp"
#include "capture/store/active_capture.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/store/store_access.hpp"
#include "capture/store/store_test_support.hpp"
#include "core/app_state_access.hpp"
#include "session_fixture.hpp"

namespace lumivare::service {
namespace {

using nlohmann::json;
using session_test::call_command;

// Sends the session commands through the registry by name, with JSON arguments, and checks both
// the answers and the hooks that start-up installs. The constructor registers the commands on a
// registry of its own, which member initialisation has already created, together with the
// fixture's sign-in slots and questions. call() then gives back whether the command resolved and
// the value it answered with. The last test leaves the registry aside and follows a lost session
// through the core hooks to the joined cancel steps and the recording store.
class SessionCommands : public session_test::SessionCommandsTest {
 protected:
  SessionCommands() { register_session_commands(*registry, sign_in_slots, questions); }

  session_test::CallAnswer call(std::string name, json arguments) {
    return call_command(registry, app, std::move(name), std::move(arguments));
  }

  std::shared_ptr<CommandRegistry> registry = std::make_shared<CommandRegistry>();
};

TEST_F(SessionCommands, EachCommandReadsItsArgumentsAndAnswers) {
  for (const CommandId id : {CommandId::auth_logout, CommandId::desktop_bootstrap, CommandId::api_request,
                             CommandId::qa_cancel, CommandId::desktop_open_web}) {
    EXPECT_TRUE(registry->has(id));
  }

  const auto bootstrap = call("desktop_bootstrap", json::object());
  ASSERT_TRUE(bootstrap.resolved) << bootstrap.value.dump();
  EXPECT_EQ(bootstrap.value["product"], "Lumivare");

  // A refusal by the command itself arrives as an object with code, message and a null status,
  // whereas a missing argument, below, is answered with plain text.
  const auto unsupported = call("api_request", {{"operation", "Projects"}});
  EXPECT_FALSE(unsupported.resolved);
  EXPECT_EQ(unsupported.value, json({{"code", "unsupported_operation"},
                                     {"message", "This action is not supported by this application version."},
                                     {"status", nullptr}}));
  const auto without_operation = call("api_request", {{"payload", json::object()}});
  EXPECT_FALSE(without_operation.resolved);
  EXPECT_TRUE(without_operation.value.is_string());

  const auto opened = call("desktop_open_web", {{"path", "/signup"}});
  EXPECT_TRUE(opened.resolved);
  EXPECT_EQ(opened.value, nullptr);
  EXPECT_EQ(app.opened_urls(), std::vector<std::string>{"https://app.lumivare.invalid/signup"});
  EXPECT_FALSE(call("desktop_open_web", json::object()).resolved);

  // The hold has to stay in a named variable: the transfer counts as running while it lives, and
  // that is what makes the logout refuse.
  const CountHold uploading = state->uploads.count_transfer();
  const auto logout = call("auth_logout", json::object());
  EXPECT_FALSE(logout.resolved);
  EXPECT_EQ(logout.value["code"], "uploads_active");
}

TEST_F(SessionCommands, QaCancelCancelsAKnownQuestionAndKeepsItsEntry) {
  const runtime::CancellationToken question;
  // The registry's token and this one share their state, so a cancel made through the command
  // shows on the local variable.
  ASSERT_TRUE(questions->add("question-1", question));
  // An id nobody registered is answered with null and leaves the other question running.
  EXPECT_EQ(call("qa_cancel", {{"requestId", "nobody"}}).value, nullptr);
  EXPECT_FALSE(question.is_cancelled());
  EXPECT_TRUE(call("qa_cancel", {{"requestId", "question-1"}}).resolved);
  EXPECT_TRUE(question.is_cancelled());
  EXPECT_TRUE(questions->contains("question-1"));
  EXPECT_EQ(call("qa_cancel", json::object()).value,
            "invalid args `requestId` for command `qa_cancel`: command qa_cancel missing required key requestId");
}

TEST_F(SessionCommands, StartUpWiresSessionEndIntoTheCoreAndTheSessionSlot) {
  // Both hooks are cleared first, so the checks after install_session_end show that it set them
  // and not the fixture.
  state->session->set_reconciler(nullptr);
  state->session->set_lost_session_ender(nullptr);
  capture::testing::TempDir folder;
  capture::install_capture_store(
      *state, std::make_shared<capture::CaptureStore>(folder.path(), capture::CaptureRecords{}, UniqueFd()));
  std::atomic<int> stops{0};
  // Counts the runs of the cancel step: one from the direct call below and one from the
  // reconciler, hence 2 at the end.
  state->session_end.join({.cancel_work = [&] { ++stops; }});
  const auto upload_tokens = std::make_shared<capture::UploadTokens>();
  capture::join_upload_tokens_to_session_end(*state, upload_tokens);

  install_session_end(*state, &app);
  EXPECT_TRUE(state->session->has_reconciler());
  EXPECT_TRUE(state->session->has_lost_session_ender());

  EXPECT_FALSE(lumivare::has_active_capture(*state));
  // The record goes straight into the store with no writer behind it; the state "paused" alone
  // makes it count as an active capture.
  capture::CaptureManifest paused = capture::testing::new_record(capture::testing::new_id());
  paused.state = "paused";
  // The recording gets a folder but no audio file, which is why settling it ends in "failed_local"
  // and not in a saved recording.
  std::filesystem::create_directory(folder.path() / paused.id);
  (*capture::testing::records_of(*state->captures).lock())->emplace(paused.id, paused);
  EXPECT_TRUE(lumivare::has_active_capture(*state));

  runtime::CancellationToken upload;
  (*capture::testing::tokens_of(*upload_tokens).lock())->emplace("r-1", upload);
  // Cancels the joined work only. The paused record is settled later, by the reconciler.
  lumivare::cancel_session_bound_work(*state);
  EXPECT_EQ(stops.load(), 1);
  EXPECT_TRUE(upload.is_cancelled());

  // The reconciler now settles a lost session: here the paused recording.
  ASSERT_TRUE(run(reconcile_signed_out_state(*state)));
  EXPECT_EQ((*capture::testing::records_of(*state->captures).lock())->at(paused.id).state,
            "failed_local");  // it has no audio
  EXPECT_EQ(stops.load(), 2);
}

}  // namespace
}  // namespace lumivare::service
