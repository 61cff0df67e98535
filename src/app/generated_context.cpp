/*
 * Builds the fixed description of the application that the shell starts from: its identity, its
 * one window, its content policies, permissions, updater settings, icon and assets. The constants
 * and the asset table are checked and the permissions resolved before the context is filled, so a
 * failure returns a message and no half-filled context. Both content policies come from one list
 * of directives, which a flag loosens for development. The window's label ties the parts together,
 * since the permissions and the commands are granted to that label.
 */
#include "app/generated_context.hpp"

#include "app/embedded_assets.hpp"
#include "app/startup_settings.hpp"
#include "app/window_icon.hpp"
#include "core/build_settings.hpp"
#include "core/updater.hpp"
#include "shell/content_policy.hpp"
#include "shell/page_channel.hpp"

namespace lumivare {
namespace {

constexpr char kIdentifier[] = "com.lumivare.desktop";
constexpr char kProductName[] = "Lumivare";
constexpr char kVersion[] = "1.0.0";
constexpr char kMainWindow[] = "main";

// In a content policy a path that ends in a slash covers everything below it; without the slash
// only that exact path would match.
std::string translations_source(const char* origin) { return std::string(origin) + "/i18n/"; }

// Development differs in two places only: connect-src gains the development server's web socket,
// and script-src also allows inline scripts and eval.
std::vector<shell::PolicyDirective> policy_directives(bool development) {
  std::vector<std::string> connect = {"'self'", "ipc:", startup_settings::kIpcOrigin};
  // The same host and port as development_url below; the two have to change together.
  if (development) connect.emplace_back("ws://127.0.0.1:1430");
  connect.push_back(translations_source(startup_settings::kTranslationsTestOrigin));
  connect.push_back(translations_source(startup_settings::kTranslationsOrigin));
  return {
      {"default-src", {"'self'"}},
      {"script-src", development ? std::vector<std::string>{"'self'", "'unsafe-inline'", "'unsafe-eval'"}
                                 : std::vector<std::string>{"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "blob:"}},
      {"font-src", {"'self'", "data:"}},
      // The local playback server listens on a loopback port chosen at run time.
      {"media-src", {"'self'", "http://127.0.0.1:*"}},
      {"connect-src", std::move(connect)},
      {"frame-src", {"'none'"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"form-action", {"'none'"}},
      {"frame-ancestors", {"'none'"}},
  };
}

shell::WindowDefinition main_window() {
  shell::WindowDefinition window;
  window.label = kMainWindow;
  window.url = "index.html";
  window.title = kProductName;
  window.width = 412;
  window.height = 700;
  // Equal minimum and maximum pin the window to 412 by 700, so a new size has to be set in all
  // three places for each dimension.
  window.min_width = window.max_width = 412;
  window.min_height = window.max_height = 700;
  window.create = true;
  window.center = true;
  window.resizable = false;
  // With no system title bar to drag, the page has to start the move itself, hence the
  // window:allow-start-dragging grant below.
  window.decorations = false;
  window.transparent = true;
  window.visible = true;
  window.focus = true;
  window.always_on_top = false;
  window.skip_taskbar = false;
  window.incognito = false;
  return window;
}

}  // namespace

std::string production_content_policy() { return shell::write_policy(policy_directives(false)); }

std::expected<shell::BuiltInContext, std::string> build_generated_context(const shell::EmbeddedAssetTable& assets) {
  // Guards later edits of the constant: "1.0.0" passes, while "1.0" is not a semantic version,
  // which needs three numbers.
  if (!parse_semantic_version(kVersion)) return std::unexpected(std::string("the version is not a semantic version"));
  if (!shell::is_well_formed(assets)) return std::unexpected(std::string("the embedded asset table is malformed"));

  // One list serves the grants and command_windows, so events, dragging and commands stay with the
  // same window.
  const std::vector<std::string> main_only = {kMainWindow};
  const std::vector<shell::PermissionRequest> grants = {
      {"event:allow-listen", main_only},
      {"event:allow-unlisten", main_only},
      {"window:allow-start-dragging", main_only},
  };
  auto permissions = shell::resolve_permissions(grants);
  if (!permissions) return std::unexpected(permissions.error().message);

  shell::BuiltInContext context;
  context.identifier = kIdentifier;
  context.product_name = kProductName;
  context.version = kVersion;
  context.package = {kProductName, kVersion, "Lumivare", "The Lumivare desktop companion", "lumivare-desktop"};
  context.windows = {main_window()};
  context.security.policy = production_content_policy();
  // Both policies are carried in the context; nothing here chooses between them.
  context.security.development_policy = shell::write_policy(policy_directives(true));
  context.security.permissions = std::move(*permissions);
  context.security.command_windows = main_only;
  context.updater = {
      {"allowDowngrades", false},
      {"pubkey", build_settings::kUpdatePublicKey},
      {"requireSignedVersion", true},
  };
  context.development_url = "http://127.0.0.1:1430/";
  context.icon = make_window_icon();
  context.assets = assets;
  return context;
}

// Starts no thread itself. A given failure is returned as the error before the asset table is
// fetched; with none, the result is that of the build.
std::expected<shell::BuiltInContext, std::string> build_context_on_thread(std::optional<std::string> failure) {
  // Lets the end-to-end tests see how start-up ends when this step fails.
  if (failure) return std::unexpected(std::move(*failure));
  return build_generated_context(embedded_asset_table());
}

}  // namespace lumivare
