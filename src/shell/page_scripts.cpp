/*
 * Builds the bridge script by joining the two halves of its text around the settings.
 */
#include "shell/page_scripts.hpp"

#include <nlohmann/json.hpp>

#include "shell/detail/page_bridge_text.hpp"

namespace lumivare::shell {

std::string page_bridge_script(const PageScriptOptions& options) {
  const nlohmann::json settings = {
      {"handler", kMessageHandlerName}, {"key", options.invoke_key}, {"drag", kDragRegionAttribute},
      {"opener", options.opener},       {"dialog", options.dialog},
  };
  const detail::PageBridgeText text = detail::page_bridge_text();
  std::string script(text.before);
  // dump() quotes and escapes the strings, so the settings arrive as one object literal.
  script += settings.dump();
  script += text.after;
  return script;
}

}  // namespace lumivare::shell
