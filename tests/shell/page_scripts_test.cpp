#include "shell/page_scripts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumivare::shell {
namespace {

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t found = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
  return found;
}

// The built bridge takes each page's settings as one JSON object in the
// place its build left for them; its own sources are tested in the web tests.
TEST(PageBridgeScript, IsOneClassicScriptWithThePageSettingsWrittenIn) {
  for (const bool opener : {false, true}) {
    const std::string script = page_bridge_script({.invoke_key = "0123abcd", .opener = opener, .dialog = !opener});
    const std::string settings =
        std::string(R"({"dialog":)") + (opener ? "false" : "true") +
        R"(,"drag":"data-lumivare-drag-region","handler":"lumivare","key":"0123abcd","opener":)" +
        (opener ? "true" : "false") + "}";
    EXPECT_EQ(count(script, settings), 1U) << settings;
    EXPECT_EQ(count(script, "0123abcd"), 1U);
    EXPECT_EQ(count(script, "__LUMIVARE_BRIDGE_SETTINGS__"), 0U);
    // Strict, and all of it inside one function, so it leaves no names on the page.
    EXPECT_TRUE(script.starts_with("\"use strict\";\n(function() {")) << script.substr(0, 40);
    EXPECT_TRUE(script.ends_with("})();\n")) << script.substr(script.size() - 40);
  }
}

}  // namespace
}  // namespace lumivare::shell
