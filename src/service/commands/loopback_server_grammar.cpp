// The loopback callback's request grammar and its two fixed pages.

#include <openssl/evp.h>

#include <array>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "service/api_sender.hpp"
#include "service/commands/loopback_server.hpp"
#include "service/commands/sign_in_url.hpp"

namespace lumivare::service {
namespace {

// Every refusal in judge_callback_head returns this one error, so the result does not tell which
// check failed.
constexpr ErrorText kCallbackInvalid{"oauth_callback_invalid", "The browser sign-in callback was not accepted."};
// Compared case-sensitively with the target up to its "?", so "/oauth/callback/" is refused.
constexpr std::string_view kCallbackPath = "/oauth/callback";
// The exact length of both the id and the proof; is_token_text refuses anything shorter or longer.
constexpr std::size_t kTokenLength = 43;

// callback_page puts these bytes between the style tags and compute_style_hash digests the same
// constant, so an edit here changes the page and the policy together. Adding even a space beside
// it in callback_page would break the match, and the browser would drop the style.
constexpr std::string_view kStyle =
    ":root{color-scheme:light dark}*{box-sizing:border-box}body{margin:0;min-height:100vh;display:grid;place-items:"
    "center;background:#f6f7f9;color:#172033;font:16px/1.6 system-ui,sans-serif}main{width:min(440px,100%);padding:"
    "36px}h1{font:700 38px Georgia,serif;letter-spacing:-2px;margin:0 0 32px}h1 span{color:#fa623c}h2{font-size:22px;"
    "line-height:1.3;margin:0 0 12px}p{color:#576175;margin:12px 0}.hint{font-size:14px;margin-top:28px}@media(prefers-"
    "color-scheme:dark){body{background:#141820;color:#f4f5f7}p{color:#b3bdcb}}";

bool is_ascii_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The result is a view into the argument; text made only of spaces becomes empty.
std::string_view trim_ascii(std::string_view text) noexcept {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// Narrower than HTTP's own rule for names: an underscore, as in "X_Id", refuses the whole request,
// and so does an empty name.
bool is_header_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

bool has_control_byte(std::string_view value) noexcept {
  for (const char c : value) {
    // Where char is signed, a byte from 0x80 up would be negative and count as below 0x20; the
    // cast keeps the range test right.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// The negation is needed because is_base64url_text returns true for unacceptable text. The length
// test also rules out the empty text, which that function lets through.
bool is_token_text(std::string_view text) noexcept { return text.size() == kTokenLength && !is_base64url_text(text); }

// Splits at single spaces: "a  b" has an empty middle part.
std::vector<std::string_view> split_at_spaces(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = line.find(' ', start);
    // For the last part `space` is npos, and substr cuts the oversized count to what is left. "GET
    // /x HTTP/1.1" gives three parts; a doubled space gives four, which the caller's size test
    // refuses.
    parts.push_back(line.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return parts;
}

// Heading and message go into the markup unescaped, so pass only fixed texts, never anything taken
// from the request.
std::string callback_page(std::string_view heading, std::string_view message) {
  std::string page;
  page += "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">";
  page += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
  page += "<meta name=\"robots\" content=\"noindex\"><title>Lumivare sign-in</title><style>";
  page += kStyle;
  page += "</style></head><body><main><h1>lumivare<span>.</span></h1><h2>";
  page += heading;
  page += "</h2><p>";
  page += message;
  page += "</p><p class=\"hint\">You can close this browser tab.</p></main></body></html>";
  return page;
}

std::string compute_style_hash() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(kStyle.data(), kStyle.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) return {};
  // Base64 turns each 3 bytes, or part of them, into 4 characters, plus a closing NUL: 4 * 22 + 1
  // = 89 bytes for the largest digest of 64. The 32 bytes of SHA-256 fill 44 characters, and the
  // returned length leaves the NUL out.
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(size));
  return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
}

}  // namespace

bool is_base64url_text(std::string_view text) noexcept {
  for (const char c : text) {
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return true;
  }
  return false;
}

// The checks go from the framing to the content, and the first to fail ends the judgement. Up to
// step 6 the target and the header values are views into `head`, so the proof is not copied before
// the request line and the headers have passed.
Result<SecretBuffer> judge_callback_head(std::string_view head, std::uint16_t port, std::string_view expected_id) {
  // 1. One head, ending with its blank line, ASCII only.
  if (head.size() < 4 || head.find("\r\n\r\n") != head.size() - 4) return fail(kCallbackInvalid);
  for (const char c : head) {
    if (static_cast<unsigned char>(c) >= 0x80) return fail(kCallbackInvalid);
  }
  runtime::HeadLineIterator lines{head.substr(0, head.size() - 4)};

  // 2. The request line: GET, a target, HTTP/1.0 or HTTP/1.1.
  const auto request_line = runtime::next_head_line(lines);
  if (!request_line) return fail(kCallbackInvalid);
  const auto parts = split_at_spaces(*request_line);
  // The count is tested first because parts[0] and parts[2] exist only when it holds.
  if (parts.size() != 3 || parts[0] != "GET" || (parts[2] != "HTTP/1.0" && parts[2] != "HTTP/1.1")) {
    return fail(kCallbackInvalid);
  }
  const std::string_view target = parts[1];

  // 3. The callback path, no fragment.
  if (target.substr(0, target.find('?')) != kCallbackPath || target.find('#') != std::string_view::npos) {
    return fail(kCallbackInvalid);
  }

  // 4. The header lines.
  std::optional<std::string_view> host;
  while (const auto line = runtime::next_head_line(lines)) {
    const auto header = runtime::split_header_line(*line);
    if (!header || !is_header_name(header->first)) return fail(kCallbackInvalid);
    // Trimming comes before the control-byte test, so a tab around the value is accepted while one
    // inside it is refused. It also removes the usual space after the colon, which the exact Host
    // comparison below would not allow.
    const std::string_view value = trim_ascii(header->second);
    if (has_control_byte(value)) return fail(kCallbackInvalid);
    // Header names are case-insensitive in HTTP, so "HOST" and "Host" must count as the same
    // header for the duplicate test to work.
    const std::string name = ascii_lowercase(header->first);
    if (name == "host") {
      if (host) return fail(kCallbackInvalid);
      host = value;
    } else if (name == "transfer-encoding" || (name == "content-length" && value != "0")) {
      return fail(kCallbackInvalid);  // the callback is a GET: a body of any kind is refused
    }
  }

  // 5. Host names this listener exactly.
  const std::string expected_host = "127.0.0.1:" + std::to_string(port);
  if (!host || *host != expected_host) return fail(kCallbackInvalid);

  // 6. Exactly the two pairs. The texts below hold the proof, so they are
  // wiped however the judgement ends.
  std::string address = "http://";
  address += *host;
  address += target;
  auto url = parse_absolute_url(address);
  wipe_string(address);
  if (!url) return fail(kCallbackInvalid);
  std::string query = url->query.value_or(std::string());
  // value_or copied the query out of `url`, so both copies need wiping: this one now, the other
  // once the pairs are decoded.
  if (url->query) wipe_string(*url->query);
  auto pairs = decode_form_pairs(query);
  wipe_string(query);
  // Declared after `pairs`, so it is destroyed first and wipes the strings while they still exist,
  // on each return from here on.
  struct WipePairs {
    std::vector<std::pair<std::string, std::string>>& pairs;
    ~WipePairs() {
      for (auto& [name, value] : pairs) {
        wipe_string(name);
        wipe_string(value);
      }
    }
  } wipe_pairs{pairs};
  const std::pair<std::string, std::string>* id = nullptr;
  const std::pair<std::string, std::string>* proof = nullptr;
  if (pairs.size() != 2) return fail(kCallbackInvalid);
  // The null tests refuse a repeated name: "id=a&id=b" has two pairs, but the second "id" falls
  // through to the refusal. The order of the two names does not matter.
  for (const auto& pair : pairs) {
    if (pair.first == "id" && id == nullptr) {
      id = &pair;
    } else if (pair.first == "proof" && proof == nullptr) {
      proof = &pair;
    } else {
      return fail(kCallbackInvalid);
    }
  }
  if (id == nullptr || proof == nullptr) return fail(kCallbackInvalid);

  // 7 and 8. This attempt, and a proof of the right form.
  if (id->second != expected_id || !is_token_text(id->second)) return fail(kCallbackInvalid);
  if (!is_token_text(proof->second)) return fail(kCallbackInvalid);
  // The result is built from the proof before the locals are destroyed, so WipePairs wipes its
  // source only after the copy.
  return SecretBuffer(proof->second);
}

std::string_view callback_page_style() { return kStyle; }

const std::string& callback_style_hash() {
  // Computed on the first call and kept for the life of the process; the language makes this
  // initialisation thread-safe.
  static const std::string hash = compute_style_hash();
  return hash;
}

// The body is built first because Content-Length needs its size in bytes. Both pages are fixed, so
// nothing from the request is echoed back.
std::string callback_response(bool accepted) {
  const std::string body =
      accepted ? callback_page("Return to Lumivare",
                               "Your browser check is complete. Return to the desktop companion to finish signing in.")
               : callback_page("Try signing in again",
                               "This browser sign-in could not be accepted. Return to Lumivare and start it again.");
  std::string response = accepted ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 400 Bad Request\r\n";
  response += "Content-Type: text/html; charset=utf-8\r\n";
  response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  response += "Cache-Control: no-store\r\n";
  response += "Referrer-Policy: no-referrer\r\n";
  // With default-src 'none' the page may load nothing, and its inline style applies only because
  // the digest here matches the style text.
  response += "Content-Security-Policy: default-src 'none'; style-src 'sha256-" + callback_style_hash() +
              "'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n";
  response += "X-Frame-Options: DENY\r\n";
  response += "X-Content-Type-Options: nosniff\r\n";
  response += "Connection: close\r\n\r\n";
  response += body;
  return response;
}

}  // namespace lumivare::service
