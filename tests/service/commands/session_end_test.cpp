// Ending a session: cancelling its work, settling a session that ended by
// itself (recordings included) and telling the web interface once.

#include "service/commands/session_end.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "app/capture_store_setup.hpp"
#include "auth_paths.hpp"
#include "capture/store/active_capture.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/store/store_fixture.hpp"
#include "core/app_state_access.hpp"
#include "runtime/time.hpp"
#include "service/commands/api_request.hpp"
#include "service/keyring.hpp"
#include "session_fixture.hpp"
#include "support/wait_until.hpp"

namespace lumivare::service {
namespace {

using session_test::kSessionEndedEvent;

// A recording store in a throw-away folder holding one recording that runs
// with a real writer thread, as a lost session finds it.
class SessionEnd : public session_test::SessionCommandsTest {
 protected:
  SessionEnd() {
    capture::install_capture_store(
        *state, std::make_shared<capture::CaptureStore>(folder.path(), capture::CaptureRecords{}, UniqueFd()));
  }

  ~SessionEnd() override {
    if (auto slot = capture::testing::slot_of(*state->captures).lock(); slot && slot->get()) {
      (void)capture::stop_audio_writer(std::move((**slot)->writer));
      slot->get().reset();
    }
  }

  capture::CaptureManifest start_recording() {
    capture::CaptureManifest record = capture::testing::new_record(capture::testing::new_id());
    record.state = "recording";
    record.sampleRate = 16000;
    std::filesystem::create_directory(folder.path() / record.id);
    capture::testing::write_file(folder.path() / record.id / "audio.wav",
                                 capture::testing::wav_header({.rate = 16000}) + std::string(3200, '\x03'));
    {
      auto records = capture::testing::records_of(*state->captures).lock();
      (**records)[record.id] = record;
    }
    auto slot = capture::testing::slot_of(*state->captures).lock();
    **slot = capture::ActiveCapture{record.id, record.owner, capture::testing::start_running_writer(1600)};
    return record;
  }

  capture::CaptureManifest stored(const std::string& id) {
    auto records = capture::testing::records_of(*state->captures).lock();
    return (**records).at(id);
  }

  // Counts what the joined steps were asked to do.
  void register_counters() {
    state->session_end.join(
        {.cancel_work = [this] { ++live_stops; }, .revoke_grants = [this] { ++grant_revocations; }});
  }

  // The recording uploads' tokens, joined as start-up joins them.
  std::shared_ptr<capture::UploadTokens> join_upload_tokens() {
    auto tokens = std::make_shared<capture::UploadTokens>();
    capture::join_upload_tokens_to_session_end(*state, tokens);
    return tokens;
  }

  capture::testing::TempDir folder;
  std::atomic<int> live_stops{0};
  std::atomic<int> grant_revocations{0};
};

TEST_F(SessionEnd, ALostSessionSettlesTheRunningRecordingAndIsAnnouncedOnce) {
  register_counters();
  const auto upload_tokens = join_upload_tokens();
  runtime::CancellationToken upload;
  (*capture::testing::tokens_of(*upload_tokens).lock())->emplace("upload-1", upload);
  const capture::CaptureManifest record = start_recording();

  // A service request finds nobody signed in: the reconciler settles the
  // session's work and the command tells the web interface.
  auto reply = run(api_request(&app, *state, *questions, "workspaces", nlohmann::json::object()));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), new_command_error("signed_out", "Sign in to continue."));
  EXPECT_EQ(app.count_events(kSessionEndedEvent), 1U);
  EXPECT_EQ(app.events().size(), 1U);

  const capture::CaptureManifest settled = stored(record.id);
  EXPECT_EQ(settled.state, "saved_local");
  EXPECT_TRUE(settled.mediaSha256.has_value());
  EXPECT_EQ(capture::testing::read_file(folder.path() / record.id / "manifest.json"),
            capture::encode_capture_manifest(settled));
  EXPECT_FALSE(capture::has_active_capture(*state->captures));
  EXPECT_TRUE(upload.is_cancelled());
  EXPECT_EQ((*capture::testing::tokens_of(*upload_tokens).lock())->size(), 1U);  // the upload removes its own entry
  EXPECT_EQ(live_stops.load(), 1);
  EXPECT_EQ(grant_revocations.load(), 1);
  EXPECT_TRUE(service.requests().empty());

  // Once settled, a later call finds nothing more to settle.
  ASSERT_TRUE(run(settle_signed_out_state(*state)));
  EXPECT_EQ(stored(record.id), settled);
}

