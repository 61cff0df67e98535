/*
 * Turns a failed reply into the error a command returns, using fixed tables and no state. The
 * reply is data to be checked: its code passes only as a short plain identifier, and its members
 * pass only by name. The code is settled first, because the sentence is looked up by it; the
 * status picks the sentence when the table has no entry. The details are gathered last and do not
 * affect either choice.
 */
#include "service/service_error.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_members.hpp"

namespace lumivare::service {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kSessionExpired = "Your session has expired. Sign in again.";
constexpr std::string_view kVerification = "Complete the security verification and try again.";
constexpr std::string_view kBrowserExpired = "Browser sign-in expired. Start it again to continue.";
constexpr std::string_view kBrowserCancelled = "Browser sign-in was cancelled.";
constexpr std::string_view kBrowserFailed = "Browser sign-in could not be completed. Start it again.";
constexpr std::string_view kBrowserUsed = "This browser sign-in has already been used. Start sign-in again.";
constexpr std::string_view kProviderUnavailable =
    "This sign-in provider is not available right now. Try another sign-in method.";

// The size is written out and has to follow the list. An entry beyond 27 does not compile, while a
// missing one leaves a pair of empty texts at the end, which would match an empty code and give an
// empty message. Codes are compared byte for byte, so case counts.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kKnownCodes{{
    {"unauthorized"sv, kSessionExpired},
    {"session_revoked"sv, kSessionExpired},
    {"invalid_refresh_token"sv, kSessionExpired},
    {"invalid_credentials"sv, "The email address or password is incorrect."sv},
    {"email_unverified"sv, "Verify your email address in Lumivare on the web, then sign in again."sv},
    {"desktop_auth_disabled"sv, "Desktop sign-in is not available right now. Try again later."sv},
    {"account_selection_required"sv, "Choose a workspace to continue."sv},
    {"turnstile_required"sv, kVerification},
    {"turnstile_failed"sv, kVerification},
    {"turnstile_unavailable"sv, kVerification},
    {"turnstile_verification_failed"sv, kVerification},
    {"turnstile_not_configured"sv, "Security verification is unavailable right now. Contact support."sv},
    {"access_denied"sv, "Browser sign-in was not approved. Start sign-in again to continue."sv},
    {"oauth_expired"sv, kBrowserExpired},
    {"desktop_oauth_expired"sv, kBrowserExpired},
    {"oauth_cancelled"sv, kBrowserCancelled},
    {"desktop_oauth_cancelled"sv, kBrowserCancelled},
    {"desktop_oauth_failed"sv, kBrowserFailed},
    {"desktop_oauth_invalid"sv, kBrowserFailed},
    {"desktop_oauth_browser_binding_invalid"sv, kBrowserFailed},
    {"desktop_oauth_already_claimed"sv, kBrowserUsed},
    {"desktop_oauth_already_launched"sv, kBrowserUsed},
    {"desktop_oauth_disabled"sv, kProviderUnavailable},
    {"desktop_oauth_unavailable"sv, kProviderUnavailable},
    {"desktop_oauth_provider_unavailable"sv, kProviderUnavailable},
    {"oauth_provider_unavailable"sv, kProviderUnavailable},
    {"duplicate_confirmation_required"sv,
     "A matching document already exists. Confirm whether to upload another copy."sv},
}};

// The detail members, in the order they are looked up. The details object
// sorts them by name all the same.
constexpr std::array<std::string_view, 6> kDetailMembers{"documentId", "jobId",    "recordingId",
                                                         "sessionId",  "maxBytes", "retryAfter"};

// An exclusive limit: a code of 99 bytes passes, one of 100 is refused.
constexpr std::size_t kMaxCodeBytes = 100;

// Tests ASCII ranges by hand, so the locale has no say and bytes of multi-byte characters are
// refused. For example "oauth_expired" passes, while "oauth-expired" fails at the hyphen and the
// caller keeps "request_failed".
bool is_safe_code(std::string_view code) noexcept {
  if (code.size() >= kMaxCodeBytes) return false;
  for (const char c : code) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// The fallback for codes outside the table. A 503 falls to the default and reads as temporarily
// unavailable; a 404 or 409 gets the general sentence.
std::string_view status_sentence(std::uint16_t status) noexcept {
  switch (status) {
    case 401:
      return kSessionExpired;
    case 403:
      return "Your account does not have permission to perform this action.";
    case 429:
      return "There have been too many requests. Wait a moment and try again.";
    default:
      return status >= 500 ? "Lumivare is temporarily unavailable. Try again shortly."
                           : "Lumivare could not complete this request. Check your details and try again.";
  }
}

}  // namespace

CommandError map_service_error(std::uint16_t status, const nlohmann::json& body) {
  std::string code = "request_failed";
  if (const std::string* error = json_string_at(body, "error"); error != nullptr && is_safe_code(*error)) {
    code = *error;
  }

  std::string_view message = status_sentence(status);
  // A known code overrides the sentence of the status: a 401 with "invalid_credentials" speaks of
  // the wrong password, not of an expired session. "request_failed" is not in the table, so a
  // refused code keeps the status sentence.
  for (const auto& [known, sentence] : kKnownCodes) {
    if (known == code) {
      message = sentence;
      break;
    }
  }

  std::optional<nlohmann::json> details;
  if (body.is_object()) {
    for (const std::string_view name : kDetailMembers) {
      const auto member = body.find(name);
      if (member == body.end()) continue;
      // Created at the first member found, so a reply with none of them gives no details rather
      // than an empty object. A member that is present but null still counts and is copied as
      // null.
      if (!details) details = nlohmann::json::object();
      (*details)[std::string(name)] = *member;
    }
  }
  return CommandError{std::move(code), std::string(message), status, std::move(details)};
}

}  // namespace lumivare::service
