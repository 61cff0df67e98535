#pragma once
// What a program hands the shell when it builds the application: who it is,
// the windows to create, the pages' content-security policy, the shell
// commands that pages may call, the updater's settings, the window icon and
// the embedded web assets. Built once at start-up and never changed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/asset_table.hpp"
#include "shell/page_channel.hpp"

namespace lumivare::shell {

struct WindowDefinition {
  std::string label;
  std::string url;  // a path on the program's page origin, e.g. "index.html"
  std::string title;
  int width = 800;  // logical pixels
  int height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  bool create = true;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool visible = true;
  bool focus = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // Without storage of its own the page forgets local storage and cookies
  // when the program ends.
  bool incognito = false;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct SecuritySettings {
  // The policy every served page gets.
  std::string policy;
  // For development builds that load a development server; this shell
  // never applies it.
  std::string development_policy;
  // The shell commands pages may call, resolved through the catalogue.
  std::vector<ResolvedPermission> permissions;
  // The windows whose pages may call the program's own commands.
  std::vector<std::string> command_windows;
};

// 8-bit RGBA, rows top to bottom, no padding.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct BuiltInContext {
  std::string identifier;  // reverse-domain, also the single-instance name
  std::string product_name;
  std::string version;
  PackageInfo package;
  std::vector<WindowDefinition> windows;
  SecuritySettings security;
  // The updater service's section: its rules ("allowDowngrades",
  // "requireSignedVersion"), read by the update check, and the key.
  nlohmann::json updater = nlohmann::json::object();
  std::string development_url;  // never loaded by the built program
  WindowIcon icon;
  EmbeddedAssetTable assets;
};

}  // namespace lumivare::shell
