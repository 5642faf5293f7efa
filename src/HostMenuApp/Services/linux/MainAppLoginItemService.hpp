#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "HostMenuApp/Services/LoginItemManaging.hpp"

namespace vemora {

// Opening at login as an XDG autostart entry of the current user that starts this
// program. The entry counts as enabled when it starts this very program and the
// desktop has not been told to skip it (Hidden, or GNOME's own switch). Linux
// desktops share no settings pane for login items, so openSettings() shows
// nothing: the settings window says what failed.
class MainAppLoginItemService final : public LoginItemManaging {
 public:
  static constexpr std::string_view entryName = "vemora-host.desktop";

  // This program, in the current user's autostart folder.
  MainAppLoginItemService();
  MainAppLoginItemService(std::filesystem::path autostartDirectory, std::filesystem::path executable);

  // "autostart" in xdgConfigHome(): $XDG_CONFIG_HOME, or the home folder's
  // .config when that is unset or not an absolute path.
  static std::filesystem::path userAutostartDirectory();

  std::filesystem::path entryFile() const { return autostartDirectory_ / entryName; }

  bool isEnabled() const override;
  // Enabling writes the entry in one step (a reader never sees part of it),
  // making the missing folders on its way with no write bit for others. It is
  // refused, with why, for a program that a user other than us or root could
  // change or, once it is gone, put another program in place of: one that lies
  // under a folder others can write, sticky ones such as /tmp included.
  // Disabling deletes the entry.
  void setEnabled(bool enabled) override;
  void openSettings() override {}

 private:
  // The Exec line's command for the program; none when its path cannot be
  // written into a desktop entry that starts it (not UTF-8, a control character
  // or a percent sign).
  std::optional<std::string> execCommand() const;

  std::filesystem::path autostartDirectory_;
  std::filesystem::path executable_;
};

}  // namespace vemora
