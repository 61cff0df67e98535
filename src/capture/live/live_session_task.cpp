/*
 * Runs one live session from taking over to its end. It waits for the previous session, takes a
 * snapshot of the recording, then repeats a cycle of token, first audio chunk, connection and
 * connection loop until the loop no longer asks to reconnect. Each step hands back either its
 * result or the reason to end, where an empty reason means there is no final status to set. The
 * task then writes the last status, clears the running slot and signals `finished`, which the next
 * session waits for.
 */
#include "capture/live/live_session_task.hpp"

#include <utility>

#include "base/errors.hpp"
#include "base/time.hpp"
#include "capture/live/live_connection_loop.hpp"
#include "capture/live/live_protocol.hpp"
#include "capture/live_audio/live_audio_tap.hpp"
#include "core/app_state.hpp"
#include "runtime/select.hpp"
#include "runtime/time.hpp"
#include "service/commands/session_end.hpp"
#include "service/http_client.hpp"
#include "service/session_access.hpp"

namespace lumivare::capture {
namespace {

using Reason = std::optional<std::string>;
using ControlReceiver = runtime::WatchReceiver<LiveControlValue>;

std::string reason(std::string_view word) { return std::string(word); }

// Holds references into the frame of run_live_transcript_task, so its coroutines must be awaited
// there and not outlive it. The methods are const but still change the state behind the
// references.
struct Session {
  AppState& state;
  const std::shared_ptr<LiveTranscriptState>& shared_live;
  LiveTranscriptState& live;
  SharedLiveSession handle;
  LiveAudioReceiver& audio;
  ControlReceiver& control;
  const LiveSessionSettings& settings;

  void set(std::string_view word, std::optional<std::string_view> why, bool gap) const {
    set_live_status(live, *handle, word, why, gap);
  }

  // B: lets the previous session finish (4 s), then cancels it and gives
  // it 0.5 s more. Nothing to continue with; otherwise the session ends
  // with the reason held (none when it was cancelled meanwhile).
  runtime::Task<std::optional<Reason>> hand_over() const {
    // The pointer is copied out and the lock let go before the waits, so the lock is not held
    // across a suspension.
    SharedLiveSession previous;
    {
      auto link = handle->previous.lock();
      if (!link) co_return Reason(reason(kLiveUnavailable));
      previous = **link;
    }
    if (!previous) co_return std::nullopt;
    auto waited = co_await runtime::select(handle->cancel.cancelled(), previous->finished.cancelled(),
                                           runtime::sleep_for(settings.previous_wait));
    // The outer optional is filled and the Reason inside is empty: end, with nothing to report. A
    // plain nullopt would mean carry on.
    if (waited.index() == 0) co_return std::optional<Reason>(std::in_place);
    // Asks the signal itself and not which wait won, since the previous session may have finished
    // just as the time ran out. With the defaults the hand-over waits at most about 4,000 + 500
    // ms, then goes on whether or not the other has finished.
    if (!previous->finished.is_cancelled()) {
      previous->cancel.cancel();
      (void)co_await runtime::with_timeout(settings.previous_cancel_wait, previous->finished.cancelled());
    }
    auto link = handle->previous.lock();
    if (!link) co_return Reason(reason(kLiveUnavailable));
    // Drops the share in the previous session, which would otherwise live as long as this handle.
    link->get().reset();
    co_return std::nullopt;
  }

  // C: the snapshot on the blocking pool, then the admission checks.
  runtime::Task<std::expected<LiveSessionSnapshot, Reason>> admit() const {
    if (!same_live_session(live, *handle)) co_return std::unexpected(Reason());
    std::shared_ptr<CaptureStore> store = state.captures;
    // The job owns copies of the shared pointers, so the store, session and live state stay alive
    // while it runs, even if this coroutine is gone.
    auto job = [store, shared_live = shared_live, session = handle] {
      return live_session_snapshot_blocking(*store, *session, *shared_live);
    };
    Result<LiveSessionSnapshot> snapshot =
        co_await runtime::run_blocking_or(std::move(job), errors::native_state_unavailable);
    if (!snapshot) {
      const bool limit = snapshot.error().code == "preview_limit";
      co_return std::unexpected(Reason(limit ? "preview_limit" : reason(kLiveUnavailable)));
    }
    if (!is_supported_live_rate(snapshot->sampleRate)) co_return std::unexpected(Reason("unsupported_audio_format"));
    // A recording that is no longer running ends the session without a reason. The status is set
    // here because the task sets none for an empty reason.
    const RecordState& record_state = snapshot->state;
    if (record_state == CaptureState::recording) co_return std::move(*snapshot);
    set(record_state == CaptureState::paused ? kLivePaused : kLiveStopped, std::nullopt, false);
    co_return std::unexpected(Reason());
  }

