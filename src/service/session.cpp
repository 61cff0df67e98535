/*
 * Converts a session between its forms: parsed from JSON, written as JSON text for storage, and
 * reduced to a view without tokens. Parsing stops at the first mismatch, and writing produces the
 * same member names, so a stored text can be read back. The functions share no state. What ties
 * them together is the care for the two tokens, which are moved, cloned or copied into wiped
 * buffers and never left in an ordinary string that is simply freed.
 */
#include "service/session.hpp"

#include <utility>

#include "base/json_members.hpp"
#include "base/json_writer.hpp"

namespace lumivare::service {
namespace {

// Copies the token once, from the JSON value straight into a wiped buffer. The text inside the
// JSON value stays as it was, so wiping that is up to whoever owns the value, as the refresh code
// does after parsing.
JsonRead<SecretBuffer> read_secret(const RecordReader& record, std::string_view name) {
  const auto member = record.required(name);
  if (!member) return std::unexpected(member.error());
  const nlohmann::json& value = **member;
  // Read in place: a copy through std::string would leave the token in
  // memory that is never wiped.
  if (!value.is_string()) {
    return std::unexpected(describe_type_mismatch(value, "a string"));
  }
  return SecretBuffer(value.get_ref<const std::string&>());
}

std::size_t escaped_bound(std::string_view text) { return 2 + 6 * text.size(); }

}  // namespace

// The values are matched to the members by position, so a member added to Session or moved within
// it has to be added or moved here too.
Session Session::clone() const {
  return Session{accessToken.clone(),
                 accessTokenExpiresAt,
                 refreshToken.clone(),
                 refreshTokenExpiresAt,
                 sessionId,
                 deviceId,
                 user,
                 accountId,
                 role,
                 plan,
                 workspaceName};
}

// Members are checked in declared order, and the first that fails decides the error. The
// half-filled session is then dropped, and a token already read into it is wiped with its buffer.
JsonRead<Session> parse_session(const nlohmann::json& value) {
  auto record = read_record(value);
  if (!record) return std::unexpected(record.error());
  Session session;
  auto access = read_secret(*record, "accessToken");
  if (!access) return std::unexpected(access.error());
  session.accessToken = std::move(*access);
  auto access_expiry = record->required_string("accessTokenExpiresAt");
  if (!access_expiry) return std::unexpected(access_expiry.error());
  session.accessTokenExpiresAt = std::move(*access_expiry);
  auto refresh = read_secret(*record, "refreshToken");
  if (!refresh) return std::unexpected(refresh.error());
  session.refreshToken = std::move(*refresh);

  struct TextMember {
    std::string_view name;
    std::string* target;
  };
  // The targets point into the local session, which stays in place until the return. The text
  // members are split into two loops around the user to keep the declared order of checks.
  for (const TextMember member :
       {TextMember{"refreshTokenExpiresAt", &session.refreshTokenExpiresAt},
        TextMember{"sessionId", &session.sessionId}, TextMember{"deviceId", &session.deviceId}}) {
    auto text = record->required_string(member.name);
    if (!text) return std::unexpected(text.error());
    *member.target = std::move(*text);
  }
  auto user = record->required_value("user");
  if (!user) return std::unexpected(user.error());
  session.user = std::move(*user);
  for (const TextMember member : {TextMember{"accountId", &session.accountId}, TextMember{"role", &session.role},
                                  TextMember{"plan", &session.plan}}) {
    auto text = record->required_string(member.name);
    if (!text) return std::unexpected(text.error());
    *member.target = std::move(*text);
  }
  auto workspace = record->optional_string("workspaceName");
  if (!workspace) return std::unexpected(workspace.error());
  session.workspaceName = std::move(*workspace);
  return session;
}

SecretBuffer session_json_text(const Session& session) {
  // Reserve an upper bound of the text up front: growing the buffer would
  // leave copies of the tokens behind in freed memory.
  const std::string user_text = to_json_text(session.user);
  // The 256 covers the fixed part: the eleven names take 115 bytes, and their quotes, colons,
  // commas and the braces 45, so 160 in all, with room left for a null workspace name.
  std::size_t bound = 256 + user_text.size();
  // A view of the name itself: a value_or() temporary would be gone before
  // the loop below reads it.
  const std::string_view workspace_name =
      session.workspaceName ? std::string_view(*session.workspaceName) : std::string_view();
  for (const std::string_view text :
       {session.accessToken.view(), std::string_view(session.accessTokenExpiresAt), session.refreshToken.view(),
        std::string_view(session.refreshTokenExpiresAt), std::string_view(session.sessionId),
        std::string_view(session.deviceId), std::string_view(session.accountId), std::string_view(session.role),
        std::string_view(session.plan), workspace_name}) {
    bound += escaped_bound(text);
  }
  JsonWriter writer(bound);
  writer.begin_object()
      .key("accessToken")
      .string(session.accessToken.view())
      .key("accessTokenExpiresAt")
      .string(session.accessTokenExpiresAt)
      .key("refreshToken")
      .string(session.refreshToken.view())
      .key("refreshTokenExpiresAt")
      .string(session.refreshTokenExpiresAt)
      .key("sessionId")
      .string(session.sessionId)
      .key("deviceId")
      .string(session.deviceId)
      .key("user")
      .write_value(session.user)
      .key("accountId")
      .string(session.accountId)
      .key("role")
      .string(session.role)
      .key("plan")
      .string(session.plan)
      .key("workspaceName")
      .optional_string(session.workspaceName)
      .end_object();
  std::string text = writer.take();
  SecretBuffer secret(text);
  // The copy in the secret buffer has to exist before this runs. The whole capacity is wiped, not
  // just the size, because the string's memory is freed without being cleared.
  wipe(text.data(), text.capacity());
  return secret;
}

// Session identities are built from this, so two users without a string "id" compare equal here
// and are told apart only by the session and account ids.
std::string session_user_id(const Session& session) {
  return json_string_member(session.user, "id").value_or(std::string());
}

// Built by naming what may be shown, so a member added to Session stays hidden until it is added
// here. Unlike the stored text, an absent workspace name is left out, not written as null.
nlohmann::json session_view(const Session& session) {
  nlohmann::json view = nlohmann::json::object();
  view["accountId"] = session.accountId;
  view["deviceId"] = session.deviceId;
  view["plan"] = session.plan;
  view["role"] = session.role;
  view["sessionId"] = session.sessionId;
  view["user"] = session.user;
  if (session.workspaceName) view["workspaceName"] = *session.workspaceName;
  return view;
}

// An rvalue reference alone moves nothing; the move into a local is what takes the tokens from the
// caller, whose object must not be read as a session afterwards.
void wipe_session(Session&& session) noexcept {
  Session released = std::move(session);
  released.accessToken.clear();
  released.refreshToken.clear();
}

}  // namespace lumivare::service
