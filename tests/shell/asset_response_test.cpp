/*
 * Follows an asset request from its path to the finished response: the path becomes a table key,
 * the key's stream is decompressed, and the content decides the type and whether a policy goes
 * along. The fixture class builds one small table that its tests share, and get() asks it with
 * predictable nonces. Cases that need a damaged stream, no main page or a failing nonce source
 * build their own tables. Path decoding and content types are checked as plain functions.
 */
#include "shell/asset_response.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "asset_fixture.hpp"

namespace lumivare::shell {
namespace {

using testing::AssetFixture;
using testing::fake_hash;

constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";
// Holds no nonce placeholder, so tests can expect this body back byte for byte.
const std::string kMain = "<!doctype html><html><body>main</body></html>";
// The placeholder in the style element is replaced by a number in each response, so the body sent
// differs from this text.
const std::string kNotFound =
    "<!DOCTYPE html><html><head><style nonce=\"__LUMIVARE_STYLE_NONCE__\">h1{}</style></head>404</html>";

// The export's layout: a main page, a not-found page under three keys, page
// data under two keys, a script, a style sheet, a font and an image.
class AssetResponseTest : public ::testing::Test {
 protected:
  AssetResponseTest() {
    // The font and image strings are given explicit lengths; the font's signature has zero bytes
    // in it, at which a plain literal would end.
    fixture_.file("/index.html", kMain)
        .file("/404.html", kNotFound)
        .file("/404/index.html", kNotFound)
        .file("/_not-found/index.html", kNotFound)
        .file("/index.txt", "1:page data")
        .file("/__next.index.txt", "1:page data")
        .file("/static/chunks/app.js", "console.log(1)")
        .file("/static/app.css", "body{}")
        .file("/static/media/font.woff2", std::string("wOF2\0\1\0\0", 8) + "font")
        .file("/logo.png", std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
    fixture_.script_hash(fake_hash('s'));
    fixture_.page_hashes("/index.html", {fake_hash('1'), fake_hash('2'), fake_hash('3')});
    // Must come after all the additions: table() builds and sorts its entries from what the
    // fixture holds at that moment, so a file added later would be absent from table_.
    table_ = fixture_.table();
  }

  // The numbers start at 1000 again on each call, so two calls for the same page give equal
  // bodies. SharedFilesAnswerIdentically needs this to compare the not-found pages whole.
  AssetResponse get(std::string_view path) {
    std::uint64_t next = 1000;
    return respond_to_asset_request(table_, kPolicy, path,
                                    [&next]() -> std::optional<std::uint64_t> { return next++; });
  }

  // Declared before table_ and so destroyed after it, because the table only refers to keys and
  // streams owned here.
  AssetFixture fixture_;
  EmbeddedAssetTable table_;
};

TEST_F(AssetResponseTest, PathsMapToKeysWithTheirFallbacks) {
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  // A path without a key of its own goes through the fallbacks and ends at the main page. "/404"
  // has two candidates in the table, and "/404.html" wins over "/404/index.html"; "/_not-found"
  // has only the index.html form.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/404", "/404.html"},
      {"/404/", "/404.html"},
      {"/_not-found", "/_not-found/index.html"},
      {"/_not-found/", "/_not-found/index.html"},
      {"/index.txt", "/index.txt"},
      {"/static/chunks/missing.js", "/index.html"},
      {"/nothing/here", "/index.html"},
      {"/static/%61pp.css", "/static/app.css"},  // percent-decoded
      {"//static/app.css", "/index.html"},       // only one leading "/" is dropped
      {"/static/app.css/", "/static/app.css"},   // one trailing "/" dropped
      {"/Static/app.css", "/index.html"},        // case matters
  };
  for (const Case& c : cases) {
    const auto resolved = resolve_asset(table_, c.path);
    ASSERT_TRUE(resolved) << c.path;
    EXPECT_EQ(resolved->key, c.key) << c.path;
  }
}

// Only a percent sign with two hex digits is an escape, so "%zz" and the cut "%4" stay as written.
// The decoded bytes are then read as UTF-8: a lone "%ff" is invalid and becomes U+FFFD (EF BF BD),
// while "%E2%82%AC" joins into one valid character.
TEST(RequestPathKey, DecodesAndRepairs) {
  EXPECT_EQ(request_path_key("/a%20b"), "/a b");
  EXPECT_EQ(request_path_key("/%zz%4"), "/%zz%4");
  EXPECT_EQ(request_path_key("/%ff"), "/\xEF\xBF\xBD");
  EXPECT_EQ(request_path_key("/%E2%82%AC"), "/\xE2\x82\xAC");
  EXPECT_EQ(request_path_key("//"), "/");
}

TEST_F(AssetResponseTest, MainPageCarriesThePolicyWithEveryHash) {
  const auto response = get("/");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "text/html");
  EXPECT_EQ(response.body, kMain);
  ASSERT_TRUE(response.content_security_policy);
  // The global hash comes first, then the page's own three in the order they were added. style-src
  // stays as configured, since the page has no style placeholder and the table no style hash.
  EXPECT_EQ(*response.content_security_policy, "default-src 'self'; script-src 'self' " + fake_hash('s') + " " +
                                                   fake_hash('1') + " " + fake_hash('2') + " " + fake_hash('3') +
                                                   "; style-src 'self' 'unsafe-inline'");
}

TEST_F(AssetResponseTest, NotFoundPageGetsAFreshStyleNonceMatchingItsStyleElement) {
  // Both requests share this counter, unlike calls to get(), so the first page takes 7 and the
  // second 8.
  std::uint64_t next = 7;
  const auto nonces = [&next]() -> std::optional<std::uint64_t> { return next++; };
  const auto first = respond_to_asset_request(table_, kPolicy, "/404", nonces);
  const auto second = respond_to_asset_request(table_, kPolicy, "/404", nonces);
  EXPECT_EQ(first.content_type, "text/html");
  EXPECT_NE(first.body.find("<style nonce=\"7\">"), std::string::npos);
  EXPECT_NE(second.body.find("<style nonce=\"8\">"), std::string::npos);
  // Only the global hash appears, as no page hashes are registered for this page. Browsers ignore
  // 'unsafe-inline' once a nonce is listed, so the style element applies only if its number equals
  // the one in the policy.
  EXPECT_EQ(*first.content_security_policy,
            "default-src 'self'; script-src 'self' " + fake_hash('s') + "; style-src 'self' 'unsafe-inline' 'nonce-7'");
  EXPECT_NE(*second.content_security_policy, *first.content_security_policy);
}

TEST_F(AssetResponseTest, SharedFilesAnswerIdentically) {
  EXPECT_EQ(get("/index.txt").body, get("/__next.index.txt").body);
  const auto a = get("/404.html");
  const auto b = get("/404/index.html");
  const auto c = get("/_not-found/index.html");
  EXPECT_EQ(a.body, b.body);
  EXPECT_EQ(b.body, c.body);
}

TEST_F(AssetResponseTest, OtherAssetsComeUnchangedWithoutPolicy) {
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  const Case cases[] = {
      {"/static/media/font.woff2", "application/font-woff"},
      {"/logo.png", "image/png"},
      {"/static/chunks/app.js", "text/javascript"},
      {"/static/app.css", "text/css"},
      {"/index.txt", "text/plain"},
  };
  for (const Case& c : cases) {
    const auto response = get(c.path);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, c.type) << c.path;
    EXPECT_FALSE(response.content_security_policy) << c.path;
    // These paths are exact keys, so find_asset gives the plain decompressed file to compare with;
    // a replacement made anywhere in the body would show up here.
    EXPECT_EQ(response.body, find_asset(table_, std::string(c.path))) << c.path;
  }
}

