/*
 * Collects the callbacks of the subsystems and runs one kind of them across the whole list.
 * Callers walk a copy, so a participant that joins during a walk is not part of it. The noexcept
 * methods turn exceptions into a value or drop them, because one that escaped would end the
 * process.
 */
#include "core/session_end_registry.hpp"

#include <utility>

#include "base/errors.hpp"

namespace lumivare {
namespace {

// `step` selects the callback by pointer to member. Empty ones are skipped, as calling an empty
// std::function throws.
template <class Step>
void run_each(const std::vector<SessionParticipant>& participants, Step SessionParticipant::*step) noexcept {
  for (const SessionParticipant& participant : participants) {
    if (!(participant.*step)) continue;
    try {
      (participant.*step)();
    } catch (...) {
      // The other steps still run: the session has ended either way.
    }
  }
}

Result<void> first_failure_of(const std::vector<SessionParticipant>& participants,
                              std::function<Result<void>()> SessionParticipant::*step) noexcept {
  Result<void> first_failure;
  for (const SessionParticipant& participant : participants) {
    if (!(participant.*step)) continue;
    Result<void> done = [&]() -> Result<void> {
      try {
        return (participant.*step)();
      } catch (...) {
        return fail(errors::native_state_unavailable);
      }
    }();
    // first_failure starts as a success and is replaced only while it still is one: if the second
    // and third steps fail, the second's error is kept.
    if (!done && first_failure) first_failure = std::move(done);
  }
  return first_failure;
}

}  // namespace

void SessionEndRegistry::join(SessionParticipant participant) {
  std::lock_guard lock(mutex_);
  participants_.push_back(std::move(participant));
}

std::vector<SessionParticipant> SessionEndRegistry::participants() const {
  std::lock_guard lock(mutex_);
  // The returned copy is made before the lock is released.
  return participants_;
}

void SessionEndRegistry::cancel_work() const noexcept {
  try {
    run_each(participants(), &SessionParticipant::cancel_work);
  } catch (...) {
    // Copying the list failed for want of memory; nothing was cancelled.
  }
}

void SessionEndRegistry::revoke_grants() const noexcept {
  try {
    run_each(participants(), &SessionParticipant::revoke_grants);
  } catch (...) {
  }
}

Result<void> SessionEndRegistry::clear_after_sign_out() const noexcept {
  try {
    return first_failure_of(participants(), &SessionParticipant::clear_after_sign_out);
  } catch (...) {
    return fail(errors::native_state_unavailable);
  }
}

bool SessionEndRegistry::has_active_capture() const noexcept {
  try {
    for (const SessionParticipant& participant : participants()) {
      if (participant.has_active_capture && participant.has_active_capture()) return true;
    }
    return false;
  } catch (...) {
    // Reached when a step throws and also when the list could not be copied.
    return true;
  }
}

std::function<Result<void>()> SessionEndRegistry::settle_active_captures_job() const {
  // The list is copied when the job is made, not when it runs, so later joiners are left out.
  return [participants = participants()]() noexcept -> Result<void> {
    return first_failure_of(participants, &SessionParticipant::settle_active_captures);
  };
}

}  // namespace lumivare
