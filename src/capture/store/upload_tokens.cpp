/*
 * Keeps one cancellation token per recording in a map that is locked for the whole of each call.
 * Cancelling only signals the token; the entry stays, so a new start is still answered with `busy`
 * until erase takes it out. Calls that return a Result pass on a failed lock, while cancel_all and
 * erase then do nothing.
 */
#include "capture/store/upload_tokens.hpp"

#include "base/pass_on.hpp"

namespace lumivare::capture {

Result<void> UploadTokens::register_task(const std::string& id, const runtime::CancellationToken& token,
                                         const ErrorText& busy, const std::function<Result<void>()>& admit) {
  auto tokens = tokens_.lock_or_error();
  if (!tokens) return pass_on(tokens);
  if ((**tokens).contains(id)) return fail(busy);
  if (admit) {
    // Runs with the lock held, so `admit` must not call back into this object: the plain mutex
    // cannot be taken twice.
    if (auto admitted = admit(); !admitted) return admitted;
  }
  (**tokens)[id] = token;
  return {};
}

Result<bool> UploadTokens::contains(std::string_view id) {
  auto tokens = tokens_.lock_or_error();
  if (!tokens) return pass_on(tokens);
  return (**tokens).contains(id);
}

Result<void> UploadTokens::cancel(std::string_view id) {
  auto tokens = tokens_.lock_or_error();
  if (!tokens) return pass_on(tokens);
  if (const auto found = (**tokens).find(id); found != (**tokens).end()) found->second.cancel();
  return {};
}

void UploadTokens::cancel_all() {
  if (auto tokens = tokens_.lock()) {
    for (const auto& [recording, token] : **tokens) token.cancel();
  }
}

void UploadTokens::erase(std::string_view id) {
  if (auto tokens = tokens_.lock()) {
    if (const auto found = (**tokens).find(id); found != (**tokens).end()) (**tokens).erase(found);
  }
}

}  // namespace lumivare::capture
