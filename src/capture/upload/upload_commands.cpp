/*
 * Carries out the upload, pause and retry commands and binds them to the command registry. Each
 * command first locks the capture store for its owner, then works on the record through that store
 * and owner, and builds its reply last because that step gives the account lock up. Upload and
 * retry start their task through the begin_capture_upload seam, which with_capture_upload fills
 * in. The seam and the pause command share one set of upload tokens. Retry also releases the
 * account lock while it talks to the service, so it takes the lock and checks the owner again
 * before starting.
 */
#include "capture/upload/upload_commands.hpp"

#include <memory>
#include <utility>

#include "base/errors.hpp"
#include "base/json_members.hpp"
#include "base/pass_on.hpp"
#include "capture/commands/capture_frame.hpp"
#include "capture/commands/capture_owner_resolution.hpp"
#include "capture/commands/title_arguments.hpp"
#include "capture/store/capture_details.hpp"
#include "capture/store/capture_json.hpp"
#include "capture/store/capture_states.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/upload/processing_follow.hpp"
#include "capture/upload/upload_errors.hpp"
#include "capture/upload/upload_shared.hpp"
#include "capture/upload/upload_task.hpp"
#include "core/app_state.hpp"
#include "core/dispatcher.hpp"
#include "service/session.hpp"
#include "service/session_access.hpp"
#include "service/session_slot.hpp"
#include "service/workspace_role.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;
using Seams = std::shared_ptr<const CaptureSeams>;

// Both parameters are references, so the caller's `locked` and `id` must outlive the coroutine;
// the callers here await it at once.
runtime::Task<Result<CaptureManifest>> load_record(const StoreLock& locked, const std::string& id) {
  co_return co_await load_capture_async(locked.store, locked.owner, id);
}

// The record's JSON, the account lock released, then the live overlay.
json reply_of(const Seams& seams, AppState& state, StoreLock& locked, const CaptureManifest& record) {
  // Once this returns, `locked` no longer holds the account lock, so commands call it only as
  // their last step.
  json reply = capture_to_json(record, 0.0F);
  locked.account.unlock();
  seams->live->overlay_live_status(state, locked.owner, reply);
  return reply;
}

// Saves the title and project, starts the upload, then replies with the record as it stands after
// the start.
runtime::Task<Result<json>> capture_upload(const Seams& seams, shell::AppHandle* app, AppState& state, std::string id,
                                           std::string title, std::optional<std::string> project_id) {
  auto locked = co_await lock_capture_store_for_owner(state, RoleCheck::may_record);
  if (!locked) co_return pass_on(locked);
  // The body owns copies of the store pointer, the owner and the texts, so it does not depend on
  // this coroutine's locals. `id` is copied rather than moved because the start and the reload
  // below still need it.
  CaptureBody<json> details = [store = locked->store, owner = locked->owner, id, title = std::move(title),
                               project_id = std::move(project_id)]() -> Result<json> {
    auto record = get_capture_with_live_status(*store, owner, id);
    if (!record) return pass_on(record);
    // Checked before the details are written, so a refused upload leaves the stored title and
    // project as they were.
    if (auto allowed = require_capture_state(CaptureAction::upload, record->state); !allowed) {
      return pass_on(allowed);
    }
    // The view points into the string the closure holds, which lives as long as this call.
    return update_upload_details(*store, owner, id, title,
                                 project_id ? std::optional<std::string_view>(*project_id) : std::nullopt);
  };
  // The account lock stays with the command: the start below needs it held.
  AccountTurn no_turn;
  auto updated = co_await run_capture_body(std::move(no_turn), std::move(details));
  if (!updated) co_return pass_on(updated);
  // A failed start returns its error, but the title and project saved above stay saved.
  if (auto begun = co_await seams->begin_capture_upload(app, state, id, locked->owner); !begun) {
    co_return pass_on(begun);
  }
  // Read again because the start may have changed the record since `updated` was made.
  auto record = co_await load_record(*locked, id);
  if (!record) co_return pass_on(record);
  co_return reply_of(seams, state, *locked, *record);
}

