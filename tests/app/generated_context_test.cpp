/*
 * Pins what the application is assembled from: the content policy, the generated context, the
 * embedded web files and the window icon. The tests call the builders and compare what they return
 * with literal values. The policy text is spelled out in the first test alone; the later ones
 * compare with production_content_policy() or pass it on, so a change of the policy is made in one
 * expectation.
 */
#include "app/generated_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/embedded_assets.hpp"
#include "app/startup_settings.hpp"
#include "app/window_icon.hpp"
#include "shell/asset_response.hpp"

namespace lumivare {
namespace {

// The whole string is compared, so the order of the directives and the spacing count too. The
// origins come from the startup settings and may change without an edit here.
TEST(GeneratedContext, ProductionPolicyText) {
  const std::string translations_test = std::string(startup_settings::kTranslationsTestOrigin) + "/i18n/";
  const std::string translations = std::string(startup_settings::kTranslationsOrigin) + "/i18n/";
  EXPECT_EQ(production_content_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "font-src 'self' data:; media-src 'self' http://127.0.0.1:*; connect-src 'self' ipc: " +
                std::string(startup_settings::kIpcOrigin) + " " + translations_test + " " + translations +
                "; frame-src 'none'; object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'");
}

TEST(GeneratedContext, IdentityWindowAndPermissions) {
  const auto context = build_generated_context(embedded_asset_table());
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->identifier, "com.lumivare.desktop");
  EXPECT_EQ(context->product_name, "Lumivare");
  EXPECT_EQ(context->version, "1.0.0");
  EXPECT_EQ(context->package.package_name, "lumivare-desktop");

  // front() on an empty vector is undefined, so the count must stop the test rather than only
  // report.
  ASSERT_EQ(context->windows.size(), 1u);
  const auto& window = context->windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Lumivare");
  EXPECT_EQ(std::tie(window.width, window.height), std::make_tuple(412, 700));
  EXPECT_EQ(window.min_width, 412);
  EXPECT_EQ(window.max_height, 700);
  EXPECT_TRUE(window.center);
  EXPECT_FALSE(window.resizable);
  EXPECT_FALSE(window.decorations);
  EXPECT_TRUE(window.transparent);
  EXPECT_FALSE(window.always_on_top);
  EXPECT_FALSE(window.incognito);

  const std::vector<shell::ResolvedPermission> permissions = {
      {"plugin:event|listen", {"main"}},
      {"plugin:event|unlisten", {"main"}},
      {"plugin:window|start_dragging", {"main"}},
  };
  // Compared as a whole list: an extra permission, a missing one or another order fails. Granting
  // the page something new therefore needs an entry here.
  EXPECT_EQ(context->security.permissions, permissions);
  EXPECT_EQ(context->security.command_windows, std::vector<std::string>{"main"});
  EXPECT_EQ(context->security.policy, production_content_policy());
  // Finding the text is wanted here and not finding it is wanted in the next check: eval is
  // allowed by the development policy alone.
  EXPECT_NE(context->security.development_policy.find("'unsafe-eval'"), std::string::npos);
  EXPECT_EQ(context->security.policy.find("'unsafe-eval'"), std::string::npos);

  EXPECT_EQ(context->updater["allowDowngrades"], false);
  EXPECT_EQ(context->updater["requireSignedVersion"], true);
  EXPECT_TRUE(context->updater["pubkey"].is_string());
}

TEST(GeneratedContext, RefusesAMalformedAssetTable) {
  const unsigned char stream[] = {0};
  // "/b" stands before "/a", and this order is the table's defect; the builder must refuse it
  // instead of returning a context.
  const shell::EmbeddedAsset unsorted[] = {{"/b", stream}, {"/a", stream}};
  EXPECT_FALSE(build_generated_context({unsorted, {}, {}}));
}

TEST(EmbeddedAssets, TheWebExportIsEmbeddedAndServed) {
  const auto& table = embedded_asset_table();
  ASSERT_TRUE(shell::is_well_formed(table));
  const auto index = shell::find_asset(table, "/index.html");
  ASSERT_TRUE(index);
  EXPECT_NE(index->find("<div id=\"root\">"), std::string::npos);
  EXPECT_TRUE(shell::find_asset(table, "/translations.json"));

  const auto scripts = std::count_if(table.assets.begin(), table.assets.end(),
                                     [](const shell::EmbeddedAsset& asset) { return asset.key.ends_with(".js"); });
  // Without this check an export with no scripts would pass the next comparison as 0 == 0. That
  // comparison needs the cast because count_if returns a signed number.
  EXPECT_GT(scripts, 0);
  EXPECT_EQ(static_cast<std::size_t>(scripts), table.script_hashes.size());

  // The main page's policy names every script file's hash.
  const auto response = shell::respond_to_asset_request(table, production_content_policy(), "/");
  // The policy is dereferenced in the loop, so a response without one has to end the test here.
  ASSERT_TRUE(response.content_security_policy);
  for (const auto& hash : table.script_hashes) {
    EXPECT_NE(response.content_security_policy->find(hash.source), std::string::npos) << hash.source;
  }
  EXPECT_EQ(response.content_type, "text/html");
}

TEST(WindowIcon, IsAnOpaqueBadgeOnATransparentSquare) {
  const auto icon = make_window_icon();
  ASSERT_EQ(icon.width, 512u);
  ASSERT_EQ(icon.height, 512u);
  // Four bytes for each pixel: 512 * 512 * 4 = 1048576. Asserted before `pixel` indexes into the
  // buffer.
  ASSERT_EQ(icon.rgba.size(), 1048576u);
  // Rows lie one after the other, four bytes to a pixel with alpha last. pixel(60, 256) starts at
  // (256 * 512 + 60) * 4 = 524528, and its alpha is byte 524531.
  const auto pixel = [&](int x, int y) { return &icon.rgba[(static_cast<std::size_t>(y) * 512 + x) * 4]; };
  EXPECT_EQ(pixel(0, 0)[3], 0);       // outside the rounded square
  EXPECT_EQ(pixel(40, 40)[3], 0);     // cut off by the corner's curve
  EXPECT_EQ(pixel(60, 256)[3], 255);  // inside, on the signal colour
  // Asks only for more red than blue, so the exact shade can change without breaking the test.
  EXPECT_GT(pixel(60, 256)[0], pixel(60, 256)[2]);
  const unsigned char* bar = pixel(256, 256);  // the middle bar
  EXPECT_EQ(bar[0], 255);
  EXPECT_EQ(bar[1], 255);
  EXPECT_EQ(bar[2], 255);
  EXPECT_EQ(bar[3], 255);
}

}  // namespace
}  // namespace lumivare
