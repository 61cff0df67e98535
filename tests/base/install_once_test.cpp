#include "base/install_once.hpp"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumivare {
namespace {

TEST(InstallOnce, TheFirstInstallationWinsAndStays) {
  InstallOnce<std::string> slot;
  EXPECT_EQ(slot.get(), nullptr);
  const auto first = std::make_shared<std::string>("first");
  EXPECT_TRUE(slot.install(first));
  EXPECT_FALSE(slot.install(std::make_shared<std::string>("second")));
  EXPECT_EQ(slot.get(), first);
}

// Of installations racing on several threads exactly one is kept, and it is
// the one that was told so.
TEST(InstallOnce, RacingInstallationsKeepExactlyOne) {
  InstallOnce<int> slot;
  std::vector<std::thread> threads;
  threads.reserve(8);
  std::vector<int> kept(8, 0);
  for (int each = 0; each < 8; ++each) {
    threads.emplace_back([&slot, &kept, each] { kept[each] = slot.install(std::make_shared<int>(each)) ? 1 : 0; });
  }
  for (auto& thread : threads) thread.join();
  int winners = 0;
  for (int each = 0; each < 8; ++each) {
    if (kept[each] == 1) {
      ++winners;
      EXPECT_EQ(*slot.get(), each);
    }
  }
  EXPECT_EQ(winners, 1);
}

}  // namespace
}  // namespace lumivare