TEST_F(AssetResponseTest, AMissingScriptGetsTheMainPageAsHtml) {
  const auto response = get("/static/chunks/missing.js");
  EXPECT_EQ(response.body, kMain);
  EXPECT_EQ(response.content_type, "text/html");  // recognised by content before the extension
  EXPECT_TRUE(response.content_security_policy);
}

TEST(AssetResponse, ADamagedStreamFallsBackAndNoMainPageIs500) {
  AssetFixture fixture;
  // The three bytes are not a valid brotli stream, so "/app.js" counts as absent and the request
  // falls back to the main page.
  fixture.raw("/app.js", {1, 2, 3}).file("/index.html", "<html>main</html>");
  const auto table = fixture.table();
  EXPECT_EQ(respond_to_asset_request(table, "", "/app.js").body, "<html>main</html>");

  AssetFixture empty;
  // The table has a file but neither the page asked for nor a main page to fall back on, which
  // leaves nothing to send.
  empty.file("/other.js", "x");
  const auto response = respond_to_asset_request(empty.table(), "", "/");
  EXPECT_EQ(response.status, 500);
  EXPECT_FALSE(response.content_security_policy);
}

TEST(AssetResponse, AFailingRandomSourceIs500ForPagesWithNonces) {
  AssetFixture fixture;
  // The placeholder needs a number that the source cannot give, so the request must fail rather
  // than deliver the page.
  fixture.file("/index.html", "<html><style nonce=\"__LUMIVARE_STYLE_NONCE__\"></style></html>");
  const auto response =
      respond_to_asset_request(fixture.table(), "style-src 'self'", "/", [] { return std::optional<std::uint64_t>(); });
  EXPECT_EQ(response.status, 500);
}

TEST(ContentType, ContentFirstThenTheRequestedExtension) {
  struct Case {
    std::string_view path;
    std::string body;
    std::string_view type;
  };
  // The body is judged first, skipping leading blanks and ignoring the case of tags, so "
  // \n<html>" is HTML even under "/a.js". If it tells nothing, the extension decides, also without
  // regard to case. An unknown extension gives text/html, but a last segment without one, such as
  // "file" in "/folder.d/file" or the dot name "/.hidden", gives application/octet-stream.
  const Case cases[] = {
      {"/a.txt", "<!DOCTYPE html><p>", "text/html"},
      {"/a.js", "  \n<html>", "text/html"},
      {"/a.css", "<HEAD>", "text/html"},
      {"/a.css", "<header>", "text/css"},  // not a tag of the list
      {"/a.js", std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"/no-extension", std::string("wOF2", 4), "application/font-woff"},
      {"/a.woff", "wOFF....", "application/font-woff"},
      {"/a.js", "let a", "text/javascript"},
      {"/a.JS", "let a", "text/javascript"},
      {"/a.css", "a{}", "text/css"},
      {"/a.txt", "1:x", "text/plain"},
      {"/a.json", "{}", "application/json"},
      {"/a.svg", "<svg/>", "image/svg+xml"},
      {"/a.unknown", "data", "text/html"},
      {"/folder.d/file", "data", "application/octet-stream"},
      {"/", "data", "application/octet-stream"},
      {"/.hidden", "data", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path, c.body), c.type) << c.path << " " << c.body;
}

}  // namespace
}  // namespace lumivare::shell
