#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/menu.hpp"

namespace lumivare::shell {
namespace {

// A locale made for the test from the system's locale sources, so that the
// case holds on a machine where only C is installed. Turkish maps "I" to a
// dotless "ı", which no single byte of UTF-8 holds: a byte-wise tolower of
// that locale leaves "I" as it is.
class TurkishLocale {
 public:
  TurkishLocale() {
    std::string folder = (std::filesystem::temp_directory_path() / "lumivare-locale-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return;
    folder_ = folder;
    const std::string made = "localedef -i tr_TR -f UTF-8 '" + folder_.string() + "/tr_TR.UTF-8' >/dev/null 2>&1";
    if (std::system(made.c_str()) != 0) return;
    ::setenv("LOCPATH", folder_.c_str(), 1);
    saved_ = std::setlocale(LC_ALL, nullptr);
    active_ = std::setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr;
  }
  ~TurkishLocale() {
    if (!saved_.empty()) std::setlocale(LC_ALL, saved_.c_str());
    ::unsetenv("LOCPATH");
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  TurkishLocale(const TurkishLocale&) = delete;
  TurkishLocale& operator=(const TurkishLocale&) = delete;
  bool active() const { return active_; }

 private:
  std::filesystem::path folder_;
  std::string saved_;
  bool active_ = false;
};

struct Case {
  const char* text;
  unsigned key;
  unsigned modifiers;
};

// The same shortcuts read the same under the process's locale, whatever it is.
TEST(AcceleratorTest, CaseIsFoldedTheSameInEveryLocale) {
  const Case cases[] = {
      {"CmdOrCtrl+Shift+I", GDK_KEY_i, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {"CTRL+SHIFT+R", GDK_KEY_r, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {"control+I", GDK_KEY_i, GDK_CONTROL_MASK},
      {"SUPER+i", GDK_KEY_i, GDK_SUPER_MASK},
      {"COMMANDORCONTROL+Q", GDK_KEY_q, GDK_CONTROL_MASK},
      {"Alt+,", GDK_KEY_comma, GDK_MOD1_MASK},
  };
  const auto check = [&](const char* where) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(where) + ": " + c.text);
      const auto parsed = parse_accelerator(c.text);
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->key, c.key);
      EXPECT_EQ(parsed->modifiers, c.modifiers);
    }
  };
  check("C");
  const TurkishLocale turkish;
  ASSERT_TRUE(turkish.active()) << "tr_TR.UTF-8 could not be made with localedef";
  check("tr_TR.UTF-8");
}

}  // namespace
}  // namespace lumivare::shell
