#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Base/Support/FileDescriptor.hpp"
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

  // Why another user could make the entry start a program of theirs instead of
  // `program`, as the end of a sentence that begins "Open at login stays off: ";
  // none when no one could.
  using ProgramCheck = std::function<std::optional<std::string>(const std::filesystem::path& program)>;

  // This program, in the current user's autostart folder.
  MainAppLoginItemService();
  // `executable` checked by `whyOthersCouldReplace` (where its folder's safety is
  // the caller's to decide, as a test's is).
  MainAppLoginItemService(std::filesystem::path autostartDirectory, std::filesystem::path executable,
                          ProgramCheck whyOthersCouldReplace = whyOthersCouldReplaceProgram);

  // The program and every folder on its way must be no one else's to change: the
  // entry names the program by its path, and the session starts whatever lies
  // there at every login, long after this program may have gone. A sticky
  // folder (/tmp) counts as open: once the program is gone, anyone may take its
  // name there.
  static std::optional<std::string> whyOthersCouldReplaceProgram(const std::filesystem::path& program);

  // "autostart" in xdgConfigHome(): $XDG_CONFIG_HOME, or the home folder's
  // .config when that is unset or not an absolute path.
  static std::filesystem::path userAutostartDirectory();

  std::filesystem::path entryFile() const { return autostartDirectory_ / entryName; }

  // The entry is read, written and removed only in an autostart folder that
  // passes the check of our own folders (PathSafety, PrivateFolder): none that
  // is another user's, or their link, or writable by others, or below a folder
  // they could change. Through another user's link the entry is neither read
  // (not enabled) nor removed.
  bool isEnabled() const override;
  // Enabling writes the entry in one step (a reader never sees part of it),
  // making the missing folders on its way with no write bit for others. It is
  // refused, with why, for a program that a user other than us or root could
  // change or, once it is gone, put another program in place of: one that lies
  // under a folder others can write, sticky ones such as /tmp included; and for
  // an autostart folder that fails the check above. Disabling deletes the entry.
  void setEnabled(bool enabled) override;
  void openSettings() override {}

 private:
  // The Exec line's command for the program; none when its path cannot be
  // written into a desktop entry that starts it (not UTF-8, a control character
  // or a percent sign).
  std::optional<std::string> execCommand() const;
  // The autostart folder, open, when it is there and passes the check of our
  // own folders without being changed; none otherwise.
  std::optional<FileDescriptor> checkedFolder() const;

  std::filesystem::path autostartDirectory_;
  std::filesystem::path executable_;
  ProgramCheck whyOthersCouldReplace_;
};

}  // namespace vemora
