#pragma once
// Ending a session: the guards every account change shares, cancelling the
// work bound to the session, settling a session that ended by itself, and
// telling the web interface about it. auth_logout is in logout.hpp.
//
// Lock order: AppState's account_lock, then session_lock, then the plain
// mutexes (pending sign-in slots, tokens, grants), each held only for a
// take, a cancel loop or a clear. session_lock is only ever tried here,
// never waited for: shared to look at the session, alone to drop a
// workspace choice.

#include "base/command_error.hpp"
#include "core/command_handles.hpp"
#include "runtime/runtime.hpp"
#include "service/session_slot.hpp"

namespace lumivare::service {

struct SignInSlots;

inline constexpr std::string_view kSessionEndedNotice = "Your session ended. Saved recordings remain on this device.";

// capture_active while a recording is active, as the subsystems joined to
// AppState's session_end see it (a poisoned store lock counts as active).
Result<void> ensure_no_active_capture(AppState& state);

// Abandons the pending browser sign-in: its record is taken out of the slot
// and its token cancelled; a workspace choice that this attempt made is
// dropped when session_lock is free at once; the service is asked in the
// background to cancel the attempt. An attempt whose browser is being
// opened is waited for (without the slot's mutex) until the opener has
// returned. native_state_unavailable for a poisoned slot.
runtime::Task<Result<void>> cancel_pending_sign_ins(AppState& state, SignInSlots& sign_in);

// Empties the playback grants, cancelling each grant's token, through the
// step joined to AppState's session_end. Never fails.
void revoke_playback_grants(AppState& state);

// Settles the work of a session that ended by itself; the body of the
// reconciler installed in the session state (callers use
// service::reconcile_signed_out_state). Returns at once while a change
// holds session_lock or waits for it, or a session is held. Otherwise, holding account_lock, it
// revokes the playback grants, cancels the session-bound work and, when a
// recording is active, settles every active recording on the blocking pool
// through the subsystems joined to AppState's session_end (its error is the
// result; a failed blocking task gives native_state_unavailable). It emits
// nothing.
runtime::Task<Result<void>> settle_signed_out_state(AppState& state);

// The reconciler to install in SessionState::reconcile_signed_out.
SignedOutReconciler signed_out_reconciler();

// Emits desktop:session with the notice and a null session, when
// session_lock can be shared at once and no session is held, unless the
// user signed out (a sign-out is announced by itself); otherwise nothing.
// A failed emission is ignored.
void announce_session_ended(shell::AppHandle* app, AppState& state);

// Ends a session that ended by itself, for whoever found it gone: the
// signed-out reconciliation, then the announcement, which is made even when
// the reconciliation failed (the session is over either way). Gives the
// reconciliation's result. Called with neither account_lock nor
// session_lock held: the reconciliation takes account_lock.
runtime::Task<Result<void>> end_lost_session(shell::AppHandle* app, AppState& state);

// Wires the settling of a lost session into a running program, once at
// start-up, before any command runs: installs the reconciler in the
// session state, and the ending of a session that a refresh nobody waited
// for found refused, announced through `app` (which reaches the AppState
// it runs on). The subsystems join AppState's session_end themselves.
void install_session_end(AppState& state, shell::AppHandle* app);

}  // namespace lumivare::service
