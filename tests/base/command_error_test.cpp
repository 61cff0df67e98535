/*
 * Pins the exact JSON text that command_error_to_json gives for an error, and checks that two
 * errors sharing one code still carry their own messages. Because the whole dump is compared, an
 * added, dropped or renamed member fails the test.
 */
#include "base/command_error.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"

namespace lumivare {
namespace {

TEST(CommandErrorTest, LocalErrorHasNullStatusAndNoDetails) {
  const auto json =
      command_error_to_json(new_command_error("locale_invalid", "Choose a supported application language."));
  EXPECT_EQ(json.dump(),
            R"({"code":"locale_invalid","message":"Choose a supported application language.","status":null})");
}

TEST(CommandErrorTest, ServiceErrorKeepsDetailsUnchangedAndSortsMembers) {
  CommandError error = new_command_error("conflict", "The item changed.");
  error.status = 409;
  // The input has b before a and the output a before b, since nlohmann::json keeps object members
  // sorted by key. Array order and the inner null must survive.
  error.details = nlohmann::json::parse(R"({"b":[1,2],"a":{"z":null}})");
  EXPECT_EQ(command_error_to_json(std::move(error)).dump(),
            R"({"code":"conflict","details":{"a":{"z":null},"b":[1,2]},"message":"The item changed.","status":409})");
}

TEST(CommandErrorTest, SameCodeKeepsEachSitesMessage) {
  EXPECT_EQ(errors::signed_out_document.code, errors::signed_out_open_page.code);
  EXPECT_EQ(new_command_error(errors::signed_out_document).message, "Sign in to upload a document.");
  EXPECT_EQ(new_command_error(errors::signed_out_open_page).message, "Sign in to Lumivare before opening this page.");
}

}  // namespace
}  // namespace lumivare
