/*
 * Drives one connection of a live transcript session from its first audio chunk to its close. A
 * spawned reader posts inbound messages into a small mailbox, and a single loop takes one event at
 * a time from cancellation, control changes, the mailbox, the audio receiver and a timer. Handlers
 * run one after another on shared fields, so these need no lock, and a handler ends the loop by
 * returning an outcome. Audio flows only after the service reports listening, and a pause or stop
 * waits for the remaining audio before it is sent.
 */
#include "capture/live/live_connection_loop.hpp"

#include <limits>
#include <variant>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/saturating.hpp"
#include "capture/live/live_protocol.hpp"
#include "capture/live/transcript_store.hpp"
#include "core/app_state.hpp"
#include "runtime/channel.hpp"
#include "runtime/select.hpp"
#include "runtime/time.hpp"
#include "service/session_access.hpp"

namespace lumivare::capture {
namespace {

using runtime::Clock;
using Mailbox = runtime::BoundedChannel<LiveInbound>;

// A control value with the moment it was asked for or sent; on_tick measures the drain limit from
// the one and the wait for the service's answer from the other.
struct ControlMark {
  LiveControl value;
  Clock::time_point at;
};

std::string_view state_word(LiveControl value) { return value == LiveControl::stop ? kLiveStopped : kLivePaused; }

// More than `limit` since `since`.
bool past(Clock::time_point since, Clock::time_point now, std::chrono::milliseconds limit) {
  return now - since > limit;
}

std::uint64_t whole_ms(Clock::duration elapsed) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Keeps one read pending and posts what it gives into the mailbox, so the
// loop can select on the mailbox without ever cancelling a read.
runtime::Task<void> read_into(std::shared_ptr<LiveConnection> connection, std::shared_ptr<Mailbox> mailbox) {
  for (;;) {
    LiveInbound message = co_await connection->read();
    // Nothing can follow an end or a close, so the reader posts it and stops. It also stops when
    // the mailbox no longer takes messages, which is how the loop lets it go.
    const bool last = message.kind == LiveInbound::Kind::ended || message.kind == LiveInbound::Kind::close;
    if (!co_await mailbox->send(std::move(message)) || last) co_return;
  }
}

// One thing for the loop to handle. `inbound` matters only for the inbound kind and `chunk` only
// for audio.
struct Event {
  enum class Kind : std::uint8_t { cancel, control, inbound, audio, tick } kind = Kind::tick;
  LiveInbound inbound;
  std::optional<LiveAudioChunk> chunk;  // for audio: none when the receiver ended
};

// Writes each sample as two bytes, low byte first, whatever the byte order of the machine. The
// cast to unsigned keeps the bit pattern of negative samples: -2 becomes 0xFFFE and is written as
// FE FF.
std::vector<std::byte> pcm_bytes(const std::vector<std::int16_t>& samples) {
  std::vector<std::byte> bytes(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto value = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<std::byte>(value & 0xFFU);
    bytes[2 * i + 1] = static_cast<std::byte>(value >> 8U);
  }
  return bytes;
}

// The state of a single connection. It keeps references to the control, the audio receiver and the
// settings, so these must outlive run(). `inputs.held` must contain a chunk, since its start time
// becomes the connection's offset, and `inputs.rate` must not be zero because the pacing divides
// by it. The field order matters: `offset_` is read from `pending_`, and `last_inbound_` from
// `connected_at_`.
class ConnectionRun {
 public:
  ConnectionRun(AppState& state, std::shared_ptr<LiveTranscriptState> live, SharedLiveSession handle,
                runtime::WatchReceiver<LiveControlValue>& control, LiveAudioReceiver& audio,
                LiveConnectionInputs inputs, const LiveSessionSettings& settings)
      : state_(state),
        live_(std::move(live)),
        handle_(std::move(handle)),
        control_(control),
        audio_(audio),
        connection_(std::move(inputs.connection)),
        pending_(std::move(inputs.held)),
        offset_(pending_->startMs),
        rate_(inputs.rate),
        transcript_(std::move(inputs.transcript)),
        settings_(settings),
        connected_at_(Clock::now()),
        last_inbound_(connected_at_),
        interval_(settings.tick, runtime::FirstTick::immediately) {
    // The current value is marked as seen first and the handle is read after it. A pause or stop
    // asked for before this connection began is thus taken up here, and a later one still shows as
    // a change.
    control_.borrow_and_update();
    if (auto value = handle_->control_value()) request_ = ControlMark{*value, connected_at_};
  }

