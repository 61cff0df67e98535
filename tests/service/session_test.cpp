/*
 * Checks how a session is read from JSON, written as text for storage, and shown without its
 * tokens. Most tests start from one complete sample record, change one thing, and look at whether
 * it still parses or what comes out. The stored text must read back to the same session, while the
 * view is one-way because it drops the tokens and expiry times. The remaining tests cover the user
 * id taken from free-form user data, copies with token buffers of their own, and the name of the
 * keyring entry.
 */
#include "service/session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strict_json.hpp"
#include "service/keyring.hpp"
#include "service/service_fixtures.hpp"

namespace lumivare::service {
namespace {

using nlohmann::json;

TEST(SessionRecord, ReadsTheStoredForm) {
  const auto session = parse_session(test::session_json("access-1", "refresh-1"));
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->accessToken.view(), "access-1");
  EXPECT_EQ(session->refreshToken.view(), "refresh-1");
  // Expiry times stay as the text that was received, so reading a session does not check them as
  // dates.
  EXPECT_EQ(session->accessTokenExpiresAt, "2026-12-15T21:00:00.000Z");
  EXPECT_EQ(session->sessionId, "sess-1");
  EXPECT_EQ(session->deviceId, "dev-1");
  EXPECT_EQ(session->user, json({{"id", "user-1"}, {"email", "ada@example.test"}}));
  EXPECT_EQ(session->accountId, "acct-1");
  EXPECT_EQ(session->role, "owner");
  EXPECT_EQ(session->plan, "team");
  EXPECT_EQ(session->workspaceName, "Analytical Engines");
}

TEST(SessionRecord, RequiredMembersAndTypes) {
  const std::vector<std::string> required{"accessToken",  "accessTokenExpiresAt",
                                          "refreshToken", "refreshTokenExpiresAt",
                                          "sessionId",    "deviceId",
                                          "user",         "accountId",
                                          "role",         "plan"};
  // Each name is tried three ways: absent, as a number and as null. Null counts as a wrong type
  // here, not as a missing member.
  for (const auto& name : required) {
    json missing = test::session_json("a", "r");
    missing.erase(name);
    EXPECT_FALSE(parse_session(missing)) << "without " << name;
    if (name == "user") continue;  // any JSON value is a user
    json wrong = test::session_json("a", "r");
    wrong[name] = 7;
    EXPECT_FALSE(parse_session(wrong)) << name << " as a number";
    wrong[name] = nullptr;
    EXPECT_FALSE(parse_session(wrong)) << name << " as null";
  }
  json null_user = test::session_json("a", "r");
  null_user["user"] = nullptr;
  EXPECT_TRUE(parse_session(null_user));
  // Being optional does not make the workspace name untyped: it may be absent or null, but a
  // number spoils the whole record.
  json numeric_workspace = test::session_json("a", "r");
  numeric_workspace["workspaceName"] = 3;
  EXPECT_FALSE(parse_session(numeric_workspace));
  EXPECT_FALSE(parse_session(json::array()));
  EXPECT_FALSE(parse_session("text"));
}

TEST(SessionRecord, WorkspaceNameIsOptional) {
  json absent = test::session_json("a", "r");
  absent.erase("workspaceName");
  json null_name = test::session_json("a", "r");
  null_name["workspaceName"] = nullptr;
  // Absent and null read as the same empty value, and the view then leaves the member out instead
  // of showing null.
  for (const json& value : {absent, null_name}) {
    const auto session = parse_session(value);
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->workspaceName.has_value());
    const json view = session_view(*session);
    EXPECT_FALSE(view.contains("workspaceName"));
  }
}

TEST(SessionRecord, StoredTextHasDeclaredOrderAndNoExtraMembers) {
  // The quote and the backslash must be escaped in the stored text, or it could not be read back.
  json stored = test::session_json("acc\"ess", "re\\fresh");
  stored["notes"] = "dropped on the next store";
  stored.erase("workspaceName");
  const auto session = parse_session(stored);
  ASSERT_TRUE(session);
  // The outer members keep a fixed order that is not alphabetical, while those inside "user" are
  // sorted, so "email" comes before "id". The erased workspace name is written as null, and
  // "notes" is gone.
  EXPECT_EQ(session_json_text(*session).view(),
            R"({"accessToken":"acc\"ess","accessTokenExpiresAt":"2026-12-15T21:00:00.000Z",)"
            R"("refreshToken":"re\\fresh","refreshTokenExpiresAt":"2027-01-15T21:00:00.000Z",)"
            R"("sessionId":"sess-1","deviceId":"dev-1","user":{"email":"ada@example.test","id":"user-1"},)"
            R"("accountId":"acct-1","role":"owner","plan":"team","workspaceName":null})");

  // What is written reads back as the same session.
  const auto again = parse_session_text(session_json_text(*session).view());
  ASSERT_TRUE(again);
  EXPECT_EQ(session_json_text(*again).view(), session_json_text(*session).view());
}

