#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "Base/Async/PlatformThread.hpp"
#include "MacHostPlatform/Apps/DockPreferences.hpp"
#include "MacHostPlatform/Apps/linux/DesktopEntryIndex.hpp"

namespace vemora {

// The user's favourite applications as the dock source's tile records: GNOME
// Shell's "favorite-apps" setting when its schema is installed, otherwise our own
// list file ($XDG_CONFIG_HOME/Vemora/favorite-apps, one desktop id per line). Each
// favourite that is installed becomes a file tile whose bundle identifier is its
// desktop id, label its Name and URL its desktop file; favourites that are not
// installed are left out, as the desktop's own dock leaves them out. There are no
// recent applications. GSettings, the file and `index` are read on `thread`.
class DesktopFavouritesPreferences final : public DockPreferences {
 public:
  // `shellSchema` names the settings schema holding "favorite-apps" (another one
  // only in tests, which cannot install or remove the desktop's own).
  DesktopFavouritesPreferences(std::shared_ptr<PlatformThread> thread, std::shared_ptr<DesktopEntryIndex> index,
                               std::string shellSchema = "org.gnome.shell");

  asio::awaitable<std::optional<nlohmann::json>> copyAppValue(std::string key) override;

  // The desktop ids of a list file's text: one per line, trimmed, blank lines skipped.
  static std::vector<std::string> favouriteIdsFromList(std::string_view text);
  // Where the list file is looked for.
  static std::filesystem::path listFilePath();

 private:
  static nlohmann::json favouriteTiles(const std::string& shellSchema, DesktopEntryIndex& index);

  std::shared_ptr<PlatformThread> thread_;
  std::shared_ptr<DesktopEntryIndex> index_;
  std::string shellSchema_;
};

}  // namespace vemora
