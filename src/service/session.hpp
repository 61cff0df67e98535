#pragma once
// The signed-in session: the service's tokens with their expiry times, the
// ids of the session, device, user and workspace account, the member's role
// and plan, and the workspace's name. Its only durable home is the keyring
// (service/keyring.hpp); the web interface sees session_view, never a token.
//
// The two tokens live in wiped buffers: every Session, and every copy of
// one, overwrites them with zeros over their whole capacity when released.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/crypto.hpp"
#include "base/json_record.hpp"

namespace lumivare::service {

struct Session {
  SecretBuffer accessToken;
  std::string accessTokenExpiresAt;
  SecretBuffer refreshToken;
  std::string refreshTokenExpiresAt;
  std::string sessionId;
  std::string deviceId;
  // The service's description of the user, kept whole.
  nlohmann::json user;
  std::string accountId;
  std::string role;
  std::string plan;
  std::optional<std::string> workspaceName;

  // An explicit copy: the tokens are copied into buffers of their own.
  Session clone() const;
};

// Reads the JSON form: the first ten members required with their types,
// workspaceName optional (absent or null: none), other members ignored.
// The error describes the mismatch and never holds a token.
JsonRead<Session> parse_session(const nlohmann::json& value);

// The compact JSON form with all eleven members in declared order (an
// absent workspaceName as null), written into a buffer that is wiped when
// released.
SecretBuffer session_json_text(const Session& session);

// The string "id" of the session's user; empty when the user is not an
// object or has no string "id".
std::string session_user_id(const Session& session);

// What the web interface sees: accountId, deviceId, plan, role, sessionId,
// user and (when set) workspaceName, in sorted order; no token, no expiry.
nlohmann::json session_view(const Session& session);

// Releases a session, its tokens wiped first. Dropping a Session does the
// same; this spells it out where a session is let go on purpose.
void wipe_session(Session&& session) noexcept;

}  // namespace lumivare::service
