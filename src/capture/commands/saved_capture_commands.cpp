/*
 * Carries out the commands on saved recordings: each locks the capture store for the signed-in
 * owner, runs its file work as a job, and answers with JSON or the first refusal met. The account
 * lock decides the order of steps. Removal keeps it until the live state is cleaned up, while the
 * commands that change a record hand it to the job and touch the live transcript or start
 * compression only afterwards. Registration at the end ties the bodies to their command ids and
 * shares one options object among them.
 */
#include "capture/commands/saved_capture_commands.hpp"

#include <utility>

#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "capture/commands/capture_asset_choice.hpp"
#include "capture/commands/capture_commands.hpp"
#include "capture/commands/capture_frame.hpp"
#include "capture/commands/capture_remove.hpp"
#include "capture/commands/capture_retry_live.hpp"
#include "capture/commands/saved_capture_errors.hpp"
#include "capture/live_audio/live_audio_receiver.hpp"
#include "capture/store/capture_json.hpp"
#include "core/app_state.hpp"
#include "core/dispatcher.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;
using Options = std::shared_ptr<const CaptureCommandOptions>;

// Removes a recording in two jobs under one account lock: the first reads the manifest for
// check_removal_snapshot, the second deletes. A refusal from the check therefore leaves the files
// untouched. The reply to a successful removal is JSON null.
runtime::Task<Result<json>> capture_remove(const Options& options, AppState& state, std::string id) {
  auto locked = co_await lock_capture_store_for_owner(state, RoleCheck::may_record);
  if (!locked) co_return pass_on(locked);
  // Asked while the account lock is held. The lookup can itself fail, which is passed on apart
  // from the answer that an upload is running.
  auto uploading = options->upload_tokens->contains(id);
  if (!uploading) co_return pass_on(uploading);
  if (*uploading) co_return fail(saved_errors::remove_upload_busy);
  CaptureBody<CaptureManifest> snapshot = [store = locked->store, owner = locked->owner, id] {
    return get_capture_with_live_status(*store, owner, id);
  };
  auto current = co_await run_capture_job(std::move(snapshot));
  if (!current) co_return pass_on(current);
  if (auto allowed = check_removal_snapshot(*current); !allowed) co_return pass_on(allowed);

  // `account_lock` stays held through the live clean-up, so nothing starts
  // a live session for the removed recording in between.
  CaptureBody<std::monostate> removal = [store = locked->store, owner = locked->owner, id,
                                         options]() -> Result<std::monostate> {
    // The job holds its own reference to `options`, so `removal_files` stays alive for as long as
    // the deletion runs.
    if (auto removed = remove_capture_blocking(*store, owner, id, options->removal_files); !removed) {
      return pass_on(removed);
    }
    return std::monostate{};
  };
  auto removed = co_await run_capture_job(std::move(removal));
  // A failed removal returns before the live clean-up, so the live session of a recording that
  // could not be removed is not told to forget it.
  if (!removed) co_return pass_on(removed);
  options->seams.live->forget_live_transcript(state, locked->owner, id);
  locked->account.unlock();
  co_return json(nullptr);
}

// Runs a body that changes one record and returns the changed manifest as JSON with the live
// status laid over it. Only the account lock is moved out of `locked`, so `locked.owner` is still
// valid for the overlay.
runtime::Task<Result<json>> record_command(const Options& options, AppState& state, StoreLock locked,
                                           CaptureBody<CaptureManifest> body) {
  auto changed = co_await run_capture_body(std::move(locked.account), std::move(body));
  if (!changed) co_return pass_on(changed);
  json reply = capture_to_json(*changed, 0.0F);
  options->seams.live->overlay_live_status(state, locked.owner, reply);
  co_return reply;
}

runtime::Task<Result<json>> capture_use_original(const Options& options, AppState& state, std::string id) {
  auto locked = co_await lock_capture_store_for_owner(state, RoleCheck::may_record);
  if (!locked) co_return pass_on(locked);
  // The save flushes the manifest to disk under the store's plain mutexes,
  // so the locked work runs on the blocking pool.
  CaptureBody<CaptureManifest> body = [store = locked->store, owner = locked->owner, id] {
    return use_original_blocking(*store, owner, id);
  };
  co_return co_await record_command(options, state, std::move(*locked), std::move(body));
}

