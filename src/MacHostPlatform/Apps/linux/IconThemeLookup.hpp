#pragma once

#include <sys/types.h>

#include <QImage>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MacHostPlatform/Apps/linux/IconThemeIndex.hpp"

namespace vemora {

// Finds an icon by its name in the desktop's icon themes, as the freedesktop icon
// theme rules search them: the theme, then the themes it inherits from (each
// searched once, at most `maximumThemes` in all), then hicolor, then image files
// lying directly in the base folders. Within a theme a folder serving the size
// wins, else the folder nearest to it. Only the formats Qt's image reader reads
// are looked for.
//
// Every file is read by our own code as a bounded regular file (the theme
// indexes up to IconThemeIndex::maximumFileBytes, icons as IconFile), never by a
// library that would open it and wait: a candidate that is a FIFO, a folder, too
// large or no image is passed over and the search goes on. Checking whether a
// file exists only asks for its status, which never waits on a FIFO.
//
// The indexes it parsed are kept (at most `maximumCachedIndexes`) until their
// files change. Any one thread at a time; it reads the file system, so keep it
// off the GUI thread where it can.
class IconThemeLookup {
 public:
  static constexpr const char* fallbackThemeName = "hicolor";
  static constexpr std::size_t maximumThemes = 16;
  static constexpr std::size_t maximumCachedIndexes = 64;

  // The base folders, in the order they are searched: ~/.icons, the user's data
  // folder's icons, each system data folder's icons, then /usr/share/pixmaps;
  // from GLib, which follows the XDG variables and takes the home folder from
  // the password database when HOME is unset.
  static std::vector<std::filesystem::path> standardBaseDirectories();

  // On the GUI thread: the icon theme the desktop set, as Qt knows it; hicolor
  // when it names none or no GUI application runs.
  static std::string currentThemeName();

  explicit IconThemeLookup(std::vector<std::filesystem::path> baseDirectories);

  // The image of `iconName` for drawing `size` pixels wide, looked up from
  // `themeName`; nothing when no readable image is found. A name holding a slash
  // is refused: it would lead the search out of the icon folders.
  std::optional<QImage> find(const std::string& iconName, const std::string& themeName, int size);

 private:
  struct CachedIndex {
    // What says the file is still the one parsed.
    struct File {
      dev_t device;
      ino_t inode;
      off_t size;
      time_t modifiedSeconds;
      long modifiedNanoseconds;
      bool operator==(const File&) const = default;
    };
    File file;
    std::shared_ptr<const IconThemeIndex> index;
  };

  std::optional<QImage> findInTheme(const std::string& iconName, const std::string& themeName, int size,
                                    std::vector<std::string>& visited);
  std::shared_ptr<const IconThemeIndex> indexOf(const std::string& themeName);
  std::optional<QImage> findInFolders(const std::string& iconName, const std::string& themeName,
                                      const IconThemeIndex& index, int size) const;
  std::optional<QImage> findUnthemed(const std::string& iconName) const;

  std::vector<std::filesystem::path> baseDirectories_;
  std::map<std::filesystem::path, CachedIndex> indexes_;  // by the index file's path
};

}  // namespace vemora
