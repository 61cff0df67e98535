#pragma once
// Owning wrappers of libcurl handles. Internal to the HTTP client: only its
// own source files include this header (and with it curl.h).

#include <curl/curl.h>

#include <cstring>
#include <memory>

#include "base/crypto.hpp"

namespace lumivare::service::detail {

struct CurlEasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlMultiDeleter {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

// The header list of one request. Its strings may hold a bearer token, so
// they are wiped before the list is freed.
class CurlHeaderList {
 public:
  CurlHeaderList() = default;
  CurlHeaderList(const CurlHeaderList&) = delete;
  CurlHeaderList& operator=(const CurlHeaderList&) = delete;
  ~CurlHeaderList() {
    for (curl_slist* node = head_; node != nullptr; node = node->next) {
      if (node->data != nullptr) wipe(node->data, std::strlen(node->data));
    }
    curl_slist_free_all(head_);
  }

  // False when libcurl could not copy the line.
  bool append(const char* line) noexcept {
    curl_slist* grown = curl_slist_append(head_, line);
    if (grown == nullptr) return false;
    head_ = grown;
    return true;
  }
  curl_slist* get() const noexcept { return head_; }

 private:
  curl_slist* head_ = nullptr;
};

}  // namespace lumivare::service::detail