  runtime::Task<LiveLoopOutcome> run() {
    // The reader shares ownership of the connection and the mailbox, so it may finish after this
    // object is gone.
    runtime::spawn(read_into(connection_, mailbox_));
    std::optional<LiveLoopOutcome> outcome;
    while (!outcome) {
      Event event = co_await next_event();
      outcome = co_await handle_event(std::move(event));
    }
    // Whatever ended the loop, the connection goes: the pending read ends
    // with it and the reader stops.
    co_await connection_->close(settings_.close_limit);
    // A reader that still has a message to post finds the mailbox closed and returns.
    mailbox_->close();
    co_return std::move(*outcome);
  }

 private:
  // An outcome that asks for no reconnection. Without a reason the session's end needs no further
  // explanation, either because it was cancelled or because its final status is already set.
  static LiveLoopOutcome end(std::optional<std::string> reason = std::nullopt) { return {false, std::move(reason)}; }

  // Whether another chunk may go out. Audio is held back until the service listens, stops for good
  // once a control was sent, and may run ahead of real time by at most the lead. For example, at a
  // rate of 16000 with 32000 samples sent, 2000 ms have gone out; with a lead of 500 ms the next
  // chunk may leave once 1500 ms have passed since connecting.
  bool audio_on(Clock::time_point now) const {
    if (!listening_ || sent_) return false;
    const std::uint64_t sent_ms = saturating_mul(samples_sent_, std::uint64_t{1000}) / rate_;
    return sent_ms <= whole_ms(now - connected_at_) + static_cast<std::uint64_t>(settings_.audio_lead.count());
  }

  // The first of: cancel, control change, inbound message, audio (when
  // on), tick; what is ready at once is taken in that order.
  runtime::Task<Event> next_event() {
    using Kind = Event::Kind;
    // The ready sources are polled one by one before any waiting, which gives the fixed order
    // whatever the select would choose.
    if (handle_->cancel.is_cancelled()) co_return Event{Kind::cancel, {}, {}};
    if (control_.has_changed()) co_return Event{Kind::control, {}, {}};
    if (auto message = mailbox_->try_receive()) co_return Event{Kind::inbound, std::move(*message), {}};
    const bool on = audio_on(Clock::now());
    // The held chunk goes before anything in the receiver, because the offset agreed with the
    // service is the start of this chunk.
    if (on && pending_) {
      auto chunk = std::exchange(pending_, std::nullopt);
      co_return Event{Kind::audio, {}, std::move(chunk)};
    }
    if (on) {
      LiveTryReceive taken = audio_.try_receive();
      if (taken.chunk) co_return Event{Kind::audio, {}, std::move(taken.chunk)};
      if (taken.closed) co_return Event{Kind::audio, {}, std::nullopt};
      auto selected = co_await runtime::select(handle_->cancel.cancelled(), control_.changed(), mailbox_->receive(),
                                               audio_.receive(), interval_.tick());
      co_return event_of(std::move(selected));
    }
    // With audio off the receiver is left alone and its chunks wait in the channel. The timer tick
    // brings the loop back to look at the pacing again.
    auto selected = co_await runtime::select(handle_->cancel.cancelled(), control_.changed(), mailbox_->receive(),
                                             interval_.tick());
    co_return event_of(std::move(selected));
  }

  // What a wait ended with. Both waits put cancel, control and the inbound
  // message first and the tick last; only the wait with audio on has the
  // audio between them.
  template <class Selected>
  static Event event_of(Selected selected) {
    using Kind = Event::Kind;
    // Five alternatives mean the wait included audio, so index 3 is a chunk and 4 the tick; with
    // four alternatives index 3 is already the tick.
    constexpr bool with_audio = std::variant_size_v<Selected> == 5;
    switch (selected.index()) {
      case 0:
        return Event{Kind::cancel, {}, {}};
      case 1:
        return Event{Kind::control, {}, {}};
      case 2:
        return inbound_event(std::move(std::get<2>(selected)));
      default:
        break;
    }
    if constexpr (with_audio) {
      if (selected.index() == 3) return Event{Kind::audio, {}, std::move(std::get<3>(selected))};
    }
    return Event{Kind::tick, {}, {}};
  }

