#pragma once

#include <QImage>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Base/Async/MonotonicClock.hpp"
#include "Base/Support/FileStamp.hpp"
#include "MacHostPlatform/Apps/linux/IconThemeIndex.hpp"

namespace vemora {

// Finds an icon by its name in the desktop's icon themes, as the freedesktop icon
// theme rules search them: the theme, then the themes it inherits from (each
// searched once, at most `maximumThemes` of them), then hicolor whatever came
// before it, then image files lying directly in the base folders. Within a theme
// a folder serving the size wins, else the folder nearest to it. Only the
// formats Qt's image reader reads are looked for.
//
// Every file is read by our own code as a bounded regular file (the theme
// indexes up to IconThemeIndex::maximumFileBytes, icons as IconFile), never by a
// library that would open it and wait: a candidate that is a FIFO, a folder, too
// large or no image is passed over and the search goes on. Checking whether a
// file exists only asks for its status, which never waits on a FIFO.
//
// Themes come from other programs, and one lookup's work is bounded whatever
// they hold. A real folder is searched once however many names lead to it (an
// index listing it again, links, another theme listing it too). Links are
// followed, as themes link icons and folders to each other; the kernel ends a
// chain after 40 links, and the number of names looked at is bounded by the
// indexes' and the themes' limits. A lookup gives up, finding nothing, after
// `maximumFailedReads` files that were read but were no image it could decode,
// each of which costs up to a whole file and its decoding, or once it has run
// for `maximumLookupTime`, checked before every folder and file it looks at.
//
// The indexes it parsed are kept (at most `maximumCachedIndexes`) until their
// files change. Thread-safe: lookups on several threads at once share them. It
// reads the file system and waits for image decoders, so keep it off the GUI and
// the runtime's threads.
class IconThemeLookup {
 public:
  static constexpr const char* fallbackThemeName = "hicolor";
  // Themes searched besides hicolor, the one asked for and those it inherits
  // from, found or not.
  static constexpr std::size_t maximumThemes = 16;
  static constexpr std::size_t maximumCachedIndexes = 64;
  // A real theme has an icon's sizes in a few folders, all readable; broken
  // files are rare, and several in one lookup mean a theme made to cost.
  static constexpr std::size_t maximumFailedReads = 4;
  // Real themes' lookups (a few hundred folders, each theme in a few base
  // folders) take some milliseconds once the file system is in memory.
  static constexpr std::chrono::milliseconds maximumLookupTime{1000};

  // The base folders, in the order they are searched: ~/.icons, the user's data
  // folder's icons, each system data folder's icons, then /usr/share/pixmaps;
  // from GLib, which follows the XDG variables and takes the home folder from
  // the password database when HOME is unset.
  static std::vector<std::filesystem::path> standardBaseDirectories();

  // On the GUI thread: the icon theme the desktop set, as Qt knows it; hicolor
  // when it names none or no GUI application runs.
  static std::string currentThemeName();

  explicit IconThemeLookup(std::vector<std::filesystem::path> baseDirectories,
                           std::shared_ptr<const MonotonicClock> clock = std::make_shared<SystemMonotonicClock>());

  // The image of `iconName` for drawing `size` pixels wide, looked up from
  // `themeName`; nothing when no readable image is found or the lookup gave up.
  // A name holding a slash is refused: it would lead the search out of the icon
  // folders. Once `stop` is requested the lookup ends, finding nothing.
  std::optional<QImage> find(const std::string& iconName, const std::string& themeName, int size,
                             std::stop_token stop = {});

 private:
  struct CachedIndex {
    // What says the file is still the one parsed.
    FileStamp file;
    std::shared_ptr<const IconThemeIndex> index;
  };

  struct Search;

  std::optional<QImage> findInTheme(const std::string& iconName, const std::string& themeName, int size,
                                    Search& search);
  std::shared_ptr<const IconThemeIndex> indexOf(const std::string& themeName);
  std::optional<QImage> findInFolders(const std::string& iconName, const std::string& themeName,
                                      const IconThemeIndex& index, int size, Search& search) const;
  std::optional<QImage> findUnthemed(const std::string& iconName, Search& search) const;

  std::vector<std::filesystem::path> baseDirectories_;
  std::shared_ptr<const MonotonicClock> clock_;
  std::mutex indexesLock_;
  std::map<std::filesystem::path, CachedIndex> indexes_;  // by the index file's path
};

}  // namespace vemora
