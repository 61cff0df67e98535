/*
 * Carries the recording commands from their parsed arguments to their replies. Most handlers
 * resolve the calling owner together with the account lock, then hand that lock and a blocking
 * body to run_capture_body, so disk and audio work stays off the coroutine's thread. The record
 * that comes back is turned into JSON and passed through the live-transcript port before it is
 * answered. Status takes a longer way: it writes its reply directly as text and checks the owner
 * again after each wait that could have let the account change. The registration at the end gives
 * the handlers one shared, constant set of options.
 */
#include "capture/commands/capture_commands.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/json_writer.hpp"
#include "base/pass_on.hpp"
#include "capture/audio/microphone_list.hpp"
#include "capture/commands/capture_bodies.hpp"
#include "capture/commands/capture_frame.hpp"
#include "capture/commands/capture_owner_resolution.hpp"
#include "capture/commands/capture_start_request.hpp"
#include "capture/commands/saved_capture_commands.hpp"
#include "capture/commands/title_arguments.hpp"
#include "capture/store/active_capture.hpp"
#include "capture/store/capture_details.hpp"
#include "capture/store/capture_json.hpp"
#include "core/app_state.hpp"
#include "core/dispatcher.hpp"
#include "service/commands/session_end.hpp"
#include "service/session_access.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;
using Options = std::shared_ptr<const CaptureCommandOptions>;

// The largest device id a start accepts, in UTF-8 bytes.
constexpr std::size_t kMaxDeviceIdBytes = 1024;

// Shared by stop, pause and marker, which report on live work already set up. Start and resume
// hand their reply to start_prepared_live_session instead. The overlay edits the finished JSON in
// place, so it has to follow the conversion.
json record_reply(AppState& state, const LiveTranscriptPort& live, const CaptureOwner& owner,
                  const CaptureManifest& record) {
  json reply = capture_to_json(record, 0.0F);
  live.overlay_live_status(state, owner, reply);
  return reply;
}

// Refusals that need only the request come first, before any wait for the lock. The live session
// is prepared before the recording exists but started after it, because starting needs the new
// record's id.
runtime::Task<Result<json>> capture_start(const Options& options, AppState& state, StartRequest request) {
  if (!request.authorizationConfirmed) co_return fail(errors::recording_authorization_required);
  // An absent device id passes. The length is counted in bytes: 1024 is accepted, 1025 refused.
  if (request.deviceId && request.deviceId->size() > kMaxDeviceIdBytes) co_return fail(errors::invalid_device);
  auto locked = co_await lock_capture_store_for_owner(state, RoleCheck::may_record);
  if (!locked) co_return pass_on(locked);
  const LiveTranscriptPort& live = *options->seams.live;
  // The live check comes before the title, so a live refusal wins.
  auto prepared = prepare_live_session(live, state, locked->owner, request.liveTranscript);
  if (!prepared) co_return pass_on(prepared);
  auto title = normalize_capture_title(request.title);
  if (!title) co_return pass_on(title);

  // Only the sender leaves `prepared` here; the rest of it is still needed once the recording has
  // started.
  StartJob job{locked->owner, std::move(*title), std::move(request.deviceId), request.liveTranscript,
               std::move(prepared->sender)};
  // The body owns its job and shares ownership of the store and options, so nothing it uses on the
  // blocking pool depends on this coroutine's frame. It is mutable because the job is moved out,
  // which makes it good for a single run.
  CaptureBody<CaptureManifest> body = [store = locked->store, options, job = std::move(job)]() mutable {
    return start_capture_blocking(*store, std::move(job), options->writer);
  };
  // Only the account lock is moved out of `locked`; its owner and store stay usable afterwards.
  auto started = co_await run_capture_body(std::move(locked->account), std::move(body));
  if (!started) co_return pass_on(started);
  json reply = capture_to_json(*started, 0.0F);
  // Reached only with a record in hand, so a start that was refused never opens a live session.
  start_prepared_live_session(live, state, locked->owner, started->id, *prepared, reply);
  co_return reply;
}

