#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "Base/Async/PlatformThread.hpp"
#include "MacHostPlatform/Apps/DockPreferences.hpp"
#include "MacHostPlatform/Apps/linux/DesktopEntryIndex.hpp"
#include "MacHostPlatform/linux/GLibSignalInbox.hpp"

namespace vemora {

// The user's favourite applications as the dock source's tile records: GNOME
// Shell's "favorite-apps" setting when its schema is installed, otherwise our own
// list file ($XDG_CONFIG_HOME/Vemora/favorite-apps, one desktop id per line). Each
// favourite that is installed becomes a file tile whose bundle identifier is its
// desktop id, label its Name and URL its desktop file; favourites that are not
// installed are left out, as the desktop's own dock leaves them out. There are no
// recent applications.
//
// The favourites are read once, on `thread` (GSettings, the file and the entries
// of `index`), and again only after the setting, the list file or the installed
// entries announced a change in `changes`: a catalog poll in between builds the
// tiles on the caller's thread from what was read, waking no other.
class DesktopFavouritesPreferences final : public DockPreferences {
 public:
  // `shellSchema` names the settings schema holding "favorite-apps" (another one
  // only in tests, which cannot install or remove the desktop's own).
  DesktopFavouritesPreferences(std::shared_ptr<PlatformThread> thread, std::shared_ptr<DesktopEntryIndex> index,
                               std::shared_ptr<GLibSignalInbox> changes, std::string shellSchema = "org.gnome.shell");

  asio::awaitable<std::optional<nlohmann::json>> copyAppValue(std::string key) override;

  // The desktop ids of a list file's text: one per line, trimmed, blank lines skipped.
  static std::vector<std::string> favouriteIdsFromList(std::string_view text);
  // Where the list file is looked for.
  static std::filesystem::path listFilePath();

 private:
  class Source;  // where the ids come from, read and watched on `thread`

  // Any thread, without blocking: the tiles of what was read, while nothing it
  // depends on announced a change.
  std::optional<nlohmann::json> currentTiles();

  std::shared_ptr<PlatformThread> thread_;
  std::shared_ptr<DesktopEntryIndex> index_;
  std::shared_ptr<Source> source_;
};

}  // namespace vemora