runtime::Task<Result<json>> capture_retry_compression(const Options& options, std::shared_ptr<AppState> state,
                                                      std::string id) {
  auto locked = co_await lock_capture_store_for_owner(*state, RoleCheck::may_record);
  if (!locked) co_return pass_on(locked);
  // Copied out now because `locked` is moved into record_command below, while the compression
  // start still needs the owner.
  const CaptureOwner owner = locked->owner;
  CaptureBody<CaptureManifest> body = [store = locked->store, owner, id] {
    return retry_compression_blocking(*store, owner, id);
  };
  auto reply = co_await record_command(options, *state, std::move(*locked), std::move(body));
  // Started once both locks are free; what it reports goes into the record.
  if (reply) options->spawn_compression(state, id, owner);
  co_return reply;
}

// Gives a recording a new live session: the session is checked and the channel made, the job puts
// the new sender in place, and only then is the live session started on the receiver. Starting
// before the swap would leave a session running if the record refused the retry.
runtime::Task<Result<json>> capture_retry_live(const Options& options, AppState& state, std::string id) {
  auto locked = co_await lock_capture_store_for_owner(state, RoleCheck::may_record);
  if (!locked) co_return pass_on(locked);
  const LiveTranscriptPort& live = *options->seams.live;
  // Before the record is looked at: a session that cannot serve a live
  // transcript wins over any refusal of the record.
  auto prepared = prepare_live_session(live, state, locked->owner, true);
  if (!prepared) co_return pass_on(prepared);
  const CaptureOwner owner = locked->owner;
  // The sender is moved into the body and from there into the store, so the body is mutable and
  // has a sender to give only on its first run.
  CaptureBody<json> body = [store = locked->store, owner, id, sender = std::move(prepared->sender)]() mutable {
    return retry_live_blocking(*store, owner, id, std::move(sender));
  };
  auto swapped = co_await run_capture_body(std::move(locked->account), std::move(body));
  if (!swapped) {
    // No session starts; a tap that already took the new sender detaches
    // from the closed channel.
    prepared->receiver.close_live_audio_receiver();
    co_return pass_on(swapped);
  }
  // The start's own failure is not passed on: the swap has already happened, so the command still
  // answers with the record and whatever live status the overlay adds.
  start_prepared_live_session(live, state, owner, id, *prepared, *swapped);
  co_return std::move(*swapped);
}

}  // namespace

// Each binding lets id_argument read the recording id before the body runs, and passes the shared
// options along with it.
void register_saved_capture_commands(CommandRegistry& registry, const Options& options) {
  registry.bind<CommandId::capture_export>(
      [](CommandContext& context, std::string id, const Options& given) {
        return capture_export(context.app, *context.state, std::move(id), given->export_dialog, given->export_files);
      },
      id_argument, options);
  registry.bind<CommandId::capture_remove>(
      [](CommandContext& context, std::string id, const Options& given) {
        return capture_remove(given, *context.state, std::move(id));
      },
      id_argument, options);
  registry.bind<CommandId::capture_use_original>(
      [](CommandContext& context, std::string id, const Options& given) {
        return capture_use_original(given, *context.state, std::move(id));
      },
      id_argument, options);
  // This body takes the shared pointer to the state, not a reference, because the compression it
  // spawns is given the state too and the command does not wait for its result.
  registry.bind<CommandId::capture_retry_compression>(
      [](CommandContext& context, std::string id, const Options& given) {
        return capture_retry_compression(given, context.state, std::move(id));
      },
      id_argument, options);
  registry.bind<CommandId::capture_retry_live>(
      [](CommandContext& context, std::string id, const Options& given) {
        return capture_retry_live(given, *context.state, std::move(id));
      },
      id_argument, options);
}

}  // namespace lumivare::capture