// Takes the state as a shared pointer, unlike its neighbours, because the optimization it may
// spawn keeps running after this command has replied.
runtime::Task<Result<json>> capture_stop_or_pause(const Options& options, std::shared_ptr<AppState> state,
                                                  std::string id, CaptureAction mode) {
  auto locked = co_await lock_active_capture_for_owner(*state, id);
  if (!locked) co_return pass_on(locked);
  const LiveTranscriptPort& live = *options->seams.live;
  // The live side hears of the stop or pause before the recording itself is settled, and no result
  // of the send is looked at here.
  live.send_live_control(*state, locked->owner, id,
                         mode == CaptureAction::stop ? LiveControl::stop : LiveControl::pause);
  CaptureBody<CaptureManifest> body = [store = locked->store, owner = locked->owner, id, mode] {
    return stop_or_pause_capture_locked(*store, owner, id, mode);
  };
  auto settled = co_await run_capture_body(std::move(locked->account), std::move(body));
  if (!settled) co_return pass_on(settled);
  // A pause never spawns the optimization, and neither does a stop whose record settled in another
  // state than saved_local.
  if (mode == CaptureAction::stop && settled->state == CaptureState::saved_local) {
    options->spawn_compression(state, settled->id, locked->owner);
  }
  co_return record_reply(*state, live, locked->owner, *settled);
}

// Runs two jobs: one reads whether the recording asked for live transcription, the other restarts
// the writer. The choice comes from the stored record, since the caller sends only an id.
runtime::Task<Result<json>> capture_resume(const Options& options, AppState& state, std::string id) {
  auto locked = co_await lock_capture_store_for_owner(state, RoleCheck::may_record);
  if (!locked) co_return pass_on(locked);
  CaptureBody<CaptureManifest> read_current = [store = locked->store, owner = locked->owner, id] {
    return get_capture_with_live_status(*store, owner, id);
  };
  // run_capture_job takes no account turn, so the lock stays in `locked` and covers the gap
  // between this read and the resume below.
  auto current = co_await run_capture_job(std::move(read_current));
  if (!current) co_return pass_on(current);
  const bool live_requested = current->liveRequested;

  const LiveTranscriptPort& live = *options->seams.live;
  auto prepared = prepare_live_session(live, state, locked->owner, live_requested);
  if (!prepared) co_return pass_on(prepared);
  ResumeJob job{locked->owner, id, live_requested, std::move(prepared->sender)};
  CaptureBody<CaptureManifest> body = [store = locked->store, options, job = std::move(job)]() mutable {
    return resume_capture_blocking(*store, std::move(job), options->writer);
  };
  auto resumed = co_await run_capture_body(std::move(locked->account), std::move(body));
  if (!resumed) co_return pass_on(resumed);
  json reply = capture_to_json(*resumed, 0.0F);
  start_prepared_live_session(live, state, locked->owner, resumed->id, *prepared, reply);
  co_return reply;
}

runtime::Task<Result<json>> capture_marker(const Options& options, AppState& state, std::string id,
                                           std::optional<std::string> label) {
  auto locked = co_await lock_capture_store_for_owner(state, RoleCheck::may_record);
  if (!locked) co_return pass_on(locked);
  CaptureBody<CaptureManifest> body = [store = locked->store, owner = locked->owner, id = std::move(id),
                                       label = std::move(label)] {
    return add_marker_blocking(*store, owner, id, label);
  };
  auto marked = co_await run_capture_body(std::move(locked->account), std::move(body));
  if (!marked) co_return pass_on(marked);
  co_return record_reply(state, *options->seams.live, locked->owner, *marked);
}