  static Event inbound_event(std::optional<LiveInbound> message) {
    return Event{Event::Kind::inbound, message ? std::move(*message) : LiveInbound{}, {}};
  }

  // Passes the event to its handler. An empty result keeps the loop going; an outcome ends it.
  runtime::Task<std::optional<LiveLoopOutcome>> handle_event(Event event) {
    switch (event.kind) {
      case Event::Kind::cancel:
        // The close at the end of the loop sends the close frame.
        co_return end();
      case Event::Kind::control:
        on_control();
        co_return std::nullopt;
      case Event::Kind::inbound:
        co_return co_await on_inbound(std::move(event.inbound));
      case Event::Kind::audio:
        co_return co_await on_audio(std::move(event.chunk));
      case Event::Kind::tick:
        co_return co_await on_tick();
    }
    co_return std::nullopt;
  }

  // Notes the request without sending it. The control goes out when the audio receiver ends, or
  // from on_tick when the drain limit has passed, so that audio recorded before the request can
  // still be transcribed. A newer request replaces the older one and restarts that limit.
  void on_control() {
    const LiveControlValue value = *control_.borrow_and_update();
    if (!value) return;
    request_ = ControlMark{*value, Clock::now()};
    set_live_status(*live_, *handle_, kLiveFinalizing, std::nullopt, false);
  }

  // The connection ended or failed.
  LiveLoopOutcome lost() {
    // After a control was sent the session was ending anyway, so it is shown as paused or stopped
    // with the lost connection as its reason, and the outcome carries none.
    if (sent_) {
      set_live_status(*live_, *handle_, state_word(sent_->value), "connection_lost", true);
      return end();
    }
    return end("connection_lost");
  }

  runtime::Task<std::optional<LiveLoopOutcome>> on_inbound(LiveInbound message) {
    // Set before the kind is looked at, so a ping or pong counts as a sign of life for the silence
    // limit as much as a transcript does.
    last_inbound_ = Clock::now();
    switch (message.kind) {
      case LiveInbound::Kind::ended:
        co_return lost();
      case LiveInbound::Kind::close:
        co_await connection_->finish_close(settings_.close_limit);
        co_return lost();
      case LiveInbound::Kind::binary:
        co_return end("unavailable");
      case LiveInbound::Kind::ping:
        (void)co_await connection_->send_pong(std::move(message.payload), settings_.control_send);
        co_return std::nullopt;
      case LiveInbound::Kind::pong:
        co_return std::nullopt;
      case LiveInbound::Kind::text:
        break;
    }
    auto wire = deserialize_live_wire(message.payload);
    if (!wire) co_return end("unavailable");
    if (auto* status = std::get_if<WireStatus>(&*wire)) co_return on_status(*status);
    if (auto* transcript = std::get_if<WireTranscript>(&*wire))
      co_return co_await on_transcript(std::move(*transcript));
    if (auto* ended = std::get_if<WireEnded>(&*wire)) co_return on_ended(*ended);
    if (auto* gap = std::get_if<WireGap>(&*wire)) {
      // A gap does not end the session: it stays listening and the status carries the service's
      // reason.
      set_live_status(*live_, *handle_, kLiveListening, normalize_live_reason(gap->reason), true);
    }
    co_return std::nullopt;
  }

  // Checks the service's status against this connection. The first one fixes the stream id, and
  // each later one must repeat it; the offset must equal the start of the held chunk. Only a
  // listening status opens the way for audio, through `listening_`.
  std::optional<LiveLoopOutcome> on_status(const WireStatus& status) {
    if (!is_uuid_text(status.streamId) || status.offsetMs != offset_ ||
        (status.state != kLiveConnecting && status.state != kLiveListening)) {
      return end("unavailable");
    }
    if (stream_id_.empty()) {
      stream_id_ = status.streamId;
    } else if (stream_id_ != status.streamId) {
      return end("unavailable");
    }
    if (status.state == kLiveListening) {
      listening_ = true;
      set_live_status(*live_, *handle_, kLiveListening, std::nullopt, false);
    }
    return std::nullopt;
  }

