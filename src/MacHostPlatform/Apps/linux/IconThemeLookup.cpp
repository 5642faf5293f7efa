#include "MacHostPlatform/Apps/linux/IconThemeLookup.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "Base/Async/WithLock.hpp"
#include "Base/Support/RegularFile.hpp"
#include "MacHostPlatform/Apps/linux/IconFile.hpp"

namespace vemora {

namespace {

// Icons are drawn for the phone one pixel a point.
constexpr std::int64_t drawnScale = 1;

// The icon file extensions in the order the rules try them, less those Qt's
// image reader cannot decode here (SVG needs a plugin that may be missing).
const std::vector<std::string>& readableExtensions() {
  static const std::vector<std::string> extensions = [] {
    QList<QByteArray> formats = QImageReader::supportedImageFormats();
    std::vector<std::string> readable;
    for (const char* extension : {"png", "svg", "xpm"}) {
      if (formats.contains(extension)) readable.emplace_back(extension);
    }
    return readable;
  }();
  return extensions;
}

// A theme's or an icon's name, which becomes one part of a path.
bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// What tells a real folder from another, however a path leads to it; nothing
// when the path leads to no folder.
using FolderIdentity = std::pair<dev_t, ino_t>;

std::optional<FolderIdentity> folderAt(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  return FolderIdentity(status.st_dev, status.st_ino);
}

// Whether the file may be an icon worth reading: its status, which never waits,
// says it is a regular file that is not too large.
bool mayBeIconFile(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         static_cast<std::uintmax_t>(status.st_size) <= IconFile::maximumBytes;
}

}  // namespace

// One lookup: what it may still spend, and what it has searched.
struct IconThemeLookup::Search {
  const MonotonicClock& clock;
  std::uint64_t deadline;
  int drawnSide;  // the size asked: a scalable icon is rendered no larger
  std::stop_token stop;
  std::size_t failedReadsLeft = maximumFailedReads;
  std::size_t themesLeft = maximumThemes;  // besides hicolor
  std::vector<std::string> visitedThemes;
  std::set<FolderIdentity> searchedFolders;  // by the themes searched before
  bool gaveUp = false;

  Search(const MonotonicClock& clock, int drawnSide, std::stop_token stop)
      : clock(clock),
        deadline(clock.nowNanoseconds() +
                 static_cast<std::uint64_t>(std::chrono::nanoseconds(maximumLookupTime).count())),
        drawnSide(drawnSide),
        stop(std::move(stop)) {}

  // Whether the lookup has spent what it may, and so ends finding nothing.
  bool exhausted() {
    gaveUp = gaveUp || failedReadsLeft == 0 || clock.nowNanoseconds() >= deadline || stop.stop_requested();
    return gaveUp;
  }

  // The image in the file when it is a file worth reading; a file read in vain
  // counts against the lookup.
  std::optional<QImage> read(const std::filesystem::path& file) {
    if (!mayBeIconFile(file)) return std::nullopt;
    auto image = IconFile::read(file, drawnSide, stop);
    if (!image) --failedReadsLeft;
    return image;
  }
};

std::vector<std::filesystem::path> IconThemeLookup::standardBaseDirectories() {
  std::vector<std::filesystem::path> directories;
  auto add = [&](std::filesystem::path directory) {
    // The XDG rules ignore relative folders.
    if (directory.is_absolute() && std::find(directories.begin(), directories.end(), directory) == directories.end()) {
      directories.push_back(std::move(directory));
    }
  };
  add(std::filesystem::path(g_get_home_dir()) / ".icons");
  add(std::filesystem::path(g_get_user_data_dir()) / "icons");
  for (const gchar* const* data = g_get_system_data_dirs(); *data != nullptr; ++data) {
    add(std::filesystem::path(*data) / "icons");
  }
  add("/usr/share/pixmaps");
  return directories;
}

std::string IconThemeLookup::currentThemeName() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return fallbackThemeName;
  std::string name = QIcon::themeName().toStdString();
  return name.empty() ? fallbackThemeName : name;
}

IconThemeLookup::IconThemeLookup(std::vector<std::filesystem::path> baseDirectories,
                                 std::shared_ptr<const MonotonicClock> clock)
    : baseDirectories_(std::move(baseDirectories)), clock_(std::move(clock)) {}

std::optional<QImage> IconThemeLookup::find(const std::string& iconName, const std::string& themeName, int size,
                                            std::stop_token stop) {
  if (!isPlainName(iconName)) return std::nullopt;
  Search search(*clock_, size, std::move(stop));
  for (const std::string& theme : {themeName, std::string(fallbackThemeName)}) {
    if (auto image = findInTheme(iconName, theme, size, search)) return image;
  }
  return findUnthemed(iconName, search);
}

