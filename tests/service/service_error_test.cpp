/*
 * Pins how `map_service_error` turns an HTTP status and a JSON reply body into a `CommandError`.
 * Two tests feed it tables of replies and compare the resulting code and sentence: one covers the
 * rules for odd codes and bare statuses, the other the full list of known codes. A third test
 * covers the optional details, which hold selected body fields and are compared as serialized
 * text. The tests share the status sentences below and no mutable state, so they can run in any
 * order.
 */
#include "service/service_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivare::service {
namespace {

using nlohmann::json;

// Reached in two ways: as the fallback for status 401, and as the sentence of three known codes
// whatever the status.
constexpr const char* kExpired = "Your session has expired. Sign in again.";
constexpr const char* kForbidden = "Your account does not have permission to perform this action.";
constexpr const char* kTooMany = "There have been too many requests. Wait a moment and try again.";
// The fallback for client statuses without a sentence of their own; the cases try 400, 402, 404
// and 499.
constexpr const char* kClient = "Lumivare could not complete this request. Check your details and try again.";
// The fallback from 500 upwards; the cases at 499 and 500 fix the boundary with `kClient`.
constexpr const char* kServer = "Lumivare is temporarily unavailable. Try again shortly.";

// One reply and the error expected from it. The status serves as both input and expected output,
// since the mapper must hand it back unchanged.
struct MappingCase {
  std::string name;
  std::uint16_t status;
  // A `nullptr` here becomes JSON null, which stands for a reply with no body.
  json body;
  std::string code;
  std::string message;
};

// Code and sentence are decided separately. A string code of ASCII letters, digits and
// underscores, under 100 characters long, is kept even if unknown; otherwise the code becomes
// `request_failed`. The sentence comes from the known code if there is one, else from the status.
// So 402 with `plan_limit_Reached_2` keeps that code but gets `kClient`, while 503 with `bad-code`
// loses its code and gets `kServer`. An empty string passes as a code too.
TEST(MapServiceError, CodeAndMessageRules) {
  const std::vector<MappingCase> cases{
      {"known code keeps its sentence",
       409,
       {{"error", "account_selection_required"}},
       "account_selection_required",
       "Choose a workspace to continue."},
      {"known code whatever the status",
       500,
       {{"error", "invalid_credentials"}},
       "invalid_credentials",
       "The email address or password is incorrect."},
      {"empty body", 401, nullptr, "request_failed", kExpired},
      {"403 sentence", 403, json::object(), "request_failed", kForbidden},
      {"429 sentence", 429, {{"message", "slow down"}}, "request_failed", kTooMany},
      {"unknown safe code keeps itself", 402, {{"error", "plan_limit_Reached_2"}}, "plan_limit_Reached_2", kClient},
      {"hyphen", 503, {{"error", "bad-code"}}, "request_failed", kServer},
      {"space", 503, {{"error", "bad code"}}, "request_failed", kServer},
      {"dot", 503, {{"error", "bad.code"}}, "request_failed", kServer},
      {"non-ASCII letter", 503, {{"error", "caf\xc3\xa9"}}, "request_failed", kServer},
      {"99 letters qualify", 400, {{"error", std::string(99, 'x')}}, std::string(99, 'x'), kClient},
      {"100 letters do not", 400, {{"error", std::string(100, 'x')}}, "request_failed", kClient},
      {"number", 400, {{"error", 42}}, "request_failed", kClient},
      {"object", 400, {{"error", {{"code", "unauthorized"}}}}, "request_failed", kClient},
      {"null", 400, {{"error", nullptr}}, "request_failed", kClient},
      {"empty code", 404, {{"error", ""}}, "", kClient},
      {"array body", 500, json::array({"unauthorized"}), "request_failed", kServer},
      {"string body", 500, "unauthorized", "request_failed", kServer},
      {"request_failed is not a known code", 401, {{"error", "request_failed"}}, "request_failed", kExpired},
      {"codes match exactly", 401, {{"error", "Unauthorized"}}, "Unauthorized", kExpired},
      {"a prefix is not a match", 400, {{"error", "unauthorize"}}, "unauthorize", kClient},
      {"499 is a client status", 499, json::object(), "request_failed", kClient},
      {"500 is a server status", 500, json::object(), "request_failed", kServer},
      {"the message never comes from the reply", 400, {{"error", "x"}, {"message", "Injected text"}}, "x", kClient},
  };
  for (const auto& c : cases) {
    const CommandError error = map_service_error(c.status, c.body);
    // The expectations don't stop the loop, so one run reports every failing case; the name tells
    // which row it was.
    EXPECT_EQ(error.code, c.code) << c.name;
    EXPECT_EQ(error.message, c.message) << c.name;
    EXPECT_EQ(error.status, c.status) << c.name;
  }
}

// The sentences are repeated here in full, so a change of wording in the mapper must be made in
// this table as well.
TEST(MapServiceError, EveryKnownCodeHasItsSentence) {
  const std::vector<std::pair<std::string, std::string>> table{
      {"unauthorized", kExpired},
      {"session_revoked", kExpired},
      {"invalid_refresh_token", kExpired},
      {"invalid_credentials", "The email address or password is incorrect."},
      {"email_unverified", "Verify your email address in Lumivare on the web, then sign in again."},
      {"desktop_auth_disabled", "Desktop sign-in is not available right now. Try again later."},
      {"account_selection_required", "Choose a workspace to continue."},
      {"turnstile_required", "Complete the security verification and try again."},
      {"turnstile_failed", "Complete the security verification and try again."},
      {"turnstile_unavailable", "Complete the security verification and try again."},
      {"turnstile_verification_failed", "Complete the security verification and try again."},
      {"turnstile_not_configured", "Security verification is unavailable right now. Contact support."},
      {"access_denied", "Browser sign-in was not approved. Start sign-in again to continue."},
      {"oauth_expired", "Browser sign-in expired. Start it again to continue."},
      {"desktop_oauth_expired", "Browser sign-in expired. Start it again to continue."},
      {"oauth_cancelled", "Browser sign-in was cancelled."},
      {"desktop_oauth_cancelled", "Browser sign-in was cancelled."},
      {"desktop_oauth_failed", "Browser sign-in could not be completed. Start it again."},
      {"desktop_oauth_invalid", "Browser sign-in could not be completed. Start it again."},
      {"desktop_oauth_browser_binding_invalid", "Browser sign-in could not be completed. Start it again."},
      {"desktop_oauth_already_claimed", "This browser sign-in has already been used. Start sign-in again."},
      {"desktop_oauth_already_launched", "This browser sign-in has already been used. Start sign-in again."},
      {"desktop_oauth_disabled", "This sign-in provider is not available right now. Try another sign-in method."},
      {"desktop_oauth_unavailable", "This sign-in provider is not available right now. Try another sign-in method."},
      {"desktop_oauth_provider_unavailable",
       "This sign-in provider is not available right now. Try another sign-in method."},
      {"oauth_provider_unavailable", "This sign-in provider is not available right now. Try another sign-in method."},
      {"duplicate_confirmation_required",
       "A matching document already exists. Confirm whether to upload another copy."},
  };
  // Catches a row dropped from or added to this table without updating the number. It can't notice
  // a code that was added to the mapper alone.
  ASSERT_EQ(table.size(), 27u);
  for (const auto& [code, message] : table) {
    // 418 has no sentence of its own, so only the table can give these.
    const CommandError error = map_service_error(418, {{"error", code}});
    // A mismatch prints both codes, so the row is identified without an extra message; the
    // sentence check below needs one because several codes share a sentence.
    EXPECT_EQ(error.code, code);
    EXPECT_EQ(error.message, message) << code;
  }
}

// Details hold only recognised top-level fields of an object body, with their JSON values
// untouched. With none of them present the optional stays empty instead of holding an empty
// object.
TEST(MapServiceError, DetailsAreCopiedUnchangedAndSorted) {
  // Of the four fields, `error` and `other` must be left out of the details, although `error`
  // still selects the code.
  const CommandError duplicate = map_service_error(409, {{"error", "duplicate_confirmation_required"},
                                                         {"documentId", "doc-7"},
                                                         {"maxBytes", 1048576},
                                                         {"other", "ignored"}});
  // An assertion, not an expectation, because the next line dereferences the optional.
  ASSERT_TRUE(duplicate.details.has_value());
  // Comparing the dump checks the key order and the value types together: 1048576 must stay a
  // number without quotes.
  EXPECT_EQ(duplicate.details->dump(), R"({"documentId":"doc-7","maxBytes":1048576})");

  // All six detail fields at once, each with a different JSON type and listed out of order, so
  // that a conversion or a missing sort shows in the dump. The null `maxBytes` must survive as a
  // present field, not be treated as absent.
  const json every{{"retryAfter", 2.5},   {"sessionId", json::array({1})}, {"recordingId", false},
                   {"maxBytes", nullptr}, {"jobId", {{"a", 1}}},           {"documentId", "d"},
                   {"error", "too_many"}};
  const CommandError all = map_service_error(429, every);
  ASSERT_TRUE(all.details.has_value());
  EXPECT_EQ(
      all.details->dump(),
      R"({"documentId":"d","jobId":{"a":1},"maxBytes":null,"recordingId":false,"retryAfter":2.5,"sessionId":[1]})");

  EXPECT_FALSE(map_service_error(401, nullptr).details.has_value());
  // Field names match by exact case, so `documentid` doesn't count as `documentId`.
  EXPECT_FALSE(map_service_error(400, {{"error", "x"}, {"documentid", "case differs"}}).details.has_value());
  // A recognised field inside an array element isn't picked up, since the body itself must be the
  // object.
  EXPECT_FALSE(map_service_error(400, json::array({{{"documentId", "d"}}})).details.has_value());
  // Details come with request_failed too, when the body has them.
  const CommandError no_code = map_service_error(503, {{"retryAfter", 30}});
  EXPECT_EQ(no_code.code, "request_failed");
  ASSERT_TRUE(no_code.details.has_value());
  EXPECT_EQ(no_code.details->dump(), R"({"retryAfter":30})");
}

}  // namespace
}  // namespace lumivare::service
