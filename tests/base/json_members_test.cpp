/*
 * Checks three ways to look up a string member of a JSON value: as an optional copy, as a pointer,
 * and as a comparison with a given text. One table drives all three, so they must agree on when a
 * member counts as present.
 */
#include "base/json_members.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumivare {
namespace {

using json = nlohmann::json;

TEST(JsonMembersTest, OnlyAStringMemberOfAnObjectIsThere) {
  struct Case {
    json value;
    std::optional<std::string> found;
  };
  // An empty string is found, while a name in other case, a non-string value and a value that is
  // not an object count as absent. The nested case shows that the lookup does not descend into
  // members.
  const std::vector<Case> cases = {
      {{{"id", "a1"}}, "a1"},
      {{{"id", ""}}, ""},
      {{{"id", "caf\xC3\xA9"}, {"other", 1}}, "caf\xC3\xA9"},
      {{{"Id", "a1"}}, std::nullopt},
      {{{"id", 7}}, std::nullopt},
      {{{"id", nullptr}}, std::nullopt},
      {{{"id", true}}, std::nullopt},
      {{{"id", json::array({"a1"})}}, std::nullopt},
      {{{"id", {{"id", "a1"}}}}, std::nullopt},
      {json::object(), std::nullopt},
      {json::array({"id", "a1"}), std::nullopt},
      {json("id"), std::nullopt},
      {json(nullptr), std::nullopt},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(json_string_member(each.value, "id"), each.found) << each.value.dump();
    const std::string* at = json_string_at(each.value, "id");
    EXPECT_EQ(at != nullptr, each.found.has_value()) << each.value.dump();
    if (at != nullptr && each.found) {
      EXPECT_EQ(*at, *each.found);
    }
    // An empty optional never equals "a1", so absent members expect false here.
    EXPECT_EQ(json_string_is(each.value, "id", "a1"), each.found == "a1") << each.value.dump();
  }
}

TEST(JsonMembersTest, TheFoundTextIsTheMemberItself) {
  const json value = {{"id", "a1"}};
  // Equal addresses prove that nothing was copied, so the pointer is valid only while value keeps
  // that member.
  EXPECT_EQ(json_string_at(value, "id"), value["id"].get_ptr<const std::string*>());
}

TEST(JsonMembersTest, ComparisonIsByteForByte) {
  const json value = {{"state", "ready"}};
  EXPECT_TRUE(json_string_is(value, "state", "ready"));
  // "read" is a prefix of the stored text and "ready " extends it, so a comparison of only the
  // shared length would fail here.
  for (const char* other : {"Ready", "ready ", "read", ""})
    EXPECT_FALSE(json_string_is(value, "state", other)) << other;
  EXPECT_TRUE(json_string_is({{"state", ""}}, "state", ""));
}

}  // namespace
}  // namespace lumivare