// The body already answers JSON, so the overlay is applied to that directly instead of through
// record_reply.
runtime::Task<Result<json>> capture_update(const Options& options, AppState& state, std::string id, std::string title,
                                           std::optional<std::string> project_id) {
  auto locked = co_await lock_capture_store_for_owner(state, RoleCheck::may_record);
  if (!locked) co_return pass_on(locked);
  // The guarded update holds the store's plain mutexes across the manifest's
  // flushes to disk, so it runs on the blocking pool.
  CaptureBody<json> body = [store = locked->store, owner = locked->owner, id = std::move(id), title = std::move(title),
                            project_id = std::move(project_id)] {
    // The view points into the closure's own string, which lives until the call returns. A project
    // id that was not given stays nullopt and is not turned into empty text.
    return update_upload_details(*store, owner, id, title,
                                 project_id ? std::optional<std::string_view>(*project_id) : std::nullopt);
  };
  auto updated = co_await run_capture_body(std::move(locked->account), std::move(body));
  if (!updated) co_return pass_on(updated);
  options->seams.live->overlay_live_status(state, locked->owner, *updated);
  co_return std::move(*updated);
}

// A poll that found no session: the ended session is settled (the open
// recording saved) and announced, then the poll fails with signed_out.
// Never called while `account_lock` is held: the settling takes it.
runtime::Task<CommandError> settle_signed_out_poll(shell::AppHandle* app, AppState& state) {
  auto reconciled = co_await service::reconcile_signed_out_state(state);
  // When reconciling fails, its own error is answered and nothing is announced.
  if (!reconciled) co_return std::move(reconciled.error());
  service::announce_session_ended(app, state);
  co_return new_command_error(errors::signed_out_recordings);
}

// Compares codes alone, so the wording of a message plays no part in the choice of branch.
bool is_code(const CommandError& error, const ErrorText& text) { return error.code == text.code; }

// Whether the open recording belongs to `owner`; a failed lookup passed on.
runtime::Task<Result<bool>> open_recording_is_owned_by(std::shared_ptr<CaptureStore> store, const CaptureOwner& owner) {
  auto open = co_await find_active_capture_off_thread(std::move(store));
  if (!open) co_return pass_on(open);
  // With no open recording the pointer is null; the && stops there and the answer is false.
  co_return *open&& capture_owner_eq((*open)->owner, owner);
}

// The live-transcript member of a summary as JSON text, when it has one.
std::optional<std::string> live_member_text(AppState& state, const LiveTranscriptPort& live, const CaptureOwner& owner,
                                            const EncodedSummary& record) {
  // A recording that never asked for live transcription costs no probe and gets no member.
  if (!record.liveRequested) return std::nullopt;
  // The summaries are already encoded text while the overlay works on JSON. A small stand-alone
  // object carries the three fields over, and just the member added to it is taken back.
  json probe = {{"id", record.id}, {"liveRequested", true}, {"state", record.state}};
  live.overlay_live_status(state, owner, probe);
  const auto found = probe.find("liveTranscript");
  if (found == probe.end()) return std::nullopt;
  return to_json_text(*found);
}

// {"active", "captures"} as JSON text, each summary with its own live
// overlay (the listed ones first, as a JSON reply would be overlaid).
std::string capture_status_text(AppState& state, const LiveTranscriptPort& live, const CaptureOwner& owner,
                                const CaptureStatusListing& listing) {
  // overlays[i] belongs to captures[i]; both are walked by the same index below.
  std::vector<std::optional<std::string>> overlays;
  overlays.reserve(listing.captures.size());
  // An estimate for the reservation only; the text may still grow past it. One summary of 500
  // bytes gives 64 + 500 + 64 = 628, doubled to 1256 when an active record is written as well.
  std::size_t length = 64;
  for (const SummaryText& summary : listing.captures) {
    overlays.push_back(live_member_text(state, live, owner, *summary.record));
    length += summary.record->head.size() + summary.record->middle.size() + summary.record->tail.size() + 64;
  }
  std::string text;
  text.reserve(length * (listing.active ? 2 : 1));
  text.append(R"({"active":)");
  if (listing.active) {
    // The active record asks for its overlay again, even if the same recording is also in the
    // list.
    append_summary_text(text, *listing.active, live_member_text(state, live, owner, *listing.active->record));
  } else {
    text.append("null");
  }
  text.append(R"(,"captures":[)");
  // The comma goes before each entry but the first, so an empty listing ends as [].
  for (std::size_t i = 0; i < listing.captures.size(); ++i) {
    if (i != 0) text.push_back(',');
    append_summary_text(text, listing.captures[i], overlays[i]);
  }
  text.append("]}");
  return text;
}