  runtime::Task<std::optional<LiveLoopOutcome>> on_transcript(WireTranscript transcript) {
    // An empty stream id means no status has come yet, so a transcript that early is refused.
    // After that a segment id must begin with the stream id and a colon, which keeps segments of
    // another stream out of this transcript.
    if (stream_id_.empty() || !transcript.segmentId.starts_with(stream_id_ + ":") ||
        !segment_id_is_valid(transcript.segmentId) ||
        !segment_text_and_times_are_valid(transcript.text, transcript.startMs, transcript.endMs)) {
      co_return end("unavailable");
    }
    auto guard = co_await lock_session_unless_cancelled();
    if (!guard) co_return end();
    if (!session_still_matches(*guard)) co_return end("session_expired");
    TranscriptMessage stored = std::move(transcript);
    std::shared_ptr<LiveTranscriptState> live = live_;
    // The session lock travels into the job: a sign-out or refresh waits
    // for an append in progress.
    auto job = [held = std::move(*guard), live, handle = handle_, path = transcript_,
                stored = std::move(stored)]() mutable -> Result<void> {
      service::SessionGuard lock = std::move(held);
      auto result = store_live_transcript_blocking(*live, *handle, path, stored);
      lock.unlock();
      return result;
    };
    const Result<void> result = co_await runtime::run_blocking_or(std::move(job), errors::native_state_unavailable);
    // Only the preview limit keeps its own reason; any other storage failure is reported as
    // unavailable.
    if (!result) co_return end(result.error().code == "preview_limit" ? "preview_limit" : "unavailable");
    co_return std::nullopt;
  }

  // Handles the service's own end of the stream. If a stop was sent and the reason is the stopped
  // word, the status is set without a reason; any other reason still gives stopped, but with that
  // reason attached. If no control was sent, only segment_limit with the reconnect flag asks the
  // caller for a new connection, and any other end carries a reason.
  std::optional<LiveLoopOutcome> on_ended(const WireEnded& ended) {
    if (sent_) {
      const std::string_view word = state_word(sent_->value);
      if (ended.reason == word) {
        set_live_status(*live_, *handle_, word, std::nullopt, false);
      } else {
        set_live_status(*live_, *handle_, word, normalize_live_reason(ended.reason).value_or("unavailable"), true);
      }
      return end();
    }
    if (ended.reason == "segment_limit" && ended.reconnect) return LiveLoopOutcome{true, std::nullopt};
    return end(std::string(normalize_live_reason(ended.reason).value_or("connection_lost")));
  }

  // Waits for the session lock but gives up on cancellation, so ending a live session does not
  // have to wait for whoever holds the lock. An empty result means cancelled.
  runtime::Task<std::optional<service::SessionGuard>> lock_session_unless_cancelled() {
    auto selected = co_await runtime::select(handle_->cancel.cancelled(), service::lock_session(state_));
    if (selected.index() == 0) co_return std::nullopt;
    co_return std::move(std::get<1>(selected));
  }

  // Compared afresh under the lock for each transcript and chunk, because the user may have signed
  // out or changed since the connection began.
  bool session_still_matches(const service::SessionGuard& guard) const {
    const std::optional<service::Session>& session = guard->session;
    return session && live_session_matches_owner(*session, handle_->owner, &handle_->identity);
  }

  // `sent_` is set even if the send fails. That turns audio off and starts the wait for the
  // service's end, which on_tick limits, so a failed send cannot keep the loop waiting forever.
  // Both callers run only while `sent_` is empty, so a connection sends at most one control.
  runtime::Task<void> send_control(LiveControl value) {
    (void)co_await connection_->send_text(live_control_message(value), settings_.control_send);
    sent_ = ControlMark{value, Clock::now()};
  }

