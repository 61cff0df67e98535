/*
 * Walks the command table by casting 0 up to kCommandCount - 1 to CommandId, so the ids must run
 * from zero without gaps. The tests check that a name leads back to its own id, that near misses
 * lead to none, and that each row's at_once and takes_state flags agree with the lists kept here.
 */
#include "core/command_table.hpp"

#include <gtest/gtest.h>

#include <set>

namespace lumivare {
namespace {

TEST(CommandTableTest, EveryNameMatchesItselfAndNothingElse) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const auto id = static_cast<CommandId>(i);
    const auto& command = command_entry(id);
    names.insert(command.name);
    EXPECT_EQ(match_command_name(command.name), id) << command.name;
    EXPECT_GE(command.name.size(), 9u);
    EXPECT_LE(command.name.size(), 33u);
    // Every task body gets the shared state.
    if (!command.at_once) {
      EXPECT_TRUE(command.takes_state) << command.name;
    }
  }
  // The set drops repeats, so equal counts prove that no two rows share a name.
  EXPECT_EQ(names.size(), kCommandCount);
}

TEST(CommandTableTest, NearMissesAreNotCommands) {
  const char* misses[] = {"capture_Start",  "capture_start ",
                          " capture_start", "capture_star",
                          "CAPTURE_START",  "",
                          "qa_cance",       "document_upload_decline_duplicatee",
                          "desktop_*"};
  for (const char* name : misses) EXPECT_FALSE(match_command_name(name)) << name;
  // The length of 10 keeps the final NUL in the view, after nine letters. A matcher that stopped
  // at the NUL would accept this as qa_cancel.
  EXPECT_FALSE(match_command_name(std::string_view("qa_cancel\0", 10)));
}

TEST(CommandTableTest, WhichBodiesRunAtOnceAndTakeState) {
  // A row in neither list must be a task that takes the state, so a new at-once command has to be
  // added to one of them.
  const std::set<std::string_view> at_once_with_state = {"desktop_set_compact", "desktop_set_pin",
                                                         "desktop_set_preferences", "desktop_set_theme", "qa_cancel"};
  const std::set<std::string_view> at_once_without_state = {
      "desktop_hide", "desktop_open_legal",           "desktop_open_licenses",
      "desktop_quit", "desktop_set_effective_locale", "desktop_show_context_menu"};
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const auto& command = command_entry(static_cast<CommandId>(i));
    const bool with = at_once_with_state.contains(command.name);
    const bool without = at_once_without_state.contains(command.name);
    EXPECT_EQ(command.at_once, with || without) << command.name;
    EXPECT_EQ(command.takes_state, !without) << command.name;
  }
}

}  // namespace
}  // namespace lumivare
