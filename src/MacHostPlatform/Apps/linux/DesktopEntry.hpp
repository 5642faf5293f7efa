#pragma once

#include <optional>
#include <string>

namespace vemora {

// One installed application entry (a desktop file) as the desktop's menus know it.
struct DesktopEntry {
  std::string id;    // the desktop id, "org.example.App.desktop"
  std::string path;  // the desktop file
  std::string name;  // the localized Name
  std::optional<std::string> startupWMClass;
  std::optional<std::string> icon;  // a theme icon name or an absolute file path
  bool noDisplay = false;
  bool operator==(const DesktopEntry&) const = default;
};

}  // namespace vemora
