#pragma once
// Keeps libcurl's descriptors out of the programs this one starts (the
// browser, the file manager): its sockets are opened close-on-exec, and the
// wake-up socket pair that a multi handle makes for itself, which libcurl
// 7.88 leaves inheritable, is marked close-on-exec after the fact.

#include <curl/curl.h>

namespace lumivare {

// A CURLOPT_OPENSOCKETFUNCTION callback: the socket libcurl asks for, made
// close-on-exec.
extern "C" curl_socket_t open_close_on_exec_socket(void* unused, curlsocktype purpose, curl_sockaddr* address) noexcept;

// curl_multi_init, with every descriptor that appeared meanwhile marked
// close-on-exec. Another thread's descriptor caught in the same moment is
// close-on-exec already in this program, so marking it changes nothing.
CURLM* new_close_on_exec_multi() noexcept;

}  // namespace lumivare
