/*
 * Covers the way from a configured policy to a secured page: the policy is parsed into directives,
 * each placeholder in the page takes a number, and nonces and hashes join the directives of their
 * kind. Counting and failing nonce sources make the results exact, and only the last test draws
 * from os_nonce.
 */
#include "shell/content_policy.hpp"

#include <gtest/gtest.h>

namespace lumivare::shell {
namespace {

NonceSource counting(std::uint64_t first) {
  // The counter lives inside the lambda, so the source carries its own state; mutable is what
  // allows it to advance.
  return [next = first]() mutable -> std::optional<std::uint64_t> { return next++; };
}

TEST(ContentPolicy, ParsesAndWritesDirectives) {
  // Stray blanks and the tab only separate words, and the empty parts around ";;" and at the end
  // give no directive.
  const auto directives = parse_policy("  default-src 'self' ;script-src  'self'\t'unsafe-inline';; img-src data: ");
  const std::vector<PolicyDirective> expected = {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"data:"}},
  };
  EXPECT_EQ(directives, expected);
  EXPECT_EQ(write_policy(directives), "default-src 'self'; script-src 'self' 'unsafe-inline'; img-src data:");
  EXPECT_TRUE(parse_policy("").empty());
}

TEST(ContentPolicy, AddsSelfNoncesAndHashesOnlyWhereThereIsSomethingToAdd) {
  const HashSource hashes[] = {
      {HashKind::script, "'sha256-A'"}, {HashKind::style, "'sha256-S'"}, {HashKind::script, "'sha256-B'"}};
  const std::string page =
      "<script nonce=\"__LUMIVARE_SCRIPT_NONCE__\"></script>"
      "<style nonce=\"__LUMIVARE_STYLE_NONCE__\"></style>"
      "<style nonce=\"__LUMIVARE_STYLE_NONCE__\"></style>";
  const auto secured =
      secure_page(page, "script-src 'unsafe-eval'; style-src 'self'; img-src data:", hashes, counting(5));
  ASSERT_TRUE(secured);
  EXPECT_EQ(secured->page, "<script nonce=\"5\"></script><style nonce=\"6\"></style><style nonce=\"7\"></style>");
  // script-src lacked 'self' and gains it, while style-src does not get it twice. Nonces stand
  // before hashes, and img-src is left alone.
  EXPECT_EQ(secured->policy,
            "script-src 'unsafe-eval' 'self' 'nonce-5' 'sha256-A' 'sha256-B'; "
            "style-src 'self' 'nonce-6' 'nonce-7' 'sha256-S'; img-src data:");
}

TEST(ContentPolicy, ADirectiveWithNothingToAddStaysAsConfigured) {
  // 'none' has force only when it stands alone, so adding 'self' here would begin to allow
  // scripts.
  const auto secured = secure_page("<p>", "style-src 'unsafe-inline'; script-src 'none'", {}, counting(1));
  ASSERT_TRUE(secured);
  EXPECT_EQ(secured->policy, "style-src 'unsafe-inline'; script-src 'none'");
  EXPECT_EQ(secured->page, "<p>");
}

TEST(ContentPolicy, AMissingScriptDirectiveIsAddedForHashes) {
  const HashSource hashes[] = {{HashKind::script, "'sha256-A'"}};
  const auto secured = secure_page("", "default-src 'self'", hashes, counting(1));
  ASSERT_TRUE(secured);
  // Once script-src exists, browsers no longer use default-src for scripts, so the new directive
  // must name 'self' itself.
  EXPECT_EQ(secured->policy, "default-src 'self'; script-src 'self' 'sha256-A'");
}

TEST(ContentPolicy, AFailingRandomSourceGivesNothing) {
  const auto secured =
      secure_page("__LUMIVARE_SCRIPT_NONCE__", "script-src 'self'", {}, [] { return std::optional<std::uint64_t>(); });
  EXPECT_FALSE(secured);
}

TEST(ContentPolicy, OsNoncesDiffer) {
  const auto a = os_nonce();
  const auto b = os_nonce();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace lumivare::shell
