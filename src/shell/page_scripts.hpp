#pragma once
// The scripts the shell puts into its own pages before any page script
// runs: the bridge to the shell (commands, events, window dragging) and,
// when those services are on, the opener's link handling and the native
// alert and confirm. It is written with the web interface
// (web/src/bridge/pageScript/) and built into the shell's text of it.

#include <string>
#include <string_view>

namespace lumivare::shell {

// The name of the page's message handler (window.webkit.messageHandlers.X).
inline constexpr std::string_view kMessageHandlerName = "lumivare";

// The attribute that marks the window's drag region: "deep" for an element
// and all it holds, "" for the element alone, "false" for a part that is
// not dragged.
inline constexpr std::string_view kDragRegionAttribute = "data-lumivare-drag-region";

struct PageScriptOptions {
  std::string_view invoke_key;  // lower-case hexadecimal
  bool opener = false;
  bool dialog = false;
};

// One classic script with these settings written in: the parts share the
// bridge's private state, so the invoke key never becomes a property the
// page can read.
std::string page_bridge_script(const PageScriptOptions& options);

}  // namespace lumivare::shell
