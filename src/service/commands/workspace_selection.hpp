#pragma once
// The end of every sign-in road: trading a one-time sign-in code for the
// session of a chosen workspace (auth_select_workspace and the browser
// sign-in's exchange), and installing a session the service issued.
// Everything here that takes a SessionSlot runs with the caller holding
// session_lock alone.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "base/crypto.hpp"
#include "base/json_record.hpp"
#include "core/app_config.hpp"
#include "core/command_handles.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"
#include "service/commands/pending_browser_sign_in.hpp"
#include "service/commands/sign_in_timings.hpp"
#include "service/http_client.hpp"
#include "service/session.hpp"
#include "service/session_slot.hpp"

namespace lumivare::service {

struct SelectionRequest {
  std::string selectionToken;
  std::string workspaceId;
};

// Reads the command's `request` argument: both members required strings,
// no other member.
JsonRead<SelectionRequest> read_selection_request(const nlohmann::json& value);

// The browser sign-in attempt an exchange belongs to; the exchange is
// abandoned (and a session it got revoked) once the attempt is no longer
// current.
struct BrowserSignInGuard {
  BrowserSignInSlot& slot;
  runtime::CancellationToken token;
  BrowserAttemptId attempt_id;
};

// A sign-in reply body as a Session; invalid_auth_response otherwise.
Result<Session> parse_sign_in_session(const nlohmann::json& body);

// Stores the session in the keyring, then in the slot (replacing a held
// one and dropping the pending selection), and sets the restored flag.
// The result is {"session": view, "status": "signed_in"}, or the keyring's
// error with nothing changed. The keyring is waited for at most `keyring`.
runtime::Task<Result<nlohmann::json>> install_session(SessionSlot& slot, const AppConfig& config, Session session,
                                                      KeyringLimits keyring = {});

// Tells the service to end a session it issued but that we could not keep;
// at most 10 s, outcome ignored.
runtime::Task<void> revoke_unsaved_session(HttpClient& client, const AppConfig& config, const Session& session);

// Parses and installs the session of a successful sign-in reply, revoking
// it at the service when the keyring refuses it.
runtime::Task<Result<nlohmann::json>> complete_sign_in(SessionSlot& slot, HttpClient& client, const AppConfig& config,
                                                       nlohmann::json body, KeyringLimits keyring = {});

// The exchange of a code from a browser sign-in. It checks that the
// attempt is current before sending and after the reply, and on success
// takes the attempt's record out of the browser slot (without revoking it).
// The client is shared because a failed install hands the attempt to a
// background revocation that may outlive the call.
runtime::Task<Result<nlohmann::json>> exchange_sign_in_code(SessionSlot& slot, std::shared_ptr<HttpClient> client,
                                                            const AppConfig& config, BrowserSignInGuard guard,
                                                            SecretBuffer code, SecretBuffer verifier,
                                                            std::string account_id, std::string device_id,
                                                            KeyringLimits keyring = {});

runtime::Task<Result<nlohmann::json>> auth_select_workspace(AppState& state, SignInSlots& sign_in,
                                                            shell::AppHandle* app, SelectionRequest request,
                                                            SignInTimings timings = {});

}  // namespace lumivare::service