TEST_F(SessionEnd, NothingIsSettledWhileASessionIsHeldOrChanging) {
  register_counters();
  const capture::CaptureManifest record = start_recording();
  install(session_of());
  ASSERT_TRUE(run(settle_signed_out_state(*state)));
  change_slot([](SessionSlot& slot) { slot.session.reset(); });
  {
    // A sign-in, say, holds the lock alone.
    auto busy = run(lock_session_for_change(*state));
    ASSERT_TRUE(run(settle_signed_out_state(*state)));
    announce_session_ended(&app, *state);
  }
  EXPECT_EQ(stored(record.id).state, "recording");
  EXPECT_EQ(live_stops.load(), 0);
  EXPECT_TRUE(app.events().empty());

  install(session_of());
  announce_session_ended(&app, *state);
  EXPECT_TRUE(app.events().empty());
}

TEST_F(SessionEnd, ARecordingInAnyActiveStateBlocksAccountChanges) {
  EXPECT_TRUE(ensure_no_active_capture(*state));
  for (const std::string_view active : {"starting", "recording", "paused"}) {
    capture::CaptureManifest record = capture::testing::new_record(capture::testing::new_id());
    record.state = std::string(active);
    (*capture::testing::records_of(*state->captures).lock())->insert_or_assign(record.id, record);
    const auto refused = ensure_no_active_capture(*state);
    ASSERT_FALSE(refused) << active;
    EXPECT_EQ(
        refused.error(),
        new_command_error("capture_active", "Stop and save your recording before changing accounts or workspaces."));
    (*capture::testing::records_of(*state->captures).lock())->erase(record.id);
  }
  capture::testing::records_of(*state->captures).mark_poisoned_for_testing();
  EXPECT_FALSE(ensure_no_active_capture(*state));
}

// The quit guard asks on the main thread while, say, the page's status poll
// holds a lock of the store: a busy lock is no recording. The question is
// asked elsewhere while the lock is held here, and answered once it is free.
TEST_F(SessionEnd, TheQuitGuardTakesNoBusyLockForARecording) {
  const auto ask_while_held = [&](auto& guarded) {
    std::future<bool> answer;
    {
      auto held = guarded.lock();
      answer = std::async(std::launch::async, [&] { return has_active_capture(*state); });
      (void)answer.wait_for(std::chrono::milliseconds(20));
    }
    return answer.get();
  };
  EXPECT_FALSE(ask_while_held(capture::testing::slot_of(*state->captures)));
  EXPECT_FALSE(ask_while_held(capture::testing::records_of(*state->captures)));
  (void)start_recording();
  EXPECT_TRUE(ask_while_held(capture::testing::slot_of(*state->captures)));
  EXPECT_TRUE(ask_while_held(capture::testing::records_of(*state->captures)));
}

TEST_F(SessionEnd, CancellingSessionWorkNeverFails) {
  register_counters();
  state->session_end.join({.cancel_work = [] { throw std::runtime_error("a broken step"); }});
  capture::testing::tokens_of(*join_upload_tokens()).mark_poisoned_for_testing();
  state->session_end.join({.cancel_work = [this] { ++live_stops; }});
  cancel_session_bound_work(*state);
  revoke_playback_grants(*state);
  EXPECT_EQ(live_stops.load(), 2);
  EXPECT_EQ(grant_revocations.load(), 1);

  // With nothing joined nothing is cancelled.
  AppState bare;
  cancel_session_bound_work(bare);
  revoke_playback_grants(bare);
}

// A token refresh whose every caller has gone (a paused upload, a time
// limit) and whose reply then ends the session: nobody is left to notice,
// so the refresh's own task ends it as every lost session ends, the
// running recording settled, the session's work cancelled and the web
// interface told.
class AbandonedRefresh : public SessionEnd {
 protected:
  // The caller gives up while the service holds its reply back.
  static runtime::Task<bool> give_up_refresh(AppState& state) {
    auto guard = co_await lock_session_for_change(state);
    auto refresh = refresh_session(state, guard);
    auto outcome = co_await runtime::with_timeout(std::chrono::milliseconds(100), std::move(refresh));
    co_return outcome.has_value();
  }

  // Starts a recording and an upload, signs in, and lets a refresh that
  // `reply` answers go unclaimed; gives the upload's token.
  runtime::CancellationToken abandon_refresh_answered(lumivare::testing::FakeResponse reply) {
    register_counters();
    const auto tokens = join_upload_tokens();
    runtime::CancellationToken upload;
    (*capture::testing::tokens_of(*tokens).lock())->emplace("upload-1", upload);
    recording = start_recording();
    install(session_of());
    auto gate = std::make_shared<lumivare::testing::Gate>();
    reply.gate = gate;
    service.on("POST", test::kRefreshPath, reply);
    EXPECT_FALSE(run(give_up_refresh(*state)));
    EXPECT_TRUE(service.wait_for_requests(1, test::kRefreshPath));
    gate->open();
    return upload;
  }

