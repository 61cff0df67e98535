#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "shell/menu.hpp"

namespace lumivare::shell {
namespace {

// The Turkish locale on this thread while it lives (its CTest entry makes
// one under LOCPATH, where the system may have only C). Turkish maps "I"
// to a dotless "ı", which no single byte of UTF-8 holds: a byte-wise
// tolower there leaves "I" as it is.
class TurkishOnThisThread {
 public:
  TurkishOnThisThread() : locale_(newlocale(LC_ALL_MASK, "tr_TR.UTF-8", static_cast<locale_t>(nullptr))) {
    if (locale_ != static_cast<locale_t>(nullptr)) uselocale(locale_);
  }
  ~TurkishOnThisThread() {
    if (locale_ == static_cast<locale_t>(nullptr)) return;
    uselocale(LC_GLOBAL_LOCALE);
    freelocale(locale_);
  }
  TurkishOnThisThread(const TurkishOnThisThread&) = delete;
  TurkishOnThisThread& operator=(const TurkishOnThisThread&) = delete;
  bool active() const { return locale_ != static_cast<locale_t>(nullptr); }

 private:
  locale_t locale_;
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
  const TurkishOnThisThread turkish;
  ASSERT_TRUE(turkish.active()) << "no tr_TR.UTF-8 locale: run through CTest, which makes one under LOCPATH";
  check("tr_TR.UTF-8");
}

}  // namespace
}  // namespace lumivare::shell
