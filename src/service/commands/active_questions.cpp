#include "service/commands/active_questions.hpp"

#include <utility>

namespace lumivare::service {

Result<bool> ActiveQuestions::add(const std::string& request_id, const runtime::CancellationToken& token) {
  auto questions = questions_.lock_or_error();
  if (!questions) return std::unexpected(std::move(questions.error()));
  return questions->get().try_emplace(request_id, token).second;
}

Result<void> ActiveQuestions::remove(const std::string& request_id) {
  auto questions = questions_.lock_or_error();
  if (!questions) return std::unexpected(std::move(questions.error()));
  questions->get().erase(request_id);
  return {};
}

Result<void> ActiveQuestions::cancel(std::string_view request_id) {
  auto questions = questions_.lock_or_error();
  if (!questions) return std::unexpected(std::move(questions.error()));
  if (const auto found = questions->get().find(request_id); found != questions->get().end()) found->second.cancel();
  return {};
}

Result<void> ActiveQuestions::cancel_all() {
  auto questions = questions_.lock_or_error();
  if (!questions) return std::unexpected(std::move(questions.error()));
  const QuestionTokens running = std::exchange(questions->get(), QuestionTokens());
  for (const auto& [request, token] : running) token.cancel();
  return {};
}

bool ActiveQuestions::contains(std::string_view request_id) {
  auto questions = questions_.lock();
  return questions && (*questions)->contains(request_id);
}

}  // namespace lumivare::service
