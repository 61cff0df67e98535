#pragma once
// The transport policy of every libcurl handle in the program, set in one
// place so that the service client and the update check cannot drift: TLS
// verification of the peer and its host name stays on, redirects are never
// followed, libcurl raises no signals, its sockets are close-on-exec, a
// proxy's answer to CONNECT is kept from the reply's headers, and only the
// given schemes are spoken.

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace lumivare {

// `protocols` in libcurl's list form ("https", "http,https"). A trusted CA
// file (a test build's own certificate authority) is trusted instead of the
// system's store, its bundle and its folder alike. False when libcurl
// refused one of the options.
bool apply_curl_transport_policy(CURL* easy, const char* protocols, std::chrono::milliseconds connect_timeout,
                                 const std::optional<std::filesystem::path>& trusted_ca_file) noexcept;

}  // namespace lumivare
