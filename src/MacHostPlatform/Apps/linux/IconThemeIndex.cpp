/*
 * Parses an icon theme's index.theme with GLib's key-file reader, lists separated by commas, into
 * the inherited theme names and the folder entries with a usable size that stay inside the theme.
 * Folders come from Directories first, then ScaledDirectories, each kept once. A folder's match
 * and distance follow its Type: Fixed needs the exact size, Scalable the range MinSize to MaxSize,
 * and anything else its Size plus or minus Threshold.
 */
#include "MacHostPlatform/Apps/linux/IconThemeIndex.hpp"

#include <glib.h>

#include <filesystem>
#include <unordered_set>

#include "Base/Support/UniqueHandle.hpp"
#include "MacHostPlatform/Apps/TextTrimming.hpp"

namespace vemora {

namespace {

using KeyFileOwner = UniqueHandle<GKeyFile, g_key_file_free>;
using GStringOwner = UniqueHandle<gchar, g_free>;
using StringListOwner = UniqueHandle<gchar*, g_strfreev>;

constexpr const char* themeGroup = "Icon Theme";

// A comma-separated list, its items trimmed and empty ones left out.
std::vector<std::string> stringList(GKeyFile* file, const char* group, const char* key) {
  // The length and error outputs are ignored; a missing key gives null, which the loop reads as an
  // empty list.
  StringListOwner items(g_key_file_get_string_list(file, group, key, nullptr, nullptr));
  std::vector<std::string> result;
  for (gchar** item = items.get(); item != nullptr && *item != nullptr; ++item) {
    std::string text = trimmed(*item);
    if (!text.empty()) result.push_back(std::move(text));
  }
  return result;
}

std::optional<std::int64_t> integer(GKeyFile* file, const char* group, const char* key) {
  GError* error = nullptr;
  // A missing or non-integer key sets the error and returns 0, so the error, not the value, tells
  // absence from a real 0.
  gint value = g_key_file_get_integer(file, group, key, &error);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  return value;
}

IconThemeDirectory::Type typeOf(GKeyFile* file, const char* group) {
  GStringOwner type(g_key_file_get_string(file, group, "Type", nullptr));
  std::string text = type ? trimmed(type.get()) : "";
  if (text == "Fixed") return IconThemeDirectory::Type::fixed;
  if (text == "Scalable") return IconThemeDirectory::Type::scalable;
  // A missing or unrecognised Type counts as a threshold folder.
  return IconThemeDirectory::Type::threshold;
}

bool staysInsideTheTheme(const std::string& path) {
  std::filesystem::path relative(path);
  // An embedded NUL would end the path early once it is passed on as a C string, so it is refused
  // too.
  if (relative.is_absolute() || path.find('\0') != std::string::npos) return false;
  for (const auto& part : relative) {
    if (part == "..") return false;
  }
  return true;
}

std::optional<IconThemeDirectory> directoryOf(GKeyFile* file, const std::string& path) {
  if (!staysInsideTheTheme(path) || !g_key_file_has_group(file, path.c_str())) return std::nullopt;
  const char* group = path.c_str();
  auto size = integer(file, group, "Size");
  // Scale defaults to 1, and a Size or Scale below 1 leaves the folder out, so matches and
  // distances never work from a zero or negative size.
  auto scale = integer(file, group, "Scale").value_or(1);
  if (!size || *size < 1 || scale < 1) return std::nullopt;
  IconThemeDirectory directory{.path = path, .size = *size, .scale = scale, .type = typeOf(file, group)};
  directory.threshold = integer(file, group, "Threshold").value_or(2);
  // Only a scalable folder has a range of its own.
  bool scalable = directory.type == IconThemeDirectory::Type::scalable;
  // Example: a scalable folder with Size 48, MaxSize 256 and no MinSize serves sizes 48 to 256.
  directory.minSize = scalable ? integer(file, group, "MinSize").value_or(*size) : *size;
  directory.maxSize = scalable ? integer(file, group, "MaxSize").value_or(*size) : *size;
  return directory;
}

}  // namespace

bool IconThemeDirectory::matchesSize(std::int64_t iconSize, std::int64_t iconScale) const {
  if (scale != iconScale) return false;
  switch (type) {
    case Type::fixed:
      return size == iconSize;
    case Type::scalable:
      return minSize <= iconSize && iconSize <= maxSize;
    case Type::threshold:
      // Example: Size 32 with Threshold 2 matches sizes 30 to 34.
      return size - threshold <= iconSize && iconSize <= size + threshold;
  }
  return false;
}

std::int64_t IconThemeDirectory::sizeDistance(std::int64_t iconSize, std::int64_t iconScale) const {
  // Compared in device pixels: size 24 at scale 2 counts as 48.
  std::int64_t wanted = iconSize * iconScale;
  std::int64_t own = size * scale;
  std::int64_t apart = wanted > own ? wanted - own : own - wanted;
  switch (type) {
    case Type::fixed:
      return apart;
    case Type::scalable:
      // Example: a scalable folder of 16 to 256 at scale 1, asked for 512, is 256 away.
      if (wanted < minSize * scale) return minSize * scale - wanted;
      if (wanted > maxSize * scale) return wanted - maxSize * scale;
      return 0;
    case Type::threshold:
      // Outside its threshold a folder is as far as its own size. A negative
      // threshold serves no size, and leaves the folder no nearer.
      return (size - threshold) * scale <= wanted && wanted <= (size + threshold) * scale ? 0 : apart;
  }
  return 0;
}

std::optional<IconThemeIndex> IconThemeIndex::parse(std::span<const std::uint8_t> bytes) {
  KeyFileOwner file(g_key_file_new());
  g_key_file_set_list_separator(file.get(), ',');
  if (!g_key_file_load_from_data(file.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size(), G_KEY_FILE_NONE,
                                 nullptr) ||
      !g_key_file_has_group(file.get(), themeGroup)) {
    return std::nullopt;
  }
  IconThemeIndex index;
  index.inherits_ = stringList(file.get(), themeGroup, "Inherits");
  std::unordered_set<std::string> listed;
  for (const char* key : {"Directories", "ScaledDirectories"}) {
    for (const std::string& path : stringList(file.get(), themeGroup, key)) {
      // At the limit the index is returned with the folders gathered so far, not dropped.
      if (index.directories_.size() == maximumDirectories) return index;
      // A folder listed again adds nothing but work.
      if (listed.contains(path)) continue;
      if (auto directory = directoryOf(file.get(), path)) {
        // Only a path that yielded a folder is marked, so a refused path listed again is parsed
        // again, with the same result.
        listed.insert(path);
        index.directories_.push_back(std::move(*directory));
      }
    }
  }
  return index;
}

}  // namespace vemora