// Cancels the upload's token and marks the record paused inside one body, with the account lock
// held by the command throughout.
runtime::Task<Result<json>> capture_pause_upload(const Seams& seams, const std::shared_ptr<UploadTokens>& tokens,
                                                 AppState& state, std::string id) {
  auto locked = co_await lock_capture_store_for_owner(state, RoleCheck::may_record);
  if (!locked) co_return pass_on(locked);
  CaptureBody<CaptureManifest> body = [tokens, store = locked->store, owner = locked->owner,
                                       id]() -> Result<CaptureManifest> {
    auto record = get_capture_with_live_status(*store, owner, id);
    if (!record) return pass_on(record);
    // Answers with the upload's own error instead of the general state error that
    // require_capture_state gives.
    if (!capture_action_allowed(CaptureAction::pause_upload, record->state))
      return fail(upload_errors::upload_not_active);
    // The cancel comes before the write, so a failed cancel leaves the record untouched.
    if (auto cancelled = tokens->cancel(id); !cancelled) return pass_on(cancelled);
    return update_owned_capture(*store, owner, id, [](CaptureManifest& copy) -> Result<void> {
      // A completed upload keeps its state, since there is no transfer left to pause. A record
      // without a plan yet still becomes upload_paused. The stored error is cleared in both cases.
      if (!copy.upload || !copy.upload->completed) copy.state = CaptureState::upload_paused;
      copy.error.reset();
      return {};
    });
  };
  AccountTurn no_turn;
  auto paused = co_await run_capture_body(std::move(no_turn), std::move(body));
  if (!paused) co_return pass_on(paused);
  co_return reply_of(seams, state, *locked, *paused);
}

// The retry reply applied to a copy: the new job and its progress, "ready"
// only for coreStatus "ready" exactly, the error cleared.
Result<void> apply_retry_reply(CaptureManifest& copy, const std::string& recording_id, const std::string& job_id,
                               const json& reply) {
  // Tested again inside the update, because the record was read before the request and may have
  // changed while the service answered.
  if (!copy.upload || !copy.upload->completed || copy.upload->recordingId != recording_id) {
    return fail(upload_errors::capture_upload_invalid);
  }
  // Storing the new id also shuts out late replies about the old job, whose writes compare job ids
  // first.
  copy.upload->jobId = job_id;
  copy.upload->processing = parse_processing_progress(reply);
  const bool ready = json_string_is(reply, "coreStatus", "ready");
  copy.state = ready ? CaptureState::ready : CaptureState::processing;
  copy.error.reset();
  return {};
}

// Under `session_lock` only: the same session, and a role that may retry.
runtime::Task<Result<void>> check_retry_role(AppState& state, const service::SessionIdentity& identity) {
  // The guard lives until the coroutine returns, so the identity check and the role read see the
  // same session. Nothing is awaited while it is held.
  auto guard = co_await service::lock_session(state);
  auto session = service::check_session_identity(guard->session, identity);
  if (!session) co_return fail(upload_errors::session_changed_retry);
  if (!service::role_may_retry_processing(service::workspace_role(**session))) {
    co_return fail(upload_errors::forbidden_retry_processing);
  }
  co_return Result<void>();
}