  // D1 and D2: the session still owns the recording and no pause or stop
  // is pending; otherwise the cycle ends (without a reason).
  bool may_continue() const {
    if (!same_live_session(live, *handle)) return false;
    // Marked as seen before the value is read. A request arriving between the two steps is still
    // read below; the other order could mark it seen without reading it.
    control.borrow_and_update();
    if (const LiveControlValue value = handle->control_value()) {
      set(*value == LiveControl::stop ? kLiveStopped : kLivePaused, std::nullopt, false);
      return false;
    }
    return true;
  }

  bool session_matches(const std::optional<service::Session>& session) const {
    return session && live_session_matches_owner(*session, handle->owner, &handle->identity);
  }

  bool token_is_fresh(const service::Session& session) const {
    return access_token_is_fresh(session.accessTokenExpiresAt, std::chrono::system_clock::now(), settings.fresh_token);
  }

  // E: a fresh access token, read with a shared hold of `session_lock` and
  // refreshed with the lock alone when needed.
  runtime::Task<std::expected<SecretBuffer, std::string>> access_token() const {
    {
      service::SessionGuard reader = co_await service::lock_session(state);
      if (!session_matches(reader->session)) co_return std::unexpected(reason(kLiveUnavailable));
      if (token_is_fresh(*reader->session)) co_return reader->session->accessToken.clone();
    }
    // The share is let go before the lock is taken alone (two readers
    // waiting to upgrade in place would wait for each other for ever), and
    // the session looked at again: another refresh may have come first.
    service::SessionChangeGuard guard = co_await service::lock_session_for_change(state);
    if (!session_matches(guard->session)) co_return std::unexpected(reason(kLiveUnavailable));
    if (!token_is_fresh(*guard->session)) {
      auto refreshed = co_await service::refresh_session(state, guard);
      // Whether a session is still held is noted before the unlock, because the guard must not be
      // read after it. With no session left the loss is ended formally; with one left, only
      // "signed_out" counts as expired.
      if (!refreshed) {
        const bool held = guard->session.has_value();
        guard.unlock();
        if (!held) {
          (void)co_await service::end_lost_session(live.app(), state);
          co_return std::unexpected(std::string("session_expired"));
        }
        co_return std::unexpected(refreshed.error().code == "signed_out" ? std::string("session_expired")
                                                                         : reason(kLiveUnavailable));
      }
    }
    // The refresh may have changed the session, so its owner is matched again before the token is
    // copied.
    if (!session_matches(guard->session)) co_return std::unexpected(reason(kLiveUnavailable));
    SecretBuffer token = guard->session->accessToken.clone();
    guard.unlock();
    co_return token;
  }

  // D: connections until the session ends.
  runtime::Task<Reason> cycle(const LiveSessionSnapshot& snapshot) const {
    for (;;) {
      if (!may_continue()) co_return Reason();
      auto token = co_await access_token();
      if (!token) co_return Reason(std::move(token.error()));
      // Getting the token can take a network round trip, so ownership and pending requests are
      // checked once more.
      if (!may_continue()) co_return Reason();

      auto first = co_await runtime::select(handle->cancel.cancelled(), control.changed(),
                                            runtime::with_timeout(settings.first_chunk_wait, audio.receive()));
      if (first.index() == 0) co_return Reason();
      // Back to the top, where may_continue reads the request, sets the status and ends the cycle.
      if (first.index() == 1) continue;
      // The outer optional is empty on a time-out, the inner one when the receiver gave no chunk;
      // both count as a lost connection.
      std::optional<std::optional<LiveAudioChunk>> received = std::move(std::get<2>(first));
      if (!received || !*received) co_return Reason("connection_lost");
      LiveAudioChunk held = std::move(**received);

      // Audio that queued up meanwhile is dropped down to the newest chunk.
      bool discarded = false;
      // With chunks starting at 0, 100 and 200 ms waiting, the one at 200 is kept and the
      // request's offsetMs becomes 200.
      for (LiveTryReceive next = audio.try_receive(); next.chunk; next = audio.try_receive()) {
        held = std::move(*next.chunk);
        discarded = true;
      }
      if (discarded) set(kLiveConnecting, "connection_lost", true);
      if (audio.overflowed()) co_return Reason("slow_connection");

      auto request = build_live_upgrade_request(state.config.apiBaseUrl, handle->capture_id, snapshot.sampleRate,
                                                held.startMs, token->view(), service::user_agent_for(state.config));
      // The request has its own copy by now, so this one is wiped before the wait for the
      // connection.
      token->clear();
      if (!request || !settings.connector) co_return Reason(reason(kLiveUnavailable));
      set(kLiveConnecting, std::nullopt, false);
      // Only a cancel interrupts this wait; the control is not watched until the attempt is over.
      auto connected = co_await runtime::select(
          handle->cancel.cancelled(),
          runtime::with_timeout(settings.connect_limit, settings.connector->connect(std::move(*request))));
      if (connected.index() == 0) co_return Reason();
      // An empty attempt is the time-out; one holding an error carries the refusal that picks the
      // reason.
      auto& attempt = std::get<1>(connected);
      if (!attempt) co_return Reason(reason(kLiveUnavailable));
      if (!*attempt) co_return Reason(std::string(live_handshake_error_reason(attempt->error())));

      LiveConnectionInputs inputs{std::move(**attempt), std::move(held), snapshot.sampleRate, snapshot.path};
      LiveLoopOutcome outcome =
          co_await run_live_connection(state, shared_live, handle, control, audio, std::move(inputs), settings);
      if (!outcome.reconnect) co_return std::move(outcome.reason);
    }
  }