// Finds the owner without the lock, takes the lock and checks that owner again, builds the
// listing, then checks once more before answering. A refreshing session is tolerated at each check
// only while the open recording belongs to that owner.
runtime::Task<Result<std::string>> capture_status(const Options& options, shell::AppHandle* app, AppState& state) {
  std::shared_ptr<CaptureStore> store = state.captures;
  if (!store) co_return fail(errors::native_state_unavailable);

  CaptureOwner owner;
  // `resolved` stays in scope through the whole else-if chain, which is how the later branches can
  // read its error.
  if (auto resolved = try_resolve_capture_owner(state, RoleCheck::any_role)) {
    owner = std::move(*resolved);
  } else if (is_code(resolved.error(), errors::session_refreshing)) {
    // While the session refreshes, the open recording's owner is answered.
    auto open = co_await find_active_capture_off_thread(store);
    if (!open) co_return pass_on(open);
    // Without an open recording there is no owner to fall back on, so the poll reports the
    // refresh.
    if (!*open) co_return fail(errors::session_refreshing);
    owner = std::move((*open)->owner);
  } else if (is_code(resolved.error(), errors::signed_out_recordings)) {
    CommandError settled = co_await settle_signed_out_poll(app, state);
    co_return std::unexpected(std::move(settled));
  } else {
    co_return pass_on(resolved);
  }

  AccountTurn account = co_await lock_auth_mutex(state);
  // The wait for the lock may have been long enough for a sign-out or account switch, so the owner
  // found earlier is not relied on until this passes.
  if (auto unchanged = verify_capture_owner_unchanged(state, owner, RoleCheck::any_role); !unchanged) {
    if (is_code(unchanged.error(), errors::signed_out_recordings)) {
      // settle_signed_out_poll takes this same lock, so keeping it here would leave the poll
      // waiting on itself.
      account.unlock();
      CommandError settled = co_await settle_signed_out_poll(app, state);
      co_return std::unexpected(std::move(settled));
    }
    if (!is_code(unchanged.error(), errors::session_refreshing)) co_return pass_on(unchanged);
    // Looked up afresh even if the owner came from the open recording, which may have closed
    // during the wait.
    auto owned = co_await open_recording_is_owned_by(store, owner);
    if (!owned) co_return pass_on(owned);
    if (!*owned) co_return fail(errors::session_refreshing);
  }

  CaptureBody<CaptureStatusListing> body = [store, owner] { return capture_status_blocking(*store, owner); };
  // The lock leaves this coroutine with the body, so the owner has to be checked again after the
  // text is built.
  auto status = co_await run_capture_body(std::move(account), std::move(body));
  if (!status) co_return pass_on(status);
  std::string text = capture_status_text(state, *options->seams.live, owner, *status);

  // A list built for one account never reaches the page after a change.
  if (auto unchanged = verify_capture_owner_unchanged(state, owner, RoleCheck::any_role); !unchanged) {
    if (!is_code(unchanged.error(), errors::session_refreshing)) co_return pass_on(unchanged);
    auto owned = co_await open_recording_is_owned_by(store, owner);
    // Here a failed lookup is treated like a recording that is not owned: both answer
    // session_refreshing.
    if (!owned || !*owned) co_return pass_on(unchanged);
  }
  co_return text;
}

