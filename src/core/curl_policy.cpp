#include "core/curl_policy.hpp"

#include "core/curl_descriptors.hpp"

namespace lumivare {

bool apply_curl_transport_policy(CURL* easy, const char* protocols, std::chrono::milliseconds connect_timeout,
                                 const std::optional<std::filesystem::path>& trusted_ca_file) noexcept {
  const auto ok = [](CURLcode code) { return code == CURLE_OK; };
  bool set = ok(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols)) &&
             ok(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L)) &&
             ok(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L)) &&
             // A proxy's answer to CONNECT is not the reply: without this
             // its status line and blank line reach the header callback
             // first, and would read as a reply without a status.
             ok(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)) &&
             ok(curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_close_on_exec_socket)) &&
             ok(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L)) &&
             ok(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L)) &&
             ok(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count())));
  if (set && trusted_ca_file) {
    set = ok(curl_easy_setopt(easy, CURLOPT_CAINFO, trusted_ca_file->c_str())) &&
          ok(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr));
  }
  return set;
}

}  // namespace lumivare
