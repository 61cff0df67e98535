// The page's messages to the shell (the bridge's invocations, dialogs and
// links), as the shell reads each one before it looks at its key. A base
// names a reply, never 0.

#include "fuzz_check.hpp"
#include "shell/page_channel.hpp"

using namespace lumivare;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = shell::parse_page_message(fuzz::as_text(data, size));
  if (!message) return 0;
  fuzz::check(!message->base || *message->base != 0, "a base of 0");
  (void)shell::invoke_key_matches("k3y-0f-the-page", message->key);
  return 0;
}
