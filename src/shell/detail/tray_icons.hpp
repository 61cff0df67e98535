#pragma once
// The tray icons of the running application, by id. The application owns
// them; they are touched on the main thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/menu.hpp"

namespace lumivare::shell::detail {

struct TrayIcon {
  void* indicator = nullptr;  // one reference, released never: icons live as long as the process
  std::shared_ptr<Menu> menu;
  std::string secondary_activation_item;
};

using TrayIcons = std::map<std::string, TrayIcon, std::less<>>;

}  // namespace lumivare::shell::detail
