#pragma once
// The recordings whose upload task runs, each with the token that stops it:
// a start registers its recording's token (one task per recording), a pause
// cancels one, the session's end cancels every one, and a task takes its own
// entry out when it ends. Removing a recording is refused while its entry
// is here.
//
// The map's plain mutex is taken after account_lock and session_lock and
// before any lock of the recording store: a start's checks read and mark
// the record under it. It is never held across an await.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/command_error.hpp"
#include "base/guarded.hpp"
#include "runtime/cancellation.hpp"

namespace lumivare::capture {

using RecordingUploadTokens = std::map<std::string, runtime::CancellationToken, std::less<>>;

class UploadTokens {
 public:
  // Registers `token` for recording `id`: `busy` when a task of the
  // recording is registered already; otherwise `admit` runs (its failure
  // registers nothing) and the token is entered. The mutex is held
  // throughout, so two starts of one recording cannot both pass the checks.
  // native_state_unavailable for a poisoned map.
  Result<void> register_task(const std::string& id, const runtime::CancellationToken& token, const ErrorText& busy,
                             const std::function<Result<void>()>& admit);
  // Whether a task of recording `id` is registered; native_state_unavailable
  // for a poisoned map.
  Result<bool> contains(std::string_view id);
  // Cancels the task of recording `id`, if one runs; its entry stays until
  // the task ends. native_state_unavailable for a poisoned map.
  Result<void> cancel(std::string_view id);
  // Cancels every task, as the session's end does; the entries stay until
  // their tasks end. Never fails: a poisoned map is left alone.
  void cancel_all();
  // Takes the entry of recording `id` out, as its task ends. Never fails: a
  // poisoned map is left alone.
  void erase(std::string_view id);

 private:
  friend struct UploadTokensTestAccess;  // tests enter and count tokens, and poison the map
  Guarded<RecordingUploadTokens> tokens_;
};

}  // namespace lumivare::capture
