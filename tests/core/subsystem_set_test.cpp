/*
 * Checks a set that holds at most one shared object per type and looks it up by that type alone.
 */
#include "core/subsystem_set.hpp"

#include <memory>

#include <gtest/gtest.h>

namespace lumivare {
namespace {

struct Downloads {
  int value = 0;
};
struct Permissions {};

TEST(SubsystemSetTest, FindsEachObjectByItsType) {
  SubsystemSet set;
  EXPECT_EQ(set.find<Downloads>(), nullptr);
  auto downloads = std::make_shared<Downloads>(Downloads{7});
  set.add(downloads);
  // Comparing the shared pointers shows that the set hands back the very object added, not a copy.
  EXPECT_EQ(set.find<Downloads>(), downloads);
  EXPECT_EQ(set.get<Downloads>(), downloads);
  EXPECT_EQ(set.find<Permissions>(), nullptr);
}

// Where find answers null, get ends the process. EXPECT_EXIT runs the block in a child process, so
// the test program itself survives.
TEST(SubsystemSetDeathTest, GettingAnObjectNobodyAddedIsFatal) {
  EXPECT_EXIT(
      {
        SubsystemSet set;
        set.add(std::make_shared<Downloads>());
        (void)set.get<Permissions>();
      },
      ::testing::ExitedWithCode(101), "^Lumivare: a subsystem is not set up\n$");
}

TEST(SubsystemSetDeathTest, ASecondObjectOfATypeIsFatal) {
  EXPECT_EXIT(
      {
        SubsystemSet set;
        set.add(std::make_shared<Downloads>());
        set.add(std::make_shared<Downloads>());
      },
      ::testing::ExitedWithCode(101), "^Lumivare: a subsystem was set up twice\n$");
}

}  // namespace
}  // namespace lumivare
