// The browser sign-in callback's request head, as the loopback listener
// judges what it read (at most 8 KiB). An accepted head gives a proof of
// the token's form.

#include "fuzz_check.hpp"
#include "runtime/loopback_http.hpp"
#include "service/commands/loopback_server.hpp"

using namespace lumivare;

namespace {
// The listener's port and the attempt's id the seeds are written for.
constexpr std::uint16_t kPort = 43127;
constexpr std::string_view kAttempt = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCde";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > runtime::kLoopbackMaxHeadBytes) return 0;
  auto proof = service::judge_callback_head(fuzz::as_text(data, size), kPort, kAttempt);
  if (!proof) return 0;
  fuzz::check(proof->size() == 43 && !service::is_base64url_text(proof->view()), "a proof of another form");
  return 0;
}