std::optional<QImage> IconThemeLookup::findInTheme(const std::string& iconName, const std::string& themeName, int size,
                                                   Search& search) {
  // Each theme once, which also ends a chain of themes inheriting in a loop.
  // Hicolor is left outside the count: themes naming others that do not exist
  // would otherwise keep the search from the one theme every desktop has.
  bool fallback = themeName == fallbackThemeName;
  auto& visited = search.visitedThemes;
  if (!isPlainName(themeName) || (!fallback && search.themesLeft == 0) ||
      std::find(visited.begin(), visited.end(), themeName) != visited.end() || search.exhausted()) {
    return std::nullopt;
  }
  visited.push_back(themeName);
  if (!fallback) --search.themesLeft;
  auto index = indexOf(themeName);
  if (!index) return std::nullopt;
  if (auto image = findInFolders(iconName, themeName, *index, size, search)) return image;
  for (const std::string& parent : index->inherits()) {
    if (auto image = findInTheme(iconName, parent, size, search)) return image;
  }
  return std::nullopt;
}

std::shared_ptr<const IconThemeIndex> IconThemeLookup::indexOf(const std::string& themeName) {
  // The theme's index is the first one the base folders hold. A parsed index is
  // kept while its file stays the same: the largest take milliseconds to parse.
  for (const auto& base : baseDirectories_) {
    std::filesystem::path path = base / themeName / "index.theme";
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    FileStamp file = FileStamp::of(status);
    auto cached = withLock(indexesLock_, [&]() -> std::shared_ptr<const IconThemeIndex> {
      auto found = indexes_.find(path);
      return found != indexes_.end() && found->second.file == file ? found->second.index : nullptr;
    });
    if (cached) return cached;
    auto bytes = RegularFile::readWhole(path, IconThemeIndex::maximumFileBytes);
    auto index = bytes ? IconThemeIndex::parse(*bytes) : std::nullopt;
    if (!index) continue;
    auto shared = std::make_shared<const IconThemeIndex>(std::move(*index));
    withLock(indexesLock_, [&] {
      if (indexes_.size() == maximumCachedIndexes) indexes_.clear();
      indexes_[path] = CachedIndex{file, shared};
    });
    return shared;
  }
  return nullptr;
}

std::optional<QImage> IconThemeLookup::findInFolders(const std::string& iconName, const std::string& themeName,
                                                     const IconThemeIndex& index, int size, Search& search) const {
  // A theme's folders may be spread over the base folders. First the folders
  // that serve the size, then the rest by their distance from it, each group in
  // the order the index lists them. A real folder that several of the theme's
  // names lead to ranks as the best of them; one that a theme searched before
  // holds nothing readable.
  struct Folder {
    std::filesystem::path path;
    bool matches;
    std::int64_t distance;
    auto rank() const { return std::tuple(!matches, distance); }
  };
  std::vector<std::filesystem::path> themeFolders;
  for (const auto& base : baseDirectories_) {
    // Most base folders hold few themes: one look spares one for each of the
    // theme's folders.
    if (folderAt(base / themeName)) themeFolders.push_back(base / themeName);
  }
  std::vector<Folder> folders;
  std::map<FolderIdentity, std::size_t> listed;  // a real folder's place in `folders`
  for (const IconThemeDirectory& directory : index.directories()) {
    Folder folder{{}, directory.matchesSize(size, drawnScale), directory.sizeDistance(size, drawnScale)};
    for (const auto& themeFolder : themeFolders) {
      if (search.exhausted()) return std::nullopt;
      folder.path = themeFolder / directory.path;
      auto identity = folderAt(folder.path);
      if (!identity || search.searchedFolders.contains(*identity)) continue;
      auto [place, added] = listed.try_emplace(*identity, folders.size());
      if (added) {
        folders.push_back(folder);
      } else if (folder.rank() < folders[place->second].rank()) {
        folders[place->second].matches = folder.matches;
        folders[place->second].distance = folder.distance;
      }
    }
  }
  for (const auto& [identity, place] : listed) search.searchedFolders.insert(identity);
  std::stable_sort(folders.begin(), folders.end(),
                   [](const Folder& one, const Folder& other) { return one.rank() < other.rank(); });
  for (const Folder& folder : folders) {
    for (const std::string& extension : readableExtensions()) {
      if (search.exhausted()) return std::nullopt;
      if (auto image = search.read(folder.path / (iconName + "." + extension))) return image;
    }
  }
  return std::nullopt;
}

std::optional<QImage> IconThemeLookup::findUnthemed(const std::string& iconName, Search& search) const {
  for (const auto& base : baseDirectories_) {
    for (const std::string& extension : readableExtensions()) {
      if (search.exhausted()) return std::nullopt;
      if (auto image = search.read(base / (iconName + "." + extension))) return image;
    }
  }
  return std::nullopt;
}

}  // namespace vemora