  void expect_ended_as_a_lost_session(const runtime::CancellationToken& upload) {
    EXPECT_TRUE(lumivare::testing::wait_until([&] { return app.count_events(kSessionEndedEvent) == 1; }))
        << "the end of the session was not announced";
    EXPECT_EQ(app.events().size(), 1U);
    EXPECT_FALSE(session_held());
    EXPECT_EQ(stored(recording.id).state, "saved_local");
    EXPECT_TRUE(upload.is_cancelled());
    EXPECT_EQ(live_stops.load(), 1);
    EXPECT_EQ(grant_revocations.load(), 1);
  }

  capture::CaptureManifest recording;
};

class KeyringAbandonedRefresh : public AbandonedRefresh, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_KEYRING();
    ASSERT_TRUE(run(store_session(state->config, session_of())));
  }
};

TEST_P(KeyringAbandonedRefresh, ARefusalEndsTheSession) {
  const auto upload =
      abandon_refresh_answered(lumivare::testing::FakeResponse::json(GetParam(), {{"error", "invalid_refresh_token"}}));
  expect_ended_as_a_lost_session(upload);
  const auto stored_session = run(load_stored_session(state->config));
  ASSERT_TRUE(stored_session);
  EXPECT_FALSE(stored_session->has_value());
}

INSTANTIATE_TEST_SUITE_P(KeyringRefusals, KeyringAbandonedRefresh, ::testing::Values(401, 403));

class NoKeyringAbandonedRefresh : public AbandonedRefresh {
 protected:
  void SetUp() override { REQUIRE_NO_KEYRING(); }
};

// The service renewed the session, but the keyring cannot keep it: the
// session is not kept at all, and ends as a refused one does.
TEST_F(NoKeyringAbandonedRefresh, ASessionTheKeyringCannotKeepEndsTheSession) {
  service.on("POST", test::kLogoutPath, lumivare::testing::FakeResponse::json(200, nlohmann::json::object()));
  const auto upload =
      abandon_refresh_answered(lumivare::testing::FakeResponse::json(200, test::session_json("access-2", "refresh-2")));
  expect_ended_as_a_lost_session(upload);
  ASSERT_TRUE(service.wait_for_requests(1, test::kLogoutPath));
  EXPECT_EQ(service.requests_to(test::kLogoutPath).front().header("Authorization"), "Bearer access-2");
}

class PendingSignIns : public session_test::SessionCommandsTest {
 protected:
  PendingBrowserSignIn attempt(std::byte tag) {
    PendingBrowserSignIn record;
    record.attempt_id.fill(tag);
    return record;
  }

  PendingSelection selection_from(const PendingBrowserSignIn& record) {
    PendingSelection selection;
    selection.selection_token = "selection";
    selection.code = SecretBuffer("code");
    selection.cancellation = record.token;
    selection.browser_attempt_id = record.attempt_id;
    return selection;
  }
};

TEST_F(PendingSignIns, TheAttemptAndTheChoiceItOfferedGo) {
  PendingBrowserSignIn record = attempt(std::byte{1});
  const runtime::CancellationToken token = record.token;
  PendingSelection selection = selection_from(record);
  change_slot([&](SessionSlot& slot) { slot.pending_selection = std::move(selection); });
  (*sign_in_slots->browser_sign_in.lock())->emplace(std::move(record));

  ASSERT_TRUE(lumivare::testing::run_task(cancel_pending_sign_ins(*state, *sign_in_slots)));
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_FALSE((*sign_in_slots->browser_sign_in.lock())->has_value());
  change_slot([](SessionSlot& slot) { EXPECT_FALSE(slot.pending_selection.has_value()); });
}

TEST_F(PendingSignIns, AChoiceFromAnotherAttemptOrAPasswordSignInStays) {
  PendingBrowserSignIn current = attempt(std::byte{1});
  const PendingBrowserSignIn other = attempt(std::byte{2});
  PendingSelection selection = selection_from(other);
  change_slot([&](SessionSlot& slot) { slot.pending_selection = std::move(selection); });
  (*sign_in_slots->browser_sign_in.lock())->emplace(std::move(current));
  ASSERT_TRUE(lumivare::testing::run_task(cancel_pending_sign_ins(*state, *sign_in_slots)));
  change_slot([](SessionSlot& slot) { EXPECT_TRUE(slot.pending_selection.has_value()); });

  // Nothing pending: nothing to do.
  ASSERT_TRUE(lumivare::testing::run_task(cancel_pending_sign_ins(*state, *sign_in_slots)));
  sign_in_slots->browser_sign_in.mark_poisoned_for_testing();
  const auto poisoned = lumivare::testing::run_task(cancel_pending_sign_ins(*state, *sign_in_slots));
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().code, "native_state_unavailable");
}

}  // namespace
}  // namespace lumivare::service
