/*
 * Checks a request's method, header names and header values as they are added, and collects the
 * headers. Plain and sensitive headers both go through append_header, which stores a valid one and
 * drops an invalid one. The first problem stays in builder_error_, later ones do not replace it,
 * and HttpClient::send reads it before creating a transfer.
 */
#include "service/http_request.hpp"

#include <utility>

#include "base/text.hpp"

namespace lumivare::service {

bool is_valid_header_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!is_http_token_char(c)) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) noexcept {
  for (const char c : value) {
    // Without the cast, a byte such as 0xC3 could be negative where char is signed and be refused
    // as a control character.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

HttpRequest::HttpRequest(std::string method, std::string url) : method_(std::move(method)), url_(std::move(url)) {
  // A method follows the same token grammar as a header name; the URL is not checked here.
  if (!is_valid_header_name(method_)) builder_error_ = "invalid HTTP method";
}

bool HttpRequest::has_header(std::string_view name) const noexcept {
  for (const auto& header : headers_) {
    if (equal_ignoring_ascii_case(header.name, name)) return true;
  }
  return false;
}

void HttpRequest::append_header(std::string_view name, std::string_view value, bool sensitive) {
  if (!is_valid_header_name(name)) {
    if (!builder_error_) builder_error_ = "invalid header name";
    return;
  }
  if (!is_valid_header_value(value)) {
    if (!builder_error_) builder_error_ = "invalid header value";
    return;
  }
  headers_.push_back(HttpHeader{std::string(name), SecretBuffer(value), sensitive});
}

void set_request_header(HttpRequest& request, std::string_view name, std::string_view value) {
  request.append_header(name, value, false);
}

void insert_auth_header(HttpRequest& request, std::string_view name, std::string_view value) {
  request.append_header(name, value, true);
}

void suppress_default_header(HttpRequest& request, std::string_view name) {
  if (!is_valid_header_name(name)) {
    if (!request.builder_error_) request.builder_error_ = "invalid header name";
    return;
  }
  request.suppressed_headers_.emplace_back(name);
}

void set_bearer_auth(HttpRequest& request, std::string_view token) {
  // Joined in a SecretBuffer so that no plain string holds the token.
  SecretBuffer value("Bearer ");
  value.append(token);
  insert_auth_header(request, "Authorization", value.view());
}

}  // namespace lumivare::service
