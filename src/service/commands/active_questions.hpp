#pragma once
// The questions that wait for the service's answer, by request id, each
// with the token that abandons its wait. qa_cancel cancels one, signing out
// every one; a question takes its own entry out when it ends.
//
// The map's plain mutex is taken after account_lock and session_lock and
// held only to look up or change an entry, never across an await.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/command_error.hpp"
#include "base/guarded.hpp"
#include "runtime/cancellation.hpp"

namespace lumivare::service {

using QuestionTokens = std::map<std::string, runtime::CancellationToken, std::less<>>;

class ActiveQuestions {
 public:
  // Enters `token` under `request_id`; false, with nothing changed, when a
  // question of that id already waits. native_state_unavailable for a
  // poisoned map.
  Result<bool> add(const std::string& request_id, const runtime::CancellationToken& token);
  // Takes the entry out; native_state_unavailable for a poisoned map.
  Result<void> remove(const std::string& request_id);
  // Cancels the wait of `request_id`, if it waits; the entry stays until
  // its question ends.
  Result<void> cancel(std::string_view request_id);
  // Cancels every wait and forgets every entry.
  Result<void> cancel_all();
  // Whether a question of `request_id` waits; false for a poisoned map.
  bool contains(std::string_view request_id);

 private:
  Guarded<QuestionTokens> questions_;
};

}  // namespace lumivare::service
