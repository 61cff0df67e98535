/*
 * Performs one blocking HTTPS GET with libcurl and hands back the status and the body.
 * fetch_manifest_blocking sets up an easy handle, a header list and a BodySink on its own stack,
 * and perform drives the transfer to its end before any of them is destroyed. The write callback
 * shares the sink with the caller and uses it to report a body over the limit. Judging the HTTP
 * status is left to Updater::check.
 */
#include "core/update_fetch.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/curl_descriptors.hpp"
#include "core/curl_policy.hpp"

namespace lumivare {
namespace {

struct EasyFree {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct MultiFree {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
struct SlistFree {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// The overflow flag lets the caller tell an over-long body from other write errors, since libcurl
// reports both alike.
struct BodySink {
  std::string body;
  std::size_t limit = 0;
  bool overflow = false;
};

// Counts the running total as well: a declared length is only checked by
// libcurl when the server sends one.
extern "C" std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  // A body of exactly the limit passes. With a limit of 1048576 and 1048000 bytes stored, a block
  // of 600 would make 1048600 and is refused whole.
  if (sink->body.size() + bytes > sink->limit) {
    sink->overflow = true;
    return 0;  // ends the transfer with an error
  }
  // An exception must not travel through libcurl's C frames. Running out of memory becomes a short
  // count, which ends the transfer with overflow still false.
  try {
    sink->body.append(data, bytes);
  } catch (...) {
    return 0;
  }
  return bytes;
}

// curl_easy_perform would make a multi handle of its own, whose wake-up
// socket pair a started program would inherit; this one is made
// close-on-exec.
CURLcode perform(CURL* easy) {
  std::unique_ptr<CURLM, MultiFree> multi(new_close_on_exec_multi());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  // Starting at 1 makes the loop run at least once; curl_multi_perform then sets the real count.
  for (int running = 1; running != 0;) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    // Waits for socket activity, at most 1000 ms, and is skipped once the transfer is done.
    if (running != 0 && curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  int left = 0;
  // The transfer's own result arrives only as a message; CURLM_OK above says nothing about it. The
  // queue is read before the handle is removed, because removal discards its message.
  while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
  }
  (void)curl_multi_remove_handle(multi.get(), easy);
  return result;
}

// Pool threads may arrive together, so call_once makes the others wait for the first. A failure is
// kept as well: later calls return false without another try.
bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

}  // namespace

std::expected<ManifestFetch, UpdaterFailure> fetch_manifest_blocking(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
    const UpdaterConfig& config) {
  const auto failure = [](std::string what) { return std::unexpected(UpdaterFailure{std::move(what)}); };
  if (!global_init()) return failure("libcurl could not be initialised");
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return failure("no curl handle");

  // libcurl does not copy the header list, so it has to live until the transfer is over.
  std::unique_ptr<curl_slist, SlistFree> list;
  for (const auto& [name, value] : headers) {
    std::string line = name;
    line.append(": ").append(value);
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    // On failure the old list is untouched and still owned by the pointer above.
    if (grown == nullptr) return failure("header list");
    (void)list.release();
    // The append usually returns the same head again, so ownership is released first; a plain
    // reset would free the list just extended.
    list.reset(grown);
  }

  BodySink sink;
  sink.limit = config.max_manifest_bytes;
  CURL* handle = easy.get();
  // The &= operator does not short-circuit, so each option is attempted and one refusal is enough
  // to fail. The casts below matter because curl_easy_setopt is variadic and converts nothing.
  bool set = apply_curl_transport_policy(handle, "https", config.connect_timeout, config.trusted_ca_file);
  set &= curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK;
  set &= curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(config.total_timeout.count())) == CURLE_OK;
  set &= curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(config.max_manifest_bytes)) ==
         CURLE_OK;
  set &= curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get()) == CURLE_OK;
  set &= curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect_body) == CURLE_OK;
  set &= curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  if (!config.user_agent.empty()) {
    set &= curl_easy_setopt(handle, CURLOPT_USERAGENT, config.user_agent.c_str()) == CURLE_OK;
  }
  if (!set) return failure("curl option refused");

  const CURLcode result = perform(handle);
  // Tested before the result, since an overflow also shows up there, but only as a general write
  // error.
  if (sink.overflow) return failure("manifest too large");
  if (result != CURLE_OK) return failure(curl_easy_strerror(result));
  long status = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return failure("no status");
  return ManifestFetch{status, std::move(sink.body)};
}

}  // namespace lumivare