TEST(SessionRecord, StoredTextReading) {
  const std::string text = test::session_json("a", "r").dump();
  // Whitespace around the record is the only extra text accepted.
  EXPECT_TRUE(parse_session_text(" \n" + text + "\t "));
  // These are one extra character, a second record, a byte order mark, no text, a bare null and a
  // record without its closing brace. All give the same error, so the caller cannot tell them
  // apart.
  for (const std::string& bad : {text + "x", text + text, std::string("\xef\xbb\xbf") + text, std::string(""),
                                 std::string("null"), text.substr(0, text.size() - 1)}) {
    const auto session = parse_session_text(bad);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().code, "session_invalid");
    EXPECT_EQ(session.error().message, "Your saved session could not be restored. Sign out and sign in again.");
  }
  // A member given twice is refused, known or not.
  std::string twice = text;
  // Position 1 is just after the opening brace. The record then has "plan" twice, first "free" and
  // later "team", and is refused instead of one value silently winning.
  twice.insert(1, R"("plan":"free",)");
  EXPECT_FALSE(parse_session_text(twice));
  std::string twice_unknown = text;
  twice_unknown.insert(1, R"("x":1,"x":2,)");
  EXPECT_FALSE(parse_session_text(twice_unknown));
}

TEST(SessionRecord, ViewHasNoTokensAndSortedMembers) {
  const Session session = test::make_session("access-secret", "refresh-secret");
  const json view = session_view(session);
  EXPECT_EQ(view.dump(),
            R"({"accountId":"acct-1","deviceId":"dev-1","plan":"team","role":"owner","sessionId":"sess-1",)"
            R"("user":{"email":"ada@example.test","id":"user-1"},"workspaceName":"Analytical Engines"})");
  // Both sample tokens contain "secret", so one search covers the two of them.
  EXPECT_EQ(view.dump().find("secret"), std::string::npos);
  EXPECT_EQ(view.dump().find("ExpiresAt"), std::string::npos);
}

TEST(SessionRecord, UserIdIsTheUsersStringId) {
  // Only an object whose "id" is a string gives an id. Every other shape gives the empty id
  // without an error, and a real empty string looks the same.
  const std::vector<std::pair<json, std::string>> users{
      {{{"id", "user-9"}}, "user-9"},
      {{{"id", 9}}, ""},
      {{{"name", "x"}}, ""},
      {json::array({"user-9"}), ""},
      {"user-9", ""},
      {nullptr, ""},
      {{{"id", ""}}, ""},
      {{{"id", nullptr}}, ""},
  };
  for (const auto& [user, expected] : users) {
    Session session = test::make_session("a", "r");
    session.user = user;
    EXPECT_EQ(session_user_id(session), expected) << user.dump();
  }
  // The view carries a numeric id unchanged.
  Session numeric = test::make_session("a", "r");
  numeric.user = {{"id", 9}};
  EXPECT_EQ(session_view(numeric)["user"], json({{"id", 9}}));
}

TEST(SessionRecord, CloneCopiesTokensIntoBuffersOfTheirOwn) {
  const Session session = test::make_session("access-1", "refresh-1");
  Session copy = session.clone();
  EXPECT_EQ(copy.accessToken, session.accessToken);
  // Equal content at different addresses shows that the buffer is not shared. Otherwise wiping the
  // copy would also destroy the original's token.
  EXPECT_NE(copy.accessToken.view().data(), session.accessToken.view().data());
  wipe_session(std::move(copy));
  EXPECT_EQ(session.accessToken.view(), "access-1");
}

TEST(SessionEntryName, FollowsTheEnvironment) {
  AppConfig config = test::config_for("https://api.example.test");
  // The sample config is for production. The environment name is the last part of the entry's
  // service name, so staging and production sessions do not overwrite each other.
  EXPECT_EQ(session_entry_service(config), "com.lumivare.desktop.production");
  config.environment = "staging";
  EXPECT_EQ(session_entry_service(config), "com.lumivare.desktop.staging");
  EXPECT_EQ(kSessionEntryUser, "device-session");
}

}  // namespace
}  // namespace lumivare::service
