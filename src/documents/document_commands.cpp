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

CommandReply null_reply(Result<void> result) {
  if (result) return ReplyValue(nullptr);
  return std::unexpected(Rejection(std::move(result.error())));
}

// The commands that take one job id.
template <class Body>
TaskBody job_command(Body body) {
  return [body](CommandContext& context) -> runtime::Task<CommandReply> {
    auto id = context.args.text("id");
    if (!id) co_return pass_on(id);
    co_return null_reply(co_await body(context, std::move(*id)));
  };
}

}  // namespace

void register_document_commands(CommandRegistry& registry, const std::shared_ptr<DocumentUploads>& documents,
                                DocumentDialog dialog) {
  registry.add<CommandId::document_pick_files>(
      TaskBody([documents, dialog = std::move(dialog)](CommandContext& context) -> runtime::Task<CommandReply> {
        co_return to_reply(co_await document_pick_files(context.app, *context.state, *documents, dialog));
      }));
  registry.add<CommandId::document_upload_start>(
      TaskBody([documents](CommandContext& context) -> runtime::Task<CommandReply> {
        auto request = context.args.record<UploadRequest>("request", &read_upload_request);
        if (!request) co_return pass_on(request);
        co_return to_reply(co_await document_upload_start(context.app, context.state, documents, std::move(*request)));
      }));
  registry.add<CommandId::document_upload_jobs>(
      TaskBody([documents](CommandContext& context) -> runtime::Task<CommandReply> {
        co_return to_reply(co_await document_upload_jobs(context.app, *context.state, *documents));
      }));
  registry.add<CommandId::document_upload_cancel>(job_command([documents](CommandContext& context, std::string id) {
    return document_upload_cancel(context.app, *context.state, *documents, std::move(id));
  }));
  registry.add<CommandId::document_upload_remove>(job_command([documents](CommandContext& context, std::string id) {
    return document_upload_remove(*context.state, *documents, std::move(id));
  }));
  registry.add<CommandId::document_upload_retry>(job_command([documents](CommandContext& context, std::string id) {
    return document_upload_retry(context.app, context.state, documents, std::move(id));
  }));
  registry.add<CommandId::document_upload_confirm_duplicate>(
      job_command([documents](CommandContext& context, std::string id) {
        return document_upload_confirm_duplicate(context.app, *context.state, *documents, std::move(id));
      }));
  registry.add<CommandId::document_upload_decline_duplicate>(
      job_command([documents](CommandContext& context, std::string id) {
        return document_upload_decline_duplicate(context.app, *context.state, *documents, std::move(id));
      }));
}

}  // namespace lumivare::documents
