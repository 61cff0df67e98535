#pragma once
// The page bridge's built text (web/src/bridge/pageScript/), which the
// build generates from the web interface's sources: the text before and
// after the place where each page's settings go.

#include <string_view>

namespace lumivare::shell::detail {

struct PageBridgeText {
  std::string_view before;
  std::string_view after;
};

PageBridgeText page_bridge_text() noexcept;

}  // namespace lumivare::shell::detail
