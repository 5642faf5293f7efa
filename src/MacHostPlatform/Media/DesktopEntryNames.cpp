/*
 * Finds desktop entry files in the XDG application folders and reads an app's display name from
 * one. The folder list is the user's data home, then each XDG_DATA_DIRS entry. The lookup first
 * rejects identifiers that could leave a folder. It then tries the folders in order and stops at
 * the first that holds a regular file, parsing that file with GLib's key-file reader.
 */
#include "MacHostPlatform/Media/DesktopEntryNames.hpp"

#include <fcntl.h>
#include <glib.h>

#include <cstdlib>
#include <string_view>

#include "Base/Support/HomeFolder.hpp"
#include "Base/Support/RegularFile.hpp"
#include "Base/Support/UniqueHandle.hpp"
#include "MacHostPlatform/Apps/TextTrimming.hpp"

namespace vemora {

namespace {

using KeyFileOwner = UniqueHandle<GKeyFile, g_key_file_free>;
using GStringOwner = UniqueHandle<gchar, g_free>;

constexpr std::string_view desktopSuffix = ".desktop";
// 1024 × 1024 = 1,048,576 bytes. Larger entries are not read at all.
constexpr off_t largestDesktopEntry = 1024 * 1024;

std::vector<std::filesystem::path> splitPaths(const char* list, const char* fallback) {
  // An unset or empty variable uses the fallback list.
  std::string text = list != nullptr && *list != '\0' ? list : fallback;
  std::vector<std::filesystem::path> paths;
  std::size_t start = 0;
  // The `<=` lets the segment after the last colon be taken, and empty segments are skipped. For
  // example, "/a::/b:" gives /a and /b.
  while (start <= text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) paths.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

bool isPlainDesktopID(const std::string& id) {
  // The identifier must be longer than the suffix, so ".desktop" alone fails. The leading-dot test
  // rejects names such as "..". A slash or NUL could redirect the path.
  return id.size() > desktopSuffix.size() && id.ends_with(desktopSuffix) && id.front() != '.' &&
         id.find('/') == std::string::npos && id.find('\0') == std::string::npos;
}

}  // namespace

std::vector<std::filesystem::path> desktopApplicationDirectories() {
  std::vector<std::filesystem::path> directories{xdgDataHome() / "applications"};
  for (const auto& base : splitPaths(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share")) {
    directories.push_back(base / "applications");
  }
  return directories;
}

std::optional<std::string> desktopEntryDisplayName(const std::string& desktopID,
                                                   const std::vector<std::filesystem::path>& directories) {
  if (!isPlainDesktopID(desktopID)) return std::nullopt;
  for (const auto& directory : directories) {
    std::filesystem::path path = directory / desktopID;
    Bytes content;
    try {
      auto entry = RegularFile::open(path, O_RDONLY);
      // No entry in this folder moves on to the next one.
      if (!entry) continue;
      // An oversized entry ends the search with none; later folders are not tried.
      if (entry->status().st_size > largestDesktopEntry) return std::nullopt;
      // The read stays capped even if the file grew after its size was checked.
      content = entry->read(static_cast<std::size_t>(largestDesktopEntry));
    } catch (const std::filesystem::filesystem_error&) {
      // Not a regular file (a FIFO would hold this thread), or unreadable.
      return std::nullopt;
    }
    KeyFileOwner file(g_key_file_new());
    if (g_key_file_load_from_data(file.get(), reinterpret_cast<const char*>(content.data()), content.size(),
                                  G_KEY_FILE_NONE, nullptr)) {
      // A null locale asks GLib for the Name matching the current locale.
      GStringOwner name(g_key_file_get_locale_string(file.get(), "Desktop Entry", "Name", nullptr, nullptr));
      if (name) {
        std::string text = trimmed(name.get());
        if (!text.empty()) return text;
      }
    }
    // When the entry fails to parse or has a blank Name, the file stem is used, still without
    // trying later folders. For example, "org.example.Player.desktop" gives "org.example.Player".
    return nonBlankTrimmed(desktopID.substr(0, desktopID.size() - desktopSuffix.size()));
  }
  return std::nullopt;
}

}  // namespace vemora