  runtime::Task<Reason> run() const {
    if (auto ended = co_await hand_over()) co_return std::move(*ended);
    auto snapshot = co_await admit();
    if (!snapshot) co_return std::move(snapshot.error());
    co_return co_await cycle(*snapshot);
  }
};

}  // namespace

bool access_token_is_fresh(std::string_view expires_at, std::chrono::system_clock::time_point now,
                           std::chrono::milliseconds margin) {
  // An expiry that cannot be parsed counts as not fresh, which leads to a refresh.
  const auto expires = parse_rfc3339(expires_at);
  if (!expires) return false;
  const auto in_ms = [](auto instant) {
    return std::chrono::floor<std::chrono::milliseconds>(instant.time_since_epoch()).count();
  };
  // With the default margin of 629,999 ms, a token with 630,000 ms left is fresh and one with
  // 629,999 is not.
  return in_ms(*expires) - in_ms(now) > margin.count();
}

runtime::Task<void> run_live_transcript_task(AppState& state, std::shared_ptr<LiveTranscriptState> shared_live,
                                             SharedLiveSession handle, LiveAudioReceiver audio,
                                             std::shared_ptr<const LiveSessionSettings> settings) {
  LiveTranscriptState& live = *shared_live;
  ControlReceiver control = handle->control.subscribe();
  Reason ended;
  // Any exception becomes a reason, so the closing steps below still run. Without them the next
  // session would wait out its full hand-over time.
  try {
    const Session session{state, shared_live, live, handle, audio, control, *settings};
    ended = co_await session.run();
  } catch (...) {
    ended = reason(kLiveUnavailable);
  }
  if (ended) {
    // "daily_limit" shows as limited without a gap; "connection_lost" shows as unavailable with
    // one.
    const bool limited = *ended == "daily_limit" || *ended == "capture_limit" || *ended == "preview_limit";
    const bool gap = *ended == "connection_lost" || *ended == "slow_connection";
    set_live_status(live, *handle, limited ? kLiveLimited : kLiveUnavailable, *ended, gap);
  }
  (void)live.change_running([&handle](SharedLiveSession& running) -> Result<void> {
    // The slot may already hold a newer session, so it is cleared only when the identifier is this
    // session's.
    if (running && running->session_uuid == handle->session_uuid) running.reset();
    return {};
  });
  // Signalled after the status and the slot are settled, so a session waiting in hand_over does
  // not go on before them.
  handle->finished.cancel();
  audio.close_live_audio_receiver();
}

LiveSessionRunner live_session_runner(std::shared_ptr<const LiveSessionSettings> settings) {
  // Each call copies the settings pointer into the new task, so one runner serves many sessions
  // and need not outlive them.
  return [settings = std::move(settings)](AppState& state, std::shared_ptr<LiveTranscriptState> live,
                                          SharedLiveSession handle, LiveAudioReceiver audio) {
    return run_live_transcript_task(state, std::move(live), std::move(handle), std::move(audio), settings);
  };
}

}  // namespace lumivare::capture
