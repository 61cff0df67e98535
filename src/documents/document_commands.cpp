/*
 * Connects the command ids to the functions that carry them out, handing each the call's context
 * and the shared upload manager. Picking, starting and listing go through coroutines here, which
 * turn a typed result into a CommandReply with to_reply. The commands that act on one job are
 * lambdas that receive the job's id, read by id_argument, and return what the called function
 * returns.
 */
#include "documents/document_commands.hpp"

#include <utility>

#include "base/pass_on.hpp"
#include "core/app_state.hpp"
#include "core/dispatcher.hpp"
#include "documents/document_uploads.hpp"
#include "documents/duplicate_decision.hpp"
#include "documents/job_commands.hpp"

namespace lumivare::documents {
namespace {

// Each body keeps its own reference to the manager for as long as it runs.
using Documents = std::shared_ptr<DocumentUploads>;

runtime::Task<CommandReply> run_pick_files(CommandContext& context, Documents documents, const DocumentDialog& dialog) {
  co_return to_reply(co_await document_pick_files(context.app, *context.state, *documents, dialog));
}

// The request is read before document_upload_start runs, so a malformed one is answered without
// touching picks or jobs. State and manager go on as shared pointers, not references, because that
// function hands both to the workers it starts.
runtime::Task<CommandReply> run_upload_start(CommandContext& context, Documents documents) {
  auto request = context.args.record<UploadRequest>("request", &read_upload_request);
  if (!request) co_return pass_on(request);
  co_return to_reply(co_await document_upload_start(context.app, context.state, documents, std::move(*request)));
}

runtime::Task<CommandReply> run_upload_jobs(CommandContext& context, Documents documents) {
  co_return to_reply(co_await document_upload_jobs(context.app, *context.state, *documents));
}

}  // namespace

// The manager is passed to every binding; the dialog is moved into the first, the one command that
// opens it.
void register_document_commands(CommandRegistry& registry, const std::shared_ptr<DocumentUploads>& documents,
                                DocumentDialog dialog) {
  registry.bind<CommandId::document_pick_files>(&run_pick_files, documents, std::move(dialog));
  registry.bind<CommandId::document_upload_start>(&run_upload_start, documents);
  registry.bind<CommandId::document_upload_jobs>(&run_upload_jobs, documents);
  registry.bind<CommandId::document_upload_cancel>(
      [](CommandContext& context, std::string id, const Documents& held) {
        return document_upload_cancel(context.app, *context.state, *held, std::move(id));
      },
      id_argument, documents);
  registry.bind<CommandId::document_upload_remove>(
      [](CommandContext& context, std::string id, const Documents& held) {
        return document_upload_remove(*context.state, *held, std::move(id));
      },
      id_argument, documents);
  // Retry gets the shared pointers themselves, as the start command does; the other commands on
  // one job get references.
  registry.bind<CommandId::document_upload_retry>(
      [](CommandContext& context, std::string id, const Documents& held) {
        return document_upload_retry(context.app, context.state, held, std::move(id));
      },
      id_argument, documents);
  registry.bind<CommandId::document_upload_confirm_duplicate>(
      [](CommandContext& context, std::string id, const Documents& held) {
        return document_upload_confirm_duplicate(context.app, *context.state, *held, std::move(id));
      },
      id_argument, documents);
  registry.bind<CommandId::document_upload_decline_duplicate>(
      [](CommandContext& context, std::string id, const Documents& held) {
        return document_upload_decline_duplicate(context.app, *context.state, *held, std::move(id));
      },
      id_argument, documents);
}

}  // namespace lumivare::documents