runtime::Task<Result<json>> capture_devices(const Options& options, AppState& state) {
  // Only the caller matters: the listing reads no recording.
  auto locked = co_await lock_capture_owner(state, RoleCheck::may_record);
  if (!locked) co_return pass_on(locked);
  // The listing needs no lock: it only reads the audio layer.
  locked->account.unlock();
  // A layer set in the options is used in place of the process's own. Capturing the options keeps
  // that layer's holder alive during the listing.
  CaptureBody<json> body = [options] {
    if (options->writer.layer) return list_devices_blocking(*options->writer.layer);
    return list_devices_blocking();
  };
  // run_capture_body expects a turn, and the real one was given back above, so a fresh one is
  // handed in.
  AccountTurn no_turn;
  co_return co_await run_capture_body(std::move(no_turn), std::move(body));
}

// The options are taken by value: this frame keeps them alive while capture_start, which holds
// only a reference, is suspended.
runtime::Task<CommandReply> run_start(CommandContext& context, Options options) {
  auto request = context.args.record<StartRequest>("request", &read_start_request);
  if (!request) co_return pass_on(request);
  co_return to_reply(co_await capture_start(options, *context.state, std::move(*request)));
}

runtime::Task<CommandReply> run_marker(CommandContext& context, Options options) {
  auto id = context.args.text("id");
  if (!id) co_return pass_on(id);
  auto label = context.args.optional_text("label");
  // Two layers: the outer result fails on an argument that cannot be read, while the inner
  // optional is empty when no label was given.
  if (!label) co_return pass_on(label);
  co_return to_reply(co_await capture_marker(options, *context.state, std::move(*id), std::move(*label)));
}

runtime::Task<CommandReply> run_update(CommandContext& context, Options options) {
  auto arguments = read_title_arguments(context.args);
  if (!arguments) co_return pass_on(arguments);
  co_return to_reply(co_await capture_update(options, *context.state, std::move(arguments->id),
                                             std::move(arguments->title), std::move(arguments->projectId)));
}

runtime::Task<CommandReply> run_status(CommandContext& context, Options options) {
  auto text = co_await capture_status(options, context.app, *context.state);
  if (!text) co_return std::unexpected(Rejection(std::move(text.error())));
  // The text is already complete JSON and is passed on without being parsed again.
  co_return ReplyValue::record(std::move(*text));
}

runtime::Task<CommandReply> run_devices(CommandContext& context, Options options) {
  co_return to_reply(co_await capture_devices(options, *context.state));
}

}  // namespace

// One constant copy of the options is shared by these commands and the saved-recording ones, so
// they work with the same upload tokens, writer settings and seams.
void register_capture_commands(CommandRegistry& registry, CaptureCommandOptions options) {
  auto shared = std::make_shared<const CaptureCommandOptions>(std::move(options));
  registry.bind<CommandId::capture_start>(&run_start, shared);
  // Stop and pause run the same handler and differ only in the action passed. Both hand over the
  // shared state pointer itself, where resume passes a plain reference.
  registry.bind<CommandId::capture_stop>(
      [](CommandContext& context, std::string id, const Options& given) {
        return capture_stop_or_pause(given, context.state, std::move(id), CaptureAction::stop);
      },
      id_argument, shared);
  registry.bind<CommandId::capture_pause>(
      [](CommandContext& context, std::string id, const Options& given) {
        return capture_stop_or_pause(given, context.state, std::move(id), CaptureAction::pause);
      },
      id_argument, shared);
  registry.bind<CommandId::capture_resume>(
      [](CommandContext& context, std::string id, const Options& given) {
        return capture_resume(given, *context.state, std::move(id));
      },
      id_argument, shared);
  registry.bind<CommandId::capture_marker>(&run_marker, shared);
  registry.bind<CommandId::capture_update>(&run_update, shared);
  registry.bind<CommandId::capture_status>(&run_status, shared);
  registry.bind<CommandId::capture_devices>(&run_devices, shared);
  register_saved_capture_commands(registry, shared);
}

}  // namespace lumivare::capture
