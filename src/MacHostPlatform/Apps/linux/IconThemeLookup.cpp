#include "MacHostPlatform/Apps/linux/IconThemeLookup.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <algorithm>
#include <tuple>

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

bool isFolder(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether the file may be an icon worth reading: its status, which never waits,
// says it is a regular file that is not too large.
bool mayBeIconFile(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         static_cast<std::uintmax_t>(status.st_size) <= IconFile::maximumBytes;
}

}  // namespace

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

IconThemeLookup::IconThemeLookup(std::vector<std::filesystem::path> baseDirectories)
    : baseDirectories_(std::move(baseDirectories)) {}

std::optional<QImage> IconThemeLookup::find(const std::string& iconName, const std::string& themeName, int size) {
  if (!isPlainName(iconName)) return std::nullopt;
  std::vector<std::string> visited;
  for (const std::string& theme : {themeName, std::string(fallbackThemeName)}) {
    if (auto image = findInTheme(iconName, theme, size, visited)) return image;
  }
  return findUnthemed(iconName);
}

std::optional<QImage> IconThemeLookup::findInTheme(const std::string& iconName, const std::string& themeName, int size,
                                                   std::vector<std::string>& visited) {
  // Each theme once, which also ends a chain of themes inheriting in a loop.
  if (!isPlainName(themeName) || visited.size() == maximumThemes ||
      std::find(visited.begin(), visited.end(), themeName) != visited.end()) {
    return std::nullopt;
  }
  visited.push_back(themeName);
  auto index = indexOf(themeName);
  if (!index) return std::nullopt;
  if (auto image = findInFolders(iconName, themeName, *index, size)) return image;
  for (const std::string& parent : index->inherits()) {
    if (auto image = findInTheme(iconName, parent, size, visited)) return image;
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
    CachedIndex::File file{status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
    auto cached = indexes_.find(path);
    if (cached != indexes_.end() && cached->second.file == file) return cached->second.index;
    auto bytes = RegularFile::readWhole(path, IconThemeIndex::maximumFileBytes);
    auto index = bytes ? IconThemeIndex::parse(*bytes) : std::nullopt;
    if (!index) continue;
    if (indexes_.size() == maximumCachedIndexes) indexes_.clear();
    auto shared = std::make_shared<const IconThemeIndex>(std::move(*index));
    indexes_[path] = CachedIndex{file, shared};
    return shared;
  }
  return nullptr;
}

std::optional<QImage> IconThemeLookup::findInFolders(const std::string& iconName, const std::string& themeName,
                                                     const IconThemeIndex& index, int size) const {
  // A theme's folders may be spread over the base folders. Every file found is a
  // candidate: first those in folders that serve the size, then the rest by their
  // distance from it, each group in the order the index lists its folders.
  struct Candidate {
    std::filesystem::path file;
    bool matches;
    std::int64_t distance;
  };
  std::vector<std::filesystem::path> themeFolders;
  for (const auto& base : baseDirectories_) {
    // Most base folders hold few themes: one look spares one for each of the
    // theme's folders.
    if (isFolder(base / themeName)) themeFolders.push_back(base / themeName);
  }
  std::vector<Candidate> candidates;
  for (const IconThemeDirectory& directory : index.directories()) {
    for (const auto& themeFolder : themeFolders) {
      std::filesystem::path folder = themeFolder / directory.path;
      if (!isFolder(folder)) continue;
      for (const std::string& extension : readableExtensions()) {
        std::filesystem::path file = folder / (iconName + "." + extension);
        if (!mayBeIconFile(file)) continue;
        candidates.push_back(
            {std::move(file), directory.matchesSize(size, drawnScale), directory.sizeDistance(size, drawnScale)});
      }
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& one, const Candidate& other) {
    return std::tuple(!one.matches, one.distance) < std::tuple(!other.matches, other.distance);
  });
  for (const Candidate& candidate : candidates) {
    if (auto image = IconFile::read(candidate.file)) return image;
  }
  return std::nullopt;
}

std::optional<QImage> IconThemeLookup::findUnthemed(const std::string& iconName) const {
  for (const auto& base : baseDirectories_) {
    for (const std::string& extension : readableExtensions()) {
      if (auto image = IconFile::read(base / (iconName + "." + extension))) return image;
    }
  }
  return std::nullopt;
}

}  // namespace vemora