// Asks the service for a new job, stores that job in the record, then starts the task that follows
// it. The record must belong to a completed upload.
runtime::Task<Result<json>> capture_retry_processing(const Seams& seams, shell::AppHandle* app, AppState& state,
                                                     std::string id) {
  auto locked = co_await lock_capture_store_for_owner(state, RoleCheck::may_record);
  if (!locked) co_return pass_on(locked);
  // Released so that the account lock is not held during the service request. From here on only
  // the copied `owner` says whose recording this is.
  locked->account.unlock();
  const CaptureOwner owner = locked->owner;

  auto identity = co_await check_upload_owner_unchanged(state, owner);
  if (!identity) co_return pass_on(identity);
  if (auto role = co_await check_retry_role(state, *identity); !role) co_return pass_on(role);
  auto record = co_await load_record(*locked, id);
  if (!record) co_return pass_on(record);
  if (!record->upload || !record->upload->completed) co_return fail(upload_errors::capture_upload_invalid);
  const std::string recording_id = record->upload->recordingId;
  // The stored id goes into the path only as a UUID, as one encoded segment.
  auto path = upload_api_path("/api/recordings/", recording_id, "/process/retry");
  if (!path) co_return pass_on(path);

  auto reply = co_await service::authorized_api_request(state, *identity, "POST", std::move(*path), json::object());
  if (!reply) co_return pass_on(reply);
  const auto job_id = json_string_member(*reply, "jobId");
  // A missing recordingId compares unequal to the stored one, so it is refused as well. The job id
  // must be a UUID before it is stored, which validate_upload_plan also demands of a plan.
  if (json_string_member(*reply, "recordingId") != recording_id || !job_id || !is_uuid_text(*job_id)) {
    co_return fail(upload_errors::capture_upload_invalid);
  }
  CaptureChange apply = [recording_id, job_id = *job_id, reply = *reply](CaptureManifest& copy) {
    return apply_retry_reply(copy, recording_id, job_id, reply);
  };
  auto applied = co_await update_owned_capture_async(locked->store, owner, id, std::move(apply));
  if (!applied) co_return pass_on(applied);

  // The account may have changed during the request, so the lock is taken again and the owner
  // compared before any task starts. If this fails, the new job remains stored in the record.
  locked->account = co_await lock_auth_mutex(state);
  if (auto unchanged = verify_capture_owner_unchanged(state, owner, RoleCheck::may_record); !unchanged) {
    co_return pass_on(unchanged);
  }
  // A busy recording is not a failure here, since the new job is already stored. Only the code is
  // compared, so both recording_upload_busy texts pass.
  if (auto begun = co_await seams->begin_capture_upload(app, state, id, owner);
      !begun && begun.error().code != upload_errors::recording_upload_busy_begin.code) {
    co_return pass_on(begun);
  }
  auto settled = co_await load_record(*locked, id);
  if (!settled) co_return pass_on(settled);
  co_return reply_of(seams, state, *locked, *settled);
}

// `seams` is taken by value so that the coroutine keeps the shared seams alive across its awaits.
runtime::Task<CommandReply> run_upload(CommandContext& context, Seams seams) {
  auto arguments = read_title_arguments(context.args);
  if (!arguments) co_return pass_on(arguments);
  co_return to_reply(co_await capture_upload(seams, context.app, *context.state, std::move(arguments->id),
                                             std::move(arguments->title), std::move(arguments->projectId)));
}

}  // namespace

CaptureSeams with_capture_upload(CaptureSeams seams, std::shared_ptr<UploadTokens> tokens, UploadTimings timings) {
  // The call inside is to the free function of the same name, not to this member. `timings` is
  // copied on each start, so the seam can be used repeatedly.
  seams.begin_capture_upload = [tokens = std::move(tokens), timings = std::move(timings)](
                                   shell::AppHandle* app, AppState& state, std::string id, CaptureOwner owner) {
    return begin_capture_upload(app, state, tokens, std::move(id), std::move(owner), timings);
  };
  return seams;
}

void register_capture_upload_commands(CommandRegistry& registry, CaptureSeams seams,
                                      const std::shared_ptr<UploadTokens>& tokens, UploadTimings timings) {
  // One constant set of seams serves all three commands. `tokens` is copied here, not moved,
  // because the pause binding below needs the same object to cancel what the seam started.
  auto shared = std::make_shared<const CaptureSeams>(with_capture_upload(std::move(seams), tokens, std::move(timings)));
  registry.bind<CommandId::capture_upload>(&run_upload, shared);
  registry.bind<CommandId::capture_pause_upload>(
      [](CommandContext& context, std::string id, const Seams& given, const std::shared_ptr<UploadTokens>& held) {
        return capture_pause_upload(given, held, *context.state, std::move(id));
      },
      id_argument, shared, tokens);
  // Retry is given no tokens of its own, as it reaches them through the start seam.
  registry.bind<CommandId::capture_retry_processing>(
      [](CommandContext& context, std::string id, const Seams& given) {
        return capture_retry_processing(given, context.app, *context.state, std::move(id));
      },
      id_argument, shared);
}

}  // namespace lumivare::capture