  runtime::Task<std::optional<LiveLoopOutcome>> on_audio(std::optional<LiveAudioChunk> chunk) {
    if (!chunk) {
      // The writer's tap has finished: the service is told to finish.
      const LiveControl value = request_ ? request_->value : LiveControl::stop;
      co_await send_control(value);
      set_live_status(*live_, *handle_, kLiveFinalizing, std::nullopt, false);
      co_return std::nullopt;
    }
    // If the live state no longer has this session as its own, the loop ends quietly.
    if (!same_live_session(*live_, *handle_)) co_return end();
    auto guard = co_await lock_session_unless_cancelled();
    if (!guard) co_return end();
    if (!session_still_matches(*guard)) co_return end("session_expired");
    const std::size_t n = chunk->samples.size();
    // A chunk must last between 50 and 200 ms. At a rate of 16000 that is 800 to 3200 samples,
    // both included. A shorter one is dropped with a status update and does not count towards the
    // pacing; a longer one ends the connection as too slow.
    if (n < rate_ / 20) {
      set_live_status(*live_, *handle_, kLiveListening, std::nullopt, true);
      co_return std::nullopt;
    }
    if (n > rate_ / 5) co_return end("slow_connection");
    samples_sent_ = saturating_add(samples_sent_, static_cast<std::uint64_t>(n));
    std::vector<std::byte> payload = pcm_bytes(chunk->samples);
    chunk.reset();
    const LiveSent sent = co_await connection_->send_binary(std::move(payload), settings_.audio_send);
    // The session lock was held during the send, so a sign-out waits until this chunk has gone or
    // its send has timed out.
    guard->unlock();
    if (sent) co_return std::nullopt;
    // A send that ran out of time meets a service that does not keep up. A
    // send that met a closed, dropped or failed connection meets the same
    // end the pending read meets, and often first: the read's report of it
    // may still be on its way.
    if (sent.error() == LiveSendFailure::timed_out) co_return end("slow_connection");
    co_return lost();
  }

  // Applies the time limits, which no other event would notice when the connection falls quiet.
  // The unanswered control comes first, so that a session already told to pause or stop ends in
  // that state and not as a lost connection.
  runtime::Task<std::optional<LiveLoopOutcome>> on_tick() {
    const Clock::time_point now = Clock::now();
    if (sent_ && past(sent_->at, now, settings_.ended_wait)) {
      set_live_status(*live_, *handle_, state_word(sent_->value), "connection_lost", true);
      co_return end();
    }
    if (audio_.overflowed()) co_return end("slow_connection");
    if (!listening_ && past(connected_at_, now, settings_.listening_limit)) co_return end("connection_lost");
    // The later of the two counts, so control frames noted by the connection itself also keep a
    // quiet session alive.
    const Clock::time_point last = std::max(last_inbound_, connection_->last_control_frame());
    if (past(last, now, settings_.silence_limit)) co_return end("connection_lost");
    // The audio did not run out in time, so the control is sent anyway and audio still in the
    // channel is no longer sent on this connection.
    if (request_ && !sent_ && past(request_->at, now, settings_.drain_limit)) {
      co_await send_control(request_->value);
      set_live_status(*live_, *handle_, kLiveFinalizing, std::nullopt, true);
    }
    co_return std::nullopt;
  }

  AppState& state_;
  std::shared_ptr<LiveTranscriptState> live_;
  SharedLiveSession handle_;
  runtime::WatchReceiver<LiveControlValue>& control_;
  LiveAudioReceiver& audio_;
  std::shared_ptr<LiveConnection> connection_;
  // Room for one message: a reader that is ahead of the loop waits, so inbound messages cannot
  // pile up here.
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>(1);
  std::optional<LiveAudioChunk> pending_;
  std::uint64_t offset_;
  std::uint32_t rate_;
  std::filesystem::path transcript_;
  const LiveSessionSettings& settings_;
  std::string stream_id_;
  bool listening_ = false;
  Clock::time_point connected_at_;
  Clock::time_point last_inbound_;
  // Counts the samples of this connection only, as `connected_at_` does the time; audio_on
  // compares the two.
  std::uint64_t samples_sent_ = 0;
  // `request_` is what was asked for and `sent_` what the service was told. While only the first
  // is set, the remaining audio is still going out.
  std::optional<ControlMark> request_;
  std::optional<ControlMark> sent_;
  runtime::Interval interval_;
};

}  // namespace

// The run lives in this coroutine's frame, so the state, control, audio receiver and settings
// passed by reference must stay alive until the task has finished.
runtime::Task<LiveLoopOutcome> run_live_connection(AppState& state, std::shared_ptr<LiveTranscriptState> live,
                                                   SharedLiveSession handle,
                                                   runtime::WatchReceiver<LiveControlValue>& control,
                                                   LiveAudioReceiver& audio, LiveConnectionInputs inputs,
                                                   const LiveSessionSettings& settings) {
  ConnectionRun run(state, std::move(live), std::move(handle), control, audio, std::move(inputs), settings);
  co_return co_await run.run();
}

}  // namespace lumivare::capture
