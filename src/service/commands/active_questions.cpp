/*
 * Keeps the cancellation token of each waiting question in one mutex-guarded map, where another
 * command can find it by id and fire it while the question's own coroutine still waits.
 */
#include "service/commands/active_questions.hpp"
#include "base/pass_on.hpp"

#include <utility>

namespace lumivare::service {

Result<bool> ActiveQuestions::add(const std::string& request_id, const runtime::CancellationToken& token) {
  auto questions = questions_.lock_or_error();
  if (!questions) return pass_on(questions);
  // try_emplace leaves an existing entry as it is, so a duplicate id cannot replace the token of
  // the question already waiting.
  return questions->get().try_emplace(request_id, token).second;
}

Result<void> ActiveQuestions::remove(const std::string& request_id) {
  auto questions = questions_.lock_or_error();
  if (!questions) return pass_on(questions);
  // Erasing an absent id is no failure; that is the normal case after cancel_all has emptied the
  // map.
  questions->get().erase(request_id);
  return {};
}

Result<void> ActiveQuestions::cancel(std::string_view request_id) {
  auto questions = questions_.lock_or_error();
  if (!questions) return pass_on(questions);
  if (const auto found = questions->get().find(request_id); found != questions->get().end()) found->second.cancel();
  return {};
}

Result<void> ActiveQuestions::cancel_all() {
  auto questions = questions_.lock_or_error();
  if (!questions) return pass_on(questions);
  const QuestionTokens running = std::exchange(questions->get(), QuestionTokens());
  for (const auto& [request, token] : running) token.cancel();
  return {};
}

bool ActiveQuestions::contains(std::string_view request_id) {
  auto questions = questions_.lock();
  return questions && (*questions)->contains(request_id);
}

}  // namespace lumivare::service
